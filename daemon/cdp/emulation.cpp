/*
 * Turns the difference between two sets of tab settings into DevTools protocol commands and sends
 * them one after another. applyEmulation builds the whole list first, with small helpers filling
 * in the parameters, and only then talks to the browser. Fields that share a command travel
 * together, so a change to one of them resends the others at their target values. Nothing is
 * remembered between calls: the caller supplies both the settings the tab has and the ones it
 * should get.
 */
#include "daemon/cdp/emulation.h"

#include <boost/json.hpp>
#include <utility>
#include <vector>

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// The user agent command carries a language too, so an empty locale still has to name one here,
// whereas setLocaleOverride is then sent without a locale.
std::string acceptLanguage(const Emulation& e) {
  return e.locale.empty() ? std::string(kDefaultAcceptLanguage) : e.locale;
}

json::object mediaParams(const Emulation& e) {
  json::array features;
  // An empty value lifts that feature's override.
  features.push_back(json::object{{"name", "prefers-color-scheme"}, {"value", e.colorScheme}});
  features.push_back(json::object{{"name", "prefers-reduced-motion"}, {"value", e.reducedMotion}});
  return {{"media", e.media}, {"features", std::move(features)}};
}

// All four values go out even when one differs: going offline, for instance, repeats the latency
// and both rates. A rate of -1 is passed on as it stands.
json::object networkParams(const Emulation& e) {
  return {{"offline", e.offline},
          {"latency", e.latencyMs},
          {"downloadThroughput", e.downloadBytesPerSecond},
          {"uploadThroughput", e.uploadBytesPerSecond}};
}

}  // namespace

json::object viewportParams(const Emulation& e) {
  // A square viewport counts as landscape: 800 by 800 is not taller than it is wide.
  bool portrait = e.height > e.width;
  // A whole scale is sent as an integer, as the attach always sent it.
  json::value scale = e.deviceScale;
  // The cast drops the fraction: 2.0 becomes 2, compares equal and is sent as 2, while 1.5 becomes
  // 1, differs and stays a double. The scale must lie within int's range for the cast to be
  // defined.
  if (e.deviceScale == static_cast<int>(e.deviceScale)) scale = static_cast<int>(e.deviceScale);
  return {{"width", e.width},
          {"height", e.height},
          {"deviceScaleFactor", scale},
          {"mobile", e.mobile},
          {"screenOrientation", portrait ? json::object{{"type", "portraitPrimary"}, {"angle", 0}}
                                         : json::object{{"type", "landscapePrimary"}, {"angle", 90}}}};
}

json::value Emulation::toJson() const {
  json::object out{{"width", width},
                   {"height", height},
                   {"device_scale", deviceScale},
                   {"mobile", mobile},
                   {"touch", touch},
                   {"user_agent", userAgent},
                   {"locale", locale},
                   {"time_zone", timeZone},
                   {"media", media},
                   {"color_scheme", colorScheme},
                   {"reduced_motion", reducedMotion},
                   {"offline", offline},
                   {"latency_ms", latencyMs},
                   {"download_bytes_per_second", downloadBytesPerSecond},
                   {"upload_bytes_per_second", uploadBytesPerSecond},
                   {"cpu_rate", cpuRate}};
  // Without a position the key is absent, not null.
  if (geolocation)
    out["geolocation"] = json::object{{"latitude", geolocation->latitude},
                                      {"longitude", geolocation->longitude},
                                      {"accuracy", geolocation->accuracy}};
  return out;
}

Status applyEmulation(const Session& tab, const Emulation& from, const Emulation& to,
                      bool everything, const Deadline& deadline) {
  // Takes a pointer to member, so one lambda serves fields of different types, the optional
  // position included. With `everything` the comparison is skipped and `from` has no effect.
  auto changed = [&](auto member) { return everything || from.*member != to.*member; };
  std::vector<std::pair<std::string_view, json::object>> commands;
  // First, so that a zone the browser does not know fails before anything changed.
  if (changed(&Emulation::timeZone))
    commands.push_back({"Emulation.setTimezoneOverride", {{"timezoneId", to.timeZone}}});
  if (changed(&Emulation::width) || changed(&Emulation::height) ||
      changed(&Emulation::deviceScale) || changed(&Emulation::mobile))
    commands.push_back({"Emulation.setDeviceMetricsOverride", viewportParams(to)});
  if (changed(&Emulation::touch))
    commands.push_back(
        {"Emulation.setTouchEmulationEnabled", {{"enabled", to.touch}, {"maxTouchPoints", 5}}});
  // The locale goes to the scripts (Intl) and to navigator.language and Accept-Language.
  if (changed(&Emulation::userAgent) || changed(&Emulation::locale))
    commands.push_back({"Network.setUserAgentOverride",
                        {{"userAgent", to.userAgent}, {"acceptLanguage", acceptLanguage(to)}}});
  // A locale going from "" to "de" therefore sends two commands, this one and the user agent's.
  // Empty parameters lift the override.
  if (changed(&Emulation::locale))
    commands.push_back({"Emulation.setLocaleOverride",
                        to.locale.empty() ? json::object{} : json::object{{"locale", to.locale}}});
  if (changed(&Emulation::geolocation)) {
    if (to.geolocation)
      commands.push_back({"Emulation.setGeolocationOverride",
                          {{"latitude", to.geolocation->latitude},
                           {"longitude", to.geolocation->longitude},
                           {"accuracy", to.geolocation->accuracy}}});
    else
      commands.push_back({"Emulation.clearGeolocationOverride", {}});
  }
  if (changed(&Emulation::media) || changed(&Emulation::colorScheme) ||
      changed(&Emulation::reducedMotion))
    commands.push_back({"Emulation.setEmulatedMedia", mediaParams(to)});
  if (changed(&Emulation::offline) || changed(&Emulation::latencyMs) ||
      changed(&Emulation::downloadBytesPerSecond) || changed(&Emulation::uploadBytesPerSecond))
    commands.push_back({"Network.emulateNetworkConditions", networkParams(to)});
  if (changed(&Emulation::cpuRate))
    commands.push_back({"Emulation.setCPUThrottlingRate", {{"rate", to.cpuRate}}});

  // A failure leaves the commands before it applied and those after it unsent, so the tab may then
  // match neither `from` nor `to`.
  for (const auto& [method, params] : commands) {
    auto reply = tab.call(method, params, deadline);
    if (reply) continue;
    if (method == "Emulation.setTimezoneOverride" &&
        reply.error().message.find("Invalid timezone") != std::string::npos)
      return failf(ErrorKind::invalidArgument, "unknown time zone \"{}\"", to.timeZone);
    return fail(wrap(method, reply.error()));
  }
  return {};
}

}  // namespace brovik::cdp
