#pragma once

// The browser's cache and stored site data, as seen from one page handle. Each call is one
// protocol command in the session of the handle's frame (an out-of-process iframe's own
// session for such a frame), bounded by the handle's deadline.

#include <string_view>

#include "daemon/base/error.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

// The storage types Storage.clearDataForOrigin takes, as one comma-separated list.
inline constexpr std::string_view kAllSiteData =
    "appcache,cookies,file_systems,indexeddb,local_storage,shader_cache,websql,service_workers,"
    "cache_storage";
inline constexpr std::string_view kCookies = "cookies";
inline constexpr std::string_view kStorage =
    "appcache,file_systems,indexeddb,local_storage,websql,service_workers,cache_storage";

// Network.setCacheDisabled. The browser applies it only in a session whose Network domain is
// enabled, which the page tracker does for every session it follows.
Status setCacheDisabled(const Page& page, bool disabled);
// Network.clearBrowserCache.
Status clearBrowserCache(const Page& page);
// Storage.clearDataForOrigin for `origin` ("*": every origin).
Status clearDataForOrigin(const Page& page, std::string_view origin, std::string_view storageTypes);

}  // namespace brovik::cdp
