#include "daemon/cdp/port_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brovik::cdp {
namespace {

// Lines as the kernel writes them on this (little-endian) machine; port 9222 is 0x2406.
constexpr std::string_view kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string row(std::string_view local, std::string_view state, int uid) {
  return fmt::format(
      "   0: {} 00000000:0000 {} 00000000:00000000 00:00000000 00000000 {:5} "
      "       0 4242 1 0000000000000000 100 0 0 10 0\n",
      local, state, uid);
}
std::string row6(std::string_view local, std::string_view state, int uid) {
  return fmt::format(
      "   0: {} 00000000000000000000000000000000:0000 {} 00000000:00000000 "
      "00:00000000 00000000 {:5}        0 4242 1 0000000000000000 100 0 0 10 0\n",
      local, state, uid);
}

TEST(PortOwner, FindsTheLoopbackListenersOfThePort) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<uid_t> owners;
  } cases[] = {
      {"empty table", std::string(kHeader), {}},
      {"127.0.0.1", std::string(kHeader) + row("0100007F:2406", "0A", 999), {999}},
      {"another loopback address", row("0200007F:2406", "0A", 5), {5}},
      {"wildcard", row("00000000:2406", "0A", 65534), {65534}},
      {"another port", row("0100007F:2407", "0A", 65534), {}},
      {"the port as the remote one",
       "   0: 0100007F:9C40 0100007F:2406 0A 00000000:00000000 00:00000000 00000000     1 0 1\n",
       {}},
      {"established, not listening", row("0100007F:2406", "01", 65534), {}},
      {"a LAN address only", row("0101A8C0:2406", "0A", 65534), {}},
      {"several",
       row("0100007F:2406", "0A", 999) + row("00000000:2406", "0A", 65534),
       {999, 65534}},
      {"::1", row6("00000000000000000000000001000000:2406", "0A", 7), {7}},
      {"::", row6("00000000000000000000000000000000:2406", "0A", 8), {8}},
      {"::ffff:127.0.0.1", row6("0000000000000000FFFF00000100007F:2406", "0A", 9), {9}},
      {"::ffff:192.168.1.1", row6("0000000000000000FFFF00000101A8C0:2406", "0A", 9), {}},
      {"another IPv6 address", row6("B80D0120000000000000000001000000:2406", "0A", 9), {}},
      {"lines that are not sockets",
       "garbage\n   0: 0100007F:2406 00000000:0000 0A\n" + row("0100007F:ZZZZ", "0A", 3) +
           row("0100007F:2406", "0A", 4),
       {4}},
  };
  for (const auto& c : cases) EXPECT_EQ(loopbackListeners(c.table, 9222), c.owners) << c.what;
}

TEST(PortOwner, RefusesAPortNotHeldByTheOwner) {
  struct Case {
    std::vector<uid_t> listeners;
    std::string message;  // empty: attach
  } cases[] = {
      {{999}, ""},
      {{999, 999}, ""},
      {{},
       "nothing listens on the DevTools port 9222 on loopback, so it is not held by brovik "
       "(-browser-owner)"},
      {{65534}, "the DevTools port 9222 is held by uid 65534, not by brovik (-browser-owner)"},
      {{999, 65534}, "the DevTools port 9222 is held by uid 65534, not by brovik (-browser-owner)"},
  };
  for (const auto& c : cases) {
    auto status = checkListeners(c.listeners, 999, "brovik", 9222);
    EXPECT_EQ(status ? "" : status.error().message, c.message) << c.listeners.size();
  }
}

TEST(PortOwner, ResolvesUsers) {
  EXPECT_EQ(resolveUser("4244").value(), 4244u);
  EXPECT_EQ(resolveUser("root").value(), 0u);
  auto missing = resolveUser("no-such-user-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "-browser-owner: there is no user \"no-such-user-here\"");
}

// Against this machine's own sockets: a listener of this process's user passes, the same
// port asked of another user fails.
TEST(PortOwner, ChecksTheSocketsOfThisMachine) {
  EXPECT_TRUE(checkPortOwner("", 1));  // no -browser-owner: no check
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  int port = ntohs(address.sin_port);
  std::string me = std::to_string(getuid());
  EXPECT_TRUE(checkPortOwner(me, port)) << checkPortOwner(me, port).error().message;
  auto other = checkPortOwner(std::to_string(getuid() + 1), port);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            fmt::format("the DevTools port {} is held by uid {}, not by {} (-browser-owner)", port,
                        me, getuid() + 1));
  close(listener);
  EXPECT_FALSE(checkPortOwner(me, port));  // nothing listens any more
}

TEST(PortOwner, OnlyForABrowserOnLoopback) {
  struct Case {
    const char* host;
    bool fits;
  } cases[] = {
      {"localhost", true}, {"127.0.0.1", true}, {"127.3.4.5", true},        {"[::1]", true},
      {"::1", true},       {"10.0.0.1", false}, {"browser.example", false}, {"[::2]", false},
      {"0.0.0.0", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(checkOwnerHost(c.host)), c.fits) << c.host;
  EXPECT_EQ(checkOwnerHost("10.0.0.1").error().message,
            "-browser-owner needs a browser on loopback, not on \"10.0.0.1\": it checks the "
            "sockets of this machine");
}

}  // namespace
}  // namespace brovik::cdp
