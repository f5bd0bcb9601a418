// The picture of an index as it lies in the file: an SVG drawing of the tree,
// one row per level from the root down, and for small trees a Graphviz graph.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/file_io.h"
#include "index/index_file.h"
#include "index/tree_levels.h"

namespace patentes {

// A tree of at most this many nodes can be drawn as a Graphviz graph.
inline constexpr std::size_t WHOLE_TREE_NODES = 400;
// The levels from the root down are drawn as boxes while they have at most
// this many nodes: sixteen boxes side by side stay under 2,000 units wide.
inline constexpr std::size_t BOXED_LEVEL_NODES = 16;
// A tree of at most this many nodes shows every key in its boxes; a larger
// one shows the least and the greatest key (or separator) of each node.
inline constexpr std::size_t KEYED_TREE_NODES = 24;
// The colours of a fill bar: of a node that holds at least the least keys of
// a node of its place, and of one that holds fewer, which no insertion leaves.
inline constexpr const char* SOUND_FILL = "#1b9e77";
inline constexpr const char* SHORT_FILL = "#d95f02";
// The colours of the lit paths, the first path's first, taken again from the
// first after the last.
inline constexpr const char* PATH_COLOURS[] = {"#e7298a", "#7570b3", "#1f78b4",
                                               "#66a61e", "#a6761d", "#666666"};

// A search lit in the picture: the plate as the search took it and the path
// that searchFromRoot went down for it.
struct LitPath {
  std::string plate;
  SearchPath path;
};

// Returns how the picture names the end of `lit`: "PLATE encontrada en el
// registro R, ranura S", "PLATE no está; iría en el registro R, ranura S"
// (the slot that the key would take in the leaf: the search slot, or the
// one after it when the key is above every key there), or "PLATE sin
// respuesta" when the search reached no leaf. The slot is read from
// `file` (open). Throws RunError when a read fails.
std::string pathEnd(IndexFile& file, const LitPath& lit);

// Writes to `out` a standalone SVG document (no scripts, no fonts or images
// to fetch) of the index in `file` (open) whose levels are `tree`
// (checkReadable), titled with `name`. One row a level from the root down: the
// levels of at most BOXED_LEVEL_NODES nodes (the root always) as boxes, each
// parent centred over its children; the next level as a list under each box
// of the lowest boxed row, one line a node; any level below that as strips of
// fill bars, one a node or a run of nodes. A box shows its record number, its
// count, a bar for its fill (keys over 56) and its keys where they fit, with
// a line to each child drawn as a box; leaves drawn as boxes are joined by
// arrows along the leaf chain, leaves in a list or a strip by one arrow under
// them. A fill bar is SOUND_FILL for a node that holds at least leastKeys
// of its place (1 for the root, 28 for a leaf, 27 for an internal node), and
// SHORT_FILL below that. Element classes: "nodo" (a
// box's group, id "registro-N"), "fila" (a listed node's group, id
// "registro-N"), "llenado" (the coloured part of a fill bar), "hijo" (an edge
// between boxes), "enlace" (a leaf chain arrow), "clave" (a key's text),
// "franja" (a bar of a strip), "fondo" (the ground of a list or a strip),
// "bajada" (a box's edge to its list), "cadena" (the chain arrow under leaves
// in a list or a strip). With `strips`, the leaves are a list or a strip even
// when there are few. Keys and `name` are shown as escapedText
// (tools/plate_text.h) shows them. Each of `paths` (empty: the picture is as
// without them) is lit in its colour of PATH_COLOURS, one group of class
// "camino" a node on the path (a box, a listed line or the bar of a strip
// that holds it, outlined), with "data-clave", "data-registro" and
// "data-ranura" (the slot taken, as SearchStep has it), a mark at that slot
// on a box's fill bar, and the edges between lit boxes drawn over; under the
// rows, one line of class "fin-camino" a path, pathEnd in its colour.
// Memory: a few bytes per node reached. Throws RunError when a read fails.
void drawSvg(IndexFile& file, const TreeLevels& tree, const std::string& name, std::ostream& out,
             bool strips = false, const std::vector<LitPath>& paths = {});

// Writes to `out` a Graphviz graph of the same tree, every node a record with
// its number and keys (escaped as in the SVG), edges to the children and
// dashed edges along the leaf chain. Each of `paths` lights its nodes and the
// edges between them (color and penwidth=3, the first path's colour where
// paths meet) and ends in a note "finN" (N from 0, in the order of `paths`)
// joined to its last node by a dotted edge, labelled pathEnd. Returns
// false, writing nothing, when the tree has more than WHOLE_TREE_NODES nodes.
// Throws RunError when a read fails.
bool drawDot(IndexFile& file, const TreeLevels& tree, std::ostream& out,
             const std::vector<LitPath>& paths = {});

// The run of patentes-dibujar: FILE [--dot | --franjas] [--camino PLATE]...
// `argv` holds the arguments after the program's name; the file is opened
// through `io` for reading only. Each --camino names a plate as
// patentes-buscar takes it (small letters as capitals), searched with
// searchFromRoot and lit; a text that is not a plate ends the run with
// EXIT_UNREADABLE before anything is drawn.
// Returns the exit code (see tools/command_line.h); --dot on a tree too large
// for it is EXIT_UNREADABLE. --franjas draws as drawSvg with `strips`.
int runPictureTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                   std::ostream& err);

}  // namespace patentes
