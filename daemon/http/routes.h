#pragma once

// Which route a request's path reaches. A route's path is exact ("/sessions") or a template
// whose "{name}" segments each take one non-empty segment of the request's path
// ("/sessions/{name}" takes "/sessions/agent-1", not "/sessions/" nor "/sessions/a/").

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brovik {

// The segments a template's "{name}" parts took, by name, percent-decoded; a segment with a
// broken escape is kept as sent, for the handler's own check of the value to refuse.
using PathValues = std::vector<std::pair<std::string, std::string>>;

// The names of the path's "{name}" segments, in order; none for an exact path.
std::vector<std::string_view> pathVariables(std::string_view path);
// The values `path` gives the template's "{name}" segments, or nullopt when it does not fit.
std::optional<PathValues> matchPathTemplate(std::string_view pattern, std::string_view path);

// An exact path wins over any template; templates are tried in the order they were added.
template <class Handler>
class Routes {
 public:
  // A path added again replaces its handler.
  void add(std::string path, Handler handler) {
    if (pathVariables(path).empty()) {
      exact_.insert_or_assign(std::move(path), std::move(handler));
      return;
    }
    for (auto& [pattern, existing] : templates_)
      if (pattern == path) {
        existing = std::move(handler);
        return;
      }
    templates_.emplace_back(std::move(path), std::move(handler));
  }

  struct Match {
    const Handler* handler;
    PathValues values;
  };
  std::optional<Match> find(std::string_view path) const {
    if (auto it = exact_.find(path); it != exact_.end()) return Match{&it->second, {}};
    for (const auto& [pattern, handler] : templates_)
      if (auto values = matchPathTemplate(pattern, path))
        return Match{&handler, std::move(*values)};
    return std::nullopt;
  }

 private:
  std::map<std::string, Handler, std::less<>> exact_;
  std::vector<std::pair<std::string, Handler>> templates_;
};

}  // namespace brovik
