#include "daemon/base/glob.h"

namespace brovik {

bool globMatch(std::string_view pattern, std::string_view text) {
  // Greedy with one point to come back to: the last '*' seen takes one more character each time
  // the rest fails to match.
  size_t p = 0, u = 0, starP = std::string_view::npos, starU = 0;
  while (u < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starU = u;
      continue;
    }
    if (p < pattern.size()) {
      bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
      char want = escaped ? pattern[p + 1] : pattern[p];
      if ((!escaped && want == '?') || want == text[u]) {
        p += escaped ? 2 : 1;
        ++u;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    u = ++starU;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace brovik
