// The picture of an index as it lies in the file: an SVG drawing of the tree,
// one row per level from the root down, and for small trees a Graphviz graph.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"
#include "tools/tree_levels.h"

namespace patentes {

// A tree of at most this many nodes is drawn whole, every node a box.
inline constexpr std::size_t WHOLE_TREE_NODES = 400;
// In a larger tree, a level of at most this many nodes is drawn as boxes; the
// levels below it are drawn as strips of fill under the boxes of the last
// level drawn whole.
inline constexpr std::size_t BOXED_LEVEL_NODES = 64;
// A tree of at most this many nodes shows every key in its boxes; a larger
// one shows the least and the greatest key (or separator) of each node.
inline constexpr std::size_t KEYED_TREE_NODES = 24;

// Writes to `out` a standalone SVG document (no scripts, no fonts or images
// to fetch) of the index in `file` (open, its tree found readable by
// checkTree) whose levels are `tree` (readLevels), titled with `name`. Each node drawn as a box
// shows its record number, a bar for its fill (keys over 56) and its keys where they fit, with a
// line to each child drawn as a box; the leaves drawn as boxes are joined by arrows along the leaf
// chain. Element classes: "nodo" (a node's group), "hijo" (an edge between boxes), "enlace" (a leaf
// chain arrow), "clave" (a key's text), "franja" (a bar of a strip), "bajada" (a box's edge to its
// strip), "cadena" (the chain arrow under a leaf strip). Memory: a few bytes
// per node reached. Throws RunError when a read fails.
// With `strips`, a small tree too draws its levels of more than
// BOXED_LEVEL_NODES nodes as strips.
void drawSvg(IndexFile& file, const TreeLevels& tree, const std::string& name, std::ostream& out,
             bool strips = false);

// Writes to `out` a Graphviz graph of the same tree, every node a record with
// its number and keys, edges to the children and dashed edges along the leaf
// chain. Returns false, writing nothing, when the tree has more than
// WHOLE_TREE_NODES nodes. Throws RunError when a read fails.
bool drawDot(IndexFile& file, const TreeLevels& tree, std::ostream& out);

// The run of patentes-dibujar: FILE [--dot | --franjas]. `argv` holds the arguments after
// the program's name; the file is opened through `io` for reading only.
// Returns the exit code (see tools/command_line.h); --dot on a tree too large
// for it is EXIT_UNREADABLE. --franjas draws as drawSvg with `strips`.
int runPictureTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                   std::ostream& err);

}  // namespace patentes
