/*
 * Turns three browser storage operations into protocol commands sent through the page handle, and
 * passes back whether the command failed.
 */
#include "daemon/cdp/storage.h"

#include <boost/json.hpp>

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// The reply's content is dropped: a caller gets the call's own error, or an empty Status as
// success.
Status sent(const Result<json::object>& reply) {
  if (!reply) return fail(reply.error());
  return {};
}

}  // namespace

Status setCacheDisabled(const Page& page, bool disabled) {
  return sent(page.call("Network.setCacheDisabled", {{"cacheDisabled", disabled}}));
}

Status clearBrowserCache(const Page& page) {
  return sent(page.call("Network.clearBrowserCache", {}));
}

Status clearDataForOrigin(const Page& page, std::string_view origin,
                          std::string_view storageTypes) {
  return sent(page.call("Storage.clearDataForOrigin",
                        {{"origin", origin}, {"storageTypes", storageTypes}}));
}

}  // namespace brovik::cdp
