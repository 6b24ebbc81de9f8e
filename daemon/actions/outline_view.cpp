/*
 * Parses the indented text of an outline into lines and uses them to cut pieces to a budget,
 * compare two outlines and search one. Most of the work goes through forLines, which splits the
 * text, and readLine, which turns one line into depth, role, name and ref. The diff and the search
 * each keep a path indexed by depth, cut back at every line, so that the lines above the current
 * one are at hand. Parsed lines hold views into the text they came from, so that text must outlive
 * them.
 */
#include "daemon/actions/outline_view.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace brovik {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is 0xC3 0xA9, and only
// 0xC3 counts, giving 1.
size_t countChars(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

namespace {

// Calls `each(line)` for every line of `text`.
template <class Each>
void forLines(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    each(text.substr(0, end));
    // Must come before the removal: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Reads the first ref in the text. Parsing stops at the first non-digit; with no digits, or a
// number too large for 64 bits, the result stays 0, which means no ref.
uint64_t refIn(std::string_view text) {
  size_t at = text.find("[ref=e");
  if (at == std::string_view::npos) return 0;
  uint64_t n = 0;
  const char* start = text.data() + at + 6;
  std::from_chars(start, text.data() + text.size(), n);
  return n;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "role "name" [ref=eN]": how a match names the lines above it.
std::string shortForm(const OutlineLine& line) {
  std::string out(line.role);
  if (!line.name.empty()) out += " \"" + line.name + "\"";
  if (line.ref) out += " [ref=e" + std::to_string(line.ref) + "]";
  return out;
}

}  // namespace

// For `  - link "Open" [ref=e9]` this gives depth 1, role `link`, name `Open` and ref 9. `text`
// and `role` point into `line`, while `name` is a copy because unescaping can change it.
OutlineLine readLine(std::string_view line) {
  OutlineLine out;
  size_t spaces = line.find_first_not_of(' ');
  if (spaces == std::string_view::npos) spaces = line.size();
  out.depth = static_cast<int>(spaces / 2);
  out.text = line.substr(spaces);
  out.ref = refIn(out.text);
  std::string_view rest = out.text;
  if (rest.starts_with("- ")) rest.remove_prefix(2);
  // The role ends at a space or a colon, so `row: #1137` has the role `row`. With neither, the
  // whole rest is the role.
  size_t roleEnd = rest.find_first_of(" :");
  out.role = rest.substr(0, roleEnd);
  if (roleEnd != std::string_view::npos && rest.substr(roleEnd).starts_with(" \"")) {
    for (size_t i = roleEnd + 2; i < rest.size(); ++i) {
      // A backslash makes the next character literal, so an escaped quote does not end the name. A
      // backslash at the very end of the line is kept as it is.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        out.name += rest[++i];
      } else if (rest[i] == '"') {
        break;
      } else {
        out.name += rest[i];
      }
    }
  }
  return out;
}

std::vector<OutlineLine> outlineLines(std::string_view text) {
  std::vector<OutlineLine> lines;
  forLines(text, [&](std::string_view line) { lines.push_back(readLine(line)); });
  return lines;
}

// Counts occurrences, not lines: a table row holding three controls with refs adds three, though
// readLine keeps only the first of them.
size_t countRefs(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("[ref=e"); at != std::string_view::npos;
       at = text.find("[ref=e", at + 6))
    ++count;
  return count;
}

// With "ab\ncd\nef", `from` 0 and `maxChars` 5, "ab" costs 2 and "cd" 3 with its newline; "ef"
// would make 8, so the piece is "ab\ncd" and `next` is 2. A `from` past the last line leaves
// `begin` at the end and gives an empty piece.
OutlinePiece outlinePiece(std::string_view text, size_t from, size_t maxChars) {
  size_t index = 0, begin = text.size(), end = text.size(), chars = 0;
  size_t offset = 0;
  OutlinePiece piece;
  while (offset < text.size()) {
    size_t stop = text.find('\n', offset);
    if (stop == std::string_view::npos) stop = text.size();
    if (index == from) begin = offset;
    if (index >= from) {
      size_t cost = countChars(text.substr(offset, stop - offset)) + (index > from ? 1 : 0);
      // The `index > from` test lets the first line through even when it alone exceeds the budget,
      // so a caller that follows `next` always moves forward.
      if (maxChars && index > from && chars + cost > maxChars) {
        end = offset - 1;
        piece.next = index;
        break;
      }
      chars += cost;
    }
    offset = stop + 1;
    ++index;
  }
  if (begin < end) piece.text = text.substr(begin, end - begin);
  return piece;
}

// Counts the keyed lines of `before`, then lets each line of `now` use up one equal entry. A line
// that stood twice before and stands three times now is therefore reported once, at its third
// place.
OutlineChanges outlineChanges(std::string_view before, std::string_view now) {
  // Each line keyed by the ref of the nearest element above it that has one, and its text.
  auto keyed = [](std::string_view text, auto each) {
    std::vector<uint64_t> anchors;  // by depth: the nearest ref at or above that depth
    forLines(text, [&](std::string_view raw) {
      OutlineLine line = readLine(raw);
      size_t depth = static_cast<size_t>(line.depth);
      // Cuts off the anchors of deeper lines left from an earlier branch; a level that was skipped
      // gets 0.
      anchors.resize(depth + 1);
      uint64_t above = depth > 0 ? anchors[depth - 1] : 0;
      anchors[depth] = line.ref ? line.ref : above;
      std::string key = std::to_string(above);
      key += '\x1f';
      key += raw;
      each(raw, line, std::move(key));
    });
  };
  std::unordered_map<std::string, size_t> seen;
  std::unordered_set<uint64_t> oldRefs;
  keyed(before, [&](std::string_view, const OutlineLine& line, std::string key) {
    ++seen[std::move(key)];
    if (line.ref) oldRefs.insert(line.ref);
  });

  OutlineChanges changes;
  std::vector<std::string_view> path;  // the lines above the current one, by depth
  size_t shown = 0;                    // how many of `path` are written already
  keyed(now, [&](std::string_view raw, const OutlineLine& line, std::string key) {
    size_t depth = static_cast<size_t>(line.depth);
    // Keeps just the lines above this one. A skipped level becomes an empty view, which the
    // writing loop passes over.
    path.resize(depth);
    shown = std::min(shown, depth);
    // Done before the comparison, so an element whose line changed but whose ref survives is not
    // listed as removed.
    if (line.ref) oldRefs.erase(line.ref);
    auto same = seen.find(key);
    if (same != seen.end() && same->second > 0) {
      --same->second;
    } else {
      for (size_t i = shown; i < depth; ++i) {
        if (path[i].empty()) continue;
        changes.text.append(path[i]).push_back('\n');
      }
      changes.text.append(raw).push_back('\n');
      // This line will sit at index `depth` of `path`, so it counts as written and changed
      // children below it do not repeat it.
      shown = depth + 1;
    }
    path.push_back(raw);
  });
  if (!changes.text.empty()) changes.text.pop_back();
  changes.removedRefs.assign(oldRefs.begin(), oldRefs.end());
  std::sort(changes.removedRefs.begin(), changes.removedRefs.end());
  return changes;
}

// ---- searches ------------------------------------------------------------------------------

TextMatch::TextMatch() = default;
// Defined here, where RE2 is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it.
TextMatch::~TextMatch() = default;
TextMatch::TextMatch(TextMatch&&) noexcept = default;
TextMatch& TextMatch::operator=(TextMatch&&) noexcept = default;

// `/ab/i` has 5 characters and loses 3, `/ab/` has 4 and loses 2; both leave `ab`. The length
// checks stop one slash from serving as both ends, so `/` and `/i` are plain text.
Result<TextMatch> TextMatch::parse(std::string_view what, std::string_view pattern) {
  TextMatch match;
  bool caseless = pattern.size() >= 3 && pattern.starts_with('/') && pattern.ends_with("/i");
  bool regex =
      caseless || (pattern.size() >= 2 && pattern.starts_with('/') && pattern.ends_with('/'));
  if (!regex) {
    match.plain_ = lower(pattern);
    return match;
  }
  std::string_view body = pattern.substr(1, pattern.size() - (caseless ? 3 : 2));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!caseless);
  match.regex_ = std::make_unique<RE2>(re2::StringPiece(body.data(), body.size()), options);
  if (!match.regex_->ok())
    return failf(ErrorKind::invalidArgument, "invalid {} pattern: {}", what, match.regex_->error());
  return match;
}

// A regular expression is still searched for anywhere in the text: the role pattern `/link/` also
// accepts `blink` unless it is anchored with ^ and $.
bool TextMatch::matchesWhole(std::string_view text) const {
  if (regex_) return matches(text);
  return lower(text) == plain_;
}

bool TextMatch::matches(std::string_view text) const {
  if (regex_) return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex_);
  return lower(text).find(plain_) != std::string::npos;
}

namespace {

bool lineMatches(const OutlineQuery& query, std::string_view role, std::string_view name,
                 std::string_view text) {
  // An unset part must be skipped explicitly, because an empty plain text in matchesWhole would
  // accept only an empty role.
  return (query.role.empty() || query.role.matchesWhole(role)) &&
         (query.name.empty() || query.name.matches(name)) &&
         (query.text.empty() || query.text.matches(text));
}

// The ref of the line's match: its own, or for a table row written on one line the ref of the
// first control in it that matches ("row: #1137 | link "Open" [ref=e9] /orders/1137"); nullopt
// when nothing in the line matches.
std::optional<uint64_t> matchIn(const OutlineQuery& query, const OutlineLine& line) {
  if (lineMatches(query, line.role, line.name, line.text)) return line.ref;
  size_t cells = line.text.find(": ");
  if (line.role != "row" || cells == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.text.substr(cells + 2);
  while (!rest.empty()) {
    size_t bar = rest.find(" | ");
    std::string_view cell = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 3);
    if (cell.find("[ref=e") == std::string_view::npos) continue;
    // The added "- " gives the cell the shape of a line for readLine. `control` holds views into
    // `form`, so both live in the same loop step.
    std::string form = "- " + std::string(cell);
    OutlineLine control = readLine(form);
    // Role and name are tested on the cell but text on the whole row, so role `link` with text
    // `#1137` finds the Open link of that row, ref 9.
    if (lineMatches(query, control.role, control.name, line.text)) return control.ref;
  }
  return std::nullopt;
}

}  // namespace

std::vector<OutlineMatch> findInOutline(std::string_view text, const OutlineQuery& query) {
  std::vector<OutlineMatch> matches;
  std::vector<OutlineLine> path;
  forLines(text, [&](std::string_view raw) {
    OutlineLine line = readLine(raw);
    path.resize(static_cast<size_t>(line.depth));
    if (auto ref = matchIn(query, line)) {
      std::string_view shown = line.text;
      if (shown.starts_with("- ")) shown.remove_prefix(2);
      OutlineMatch match{std::string(shown), *ref, {}};
      for (const auto& above : path) match.ancestors.push_back(shortForm(above));
      matches.push_back(std::move(match));
    }
    // Comes last because the move empties `line`; after the resize above, it lands at the index
    // equal to its depth.
    path.push_back(std::move(line));
  });
  return matches;
}

}  // namespace brovik
