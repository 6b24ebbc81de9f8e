// The Origin/Host guard: each host is matched whole after a strict parse, so look-alike,
// half-parsed and odd spellings of loopback are refused.
#include "daemon/http/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brovik {
namespace {

// A fixed name keeps the results independent of the computer running the tests.
constexpr std::string_view kMachine = "workbox";

// Flattens the guard's answer into one string: the refusal text, or "allow" when there is none. An
// argument of nullopt means the header is absent, which differs from a header that is present but
// empty.
std::string verdict(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                    std::string_view listen = "localhost") {
  auto refusal = refuseRequest(origin, host, listen, kMachine);
  return refusal ? std::string(*refusal) : "allow";
}

// An origin must be http or https, a host and an optional port, with nothing after it, not even
// "/". Ports run from 1 to 65535 without leading zeros: 65535 passes, while 0, 65536 and 08989 are
// refused. IPv4 needs four plain decimal parts and may lie anywhere in 127.x.x.x; IPv6 is compared
// by value, so 0:0:0:0:0:0:0:1 equals ::1.
TEST(RequestGuard, OriginsAreMatchedOnTheWholeHost) {
  // The two checks use different texts, so a match also proves which of them refused.
  const std::string refuse = "Forbidden origin";
  struct Case {
    std::string origin;
    std::string expected;
  } cases[] = {
      // Trusted forms.
      {"http://localhost", "allow"},
      {"http://localhost:8989", "allow"},
      {"https://localhost:3000", "allow"},
      {"HTTP://LOCALHOST:8989", "allow"},
      {"http://127.0.0.1", "allow"},
      {"http://127.0.0.5:65535", "allow"},
      {"http://127.255.255.254:1", "allow"},
      {"http://[::1]", "allow"},
      {"http://[::1]:8080", "allow"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "allow"},
      {"http://[::ffff:127.0.0.1]", "allow"},  // IPv4 loopback seen through IPv6
      // Look-alike hosts that start with a loopback form.
      {"http://127.0.0.1.evil.com", refuse},
      {"http://localhost.evil.com", refuse},
      {"http://[::1].evil.com", refuse},
      {"http://127.0.0.1%2eevil.com", refuse},
      {"http://localhost%2eevil.com", refuse},
      {"http://%6cocalhost", refuse},
      // Trailing dots.
      {"http://localhost.", refuse},
      {"http://127.0.0.1.", refuse},
      // Ports.
      {"http://localhost:", refuse},
      {"http://localhost:0", refuse},
      {"http://localhost:65536", refuse},
      {"http://localhost:99999999999", refuse},
      {"http://localhost:08989", refuse},
      {"http://localhost:89a", refuse},
      {"http://localhost:80:80", refuse},
      {"http://[::1]:", refuse},
      {"http://[::1]x", refuse},
      // Userinfo, paths, queries, fragments, spaces.
      {"http://127.0.0.1@evil.com", refuse},
      {"http://evil.com@127.0.0.1", refuse},
      {"http://user@localhost", refuse},
      {"http://localhost/", refuse},
      {"http://localhost:8989/path", refuse},
      {"http://localhost?x=1", refuse},
      {"http://localhost#x", refuse},
      {"http://localhost http://evil.com", refuse},
      {"http://evil.com http://localhost", refuse},
      // Other spellings of loopback addresses.
      {"http://2130706433", refuse},
      {"http://0177.0.0.1", refuse},
      {"http://0x7f.0.0.1", refuse},
      {"http://0x7f000001", refuse},
      {"http://127.1", refuse},
      {"http://127.0.1", refuse},
      {"http://127.0.0.256", refuse},
      {"http://127.0.0.1.1", refuse},
      {"http://0.0.0.0", refuse},
      {"http://[::]", refuse},
      {"http://[::ffff:10.0.0.1]", refuse},
      {"http://[::ffff:0177.0.0.1]", refuse},
      {"http://[fe80::1%25lo]", refuse},
      {"http://[::1%25lo]", refuse},
      {"http://[::1%lo]", refuse},
      {"http://::1", refuse},
      {"http://[::1", refuse},
      {"http://[]", refuse},
      // Not a host of ours at all.
      {"http://evil.example", refuse},
      {"http://10.0.0.1", refuse},
      {"http://workbox", refuse},  // the machine name is trusted as Host, not as Origin
      // Not an http origin.
      {"null", refuse},
      {"", refuse},
      {"localhost", refuse},
      {"http://", refuse},
      {"http:localhost", refuse},
      {"//localhost", refuse},
      {"file://", refuse},
      {"file://localhost", refuse},
      {"chrome-extension://x", refuse},
      {"ws://localhost", refuse},
      {"javascript://localhost", refuse},
  };
  // No Host is passed, so the origin check alone decides each row.
  for (const auto& c : cases)
    EXPECT_EQ(verdict(c.origin, std::nullopt), c.expected) << "Origin: " << c.origin;
  // An absent Origin passes, while the empty string in the table above is refused; the two must
  // not be merged into one case.
  EXPECT_EQ(verdict(std::nullopt, std::nullopt), "allow") << "programs send no Origin";
}

TEST(RequestGuard, TheListenHostIsTrustedWhole) {
  const std::string refuse = "Forbidden origin";
  struct Case {
    std::string listen;
    std::string origin;
    std::string expected;
  } cases[] = {
      {"devbox.lan", "http://devbox.lan:8989", "allow"},
      {"DevBox.LAN", "http://devbox.lan", "allow"},
      {"devbox.lan", "http://devbox.lan.evil.com", refuse},
      {"devbox.lan", "http://evil.devbox.lan", refuse},
      {"192.168.1.5", "http://192.168.1.5:8989", "allow"},
      {"192.168.1.5", "http://192.168.1.5.evil.com", refuse},
      {"192.168.1.5", "http://192.168.1.50", refuse},
      {"fd00::5", "http://[FD00:0:0::5]:8989", "allow"},
      {"[fd00::5]", "http://[fd00::5]", "allow"},
      // A wildcard listen address names no host.
      {"0.0.0.0", "http://0.0.0.0", refuse},
      {"::", "http://[::]", refuse},
      {"", "http://evil.example", refuse},
  };
  // The wildcard rows name the very address that is listened on, so a plain comparison of the two
  // strings would wrongly accept them.
  for (const auto& c : cases)
    EXPECT_EQ(verdict(c.origin, std::nullopt, c.listen), c.expected)
        << "listen " << c.listen << ", Origin: " << c.origin;
}

// Host carries no scheme and follows wider rules than Origin: the machine name and any well-formed
// IP literal pass, not just loopback. A browser sends the name from the page's URL here even if
// that name now resolves to a local address, so unknown names are refused. Short or numeric
// spellings such as 127.1 and 2130706433 do not count as IP literals. IPv6 needs brackets, because
// its colons would otherwise be confused with the one before the port, so bare ::1 is refused.
TEST(RequestGuard, HostsAreMatchedOnTheWholeHost) {
  const std::string refuse = "Forbidden host";
  struct Case {
    std::string host;
    std::string expected;
  } cases[] = {
      {"localhost", "allow"},
      {"localhost:8989", "allow"},
      {"LOCALHOST:8989", "allow"},
      {"127.0.0.1", "allow"},
      {"127.0.0.1:8989", "allow"},
      {"192.168.1.5:8989", "allow"},  // any IP literal: no name, so nothing to rebind
      {"[::1]:8989", "allow"},
      {"[fd00::5]", "allow"},
      {"workbox", "allow"},
      {"WorkBox:8989", "allow"},
      {"evil.com", refuse},
      {"evil.com:8989", refuse},
      {"127.0.0.1.evil.com", refuse},
      {"localhost.evil.com", refuse},
      {"workbox.evil.com", refuse},
      {"localhost.", refuse},
      {"127.0.0.1.", refuse},
      {"127.1", refuse},
      {"2130706433", refuse},
      {"0x7f.0.0.1", refuse},
      {"localhost:", refuse},
      {"localhost:65536", refuse},
      {"localhost:80/x", refuse},
      {"127.0.0.1%2eevil.com", refuse},
      {"evil.com@127.0.0.1", refuse},
      {"::1", refuse},
      {"[::1%25lo]:8989", refuse},
      {"", refuse},
  };
  // No Origin is passed, so the host check alone decides, with the listen host left at
  // "localhost".
  for (const auto& c : cases)
    EXPECT_EQ(verdict(std::nullopt, c.host), c.expected) << "Host: " << c.host;
  EXPECT_EQ(verdict(std::nullopt, std::nullopt), "allow") << "HTTP/1.0 may omit Host";
  // Either header would be refused alone, so the text returned shows the order of the checks.
  EXPECT_EQ(verdict("http://evil.com", "evil.com"), "Forbidden origin")
      << "origin is checked first";
}

// A daemon in a fleet is reached under names the orchestrator gives it: its own stable address
// (-instance) and a load balancer's (-allow-hosts). Each is trusted whole as Host, whatever
// port it is written with, and never as Origin.
TEST(RequestGuard, OwnNamesAreTrustedAsHostWhole) {
  const std::vector<std::string> own = {"brovik-0.brovik.ns.svc.cluster.local:8989", "brovik-api",
                                        "Brovik-API.ns.svc"};
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    std::string expected;
  } cases[] = {
      {std::nullopt, "brovik-0.brovik.ns.svc.cluster.local:8989", "allow"},
      {std::nullopt, "brovik-0.brovik.ns.svc.cluster.local", "allow"},
      {std::nullopt, "brovik-0.brovik.ns.svc.cluster.local:443", "allow"},
      {std::nullopt, "BROVIK-API:8989", "allow"},
      {std::nullopt, "brovik-api.ns.svc:8989", "allow"},
      {std::nullopt, "brovik-0.brovik", "Forbidden host"},  // only the names as given
      {std::nullopt, "brovik-api.evil.com", "Forbidden host"},
      {std::nullopt, "evil-brovik-api", "Forbidden host"},
      {std::nullopt, "workbox", "allow"},  // the machine name still passes
      {"http://brovik-api:8989", "brovik-api", "Forbidden origin"},
  };
  for (const auto& c : cases) {
    auto refusal = refuseRequest(c.origin, c.host, "", kMachine, own);
    EXPECT_EQ(refusal ? std::string(*refusal) : "allow", c.expected) << "Host: " << c.host;
  }
  // Without own names, the same names are foreign.
  EXPECT_EQ(verdict(std::nullopt, "brovik-api", ""), "Forbidden host");
}

}  // namespace
}  // namespace brovik
