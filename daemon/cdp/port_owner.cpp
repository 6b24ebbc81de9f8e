/*
 * Decides whether the sockets listening on a port belong to one given user. checkPortOwner drives
 * the steps: it turns the owner into a uid, reads the kernel's IPv4 and IPv6 socket tables, has
 * loopbackListeners pull the matching uids out of each, and lets checkListeners judge the combined
 * list. checkOwnerHost is a separate test of the host text and opens no table. Nothing is kept
 * between calls, so an answer holds for the moment the tables were read.
 */
#include "daemon/cdp/port_owner.h"

#include <arpa/inet.h>
#include <pwd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "daemon/base/sys_error.h"

namespace brovik::cdp {

namespace {

// from_chars stops at the first character that is not a hex digit and still reports success, so
// the end pointer is compared too: "23E6" passes, "23G6" does not. A value too large for T also
// fails.
template <class T>
bool parseHex(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "0100007F:23E6" (IPv4) or 32 hex digits and a port (IPv6): the address bytes in network order
// and the port.
bool parseLocal(std::string_view text, std::vector<unsigned char>& address, int& port) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  address.clear();
  // The length check above leaves 8 or 32 digits, so each substr yields a full word and the result
  // has 4 or 16 bytes. On a little-endian machine "0100007F" becomes 7F 00 00 01, which is
  // 127.0.0.1.
  for (size_t at = 0; at < hex.size(); at += 8) {
    uint32_t word = 0;
    if (!parseHex(hex.substr(at, 8), word)) return false;
    unsigned char bytes[4];
    std::memcpy(bytes, &word, 4);  // the kernel printed the word as it lies in memory
    address.insert(address.end(), bytes, bytes + 4);
  }
  unsigned value = 0;
  // The port is an ordinary hex number, with no byte swapping: "23E6" is 9190.
  if (!parseHex(text.substr(colon + 1), value) || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

bool allZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Loopback or the wildcard: the addresses a connection to 127.0.0.1 or ::1 can reach.
bool reachableFromLoopback(const std::vector<unsigned char>& a) {
  // The vector must hold 4 or 16 bytes, as parseLocal produces; the code after this line reads 16
  // without checking.
  if (a.size() == 4) return a[0] == 127 || allZero(a.data(), 4);
  // The prefix of an IPv4 address carried in IPv6 form, ::ffff:a.b.c.d; its last four bytes are
  // then judged by the IPv4 rule.
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.data(), mapped, 12) == 0) return a[12] == 127 || allZero(&a[12], 4);
  // Fifteen zero bytes followed by 0 is the wildcard ::, followed by 1 is ::1.
  return allZero(a.data(), 15) && (a[15] == 0 || a[15] == 1);
}

// Copies the stream to its end instead of asking for a size first, because files under /proc
// report a size of zero.
Result<std::string> readTable(const char* path) {
  std::ifstream file(path);
  if (!file) return fail(sysError("open", path));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<uid_t> loopbackListeners(std::string_view table, int port) {
  constexpr std::string_view kListen = "0A";
  std::vector<uid_t> owners;
  std::istringstream lines{std::string(table)};
  for (std::string line; std::getline(lines, line);) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    // The uid is the eighth column, so a shorter line is dropped here. The table's heading line
    // has enough words to get through, but its state column is not "0A", so the next test drops
    // it.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    std::vector<unsigned char> address;
    int localPort = 0;
    uid_t owner = 0;
    if (state != kListen || !parseLocal(local, address, localPort) || localPort != port) continue;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (ec != std::errc() || end != uid.data() + uid.size()) continue;
    // A uid is added once per matching socket, so the list can hold duplicates.
    if (reachableFromLoopback(address)) owners.push_back(owner);
  }
  return owners;
}

// The number is tried first, so "1000" is returned without asking whether such an account exists.
// Text that is not entirely a decimal uid is looked up as a name.
Result<uid_t> resolveUser(const std::string& user) {
  uid_t uid = 0;
  auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), uid);
  if (!user.empty() && ec == std::errc() && end == user.data() + user.size()) return uid;
  // getpwnam_r stores the strings that `entry` points to in this buffer. Only the integer uid
  // leaves the function, so nothing refers to the buffer afterwards.
  std::array<char, 4096> buffer;
  passwd entry{};
  passwd* found = nullptr;
  int err = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // getpwnam_r returns its error code directly, hence `err` is passed on. A return of zero with
  // `found` still null means that the name is unknown.
  if (err != 0) return fail(sysError("look up user", user, err));
  if (!found) return failf("-browser-owner: there is no user \"{}\"", user);
  return found->pw_uid;
}

Status checkListeners(const std::vector<uid_t>& listeners, uid_t owner, std::string_view ownerName,
                      int port) {
  // An empty list needs its own failure: the loop below would find no foreign uid in it and the
  // check would pass.
  if (listeners.empty())
    return failf(
        "nothing listens on the DevTools port {} on loopback, so it is not held by {} "
        "(-browser-owner)",
        port, ownerName);
  // One foreign listener is enough to fail. With owner 1000 and listeners {1000, 33}, the message
  // names uid 33.
  for (uid_t uid : listeners)
    if (uid != owner)
      return failf("the DevTools port {} is held by uid {}, not by {} (-browser-owner)", port, uid,
                   ownerName);
  return {};
}

Status checkPortOwner(const std::string& owner, int port) {
  if (owner.empty()) return {};
  auto uid = resolveUser(owner);
  if (!uid) return fail(uid.error());
  // /proc/self/net, not /proc/net: under ProcSubset=pid only the process directories are left.
  std::vector<uid_t> listeners;
  struct Table {
    const char* path;
    bool required;  // a kernel without IPv6 has no tcp6
  };
  // Both tables are collected before judging, since a foreign listener in either one must fail the
  // check. A tcp6 table that cannot be opened is skipped, while a missing tcp table is an error.
  for (Table source : {Table{"/proc/self/net/tcp", true}, Table{"/proc/self/net/tcp6", false}}) {
    auto table = readTable(source.path);
    if (!table && !source.required) continue;
    if (!table) return fail(table.error());
    auto found = loopbackListeners(*table, port);
    listeners.insert(listeners.end(), found.begin(), found.end());
  }
  return checkListeners(listeners, *uid, owner, port);
}

Status checkOwnerHost(std::string_view host) {
  // Turns "[::1]" into "::1", because inet_pton does not accept the brackets used in URLs.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return {};
  unsigned char bytes[16];
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1 && bytes[0] == 127) return {};
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1 && allZero(bytes, 15) && bytes[15] == 1)
    return {};
  return failf(
      "-browser-owner needs a browser on loopback, not on \"{}\": it checks the "
      "sockets of this machine",
      host);
}

}  // namespace brovik::cdp
