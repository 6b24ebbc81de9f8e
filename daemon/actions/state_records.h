#pragma once

// The records of the cookie and saved-state actions, apart from the browser: a client's cookie
// checked and turned into the browser's CookieParam, the browser's cookie turned into the
// saved-state shape, and a saved-state file read whole. Every check names the item and the
// key at fault, so a client can find it in its list.

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

// The keys of a cookie record, in the order written.
inline constexpr std::string_view kCookieKeys[] = {"name",    "value",    "domain", "path",
                                                   "expires", "httpOnly", "secure", "sameSite"};

// One cookie of a client (set-cookies, a state file) as Network.setCookies takes it: `name`
// and `value` strings; `url`, or `domain` with an optional `path` ("/" by default); `expires`
// in seconds since the epoch (-1 or absent: a session cookie); `httpOnly` and `secure`
// booleans; `sameSite` "Strict", "Lax" or "None". Any other key is refused. `where` names the
// item in the errors ("cookie 2"), which are of kind invalid-argument.
Result<boost::json::object> cookieParam(const boost::json::value& item, std::string_view where);
// A JSON list of such cookies, each checked; the first bad item fails the whole list.
Result<boost::json::array> cookieParams(const boost::json::value& list, std::string_view what);

// A cookie the browser reports, in the record get-cookies and save-state write: the keys of
// kCookieKeys, `expires` -1 for a session cookie, a missing sameSite as "Lax" (what the
// browser applies to such a cookie).
boost::json::object cookieRecord(const boost::json::object& browserCookie);

// One origin's localStorage.
struct OriginStorage {
  std::string origin;  // scheme://host[:port]
  std::vector<std::pair<std::string, std::string>> items;
};

struct SavedState {
  boost::json::array cookies;  // as cookieParam gives them
  std::vector<OriginStorage> origins;
};

// The saved-state document: {"cookies":[...], "origins":[{"origin","localStorage":[{name,
// value}]}]}.
boost::json::object stateDocument(const boost::json::array& cookieRecords,
                                  const std::vector<OriginStorage>& origins);
// Reads a saved-state file's text; every part checked before anything is used. Either list may
// be missing (read as empty); any other top-level key is refused.
Result<SavedState> parseStateDocument(std::string_view text);

// Whether `origin` is a web origin localStorage can belong to: http(s)://host[:port], no path.
bool isWebOrigin(std::string_view origin);

}  // namespace brovik
