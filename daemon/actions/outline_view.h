#pragma once

// What the snapshot actions do with an outline's text (cdp/outline.h): pieces of it within a
// budget, the changes between two of them, and searches by role, name and text. An outline is
// lines of "- role "name" [states] [ref=eN] ...", two spaces of indent per level.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace re2 {
class RE2;
}

namespace brovik {

// Characters as a budget counts them: Unicode code points of UTF-8 text.
size_t countChars(std::string_view text);

struct OutlineLine {
  std::string_view text;  // without its indent
  int depth = 0;
  uint64_t ref = 0;  // 0 for a line without one
  std::string_view role;
  std::string name;  // unquoted
};

// One line read; `line` holds its indent.
OutlineLine readLine(std::string_view line);
std::vector<OutlineLine> outlineLines(std::string_view text);
// The refs of an outline's lines.
size_t countRefs(std::string_view text);

// Whole lines from line `from` on while they fit in `maxChars` characters (0: no limit), and
// always at least one; `next` is the line after the piece, 0 when it reaches the end.
struct OutlinePiece {
  std::string_view text;
  size_t next = 0;
};
OutlinePiece outlinePiece(std::string_view text, size_t from, size_t maxChars);

// The lines of `now` that are new or changed since `before`, each with the lines above it that
// lead to it (once), in `now`'s order; and the refs `before` had that `now` has not. A line is
// the same when it stands, word for word, under the same nearest element with a ref.
struct OutlineChanges {
  std::string text;
  std::vector<uint64_t> removedRefs;
};
OutlineChanges outlineChanges(std::string_view before, std::string_view now);

// A text to match: plain text, found anywhere without regard to case, or a regular expression
// written "/pattern/" or "/pattern/i" (RE2 syntax; "i" ignores case).
class TextMatch {
 public:
  static Result<TextMatch> parse(std::string_view what, std::string_view pattern);
  TextMatch();
  ~TextMatch();
  TextMatch(TextMatch&&) noexcept;
  TextMatch& operator=(TextMatch&&) noexcept;
  bool empty() const { return plain_.empty() && !regex_; }
  bool matches(std::string_view text) const;
  // The same, but plain text must equal all of `text` (any case).
  bool matchesWhole(std::string_view text) const;

 private:
  std::string plain_;  // lower case
  std::unique_ptr<re2::RE2> regex_;
};

struct OutlineQuery {
  TextMatch role;  // the line's role (matchesWhole)
  TextMatch name;
  TextMatch text;  // the whole line
};

struct OutlineMatch {
  std::string line;  // as the outline has it, without indent
  uint64_t ref = 0;
  std::vector<std::string> ancestors;  // "role "name" [ref=eN]" of each line above, outermost first
};

// The lines that match every part of `query` that is set, in order.
std::vector<OutlineMatch> findInOutline(std::string_view text, const OutlineQuery& query);

}  // namespace brovik
