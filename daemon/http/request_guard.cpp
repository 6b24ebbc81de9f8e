#include "daemon/http/request_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace brovik {

namespace {

constexpr std::string_view kForbiddenOrigin = "Forbidden origin";
constexpr std::string_view kForbiddenHost = "Forbidden host";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A host as written in a URL authority or a Host header, classified exactly.
struct Host {
  enum class Kind { name, ipv4, ipv6 };
  Kind kind = Kind::name;
  std::string text;                         // lower case; for IP literals the canonical form
  std::array<unsigned char, 16> address{};  // ipv4 uses the first 4 bytes
};

// Dotted decimal with exactly four parts of 0-255 and no leading zeros: the only IPv4 form
// accepted. Shorter, octal, hex and decimal-integer spellings are names, and no name passes
// unless it matches a trusted one exactly.
bool parseIpv4(std::string_view text, std::array<unsigned char, 16>& out) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < text.size() && isDigit(text[i]) && i - start < 3)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    size_t length = i - start;
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return false;
    out[part++] = static_cast<unsigned char>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

// The inside of "[...]": an IPv6 address without a zone.
bool parseIpv6(std::string_view text, std::array<unsigned char, 16>& out) {
  if (text.empty() || text.size() > 45) return false;
  for (char c : text)
    if (!(isDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
  return inet_pton(AF_INET6, std::string(text).c_str(), out.data()) == 1;
}

// "host" or "host:port" with port 1-65535 in plain digits. nullopt when anything is left over
// or out of place.
std::optional<Host> parseHostPort(std::string_view value) {
  std::string_view hostText;
  std::string_view rest;
  bool bracketed = !value.empty() && value.front() == '[';
  if (bracketed) {
    auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostText = value.substr(1, close - 1);
    rest = value.substr(close + 1);
  } else {
    auto colon = value.find(':');
    hostText = value.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    auto port = rest.substr(1);
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned number = 0;
    for (char c : port) {
      if (!isDigit(c)) return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
  }
  if (hostText.empty()) return std::nullopt;

  Host host;
  host.text = lower(hostText);
  if (bracketed) {
    if (!parseIpv6(host.text, host.address)) return std::nullopt;
    host.kind = Host::Kind::ipv6;
    char canonical[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, host.address.data(), canonical, sizeof canonical);
    host.text = canonical;
    return host;
  }
  if (parseIpv4(host.text, host.address)) {
    host.kind = Host::Kind::ipv4;
    return host;
  }
  // A name: letters, digits, '-' and '.'; anything else (a percent-escape, userinfo, a path)
  // means the value is not a plain host.
  for (char c : host.text)
    if (!(isDigit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_'))
      return std::nullopt;
  return host;
}

bool isLoopback(const Host& host) {
  const auto& a = host.address;
  switch (host.kind) {
    case Host::Kind::name:
      return host.text == "localhost";
    case Host::Kind::ipv4:
      return a[0] == 127;
    case Host::Kind::ipv6: {
      static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
      // ::ffff:127.x.x.x is the IPv4 loopback seen through an IPv6 socket.
      bool mapped =
          std::all_of(a.begin(), a.begin() + 10, [](unsigned char b) { return b == 0; }) &&
          a[10] == 0xff && a[11] == 0xff;
      return a == kLoopback || (mapped && a[12] == 127);
    }
  }
  return false;
}

bool isUnspecified(const Host& host) {
  if (host.kind == Host::Kind::name) return false;
  size_t size = host.kind == Host::Kind::ipv4 ? 4 : 16;
  return std::all_of(host.address.begin(), host.address.begin() + size,
                     [](unsigned char b) { return b == 0; });
}

// The -listen value as a host: "name", "1.2.3.4", "::1" or "[::1]". A wildcard address names
// no host, so it trusts nothing.
std::optional<Host> listenHostOf(std::string_view listen) {
  if (listen.empty()) return std::nullopt;
  std::optional<Host> host;
  if (listen.front() == '[' || listen.find(':') == std::string_view::npos)
    host = parseHostPort(listen);
  else
    host = parseHostPort(std::string("[") + std::string(listen) + "]");
  if (!host || isUnspecified(*host)) return std::nullopt;
  return host;
}

bool sameHost(const Host& a, const std::optional<Host>& b) {
  return b && a.kind == b->kind && a.text == b->text;
}

// An Origin value: "scheme://host[:port]" with scheme http or https, nothing more.
bool originAllowed(std::string_view origin, const std::optional<Host>& listen) {
  static constexpr std::string_view kSeparator = "://";
  auto separator = origin.find(kSeparator);
  if (separator == std::string_view::npos) return false;
  auto scheme = lower(origin.substr(0, separator));
  if (scheme != "http" && scheme != "https") return false;
  auto host = parseHostPort(origin.substr(separator + kSeparator.size()));
  return host && (isLoopback(*host) || sameHost(*host, listen));
}

bool hostAllowed(std::string_view value, const std::optional<Host>& listen,
                 std::string_view machineName, std::span<const std::string> ownNames) {
  auto host = parseHostPort(value);
  if (!host) return false;
  if (host->kind != Host::Kind::name) return true;
  if (host->text == "localhost" || sameHost(*host, listen) ||
      (!machineName.empty() && host->text == lower(machineName)))
    return true;
  // The port an own name was written with does not matter: a proxy may reach us on another.
  return std::any_of(ownNames.begin(), ownNames.end(),
                     [&](const std::string& name) { return sameHost(*host, parseHostPort(name)); });
}

}  // namespace

std::optional<std::string_view> refuseRequest(std::optional<std::string_view> origin,
                                              std::optional<std::string_view> host,
                                              std::string_view listenHost,
                                              std::string_view machineName,
                                              std::span<const std::string> ownNames) {
  auto listen = listenHostOf(listenHost);
  if (origin && !originAllowed(*origin, listen)) return kForbiddenOrigin;
  // A request without Host (HTTP/1.0) cannot come from a rebound name: browsers always send it.
  if (host && !hostAllowed(*host, listen, machineName, ownNames)) return kForbiddenHost;
  return std::nullopt;
}

}  // namespace brovik
