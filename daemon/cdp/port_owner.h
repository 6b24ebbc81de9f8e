#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

// -browser-owner: the daemon attaches only to a DevTools port that the browser's own user
// listens on, so that a process of another local user that took the port first (and would see
// every command, and could answer anything) is not taken for the browser.
namespace brovik::cdp {

// The owners of the LISTEN sockets on `port` whose local address is loopback or the wildcard,
// from the text of /proc/net/tcp or /proc/net/tcp6 (both have the same columns). Lines that do
// not read as a socket are skipped. The kernel writes addresses as 32-bit words in this
// machine's byte order.
std::vector<uid_t> loopbackListeners(std::string_view table, int port);

// A numeric uid, or the uid of a user name.
Result<uid_t> resolveUser(const std::string& user);

// Fails unless some listener holds `port` and every one is `owner` (`ownerName` as the flag
// gave it, for the message).
Status checkListeners(const std::vector<uid_t>& listeners, uid_t owner, std::string_view ownerName,
                      int port);

// The whole check against this machine's sockets (in the daemon's network namespace); passes
// at once for an empty `owner` (no -browser-owner).
Status checkPortOwner(const std::string& owner, int port);

// The sockets table names this machine's ports only: -browser-owner fits a browser whose
// DevTools address is on loopback ("localhost", 127.0.0.0/8, ::1), nothing else.
Status checkOwnerHost(std::string_view host);

}  // namespace brovik::cdp
