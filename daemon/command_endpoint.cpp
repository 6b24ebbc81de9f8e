// POST /command: decoding, dispatch through the action table, the reply; and the origin and
// host checks that every route passes first.
#include <unistd.h>

#include "daemon/command.h"
#include "daemon/daemon.h"
#include "daemon/request_guard.h"

namespace brovik {

namespace {

// Command bodies are small; this only stops a runaway client from filling memory.
constexpr size_t kCommandBodyLimit = 64 * 1024 * 1024;

std::string machineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

bool Daemon::checkRequestOrigin(HttpRequest& request, HttpResponse& response) {
  // A web page can make the user's browser post here (simple requests need no preflight), so
  // a request that carries a foreign Origin, or reaches us under a foreign host name (DNS
  // rebinding), is refused. Programs send no Origin and are unaffected.
  auto present = [&](std::string_view name) -> std::optional<std::string_view> {
    if (!request.hasHeader(name)) return std::nullopt;
    return request.header(name);
  };
  auto origin = present("Origin");
  auto host = present("Host");
  auto refusal = refuseRequest(origin, host, listenHost, machineName());
  if (!refusal) return true;
  debugLog("Refused request (origin {}, host {}): {} {}", origin.value_or("none"),
           host.value_or("none"), request.method(), request.path());
  response.sendText(403, *refusal);
  return false;
}

void Daemon::handleCommand(HttpRequest& request, HttpResponse& response) {
  debugLog("Received HTTP request: {} {}", request.method(), request.path());
  if (request.method() != "POST") {
    debugLog("Invalid method: {}", request.method());
    response.sendText(405, "Method not allowed");
    return;
  }

  auto body = request.readBody(kCommandBodyLimit);
  if (!body) {
    debugLog("Failed to read request body: {}", body.error().message);
    switch (body.error().kind) {
      case BodyError::Kind::tooLarge:
        response.sendText(413, "Request body too large");
        break;
      case BodyError::Kind::malformed:
        response.sendText(400, "Invalid request body");
        break;
      case BodyError::Kind::clientGone:
        break;  // nobody to answer: the connection is closed
    }
    return;
  }
  auto command = decodeCommand(*body);
  if (!command) {
    debugLog("Failed to decode JSON: {}", command.error().message);
    response.sendText(400, "Invalid request body");
    return;
  }
  debugLog("Processing command: {} with params: {}", command->action, command->params.describe());

  Response reply;
  if (const Handler* handler = actionTable().find(command->action)) {
    auto outcome = (*handler)(*this, command->params);
    if (outcome) {
      reply.success = true;
      reply.data = std::move(*outcome);
    } else {
      reply.error = std::move(outcome.error().message);
    }
  } else {
    debugLog("Unknown action: {}", command->action);
    reply.error = "Unknown action";
  }
  debugLog("Command {} completed, sending response: success={}", command->action, reply.success);
  response.send(200, "application/json", reply.body());
  debugLog("Response sent for command: {}", command->action);
}

void registerCommandActions(ActionTable& table) {
  table.add("version", [](Daemon&, const Params&) { return reply(Result<std::string>("2.0.0")); });

  // Reserved actions: their parameters are checked, then they always fail.
  auto xy = [](const Params& p) {
    return p.numbers({{"x", "invalid x coordinate"}, {"y", "invalid y coordinate"}},
                     "x and y coordinates are required");
  };
  table.add("touch-tap", [xy](Daemon& d, const Params& p) -> Result<Data> {
    auto v = xy(p);
    if (!v) return fail(v.error());
    return reply(d.touchTap(p.str("tab"), (*v)[0], (*v)[1], p.integer("timeout")));
  });
  table.add("touch-long-press", [xy](Daemon& d, const Params& p) -> Result<Data> {
    auto v = xy(p);
    if (!v) return fail(v.error());
    return reply(d.touchLongPress(p.str("tab"), (*v)[0], (*v)[1], p.integer("duration", 1000),
                                  p.integer("timeout")));
  });
  table.add("scroll-to-coordinates", [xy](Daemon& d, const Params& p) -> Result<Data> {
    auto v = xy(p);
    if (!v) return fail(v.error());
    return reply(d.scrollToCoordinates(p.str("tab"), (*v)[0], (*v)[1], p.integer("timeout")));
  });
  table.add("touch-swipe", [](Daemon& d, const Params& p) -> Result<Data> {
    auto v = p.numbers({{"start-x", "invalid start-x coordinate"},
                        {"start-y", "invalid start-y coordinate"},
                        {"end-x", "invalid end-x coordinate"},
                        {"end-y", "invalid end-y coordinate"}},
                       "start-x, start-y, end-x, and end-y are required");
    if (!v) return fail(v.error());
    return reply(
        d.touchSwipe(p.str("tab"), (*v)[0], (*v)[1], (*v)[2], (*v)[3], p.integer("timeout")));
  });
  table.add("pinch-zoom", [](Daemon& d, const Params& p) -> Result<Data> {
    if (auto ok = p.requireAll({"center-x", "center-y", "scale"},
                               "center-x, center-y, and scale are required");
        !ok)
      return fail(ok.error());
    auto v = p.numbers(
        {{"center-x", "invalid center-x coordinate"}, {"center-y", "invalid center-y coordinate"}},
        "");
    if (!v) return fail(v.error());
    auto scale = p.decimal("scale", "invalid scale value");
    if (!scale) return fail(scale.error());
    return reply(d.pinchZoom(p.str("tab"), (*v)[0], (*v)[1], *scale, p.integer("timeout")));
  });
  table.add("scroll-element", [](Daemon& d, const Params& p) -> Result<Data> {
    if (auto ok = p.requireAll({"selector"}, "selector, delta-x, and delta-y are required"); !ok)
      return fail(ok.error());
    auto v = p.numbers({{"delta-x", "invalid delta-x value"}, {"delta-y", "invalid delta-y value"}},
                       "selector, delta-x, and delta-y are required");
    if (!v) return fail(v.error());
    return reply(
        d.scrollElement(p.str("tab"), p.str("selector"), (*v)[0], (*v)[1], p.integer("timeout")));
  });
  table.add("select-text", [](Daemon& d, const Params& p) -> Result<Data> {
    if (auto ok = p.requireAll({"selector"}, "selector, start, and end are required"); !ok)
      return fail(ok.error());
    auto v = p.numbers({{"start", "invalid start index"}, {"end", "invalid end index"}},
                       "selector, start, and end are required");
    if (!v) return fail(v.error());
    return reply(
        d.selectText(p.str("tab"), p.str("selector"), (*v)[0], (*v)[1], p.integer("timeout")));
  });
  table.add("select-all-text", [](Daemon& d, const Params& p) {
    return reply(d.selectAllText(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
}

// The operations behind the reserved actions touch neither the registry nor the browser.
Status Daemon::touchTap(const std::string&, long long, long long, int) {
  return fail("touch-tap not yet implemented");
}
Status Daemon::touchLongPress(const std::string&, long long, long long, int, int) {
  return fail("touch-long-press not yet implemented");
}
Status Daemon::touchSwipe(const std::string&, long long, long long, long long, long long, int) {
  return fail("touch-swipe not yet implemented");
}
Status Daemon::pinchZoom(const std::string&, long long, long long, double, int) {
  return fail("pinch-zoom not yet implemented");
}
Status Daemon::scrollElement(const std::string&, const std::string&, long long, long long, int) {
  return fail("scroll-element not yet implemented");
}
Status Daemon::scrollToCoordinates(const std::string&, long long, long long, int) {
  return fail("scroll-to-coordinates not yet implemented");
}
Status Daemon::selectText(const std::string&, const std::string&, long long, long long, int) {
  return fail("select-text not yet implemented");
}
Status Daemon::selectAllText(const std::string&, const std::string&, int) {
  return fail("select-all-text not yet implemented");
}

}  // namespace brovik
