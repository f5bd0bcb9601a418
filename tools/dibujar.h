// The picture of an index as it lies in the file: an SVG drawing of the tree,
// one row per level from the root down, and for small trees a Graphviz graph.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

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
// (tools/plate_text.h) shows them. Memory: a few bytes per node reached. Throws RunError
// when a read fails.
void drawSvg(IndexFile& file, const TreeLevels& tree, const std::string& name, std::ostream& out,
             bool strips = false);

// Writes to `out` a Graphviz graph of the same tree, every node a record with
// its number and keys (escaped as in the SVG), edges to the children and
// dashed edges along the leaf chain. Returns false, writing nothing, when the tree has more than
// WHOLE_TREE_NODES nodes. Throws RunError when a read fails.
bool drawDot(IndexFile& file, const TreeLevels& tree, std::ostream& out);

// The run of patentes-dibujar: FILE [--dot | --franjas]. `argv` holds the arguments after
// the program's name; the file is opened through `io` for reading only.
// Returns the exit code (see tools/command_line.h); --dot on a tree too large
// for it is EXIT_UNREADABLE. --franjas draws as drawSvg with `strips`.
int runPictureTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                   std::ostream& err);

}  // namespace patentes
