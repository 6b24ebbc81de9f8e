// POST /command: decoding, dispatch through the action table, the reply; and the origin and
// host checks that every route passes first.
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "daemon/base/text.h"
#include "daemon/command.h"
#include "daemon/daemon.h"

namespace brovik {

namespace {

// Command bodies are small; this only stops a runaway client from filling memory.
constexpr size_t kCommandBodyLimit = 64 * 1024 * 1024;

std::string lower(std::string_view text) { return toLower(text); }

// The host of a Host header value ("name", "name:port", "[v6]:port"), lower case.
std::string hostOf(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    return lower(value.substr(1, close == std::string_view::npos ? value.size() : close - 1));
  }
  auto colon = value.find(':');
  if (colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos)
    value = value.substr(0, colon);
  return lower(value);
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

std::string machineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return lower(name);
}

}  // namespace

bool Daemon::checkRequestOrigin(HttpRequest& request, HttpResponse& response) {
  // A web page can make the user's browser post here (simple requests need no preflight), so
  // a request that carries a foreign Origin, or reaches us under a foreign host name (DNS
  // rebinding), is refused. Programs send no Origin and are unaffected.
  const std::string listen = hostOf(listenHost);
  if (request.hasHeader("Origin")) {
    std::string_view origin = request.header("Origin");
    auto parsed = boost::urls::parse_uri(origin);
    std::string host = parsed ? lower(parsed->host_address()) : std::string();
    if (!parsed || host.empty() || !(isLoopback(host) || (!listen.empty() && host == listen))) {
      debugLog("Refused request from origin {}: {} {}", origin, request.method(), request.path());
      response.sendText(403, "Forbidden origin");
      return false;
    }
  }
  std::string host = hostOf(request.header("Host"));
  if (!host.empty() && !isIpLiteral(host) && host != "localhost" && host != listen &&
      host != machineName()) {
    debugLog("Refused request for host {}: {} {}", request.header("Host"), request.method(),
             request.path());
    response.sendText(403, "Forbidden host");
    return false;
  }
  return true;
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
    if (request.bodyDone()) response.sendText(400, "Invalid request body");
    // Otherwise the client went away or sent too much: the connection is closed.
    else
      response.sendText(413, "Request body too large");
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
}

}  // namespace brovik
