// The client-session routes: POST /sessions opens one, GET /sessions lists them, GET
// /sessions/NAME gives one, DELETE /sessions/NAME (or /sessions?name=NAME) closes one. Which
// view a request works in is the daemon's (core/session_views.cpp); the rules of names, the
// bound and expiry are the store's (core/client_sessions.h).
#include <fmt/chrono.h>

#include <boost/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/base/log.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/downloads.h"
#include "daemon/http/query.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The cap handed to readBody. A body it refuses gets the same 400 and the same text as one that is
// not JSON.
constexpr size_t kSessionBodyLimit = 64 * 1024;
// Bounds one browser call, not the whole request. Opening an isolated session can make two such
// calls, each with a deadline counted from its own start, so together they may take about ten
// seconds.
constexpr auto kContextLimit = std::chrono::seconds(5);

// The floor to whole seconds keeps a fraction out of %S: 18:30:00.750 is written as 18:30:00Z. The
// Z is plain text in the format, and nothing here converts between time zones.
std::string utcStamp(ClientSession::Clock::time_point at) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(at));
}

// Joins two sources: the name, flag and times come from the session passed in, the tabs from the
// tab registry under the session's name. The keys have to agree with the Session record declared
// in registerSessionRoutes.
json::object sessionJson(Daemon& d, const ClientSession& session) {
  json::array tabs;
  {
    // The inner block ends the lock as soon as the IDs are copied, so the registry is not held
    // while the rest of the object is built.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    for (const auto& id : registry.history(lock, session.name)) tabs.emplace_back(id);
  }
  // No expiry is stored; it is worked out for each reply. Last used at 18:30:00 with an idle limit
  // of 30 minutes gives 19:00:00, and a later use moves it on.
  auto idle = d.clientSessions().limits().idle;
  return {{"name", session.name},
          {"isolated", session.isolated},
          {"tabs", std::move(tabs)},
          {"created", utcStamp(session.created)},
          {"last_used", utcStamp(session.lastUsed)},
          {"expires", utcStamp(session.lastUsed + idle)}};
}

// The success envelope: true, the data and an empty error text, with status 200.
void sendData(HttpResponse& response, json::value data) {
  response.send(200, "application/json", Response{true, std::move(data), ""}.body());
}

// The caller picks the HTTP status, while the error brings its text and kind. That is how
// noSession can be a 404 although its kind is invalidArgument.
void sendFailure(HttpResponse& response, unsigned status, const Error& error) {
  refuse(response, status, error.message, error.kind);
}

// {"name": "...", "isolated": "true" | "false"}; isolated is optional.
Result<std::pair<std::string, bool>> readOpenRequest(HttpRequest& request) {
  auto body = request.readBody(kSessionBodyLimit);
  if (!body) return fail(ErrorKind::invalidArgument, "Invalid request body");
  // With an error code passed in, malformed JSON comes back as a value to test; the overload
  // without one throws.
  boost::system::error_code ec;
  json::value parsed = json::parse(*body, ec);
  // Valid JSON of another shape, such as [] or "agent-1", is refused here too, which as_object
  // below relies on.
  if (ec || !parsed.is_object()) return fail(ErrorKind::invalidArgument, "Invalid request body");
  const auto& fields = parsed.as_object();
  // if_contains gives null for a missing key, so a missing name and a name that is not a string
  // share one refusal.
  const auto* name = fields.if_contains("name");
  if (!name || !name->is_string())
    return fail(ErrorKind::invalidArgument, "a session needs a name");
  // Copied out because `parsed` ends with this function, while the name goes on to the caller.
  std::string text(name->as_string());
  if (!validSessionName(text))
    return fail(ErrorKind::invalidArgument, invalidSessionNameText(text));
  bool isolated = false;
  if (const auto* flag = fields.if_contains("isolated")) {
    // Only the two strings count. {"isolated":true} without quotes is refused, and so is "True";
    // "false" passes both tests and leaves the flag as it was.
    if (flag->is_string() && flag->as_string() == "true")
      isolated = true;
    else if (!flag->is_string() || flag->as_string() != "false")
      return fail(ErrorKind::invalidArgument, R"(isolated must be "true" or "false")");
  }
  return std::pair{std::move(text), isolated};
}

// Works from cheap to costly: expired sessions go first so that they hold no name or place, then
// the body and the limits are checked, then the browser is asked for a context. The store gets the
// session last, so it is not listed before its context exists. Each failure sends one reply and
// returns.
void openSession(Daemon& d, HttpRequest& request, HttpResponse& response) {
  d.closeExpiredSessions();
  auto wanted = readOpenRequest(request);
  if (!wanted) return sendFailure(response, 400, wanted.error());
  auto& [name, isolated] = *wanted;
  auto& sessions = d.clientSessions();
  // An early answer that saves the browser work. It does not reserve the name, so sessions.open
  // below can still refuse it.
  if (sessions.find(name))
    return sendFailure(
        response, 409,
        Error{fmt::format("session {} already exists", name), ErrorKind::invalidArgument});
  // Likewise an early test for a free place. The refusal is counted in the metrics here and again
  // on the later path, one count for each refused request.
  if (auto room = sessions.roomForOne(); !room) {
    d.metrics().refused(Refusal::sessionLimit);
    return sendFailure(response, 429, room.error());
  }

  // One reading serves both times, so a new session starts with created equal to last_used and a
  // full idle period ahead of it.
  auto now = ClientSession::Clock::now();
  ClientSession session{.name = name, .isolated = isolated, .created = now, .lastUsed = now};
  // A plain session skips this block and keeps browserContext at its default. Within it, failing
  // to make the context ends the request, but failing to allow downloads is only logged and the
  // session still opens.
  if (isolated) {
    auto made =
        d.browserClient().call("Target.createBrowserContext", {}, cdp::Deadline::in(kContextLimit));
    // A failed call and an answer with an empty ID both end as an empty string, so one test below
    // covers them.
    std::string context = made ? stringAt(*made, "browserContextId") : "";
    if (context.empty()) {
      // The call's own error exists only when the call failed; for an answer without an ID a
      // protocol error is made up in its place.
      Error cause = made ? Error{"the browser made no context", ErrorKind::protocol} : made.error();
      return sendFailure(response, 500, wrap("failed to create a browser context", cause));
    }
    // Set before sessions.open, so that the stored session and the closeSession call after a
    // refusal both carry the context.
    session.browserContext = context;
    // Its tabs download where the default context's do.
    if (auto downloads = downloadsOf(d))
      if (auto allowed = downloads->allowIn(context, cdp::Deadline::in(kContextLimit)); !allowed)
        logf("session {}: {}", name, allowed.error().message);
  }
  // This is the step that decides. Its result, rather than the local `session`, is what the reply
  // shows.
  auto opened = sessions.open(session);
  if (!opened) {
    // Another request took the name or the last place meanwhile.
    if (isolated) (void)d.closeSession(session);
    // The error kind tells the two refusals apart: sessionLimit becomes 429 and is counted,
    // anything else becomes 409.
    bool full = opened.error().is(ErrorKind::sessionLimit);
    if (full) d.metrics().refused(Refusal::sessionLimit);
    return sendFailure(response, full ? 429 : 409, opened.error());
  }
  d.debugLog("Opened session {} (isolated: {})", name, isolated);
  sendData(response, sessionJson(d, *opened));
}

// Expired sessions are closed before the list is read. With none open the data is an empty array,
// not an absent value.
void listSessions(Daemon& d, HttpRequest&, HttpResponse& response) {
  d.closeExpiredSessions();
  json::array all;
  for (const auto& session : d.clientSessions().list()) all.push_back(sessionJson(d, session));
  sendData(response, std::move(all));
}

// False after refusing a name no session can have.
bool acceptName(const std::string& name, HttpResponse& response) {
  if (validSessionName(name)) return true;
  // The reply is sent here, so a caller that gets false has to return without sending another.
  sendFailure(response, 400, Error{invalidSessionNameText(name), ErrorKind::invalidArgument});
  return false;
}

// One text for the lookups of GET and DELETE, so a client sees the same words from both.
Error noSession(const std::string& name) {
  return Error{fmt::format("no session {}", name), ErrorKind::invalidArgument};
}

// The common path of both DELETE forms. The sweep comes first, so a session past its idle limit is
// answered as unknown rather than closed by name. A malformed name is 400, a well-formed one that
// no session has is 404.
void closeNamedSession(Daemon& d, const std::string& name, HttpResponse& response) {
  d.closeExpiredSessions();
  if (!acceptName(name, response)) return;
  auto session = d.clientSessions().close(name);
  if (!session) return sendFailure(response, 404, noSession(name));
  // The session that the store handed back is what closeSession works on. If that step fails, the
  // client gets 500 with the cause.
  if (auto closed = d.closeSession(*session); !closed)
    return sendFailure(response, 500, closed.error());
  response.send(200, "application/json", Response{true, {}, ""}.body());
}

// Differs from deleteSessionAt only in where the name comes from, so the answers are the same.
void deleteSession(Daemon& d, HttpRequest& request, HttpResponse& response) {
  closeNamedSession(d, queryValue(request.query(), "name"), response);
}

// The key given to pathValue has to match the {name} placeholder in the registered path.
void deleteSessionAt(Daemon& d, HttpRequest& request, HttpResponse& response) {
  closeNamedSession(d, std::string(request.pathValue("name")), response);
}

// Sweeps, checks the name, then looks it up: a bad name is a 400 before the store is asked, and an
// expired session is a 404.
void getSession(Daemon& d, HttpRequest& request, HttpResponse& response) {
  d.closeExpiredSessions();
  std::string name(request.pathValue("name"));
  if (!acceptName(name, response)) return;
  auto session = d.clientSessions().find(name);
  if (!session) return sendFailure(response, 404, noSession(name));
  sendData(response, sessionJson(d, *session));
}

}  // namespace

// Pairs each route's declaration with its handler. The statuses and texts in the declarations are
// written by hand, so a change to what a handler answers has to be repeated here.
void registerSessionRoutes(ActionTable& table) {
  // The routes below refer to this record by its name, "Session", in their `data` fields. Its
  // fields follow the keys of sessionJson.
  table.addRecord(
      {.name = "Session",
       .description = "A client session, as `/sessions` gives it.",
       .fields = {
           {"name", "string", false, "its name, as the X-Brovik-Session header gives it"},
           {"isolated", "boolean", false,
            "whether its tabs open in a browser context of their own (cookies, storage and cache "
            "apart)"},
           {"tabs", "list<string>", false,
            "the tab IDs of its history, least recently used first; [] when empty"},
           {"created", "string", false, "when it was opened, UTC (`2027-01-02T18:30:00Z`)"},
           {"last_used", "string", false, "its last request, UTC"},
           {"expires", "string", false,
            "when it is closed unless used before, UTC (`-session-idle` after its last use)"}}});
  // The defaults 30m and 64 stand here as plain text and do not follow the store's limits by
  // themselves.
  const std::string sessionsNote =
      R"md(A request with the header `X-Brovik-Session: NAME` (1 to 64 letters, digits, `-` or `_`) on `/command` or `/status` works in that session: its own current tab, tab history and iframe contexts. A name no session has opens a plain session of that name on first use. Tab IDs stay valid in every session: a session may name any tab, only its current tab is its own. Sessions unused for `-session-idle` (default `30m`) are closed, an isolated one with its tabs; at most `-max-sessions` (default 64) are open at once.)md";
  // The 409 and the 429 can each arise at two points of openSession: at the early test and when
  // the store takes the session.
  table.addRoute(
      {.path = "/sessions",
       .method = "POST",
       .summary = "Opens a client session.",
       .description = sessionsNote + R"md(

An isolated session's tabs (`open-tab` under its header) live in a browser context of their own: cookies, storage and cache apart from every other session and the shared tabs.

```sh
curl -s localhost:8989/sessions -d '{"name":"agent-1","isolated":"true"}'
# {"success":true,"data":{"name":"agent-1","isolated":true,"tabs":[],"created":"...","last_used":"...","expires":"..."}}
```)md",
       .body =
           R"md(A JSON object: `name` (the session's name) and `isolated` (`"true"` or `"false"`, default `"false"`).)md",
       .bodyType = "application/json",
       .responses = {{.status = 200, .description = "the session opened", .data = "Session"},
                     {.status = 400,
                      .description = "Invalid request body | invalid session name ...",
                      .contentType = "text/plain",
                      .when = "a body that is not such an object, or a bad name",
                      .namesKind = true},
                     {.status = 409,
                      .description = "session NAME already exists",
                      .contentType = "text/plain",
                      .namesKind = true},
                     {.status = 429,
                      .description = "too many sessions: ...",
                      .contentType = "text/plain",
                      .when = "`-max-sessions` are open (error kind `session-limit`)",
                      .namesKind = true},
                     {.status = 500,
                      .description = "failed to create a browser context: ...",
                      .contentType = "text/plain",
                      .namesKind = true},
                     {403, "Forbidden origin | Forbidden host", "text/plain"}}},
      openSession);
  table.addRoute(
      {.path = "/sessions",
       .method = "GET",
       .summary = "The open client sessions.",
       .description = "The open client sessions, by name.",
       .responses = {{.status = 200, .description = "every open session", .data = "list<Session>"},
                     {403, "Forbidden origin | Forbidden host", "text/plain"}}},
      listSessions);
  // Serves as a query parameter in one DELETE route and as a path parameter in the two
  // /sessions/{name} routes.
  const ParamDecl nameParam{.name = "name", .required = true, .description = "the session's name"};
  const ResponseDecl badName{.status = 400,
                             .description = "invalid session name ...",
                             .contentType = "text/plain",
                             .namesKind = true};
  const ResponseDecl unknown{.status = 404,
                             .description = "no session NAME",
                             .contentType = "text/plain",
                             .namesKind = true};
  const ResponseDecl forbidden{403, "Forbidden origin | Forbidden host", "text/plain"};
  // Begins in lower case because both DELETE descriptions put it after a colon.
  const std::string closes =
      "it forgets its view; an isolated session's tabs and its browser context are closed. Tabs "
      "a plain session opened stay open.";
  // Both DELETE routes run closeNamedSession, so they share one list of answers.
  const std::vector<ResponseDecl> closeResponses = {
      {.status = 200, .description = "the session is closed"},
      badName,
      unknown,
      {.status = 500,
       .description = "failed to close the browser context of session ...",
       .contentType = "text/plain",
       .namesKind = true},
      forbidden};
  table.addRoute({.path = "/sessions",
                  .method = "DELETE",
                  .summary = "Closes a client session.",
                  .description = "Closes the session named by `name` (as `DELETE /sessions/{name}` "
                                 "does): " +
                                 closes,
                  .query = {nameParam},
                  .responses = closeResponses},
                 deleteSession);
  // No 500 is declared: getSession has no browser step that could fail, unlike the DELETE routes.
  table.addRoute({.path = "/sessions/{name}",
                  .method = "GET",
                  .summary = "One client session.",
                  .description = "The session named in the path, as `GET /sessions` lists it.",
                  .pathParams = {nameParam},
                  .responses = {{.status = 200, .description = "the session", .data = "Session"},
                                badName,
                                unknown,
                                forbidden}},
                 getSession);
  table.addRoute({.path = "/sessions/{name}",
                  .method = "DELETE",
                  .summary = "Closes a client session.",
                  .description = "Closes the session named in the path: " + closes +
                                 "\n\n```sh\ncurl -s -X DELETE localhost:8989/sessions/agent-1\n"
                                 "# {\"success\":true}\n```",
                  .pathParams = {nameParam},
                  .responses = closeResponses},
                 deleteSessionAt);
}

}  // namespace brovik
