// The reserved actions: names kept for touch, scrolling and text selection. Their parameters
// are checked by the shared rules, then they always fail.
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

void registerReservedActions(ActionTable& table) {
  auto xy = [](const Params& p) {
    return p.numbers({{"x", "invalid x coordinate"}, {"y", "invalid y coordinate"}},
                     "x and y coordinates are required");
  };
  table.add("touch-tap", {"tab", "x", "y", "timeout"},
            [xy](Daemon& d, const Params& p) -> Result<Data> {
              auto v = xy(p);
              if (!v) return fail(v.error());
              return reply(d.touchTap(p.str("tab"), (*v)[0], (*v)[1], p.integer("timeout")));
            });
  table.add("touch-long-press", {"tab", "x", "y", "duration", "timeout"},
            [xy](Daemon& d, const Params& p) -> Result<Data> {
              auto v = xy(p);
              if (!v) return fail(v.error());
              return reply(d.touchLongPress(p.str("tab"), (*v)[0], (*v)[1],
                                            p.integer("duration", 1000), p.integer("timeout")));
            });
  table.add(
      "scroll-to-coordinates", {"tab", "x", "y", "timeout"},
      [xy](Daemon& d, const Params& p) -> Result<Data> {
        auto v = xy(p);
        if (!v) return fail(v.error());
        return reply(d.scrollToCoordinates(p.str("tab"), (*v)[0], (*v)[1], p.integer("timeout")));
      });
  table.add("touch-swipe", {"tab", "start-x", "start-y", "end-x", "end-y", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              auto v = p.numbers({{"start-x", "invalid start-x coordinate"},
                                  {"start-y", "invalid start-y coordinate"},
                                  {"end-x", "invalid end-x coordinate"},
                                  {"end-y", "invalid end-y coordinate"}},
                                 "start-x, start-y, end-x, and end-y are required");
              if (!v) return fail(v.error());
              return reply(d.touchSwipe(p.str("tab"), (*v)[0], (*v)[1], (*v)[2], (*v)[3],
                                        p.integer("timeout")));
            });
  table.add(
      "pinch-zoom", {"tab", "center-x", "center-y", "scale", "timeout"},
      [](Daemon& d, const Params& p) -> Result<Data> {
        if (auto ok = p.requireAll({"center-x", "center-y", "scale"},
                                   "center-x, center-y, and scale are required");
            !ok)
          return fail(ok.error());
        auto v = p.numbers({{"center-x", "invalid center-x coordinate"},
                            {"center-y", "invalid center-y coordinate"}},
                           "");
        if (!v) return fail(v.error());
        auto scale = p.decimal("scale", "invalid scale value");
        if (!scale) return fail(scale.error());
        return reply(d.pinchZoom(p.str("tab"), (*v)[0], (*v)[1], *scale, p.integer("timeout")));
      });
  table.add(
      "scroll-element", {"tab", "selector", "delta-x", "delta-y", "timeout"},
      [](Daemon& d, const Params& p) -> Result<Data> {
        if (auto ok = p.requireAll({"selector"}, "selector, delta-x, and delta-y are required");
            !ok)
          return fail(ok.error());
        auto v =
            p.numbers({{"delta-x", "invalid delta-x value"}, {"delta-y", "invalid delta-y value"}},
                      "selector, delta-x, and delta-y are required");
        if (!v) return fail(v.error());
        return reply(d.scrollElement(p.str("tab"), p.str("selector"), (*v)[0], (*v)[1],
                                     p.integer("timeout")));
      });
  table.add(
      "select-text", {"tab", "selector", "start", "end", "timeout"},
      [](Daemon& d, const Params& p) -> Result<Data> {
        if (auto ok = p.requireAll({"selector"}, "selector, start, and end are required"); !ok)
          return fail(ok.error());
        auto v = p.numbers({{"start", "invalid start index"}, {"end", "invalid end index"}},
                           "selector, start, and end are required");
        if (!v) return fail(v.error());
        return reply(
            d.selectText(p.str("tab"), p.str("selector"), (*v)[0], (*v)[1], p.integer("timeout")));
      });
  table.add("select-all-text", {"tab", "selector", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.selectAllText(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
}

// The operations behind the reserved actions touch neither the registry nor the browser.
Status Daemon::touchTap(const std::string&, long long, long long, int) {
  return fail(ErrorKind::unsupported, "touch-tap not yet implemented");
}
Status Daemon::touchLongPress(const std::string&, long long, long long, int, int) {
  return fail(ErrorKind::unsupported, "touch-long-press not yet implemented");
}
Status Daemon::touchSwipe(const std::string&, long long, long long, long long, long long, int) {
  return fail(ErrorKind::unsupported, "touch-swipe not yet implemented");
}
Status Daemon::pinchZoom(const std::string&, long long, long long, double, int) {
  return fail(ErrorKind::unsupported, "pinch-zoom not yet implemented");
}
Status Daemon::scrollElement(const std::string&, const std::string&, long long, long long, int) {
  return fail(ErrorKind::unsupported, "scroll-element not yet implemented");
}
Status Daemon::scrollToCoordinates(const std::string&, long long, long long, int) {
  return fail(ErrorKind::unsupported, "scroll-to-coordinates not yet implemented");
}
Status Daemon::selectText(const std::string&, const std::string&, long long, long long, int) {
  return fail(ErrorKind::unsupported, "select-text not yet implemented");
}
Status Daemon::selectAllText(const std::string&, const std::string&, int) {
  return fail(ErrorKind::unsupported, "select-all-text not yet implemented");
}

}  // namespace brovik
