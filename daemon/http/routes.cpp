#include "daemon/http/routes.h"

#include "daemon/http/query.h"

namespace brovik {

namespace {

// "{name}" → "name"; nullopt for a literal segment.
std::optional<std::string_view> variable(std::string_view segment) {
  if (segment.size() < 3 || segment.front() != '{' || segment.back() != '}') return std::nullopt;
  return segment.substr(1, segment.size() - 2);
}

// The text up to the next '/', taken off `rest` with that '/'.
std::string_view nextSegment(std::string_view& rest) {
  size_t slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return segment;
}

}  // namespace

std::vector<std::string_view> pathVariables(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty())
    if (auto name = variable(nextSegment(path))) names.push_back(*name);
  return names;
}

std::optional<PathValues> matchPathTemplate(std::string_view pattern, std::string_view path) {
  PathValues values;
  // Segment by segment; "/a/" has a last, empty segment that "/a/{x}" does not take.
  bool more = true;
  while (more) {
    more = pattern.find('/') != std::string_view::npos;
    if (more != (path.find('/') != std::string_view::npos)) return std::nullopt;
    std::string_view want = nextSegment(pattern), got = nextSegment(path);
    if (auto name = variable(want)) {
      if (got.empty()) return std::nullopt;
      auto decoded = percentDecoded(got);
      values.emplace_back(std::string(*name), decoded ? std::move(*decoded) : std::string(got));
    } else if (want != got) {
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace brovik
