#pragma once

// What a tab emulates: its viewport, input, identity, place and time, media features, network
// and CPU. Every page starts from the daemon's defaults (Emulation{}: what Browser::attach
// applies, and nothing else overridden); `emulate` changes some settings and `reset-emulation`
// returns to the defaults. The tab keeps the settings it has (EmulationState), so the daemon's
// own passing changes (a full-page capture's viewport) go back to them rather than to the
// defaults.

#include <boost/json/object.hpp>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"
#include "daemon/cdp/session.h"

namespace brovik::cdp {

// The user agent every page gets at attach, with Accept-Language "en".
inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";
inline constexpr std::string_view kDefaultAcceptLanguage = "en";

struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 1;  // metres
  bool operator==(const Geolocation&) const = default;
};

struct Emulation {
  int width = 1280;
  int height = 800;
  double deviceScale = 1;
  bool mobile = false;
  bool touch = false;
  std::string userAgent{kDefaultUserAgent};
  std::string locale;    // "" for the browser's own
  std::string timeZone;  // "" for the host's
  std::optional<Geolocation> geolocation;
  std::string media;          // "screen", "print" or "" for the page's own
  std::string colorScheme;    // prefers-color-scheme: "light", "dark", "no-preference" or ""
  std::string reducedMotion;  // prefers-reduced-motion: "reduce", "no-preference" or ""
  bool offline = false;
  double latencyMs = 0;
  double downloadBytesPerSecond = -1;  // -1: not throttled
  double uploadBytesPerSecond = -1;
  double cpuRate = 1;  // 1: not throttled; 4 runs the page four times slower

  boost::json::value toJson() const;
  bool operator==(const Emulation&) const = default;
};

// Emulation.setDeviceMetricsOverride's parameters for the emulation's viewport.
boost::json::object viewportParams(const Emulation& emulation);

// The settings of one tab, shared by its handles.
class EmulationState {
 public:
  Emulation get() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void set(Emulation emulation) {
    std::lock_guard lock(mu_);
    now_ = std::move(emulation);
  }

 private:
  mutable std::mutex mu_;
  Emulation now_;
};

// Sends the commands that take the tab from `from` to `to`: those of the settings that differ,
// or with `everything` all of them. Stops at the first the browser refuses; the text of a
// refused time zone is "unknown time zone \"<zone>\"" (kind invalidArgument).
Status applyEmulation(const Session& tab, const Emulation& from, const Emulation& to,
                      bool everything, const Deadline& deadline);

}  // namespace brovik::cdp
