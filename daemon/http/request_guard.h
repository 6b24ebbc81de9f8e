#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brovik {

// Decides whether a request may reach a route, from its Origin and Host header values alone.
// A web page can make the user's browser send requests here, so the Origin, when present, must
// name this machine's loopback (`localhost`, 127.0.0.0/8, [::1]) or the -listen host, and the
// Host must be an IP literal, `localhost`, the -listen host or the machine's name (a foreign
// name means DNS rebinding). Every host is compared whole, after a strict parse of the header:
// a value that does not parse completely is refused.
//
// `ownNames` are more names this daemon is reached under, each "host" or "host:port" (its
// -instance address, its -allow-hosts): trusted as Host, like the machine name, never as Origin.
//
// Returns the refusal text ("Forbidden origin", "Forbidden host"), or nullopt to allow.
// `origin` and `host` are nullopt when the header is absent.
std::optional<std::string_view> refuseRequest(std::optional<std::string_view> origin,
                                              std::optional<std::string_view> host,
                                              std::string_view listenHost,
                                              std::string_view machineName,
                                              std::span<const std::string> ownNames = {});

}  // namespace brovik
