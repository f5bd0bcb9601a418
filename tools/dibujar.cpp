#include "tools/dibujar.h"
#include "tools/command_line.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "index/node.h"
#include "index/tree_levels.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

constexpr int MARGIN = 16;
constexpr int LABEL_WIDTH = 120;  // the level labels left of the rows
constexpr int TITLE_HEIGHT = 40;
constexpr int BOX_WIDTH = 84;
constexpr int COLUMN_GAP = 12;  // between the columns of the lowest boxed row
constexpr int BOX_HEADER = 30;
constexpr int KEY_LINE = 11;
constexpr int ROW_GAP = 40;
constexpr int STRIP_HEIGHT = 40;
constexpr int BAR_WIDTH = 2;  // a strip's bars are at least this wide
// A strip is as wide as its bars, one a node, up to the widest of these: at
// most STRIP_WIDTH, and STRIPS_WIDTH shared by all the strips of a row. A
// column is never narrower than its box.
constexpr int STRIP_WIDTH = 800;
constexpr int STRIPS_WIDTH = 1600;
constexpr int CHAIN_HEIGHT = 24;
constexpr int TITLE_CHAR_WIDTH = 9;     // of the 14-point bold title, at most
constexpr int CHAIN_LABEL_WIDTH = 320;  // room for the leaf chain's label under a strip
// A listed level: one line of 9-point text a node, under each box.
constexpr int LIST_LINE = 11;
constexpr int LIST_PAD = 4;  // above the first line and below the last
constexpr int LIST_BAR_LEFT = 50;
constexpr int LIST_BAR_WIDTH = 16;
// The lines that name the ends of the lit paths, under the rows.
constexpr int END_LINE = 14;
constexpr int END_CHAR_WIDTH = 7;  // of the 10-point bold text, at most

const char* pathColour(std::size_t path) {
  return PATH_COLOURS[path % std::size(PATH_COLOURS)];
}

// Text taken from the file or the command line as the tools show it
// (escapedText), fit for XML: markup characters escaped, so that a foreign key
// cannot make the document ill-formed.
std::string escaped(std::string_view text) {
  std::string xml;
  for (const char c : escapedText(text)) {
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      default:
        xml += c;
    }
  }
  return xml;
}

// Text taken from the file as the tools show it, fit for a field of a
// Graphviz record label: the characters that the label gives a meaning to
// escaped with a backslash.
std::string dotText(std::string_view text) {
  std::string label;
  for (const char c : escapedText(text)) {
    if (std::string_view("{}|<>\"\\").find(c) != std::string_view::npos) {
      label += '\\';
    }
    label += c;
  }
  return label;
}

// Characters of the UTF-8 `text` (bytes that do not continue a character).
int charactersOf(const std::string& text) {
  int n = 0;
  for (const char c : text) {
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return n;
}

// The colour of the fill bar of nodes of which `shortOfKeys` hold fewer keys
// than the least of their place.
const char* fillColour(bool shortOfKeys) {
  return shortOfKeys ? SHORT_FILL : SOUND_FILL;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A node drawn as a box.
struct Box {
  int x = 0;  // left edge
  Node node;  // as read from the file
};

// The layout: the levels from the root down drawn as rows of boxes while
// they have few nodes (BOXED_LEVEL_NODES), the lowest of them side by side
// and each parent centred over its children; the next level as a list under
// each box of the lowest row, one line a node (a box has 57 children at the
// most); any level further down as a strip of fill bars under each box.
class Picture {
 public:
  Picture(IndexFile& file, const TreeLevels& tree, bool strips, const std::vector<LitPath>& paths)
      : file_(file), tree_(tree), strips_(strips), paths_(paths) {}

  void write(const std::string& name, std::ostream& out) {
    layOut();
    const std::string heading = "Índice " + escaped(name) + ": " + title();
    std::vector<std::string> ends;
    int endsWidth = 0;
    for (const LitPath& lit : paths_) {
      ends.push_back(escaped(pathEnd(file_, lit)));
      endsWidth = std::max(endsWidth, 2 * MARGIN + END_CHAR_WIDTH * charactersOf(ends.back()));
    }
    const int width = std::max({right_ + MARGIN, LABEL_WIDTH + BOX_WIDTH + MARGIN,
                                2 * MARGIN + TITLE_CHAR_WIDTH * charactersOf(heading),
                                LABEL_WIDTH + CHAIN_LABEL_WIDTH, endsWidth});
    const int levels = static_cast<int>(tree_.levels.size());
    const int rowsBottom = levels == 0
                               ? TITLE_HEIGHT
                               : rowTop(levels - 1) + rowHeight(tree_.levels.size() - 1) + MARGIN;
    const int height = rowsBottom + static_cast<int>(ends.size()) * END_LINE;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"monospace\" font-size=\"10\">\n"
        << "<defs><marker id=\"punta\" viewBox=\"0 0 8 8\" refX=\"8\" refY=\"4\" "
           "markerWidth=\"6\" markerHeight=\"6\" orient=\"auto\"><path d=\"M0,0 L8,4 L0,8 z\" "
           "fill=\"#444\"/></marker></defs>\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << height
        << "\" fill=\"#ffffff\"/>\n";
    out << "<text x=\"" << MARGIN << "\" y=\"24\" font-size=\"14\" font-weight=\"bold\">" << heading
        << "</text>\n";
    for (std::size_t level = 0; level < tree_.levels.size(); ++level) {
      writeLabel(level, out);
      if (level < boxed_) {
        writeBoxRow(level, out);
      } else if (level == boxed_) {
        writeListRow(level, out);
      } else {
        writeStripRow(level, out);
      }
      if (level >= boxed_ && level + 1 == tree_.levels.size()) {
        writeChainLine(level, out);
      }
    }
    for (std::size_t p = 0; p < paths_.size(); ++p) {
      writePath(paths_[p], pathColour(p), out);
      out << "<text class=\"fin-camino\" x=\"" << MARGIN << "\" y=\""
          << rowsBottom + static_cast<int>(p) * END_LINE + 10 << "\" fill=\"" << pathColour(p)
          << "\" font-weight=\"bold\">" << ends[p] << "</text>\n";
    }
    out << "</svg>\n";
  }

 private:
  std::string title() const {
    if (tree_.levels.empty()) {
      return "vacío, sin registros";
    }
    std::uint64_t keys = 0;
    for (const LevelNode& leaf : tree_.levels.back()) {
      keys += leaf.count;
    }
    return plural(tree_.levels.size(), "nivel", "niveles") + ", " +
           plural(tree_.nodes(), "nodo", "nodos") + ", " + plural(keys, "clave", "claves");
  }

  // The level of the nodes of row `level` (0 for the leaves).
  std::size_t nodeLevel(std::size_t level) const { return tree_.levels.size() - 1 - level; }

  // True when node `i` of row `level` holds fewer keys than any node of its
  // place that this program wrote.
  bool shortOfKeys(std::size_t level, std::size_t i) const {
    return tree_.levels[level][i].count < leastKeys(level == 0, nodeLevel(level));
  }

  // Decides which levels are boxes, reads their nodes and places them: the
  // lowest boxed row side by side, each parent centred over its children.
  // The root is always a box; with `strips_`, the leaves never are unless
  // the root is the one leaf.
  void layOut() {
    const std::size_t levels = tree_.levels.size();
    keyed_ = tree_.nodes() <= KEYED_TREE_NODES;
    boxed_ = levels == 0 ? 0 : 1;
    while (boxed_ < levels && tree_.levels[boxed_].size() <= BOXED_LEVEL_NODES &&
           !(strips_ && boxed_ + 1 == levels)) {
      ++boxed_;
    }
    boxes_.assign(boxed_, {});
    if (boxed_ == 0) {
      return;
    }
    for (std::size_t level = 0; level < boxed_; ++level) {
      for (const LevelNode& entry : tree_.levels[level]) {
        Box& box = boxes_[level].emplace_back();
        file_.seek(entry.record);
        file_.readNode(box.node);
      }
    }
    placeColumns();
    for (std::size_t level = boxed_ - 1; level-- > 0;) {
      for (std::size_t i = 0; i < boxes_[level].size(); ++i) {
        const auto first = tree_.childrenBegin(level, i);
        const auto last = tree_.childrenEnd(level, i) - 1;
        boxes_[level][i].x = (boxes_[level + 1][first].x + boxes_[level + 1][last].x) / 2;
      }
    }
  }

  // Places the columns of the lowest boxed row side by side, each as wide as
  // its box or, above strips, as the bars of its most nodes on one level;
  // each box sits in the middle of its column.
  void placeColumns() {
    const std::size_t top = boxed_ - 1;
    const std::size_t columns = boxes_[top].size();
    const std::size_t deepest = tree_.levels.size() - 1;
    const int stripMost = std::min(STRIP_WIDTH, STRIPS_WIDTH / static_cast<int>(columns));
    columns_.assign(columns, {});
    int x = LABEL_WIDTH;
    for (std::size_t j = 0; j < columns; ++j) {
      int width = BOX_WIDTH;
      if (deepest > boxed_) {
        const auto [first, last] = descendants(top, j, deepest);
        const auto bars = static_cast<int>(std::min<std::size_t>(last - first, STRIP_WIDTH));
        width = std::max(BOX_WIDTH, std::min(bars * BAR_WIDTH, stripMost));
      }
      columns_[j] = {x, width};
      boxes_[top][j].x = x + (width - BOX_WIDTH) / 2;
      x += width + COLUMN_GAP;
    }
    right_ = x - COLUMN_GAP;
  }

  // The keys a box of `level` lists: all of them in a keyed picture, else the
  // least and the greatest.
  std::size_t keyLines(std::size_t level) const {
    std::size_t most = 0;
    for (const Box& box : boxes_[level]) {
      most = std::max(most, slotsInUse(box.node));
    }
    return keyed_ ? most : std::min<std::size_t>(most, 2);
  }

  // The most nodes of the listed level under one box.
  std::size_t listLines() const {
    std::size_t most = 0;
    for (std::size_t j = 0; j < boxes_[boxed_ - 1].size(); ++j) {
      most = std::max<std::size_t>(
          most, tree_.childrenEnd(boxed_ - 1, j) - tree_.childrenBegin(boxed_ - 1, j));
    }
    return most;
  }

  // The height of row `level`, without the leaf chain's line under it.
  int bodyHeight(std::size_t level) const {
    if (level < boxed_) {
      return BOX_HEADER + static_cast<int>(keyLines(level)) * KEY_LINE + 4;
    }
    if (level == boxed_) {
      return 2 * LIST_PAD + static_cast<int>(listLines()) * LIST_LINE;
    }
    return STRIP_HEIGHT;
  }

  int rowHeight(std::size_t level) const {
    const bool chained = level >= boxed_ && level + 1 == tree_.levels.size();
    return bodyHeight(level) + (chained ? CHAIN_HEIGHT : 0);
  }

  int rowTop(int level) const {
    int y = TITLE_HEIGHT;
    for (int l = 0; l < level; ++l) {
      y += rowHeight(static_cast<std::size_t>(l)) + ROW_GAP;
    }
    return y;
  }

  void writeLabel(std::size_t level, std::ostream& out) const {
    const int y = rowTop(static_cast<int>(level));
    const std::size_t leafLevel = tree_.levels.size() - 1;
    const std::size_t nodes = tree_.levels[level].size();
    out << "<text class=\"rotulo\" x=\"" << MARGIN << "\" y=\"" << y + 12 << "\">nivel "
        << leafLevel - level << (level == leafLevel ? " (hojas)" : "") << "</text>\n"
        << "<text class=\"rotulo\" x=\"" << MARGIN << "\" y=\"" << y + 24 << "\">"
        << plural(nodes, "nodo", "nodos") << "</text>\n";
  }

  void writeBoxRow(std::size_t level, std::ostream& out) const {
    const int y = rowTop(static_cast<int>(level));
    const int height = rowHeight(level);
    const std::size_t lines = keyLines(level);
    const bool leaves = level + 1 == tree_.levels.size();
    for (std::size_t i = 0; i < boxes_[level].size(); ++i) {
      writeBox(boxes_[level][i], tree_.levels[level][i].record, shortOfKeys(level, i), y, height,
               lines, out);
      if (level + 1 < boxed_) {
        writeEdges(level, i, y + height, out);
      } else if (!leaves) {
        out << "<line class=\"bajada\" x1=\"" << boxes_[level][i].x + BOX_WIDTH / 2 << "\" y1=\""
            << y + height << "\" x2=\"" << boxes_[level][i].x + BOX_WIDTH / 2 << "\" y2=\""
            << y + height + ROW_GAP << "\" stroke=\"#888\"/>\n";
      }
    }
    if (leaves) {
      writeChainArrows(level, y + BOX_HEADER / 2, out);
    }
  }

  void writeBox(const Box& box, std::uint32_t record, bool shortOfKeys, int y, int height,
                std::size_t lines, std::ostream& out) const {
    const Node& node = box.node;
    const std::size_t count = slotsInUse(node);
    const double fill = static_cast<double>(count) / MAX_KEYS;
    const int barWidth = BOX_WIDTH - 8;
    out << "<g class=\"nodo\" id=\"registro-" << record << "\">"
        << "<title>registro " << record << ": nivel " << unsigned{node.level} << ", "
        << plural(count, "clave", "claves") << "</title>"
        << "<rect x=\"" << box.x << "\" y=\"" << y << "\" width=\"" << BOX_WIDTH << "\" height=\""
        << height << "\" rx=\"3\" fill=\"#f7f7f7\" stroke=\"#333\"/>"
        << "<text x=\"" << box.x + 4 << "\" y=\"" << y + 12
        << "\" font-weight=\"bold\" font-size=\"11\">nº " << record << "</text>"
        << "<text x=\"" << box.x + BOX_WIDTH - 4 << "\" y=\"" << y + 12 << "\" text-anchor=\"end\">"
        << count << "</text>";
    writeBar(box.x + 4, y + 17, barWidth, 6, fill, shortOfKeys, out);
    std::vector<std::size_t> shown;
    if (lines >= count) {
      for (std::size_t k = 1; k <= count; ++k) {
        shown.push_back(k);
      }
    } else if (count > 0) {
      shown = {1, count};
    }
    for (std::size_t line = 0; line < shown.size(); ++line) {
      const bool elided = shown.size() < count && line == 1;
      out << "<text class=\"clave\" x=\"" << box.x + 6 << "\" y=\""
          << y + BOX_HEADER + 8 + static_cast<int>(line) * KEY_LINE << "\">"
          << (elided ? "... " : "") << escaped(node.keys[shown[line]].text()) << "</text>";
    }
    out << "</g>\n";
  }

  // A horizontal fill bar: its grey track, and `fill` of it in the colour.
  static void writeBar(int x, int y, int width, int height, double fill, bool shortOfKeys,
                       std::ostream& out) {
    out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << width << "\" height=\"" << height
        << "\" fill=\"#dddddd\"/>"
        << "<rect class=\"llenado\" x=\"" << x << "\" y=\"" << y << "\" width=\""
        << static_cast<int>(width * fill + 0.5) << "\" height=\"" << height << "\" fill=\""
        << fillColour(shortOfKeys) << "\"/>";
  }

  void writeEdges(std::size_t level, std::size_t i, int bottom, std::ostream& out) const {
    const int x1 = boxes_[level][i].x + BOX_WIDTH / 2;
    for (auto child = tree_.childrenBegin(level, i); child < tree_.childrenEnd(level, i); ++child) {
      const int x2 = boxes_[level + 1][child].x + BOX_WIDTH / 2;
      out << "<line class=\"hijo\" x1=\"" << x1 << "\" y1=\"" << bottom << "\" x2=\"" << x2
          << "\" y2=\"" << bottom + ROW_GAP << "\" stroke=\"#666\"/>\n";
    }
  }

  void writeChainArrows(std::size_t level, int y, std::ostream& out) const {
    std::vector<std::int32_t> position(file_.size(), -1);
    for (std::size_t i = 0; i < boxes_[level].size(); ++i) {
      position[tree_.levels[level][i].record] = static_cast<std::int32_t>(i);
    }
    for (const Box& box : boxes_[level]) {
      const NodeAddress next = box.node.ptrs[0];
      if (next == 0 || next >= position.size() || position[next] < 0) {
        continue;
      }
      const Box& target = boxes_[level][static_cast<std::size_t>(position[next])];
      const int x1 = box.x + BOX_WIDTH;
      const int x2 = target.x;
      out << "<line class=\"enlace\" x1=\"" << x1 << "\" y1=\"" << y << "\" x2=\"" << x2
          << "\" y2=\"" << y << "\" stroke=\"#444\" marker-end=\"url(#punta)\"/>\n";
    }
  }

  // The level just below the boxed rows: under each box of the lowest boxed
  // row, its children in key order, one line each with its record number,
  // its fill bar and its count.
  void writeListRow(std::size_t level, std::ostream& out) const {
    const int y = rowTop(static_cast<int>(level));
    const std::size_t top = boxed_ - 1;
    for (std::size_t j = 0; j < boxes_[top].size(); ++j) {
      const int x = boxes_[top][j].x;
      const auto first = tree_.childrenBegin(top, j);
      const auto last = tree_.childrenEnd(top, j);
      out << "<rect class=\"fondo\" x=\"" << x << "\" y=\"" << y << "\" width=\"" << BOX_WIDTH
          << "\" height=\"" << 2 * LIST_PAD + static_cast<int>(last - first) * LIST_LINE
          << "\" fill=\"#f7f7f7\" stroke=\"#999\"/>\n";
      for (auto n = first; n < last; ++n) {
        const LevelNode& node = tree_.levels[level][n];
        const int base = y + LIST_PAD + static_cast<int>(n - first + 1) * LIST_LINE - 2;
        out << "<g class=\"fila\" id=\"registro-" << node.record << "\" font-size=\"9\">"
            << "<title>registro " << node.record << ": nivel " << nodeLevel(level) << ", "
            << plural(node.count, "clave", "claves") << "</title>"
            << "<text x=\"" << x + 3 << "\" y=\"" << base << "\">nº " << node.record << "</text>";
        writeBar(x + LIST_BAR_LEFT, base - 6, LIST_BAR_WIDTH, 6,
                 static_cast<double>(node.count) / MAX_KEYS, shortOfKeys(level, n), out);
        out << "<text x=\"" << x + BOX_WIDTH - 3 << "\" y=\"" << base << "\" text-anchor=\"end\">"
            << unsigned{node.count} << "</text></g>\n";
      }
    }
  }

  // A level further down: under each box of the lowest boxed row, the fill
  // of its descendants on this level as vertical bars, in key order, one a
  // node or a run of nodes; a bar is in the short colour when any of its
  // nodes is.
  void writeStripRow(std::size_t level, std::ostream& out) const {
    const int y = rowTop(static_cast<int>(level));
    const std::size_t top = boxed_ - 1;
    for (std::size_t j = 0; j < boxes_[top].size(); ++j) {
      auto [first, last] = descendants(top, j, level);
      const auto [x, width] = columns_[j];
      out << "<rect class=\"fondo\" x=\"" << x << "\" y=\"" << y << "\" width=\"" << width
          << "\" height=\"" << STRIP_HEIGHT << "\" fill=\"#eeeeee\" stroke=\"#999\"/>\n";
      const std::size_t nodes = last - first;
      const std::size_t bars =
          std::min<std::size_t>(nodes, static_cast<std::size_t>(width / BAR_WIDTH));
      for (std::size_t b = 0; b < bars; ++b) {
        const std::size_t from = first + b * nodes / bars;
        const std::size_t to = first + (b + 1) * nodes / bars;
        std::uint64_t keys = 0;
        bool anyShort = false;
        for (std::size_t n = from; n < to; ++n) {
          keys += tree_.levels[level][n].count;
          anyShort = anyShort || shortOfKeys(level, n);
        }
        const double fill = static_cast<double>(keys) / static_cast<double>((to - from) * MAX_KEYS);
        const int left = x + static_cast<int>(b * static_cast<std::size_t>(width) / bars);
        const int right = x + static_cast<int>((b + 1) * static_cast<std::size_t>(width) / bars);
        const int height = static_cast<int>(STRIP_HEIGHT * fill + 0.5);
        out << "<rect class=\"franja\" x=\"" << left << "\" y=\"" << y + STRIP_HEIGHT - height
            << "\" width=\"" << right - left << "\" height=\"" << height << "\" fill=\""
            << fillColour(anyShort) << "\"/>\n";
      }
    }
  }

  // Under the leaves drawn as a list or a strip: one arrow for the chain.
  void writeChainLine(std::size_t level, std::ostream& out) const {
    const int chainY = rowTop(static_cast<int>(level)) + bodyHeight(level) + 14;
    const int right = std::max(right_, LABEL_WIDTH + BOX_WIDTH);
    out << "<line class=\"cadena\" x1=\"" << LABEL_WIDTH << "\" y1=\"" << chainY << "\" x2=\""
        << right << "\" y2=\"" << chainY << "\" stroke=\"#444\" marker-end=\"url(#punta)\"/>\n"
        << "<text x=\"" << LABEL_WIDTH + 4 << "\" y=\"" << chainY - 3
        << "\" fill=\"#444\">cadena de hojas, en orden de claves: "
        << plural(tree_.levels[level].size(), "hoja", "hojas") << "</text>\n";
  }

  // The nodes of `level` under node `j` of `top`, as a range of that level.
  std::pair<std::size_t, std::size_t> descendants(std::size_t top, std::size_t j,
                                                  std::size_t level) const {
    std::size_t first = j;
    std::size_t last = j + 1;
    for (std::size_t l = top; l < level; ++l) {
      if (first == last) {
        return {0, 0};
      }
      const std::size_t below = tree_.childrenBegin(l, first);
      last = tree_.childrenEnd(l, last - 1);
      first = below;
    }
    return {first, last};
  }

  // Where node `record` of row `level` is drawn: its box, its listed line,
  // or the bar of a strip that holds it, as a rectangle; false when the
  // row does not hold it.
  struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  bool placeOf(std::size_t level, NodeAddress record, Place& place) const {
    const auto& row = tree_.levels[level];
    const auto at = std::find_if(row.begin(), row.end(),
                                 [&](const LevelNode& node) { return node.record == record; });
    if (at == row.end()) {
      return false;
    }
    const auto n = static_cast<std::size_t>(at - row.begin());
    const int y = rowTop(static_cast<int>(level));
    if (level < boxed_) {
      place = {boxes_[level][n].x, y, BOX_WIDTH, rowHeight(level)};
      return true;
    }
    const std::size_t top = boxed_ - 1;
    for (std::size_t j = 0; j < boxes_[top].size(); ++j) {
      const auto [first, last] = descendants(top, j, level);
      if (n < first || n >= last) {
        continue;
      }
      if (level == boxed_) {
        place = {boxes_[top][j].x, y + LIST_PAD + static_cast<int>(n - first) * LIST_LINE,
                 BOX_WIDTH, LIST_LINE};
        return true;
      }
      const auto [x, width] = columns_[j];
      const std::size_t nodes = last - first;
      const std::size_t bars =
          std::min<std::size_t>(nodes, static_cast<std::size_t>(width / BAR_WIDTH));
      std::size_t b = 0;
      while (first + (b + 1) * nodes / bars <= n) {
        ++b;
      }
      const int left = x + static_cast<int>(b * static_cast<std::size_t>(width) / bars);
      const int right = x + static_cast<int>((b + 1) * static_cast<std::size_t>(width) / bars);
      place = {left, y, right - left, STRIP_HEIGHT};
      return true;
    }
    return false;
  }

  // The nodes of `lit` outlined in `colour`, the slot taken marked on each
  // box's fill bar, and the edge from each lit box to the next lit box (or
  // to its list) drawn over in the colour.
  void writePath(const LitPath& lit, const char* colour, std::ostream& out) const {
    const SearchPath& path = lit.path;
    Place above;
    bool aboveBoxed = false;
    for (std::size_t d = 0; d < path.depth && d < tree_.levels.size(); ++d) {
      const SearchStep& step = path.steps[d];
      Place place;
      if (!placeOf(d, step.record, place)) {
        break;
      }
      if (aboveBoxed) {
        const int x1 = above.x + above.width / 2;
        const int y1 = above.y + above.height;
        const int x2 = d < boxed_ ? place.x + place.width / 2 : x1;
        out << "<line class=\"arista-camino\" x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2
            << "\" y2=\"" << y1 + ROW_GAP << "\" stroke=\"" << colour
            << "\" stroke-width=\"3\"/>\n";
      }
      out << "<g class=\"camino\" data-clave=\"" << escaped(lit.plate) << "\" data-registro=\""
          << step.record << "\" data-ranura=\"" << step.slot << "\"><rect x=\"" << place.x - 2
          << "\" y=\"" << place.y - 2 << "\" width=\"" << place.width + 4 << "\" height=\""
          << place.height + 4 << "\" fill=\"none\" stroke=\"" << colour
          << "\" stroke-width=\"3\"/>";
      if (d < boxed_) {
        // The slot taken, under the fill bar: 0 to MAX_KEYS along it.
        const int x = place.x + 4 +
                      static_cast<int>((BOX_WIDTH - 8) * static_cast<int>(step.slot) / MAX_KEYS);
        out << "<path d=\"M" << x << "," << place.y + 23 << " l-4,6 h8 z\" fill=\"" << colour
            << "\"/>";
      }
      out << "</g>\n";
      above = place;
      aboveBoxed = d < boxed_;
    }
  }

  IndexFile& file_;
  const TreeLevels& tree_;
  bool strips_;
  const std::vector<LitPath>& paths_;
  std::size_t boxed_ = 0;  // levels drawn as boxes, from the root
  // Each column of the lowest boxed row: its left edge and its width.
  struct Column {
    int x = 0;
    int width = 0;
  };
  std::vector<Column> columns_;
  int right_ = 0;  // the right edge of the last column
  bool keyed_ = false;
  std::vector<std::vector<Box>> boxes_;
};

std::string dotKeys(const Node& node) {
  std::string label;
  for (std::size_t k = 1; k <= slotsInUse(node); ++k) {
    label += (k == 1 ? "" : "\\n") + dotText(node.keys[k].text());
  }
  return label;
}

}  // namespace

std::string pathEnd(IndexFile& file, const LitPath& lit) {
  const SearchPath& path = lit.path;
  if (path.depth == 0 || !(path.end == SearchEnd::FOUND || path.end == SearchEnd::NOT_FOUND)) {
    return lit.plate + (path.depth == 0 ? " no está: el índice está vacío" : " sin respuesta");
  }
  const SearchStep& leaf = path.steps[path.depth - 1];
  std::size_t slot = leaf.slot;
  if (!path.found()) {
    Node node;
    file.seek(leaf.record);
    file.readNode(node);
    const std::size_t count = slotsInUse(node);
    if (count > 0 && keyBelow(node.keys[slot], PlateKey::fromText(lit.plate))) {
      ++slot;
    }
    return lit.plate + " no está; iría en el registro " + std::to_string(leaf.record) +
           ", ranura " + std::to_string(slot);
  }
  return lit.plate + " encontrada en el registro " + std::to_string(leaf.record) + ", ranura " +
         std::to_string(slot);
}

void drawSvg(IndexFile& file, const TreeLevels& tree, const std::string& name, std::ostream& out,
             bool strips, const std::vector<LitPath>& paths) {
  Picture picture(file, tree, strips, paths);
  picture.write(name, out);
}

namespace {

// The colour of the first of `paths` that goes through `record`, or null.
const char* litColour(const std::vector<LitPath>& paths, std::size_t depth, std::uint32_t record) {
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const SearchPath& path = paths[p].path;
    if (depth < path.depth && path.steps[depth].record == record) {
      return pathColour(p);
    }
  }
  return nullptr;
}

// The colour of the first of `paths` that goes from `parent` at `depth` to
// `child`, or null.
const char* litEdgeColour(const std::vector<LitPath>& paths, std::size_t depth,
                          std::uint32_t parent, std::uint32_t child) {
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const SearchPath& path = paths[p].path;
    if (depth + 1 < path.depth && path.steps[depth].record == parent &&
        path.steps[depth + 1].record == child) {
      return pathColour(p);
    }
  }
  return nullptr;
}

}  // namespace

bool drawDot(IndexFile& file, const TreeLevels& tree, std::ostream& out,
             const std::vector<LitPath>& paths) {
  if (tree.nodes() > WHOLE_TREE_NODES) {
    return false;
  }
  out << "digraph indice {\n  node [shape=record, fontname=\"monospace\", fontsize=10];\n";
  Node node;
  for (std::size_t level = 0; level < tree.levels.size(); ++level) {
    const bool leaves = level + 1 == tree.levels.size();
    out << "  { rank=same;";
    for (const LevelNode& entry : tree.levels[level]) {
      out << " r" << entry.record << ";";
    }
    out << " }\n";
    for (std::size_t i = 0; i < tree.levels[level].size(); ++i) {
      const std::uint32_t record = tree.levels[level][i].record;
      file.seek(record);
      file.readNode(node);
      out << "  r" << record << " [label=\"{nº " << record << " (" << slotsInUse(node) << ")|"
          << dotKeys(node) << "}\"";
      if (const char* colour = litColour(paths, level, record)) {
        out << ", color=\"" << colour << "\", penwidth=3";
      }
      out << "];\n";
      if (leaves) {
        if (node.ptrs[0] != 0) {
          out << "  r" << record << " -> r" << node.ptrs[0]
              << " [style=dashed, constraint=false];\n";
        }
        continue;
      }
      for (auto child = tree.childrenBegin(level, i); child < tree.childrenEnd(level, i); ++child) {
        const std::uint32_t below = tree.levels[level + 1][child].record;
        out << "  r" << record << " -> r" << below;
        if (const char* colour = litEdgeColour(paths, level, record, below)) {
          out << " [color=\"" << colour << "\", penwidth=3]";
        }
        out << ";\n";
      }
    }
  }
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const char* colour = pathColour(p);
    out << "  fin" << p << " [shape=note, color=\"" << colour << "\", fontcolor=\"" << colour
        << "\", label=\"" << dotText(pathEnd(file, paths[p])) << "\"];\n";
    const SearchPath& path = paths[p].path;
    if (path.depth > 0) {
      out << "  r" << path.steps[path.depth - 1].record << " -> fin" << p
          << " [style=dotted, color=\"" << colour << "\"];\n";
    }
  }
  out << "}\n";
  return true;
}

int runPictureTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                   std::ostream& err) {
  static const ToolInfo tool{
      "patentes-dibujar",
      "ARCHIVO [--dot | --franjas] [--camino CLAVE]...",
      "Escribe un dibujo SVG del árbol tal como está en el archivo, una fila por nivel\n"
      "desde la raíz. Los niveles de hasta 16 nodos son cajas, cada una con su número\n"
      "de registro, sus claves en uso, una barra de llenado y sus claves donde caben,\n"
      "con las aristas a los hijos y la cadena de hojas; cada padre sobre sus hijos.\n"
      "El nivel siguiente es una lista bajo cada caja, un nodo por línea con su número,\n"
      "su barra y sus claves en uso, y los de más abajo, franjas de barras de llenado.\n"
      "La barra es verde desde el mínimo de un nodo de su lugar (28 claves en una hoja,\n"
      "27 en un nodo interno, 1 en la raíz) y naranja por debajo.\n"
      "  --dot      en lugar del SVG, un grafo de Graphviz (árboles de hasta 400 nodos)\n"
      "  --franjas  las hojas en lista o en franjas aunque sean pocas\n"
      "  --camino CLAVE  ilumina el camino de la búsqueda de CLAVE, como la hace\n"
      "             patentes-buscar, y nombra su final: encontrada, o el registro y la\n"
      "             ranura donde iría; se puede repetir, cada camino de su color\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {"--dot", "--franjas", "--camino"},
      false,
      true,
      false,
      {{{"--dot", "--franjas"}, "--dot escribe un grafo de Graphviz, que no tiene franjas"}},
      {},
      {"--camino"}};
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments& arguments, CheckedIndex& index, std::ostream& output,
         std::ostream& errors) {
        std::vector<LitPath> paths;
        for (const std::string& text : arguments.valuesOf("--camino")) {
          const std::optional<std::string> plate = plateOf(text);
          if (!plate) {
            refuseCommandLine(tool, errors, "--camino: " + notAPlate(text));
            return EXIT_UNREADABLE;
          }
          paths.push_back({*plate, searchFromRoot(index.file, PlateKey::fromText(*plate))});
        }
        if (!arguments.has("--dot")) {
          drawSvg(index.file, index.tree, arguments.file, output, arguments.has("--franjas"),
                  paths);
          return EXIT_DONE;
        }
        if (drawDot(index.file, index.tree, output, paths)) {
          return EXIT_DONE;
        }
        complain(tool, errors,
                 "el árbol tiene más de 400 nodos; --dot solo dibuja "
                 "árboles de hasta 400");
        return EXIT_UNREADABLE;
      });
}

}  // namespace patentes
