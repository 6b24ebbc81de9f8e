// POST /command: decoding, dispatch through the action table, the reply; and the access token,
// origin and host checks that every route passes first.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>

#include "daemon/cdp/client_watch.h"
#include "daemon/cdp/dialog.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/version.h"
#include "daemon/http/access_token.h"
#include "daemon/http/request_guard.h"

namespace brovik {

namespace {

// Command bodies are small; this only stops a runaway client from filling memory.
constexpr size_t kCommandBodyLimit = 64 * 1024 * 1024;
// A reply whose `data` text is larger is written in pieces rather than copied into one body.
constexpr size_t kJoinedReplyLimit = 256 * 1024;

// The machine's name for the host check. Read again at most every few seconds: a rename is
// rare, and a system call on every request is not free under load.
std::string machineName() {
  constexpr auto kReread = std::chrono::seconds(5);
  static std::mutex mu;
  static std::string name;
  static std::optional<std::chrono::steady_clock::time_point> readAt;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  if (!readAt || now - *readAt >= kReread) {
    char text[256] = {};
    name = gethostname(text, sizeof text - 1) == 0 ? text : "";
    readAt = now;
  }
  return name;
}

// A fault in a handler (an exception) fails its command, never the daemon.
Result<Data> runHandler(Daemon& daemon, const Action& action, const Params& params) {
  try {
    return action.handler(daemon, params);
  } catch (const std::exception& fault) {
    return failf(ErrorKind::internal, "internal error: {}", fault.what());
  } catch (...) {
    return fail(ErrorKind::internal, "internal error");
  }
}

}  // namespace

void refuse(HttpResponse& response, unsigned status, std::string_view text, ErrorKind kind,
            const HttpResponse::Headers& headers) {
  HttpResponse::Headers all{{std::string(kErrorKindHeader), std::string(errorKindName(kind))}};
  all.insert(all.end(), headers.begin(), headers.end());
  response.sendText(status, text, all);
}

bool Daemon::checkAccessToken(HttpRequest& request, HttpResponse& response) {
  if (accessToken.empty() || request.overUnixSocket()) return true;
  std::optional<std::string_view> given;
  if (request.hasHeader("Authorization")) given = request.header("Authorization");
  if (bearerMatches(given, accessToken)) return true;
  // The header's value is never logged: a wrong token may be a near miss of the right one.
  debugLog("Refused request without the access token: {} {}", request.method(), request.path());
  metricsSet->refused(Refusal::unauthorized);
  refuse(response, 401, "Unauthorized", ErrorKind::unauthorized, {{"WWW-Authenticate", "Bearer"}});
  return false;
}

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
  auto refusal = refuseRequest(origin, host, listenHost, machineName(), ownNames);
  if (!refusal) return true;
  debugLog("Refused request (origin {}, host {}): {} {}", origin.value_or("none"),
           host.value_or("none"), request.method(), request.path());
  metricsSet->refused(Refusal::forbidden);
  refuse(response, 403, *refusal, ErrorKind::forbidden);
  return false;
}

void Daemon::logCommandLine(const std::string& name, const Params& params,
                            const CommandOutcome& outcome, double ms) {
  if (commandLogLevel() == CommandLogLevel::off) return;
  CommandLogRecord record{.requestId = params.requestId().empty() ? "-" : params.requestId(),
                          .session = params.session().empty() ? "-" : params.session(),
                          .action = name,
                          .durationMs = ms};
  // Read from the map: an action that declares no `tab` would refuse the name.
  if (auto tab = params.all().find("tab"); tab != params.all().end() && !tab->second.empty()) {
    record.tab = tab->second;
  } else {
    auto lock = registry.lock();
    record.tab = registry.current(lock, params.session());
  }
  if (record.tab.empty()) record.tab = "-";
  if (outcome.abandoned)
    record.errorKind = errorKindName(ErrorKind::clientGone);
  else if (!outcome.reply.success)
    record.errorKind = errorKindName(outcome.failure);
  for (const auto& [key, value] : params.all()) record.paramNames.push_back(key);
  logCommand(record);
}

void Daemon::setInstance(const std::string& address) {
  server->setReplyHeader("X-Brovik-Instance", address);
  ownNames.push_back(address);
}

void Daemon::allowHosts(const std::vector<std::string>& names) {
  ownNames.insert(ownNames.end(), names.begin(), names.end());
}

CommandOutcome Daemon::runCommand(const std::string& name, Params& params,
                                  const std::function<bool()>& clientGone) {
  // Every command counts once, by its action and outcome, whichever way it ends.
  const Action* action = actions().find(name);
  auto began = std::chrono::steady_clock::now();
  metricsSet->commandsInFlight().add(1);
  CommandOutcome result = runAction(action, name, params, clientGone);
  auto took = std::chrono::steady_clock::now() - began;
  std::optional<ErrorKind> failed;
  if (result.abandoned)
    failed = ErrorKind::clientGone;
  else if (!result.reply.success)
    failed = result.failure;
  metricsSet->recordCommand(action, failed, took);
  metricsSet->commandsInFlight().add(-1);
  logCommandLine(name, params, result, std::chrono::duration<double, std::milli>(took).count());
  return result;
}

CommandOutcome Daemon::runAction(const Action* action, const std::string& name, Params& params,
                                 const std::function<bool()>& clientGone) {
  CommandOutcome result;
  Response& reply = result.reply;
  ErrorKind& failure = result.failure;
  if (action) {
    params.declare(&action->decl);
    if (debug) {
      if (auto unknown = params.undeclared(); !unknown.empty())
        debugLog("command {} ignores unknown parameters: {}", name, fmt::join(unknown, ", "));
    }
    auto began = std::chrono::steady_clock::now();
    Result<Data> outcome;
    {
      // Work for a client that left stops at its next browser call.
      cdp::ClientWatch watch(clientGone);
      // A command begun on a browser that is then lost never goes on in the one attached after.
      cdp::ConnectionPin pin(*browser);
      outcome = runHandler(*this, *action, params);
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (!outcome && outcome.error().is(ErrorKind::clientGone)) {
      // Nobody reads the reply: the log is the only place the failure shows.
      logf("Command {} stopped after {:.1f} ms: {}", name, ms, outcome.error().message);
      result.abandoned = true;
      return result;
    }
    if (outcome) {
      debugLog("command {} took {:.1f} ms", name, ms);
      reply.success = true;
      reply.data = std::move(*outcome);
    } else {
      debugLog("command {} failed after {:.1f} ms: {}", name, ms, outcome.error().message);
      failure = outcome.error().kind;
      reply.error = std::move(outcome.error().message);
      // A command that met a dialog says only that, whatever step met it.
      if (failure == ErrorKind::dialogOpen) reply.error = cdp::dialogOpenText(reply.error);
    }
  } else {
    debugLog("Unknown action: {}", name);
    failure = ErrorKind::unknownAction;
    reply.error = "Unknown action";
  }
  return result;
}

void Daemon::handleCommand(HttpRequest& request, HttpResponse& response) {
  debugLog("Received HTTP request: {} {}", request.method(), request.path());
  if (request.method() != "POST") {
    debugLog("Invalid method: {}", request.method());
    refuse(response, 405, "Method not allowed", ErrorKind::invalidArgument);
    return;
  }

  auto body = request.readBody(kCommandBodyLimit);
  if (!body) {
    debugLog("Failed to read request body: {}", body.error().message);
    switch (body.error().kind) {
      case BodyError::Kind::tooLarge:
        refuse(response, 413, "Request body too large", ErrorKind::invalidArgument);
        break;
      case BodyError::Kind::malformed:
        refuse(response, 400, "Invalid request body", ErrorKind::invalidArgument);
        break;
      case BodyError::Kind::clientGone:
        break;  // nobody to answer: the connection is closed
    }
    return;
  }
  auto command = decodeCommand(*body);
  if (!command) {
    debugLog("Failed to decode JSON: {}", command.error().message);
    refuse(response, 400, "Invalid request body", ErrorKind::invalidArgument);
    return;
  }
  auto view = enterSession(request, response);
  if (!view) return;
  command->params.setSession(std::move(*view));
  command->params.setRequestId(request.requestId());
  debugLog("Processing command: {} with params: {}", command->action, command->params.describe());

  CommandOutcome outcome =
      runCommand(command->action, command->params, [&request] { return request.clientGone(); });
  if (outcome.abandoned) return;
  Response& reply = outcome.reply;
  ErrorKind failure = outcome.failure;
  debugLog("Command {} completed, sending response: success={}", command->action, reply.success);
  HttpResponse::Headers headers;
  if (!reply.success) headers.emplace_back(kErrorKindHeader, errorKindName(failure));
  Response::Pieces parts = reply.pieces();
  if (parts.data.size() < kJoinedReplyLimit) {
    response.send(200, "application/json", std::move(parts).joined(), headers);
  } else {
    headers.emplace_back("Content-Type", "application/json");
    if (response.start(200, headers, parts.size()))
      for (std::string_view piece :
           {std::string_view(parts.head), parts.data, std::string_view(parts.tail)})
        if (!response.write(piece)) break;
  }
  debugLog("Response sent for command: {}", command->action);
}

void registerCommandActions(ActionTable& table) {
  table.addRecord(
      {.name = "Response",
       .description =
           "The body of every `/command` reply, of `/status` and of a successful `/upload`.",
       .fields = {
           {"success", "boolean", false, "always written"},
           {"data", "any", true,
            R"md(written whenever the action produced a value, also "" or 0; left out when it produced none)md"},
           {"error", "string", true, "the failure text"}}});
  table.add(
      {.name = "version",
       .area = "daemon",
       .summary = "The daemon's version.",
       .description = "The daemon's version. Reads no parameter and always succeeds.",
       .reply = {.type = "string", .note = fmt::format("The version text, `\"{}\"`.", kVersion)},
       .example = fmt::format(R"md(curl -s localhost:8989/command -d '{{"action":"version"}}'
# {{"success":true,"data":"{}"}})md",
                              kVersion)},
      [](Daemon&, const Params&) { return reply(Result<std::string>(std::string(kVersion))); });
  table.addRoute(
      {.path = "/command",
       .method = "POST",
       .summary = "Runs one action.",
       .description =
           "The command protocol above: one JSON object naming an action and its parameters.",
       .headers = {{std::string(kSessionHeader), std::string(kSessionHeaderText)}},
       .body = "A JSON object: `action` (the action's name) and `params` (an object of strings).",
       .bodyType = "application/json",
       .responses = withSessionRefusals(
           {{200,
             "every command that could be decoded, also failed and unknown ones; a "
             "failed one names its error kind in the X-Brovik-Error-Kind header"},
            {.status = 400,
             .description = "Invalid request body",
             .contentType = "text/plain",
             .when = "an empty body, not JSON, or a value of the wrong type (a non-string "
                     "`action` or parameter)"},
            {403, "Forbidden origin | Forbidden host", "text/plain"},
            {405, "Method not allowed", "text/plain"},
            {.status = 413,
             .description = "Request body too large",
             .contentType = "text/plain",
             .when = "a body over 64 MiB"}})},
      [](Daemon& daemon, HttpRequest& request, HttpResponse& response) {
        daemon.handleCommand(request, response);
      });
}

}  // namespace brovik
