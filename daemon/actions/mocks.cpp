// Mocked requests: route-add answers a tab's requests in the daemon (abort, fulfil, or let go
// on changed), route-list and route-remove. The routes live with the tab (cdp/request_routes).
#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <charconv>

#include "daemon/base/base64.h"
#include "daemon/base/file_util.h"
#include "daemon/base/sys_error.h"
#include "daemon/cdp/request_routes.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The most a fulfilled body may hold: it is kept in memory for the tab's life.
constexpr size_t kMaxBody = size_t{16} << 20;

// Marks a message as the caller's mistake. The parameter checks below use it for texts that need
// no more work, while failf() takes the same kind where a text is formatted on the spot.
Error invalid(std::string text) { return Error{std::move(text), ErrorKind::invalidArgument}; }

// Hands out a shared pointer, so the route set stays in memory while an action works on it, even
// if the tab drops its own pointer meanwhile. When the tab cannot be resolved, that error goes on
// unchanged, which is why each action here declares the tab errors.
Result<std::shared_ptr<cdp::RequestRoutes>> routesOf(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  return page->state()->routes;
}

// A JSON object of header names to texts.
Result<std::vector<std::pair<std::string, std::string>>> headersOf(const std::string& text) {
  // A list of pairs in the order the parsed object gives them. It is built aside and returned at
  // the end, so one bad entry fails the whole call and no half-read list gets out.
  std::vector<std::pair<std::string, std::string>> out;
  // No headers parameter means no headers. This has to come before the parse, because an empty
  // text is not valid JSON and would be reported as an error.
  if (text.empty()) return out;
  boost::system::error_code ec;
  // The overload with an error code reports bad JSON through ec instead of throwing, so the
  // parser's cause can go into the message.
  json::value parsed = json::parse(text, ec);
  if (ec) return fail(invalid(fmt::format("invalid headers JSON: {}", ec.message())));
  if (!parsed.is_object()) return fail(invalid("invalid headers JSON: not a JSON object"));
  for (const auto& [name, value] : parsed.get_object()) {
    // Values are not converted: {"X-Count": 3} is refused and {"X-Count": "3"} is taken. An empty
    // text passes as a value, which matters for a continue route, where an empty value removes the
    // header. An empty name is refused below.
    if (!value.is_string())
      return fail(invalid(
          fmt::format("invalid headers JSON: the value of \"{}\" is not a string", std::string_view(name))));
    if (name.empty()) return fail(invalid("invalid headers JSON: a header name is empty"));
    out.emplace_back(name, value.get_string());
  }
  return out;
}

// A body file on the daemon's host: a regular file, read whole now.
Result<std::string> readBodyFile(const std::string& path) {
  // Keeps the message of the path check but gives it the kind invalidArgument, as the other
  // failures in this function have, so a caller sees a bad path as a bad parameter.
  if (auto valid = checkPath(path); !valid) return fail(invalid(valid.error().message));
  auto opened = openNonBlocking(path, O_RDONLY);
  if (!opened) return fail(invalid(fmt::format("body-file: {}", opened.error().message)));
  // Type and size are both taken from the st that came with the open descriptor, so the path is
  // not looked up a second time between the check and the read. A directory or a pipe stops here;
  // their st_size would not tell how much there is to read.
  if (!S_ISREG(opened->st.st_mode))
    return fail(invalid(fmt::format("body-file: {}", notRegularFile("open", path, opened->st.st_mode).message)));
  // Compared before the buffer is allocated, so a huge file costs no memory. A file of exactly
  // 16777216 bytes passes, one byte more does not.
  if (static_cast<size_t>(opened->st.st_size) > kMaxBody)
    return failf(ErrorKind::invalidArgument, "body-file {} is larger than {} bytes", path, kMaxBody);
  // The size seen at opening fixes the buffer. Bytes appended to the file after that are not read.
  std::string out(static_cast<size_t>(opened->st.st_size), '\0');
  size_t got = 0;
  // One read() may return less than asked, so the loop goes on from got until the buffer is full.
  // With 10 bytes wanted and 4 delivered, the next call asks for 6 at offset 4. An empty file
  // skips the loop and gives an empty body.
  while (got < out.size()) {
    ssize_t n = ::read(opened->fd.get(), out.data() + got, out.size() - got);
    // A signal that interrupts the read is no failure: nothing was transferred, so the same range
    // is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(invalid(fmt::format("body-file: {}", sysError("read", path).message)));
    // End of file before the expected size means the file shrank after it was opened. Without this
    // break the loop would spin, since got would no longer grow.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Cuts off the zero bytes left over when the file came out shorter than st_size, so they do not
  // end up in the response body.
  out.resize(got);
  return out;
}

// The route the parameters describe, checked whole before the browser hears of it.
Result<cdp::RequestRoute> routeOf(const Params& p) {
  cdp::RequestRoute route;
  const std::string& glob = p.str("url");
  const std::string& regex = p.str("regex");
  // The two sides are equal when both parameters are given and when both are missing, so this one
  // test refuses both cases. After it exactly one of glob and regex holds text.
  if (glob.empty() == regex.empty()) return fail(invalid("give url or regex, one of them"));
  route.regex = !regex.empty();
  route.pattern = route.regex ? regex : glob;

  // The conditional yields a string of its own, and binding it to a const reference keeps it alive
  // to the end of the function. The only lambda and the last error message both rely on that.
  const std::string& kind = p.str("kind").empty() ? std::string("fulfill") : p.str("kind");
  // Parsed before the kind is looked at, so malformed headers are reported first, even for an
  // abort route, which then refuses headers altogether.
  auto headers = headersOf(p.str("headers"));
  if (!headers) return fail(headers.error());
  route.headers = std::move(*headers);
  // Takes the parameters that do not belong to the chosen kind and fails on the first one that has
  // a value, in the order listed. An empty text counts as not given, so a client may send "body":
  // "" with kind abort. A parameter added to route-add needs an entry here for each kind that
  // cannot use it.
  auto only = [&](std::initializer_list<std::string_view> keys) -> Status {
    for (auto key : keys)
      if (!p.str(key).empty())
        return fail(invalid(fmt::format("{} does not go with kind {}", key, kind)));
    return {};
  };
  if (kind == "abort") {
    route.kind = cdp::RequestRoute::Kind::abort;
    // The default goes through the same check as a given reason, so "Failed" has to stay among the
    // names checkErrorReason() knows.
    route.errorReason = p.str("error-reason").empty() ? "Failed" : p.str("error-reason");
    if (auto known = cdp::checkErrorReason(route.errorReason); !known) return fail(known.error());
    if (auto alone = only({"headers", "body", "body-base64", "body-file", "method", "new-url",
                           "post-data"});
        !alone)
      return fail(alone.error());
  } else if (kind == "fulfill") {
    route.kind = cdp::RequestRoute::Kind::fulfill;
    if (auto alone = only({"error-reason", "method", "new-url", "post-data"}); !alone)
      return fail(alone.error());
    int status = 200;
    if (const std::string& text = p.str("status"); !text.empty()) {
      // The whole text has to be a number: for "20x" the parse stops at the x, end is not the end
      // of the text, and the status is refused. On a parse failure from_chars leaves status at
      // 200, so without the reset to 0 a text such as "abc" would pass as the default. Zero lies
      // outside the range tested next, which then reports the text as it was given.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
      if (ec != std::errc() || end != text.data() + text.size()) status = 0;
    }
    if (status < 100 || status > 599)
      return failf(ErrorKind::invalidArgument, "status {} is not an HTTP status (100 to 599)",
                   p.str("status"));
    route.status = status;
    // Each comparison adds 0 or 1, so the sum is the number of body sources given. Zero is allowed
    // and ends in the text branch below, with an empty body, body_size 0 and the source "text".
    int bodies = !p.str("body").empty() + !p.str("body-base64").empty() + !p.str("body-file").empty();
    if (bodies > 1) return fail(invalid("give at most one of body, body-base64 and body-file"));
    std::string bytes;
    if (!p.str("body-base64").empty()) {
      // Decoded here although the route stores base64 again: this proves the text valid, and gives
      // the byte count that the limit and body_size are about.
      auto decoded = decodeBase64(p.str("body-base64"));
      if (!decoded) return fail(invalid("body-base64 is not base64"));
      bytes = std::move(*decoded);
      route.bodySource = "base64";
    } else if (!p.str("body-file").empty()) {
      auto read = readBodyFile(p.str("body-file"));
      if (!read) return fail(read.error());
      bytes = std::move(*read);
      route.bodySource = p.str("body-file");
    } else {
      bytes = p.str("body");
      route.bodySource = "text";
    }
    // The one size check for text and base64 bodies; a file has been measured before it was read.
    // It counts decoded bytes, while the base64 kept in the route is about a third longer.
    if (bytes.size() > kMaxBody)
      return failf(ErrorKind::invalidArgument, "the body is larger than {} bytes", kMaxBody);
    // Taken from the raw bytes, before encoding, so {"name":"Ada"} is reported as 14 and not as
    // the length of its base64.
    route.bodySize = bytes.size();
    route.bodyBase64 = encodeBase64(bytes);
  } else if (kind == "continue") {
    // The kind is spelled "continue" towards clients and resume in the code, as continue is a C++
    // keyword and cannot name an enumerator.
    route.kind = cdp::RequestRoute::Kind::resume;
    if (auto alone = only({"error-reason", "body", "body-base64", "body-file"}); !alone)
      return fail(alone.error());
    // Kept apart from the list above, but with the same wording, so it fits the declared error
    // "<param> does not go with kind <kind>".
    if (!p.str("status").empty()) return fail(invalid("status does not go with kind continue"));
    route.method = p.str("method");
    route.url = p.str("new-url");
    // Left unset when the parameter is empty, so routeRecord() can tell a replaced body from none
    // by testing postData. An empty post-data therefore does not ask for an empty body.
    if (!p.str("post-data").empty()) route.postData = p.str("post-data");
  } else {
    return failf(ErrorKind::invalidArgument, "unknown route kind \"{}\": abort, fulfill or continue",
                 kind);
  }
  return route;
}

// The JSON form of a route, shared by the replies of route-add and route-list. Its keys have to
// match the Route record declared in registerMockActions(): the keys set in the first statement
// appear for every route, with url or regex by the sort of pattern, and the rest depend on the
// kind.
json::object routeRecord(const cdp::RequestRoute& route) {
  json::object out{{"id", route.id},
                   {route.regex ? "regex" : "url", route.pattern},
                   {"kind", cdp::kindName(route.kind)},
                   {"hits", route.hits}};
  json::object headers;
  // Built before the switch because two of the kinds move it into the reply; for an abort route it
  // is dropped. Should a name occur twice, the later value wins here.
  for (const auto& [name, value] : route.headers) headers[name] = value;
  switch (route.kind) {
    case cdp::RequestRoute::Kind::abort:
      out["error_reason"] = route.errorReason;
      break;
    case cdp::RequestRoute::Kind::fulfill:
      out["status"] = route.status;
      out["headers"] = std::move(headers);
      out["body_size"] = route.bodySize;
      out["body_source"] = route.bodySource;
      break;
    case cdp::RequestRoute::Kind::resume:
      // Present even when empty, as {}, while method, new_url and post_data are left out unless
      // the route replaces them. A reader can thus take a missing key as "stays as the request has
      // it".
      out["headers"] = std::move(headers);
      if (!route.method.empty()) out["method"] = route.method;
      if (!route.url.empty()) out["new_url"] = route.url;
      if (route.postData) out["post_data"] = *route.postData;
      break;
  }
  return out;
}

// The parameters are checked before the tab is looked up, so a bad route is reported even when
// there is no tab. A body file is also read by then, outside the timeout, which bounds the add()
// call alone.
Result<Data> routeAdd(Daemon& d, const Params& p) {
  auto route = routeOf(p);
  if (!route) return fail(route.error());
  auto routes = routesOf(d, p);
  if (!routes) return fail(routes.error());
  // The lambda moves the route away, so route must not be read after this. The reply is built from
  // what add() returns, which carries the id.
  auto added = runAction(p.integer("timeout"), "adding the route", [&](const cdp::Deadline& deadline) {
    return (*routes)->add(std::move(*route), deadline);
  });
  if (!added) return fail(added.error());
  return Data(json::value(routeRecord(*added)));
}

// Needs no deadline: it turns the list the tab's route set hands out into records, in that order,
// and a tab without routes gives [].
Result<Data> routeList(Daemon& d, const Params& p) {
  auto routes = routesOf(d, p);
  if (!routes) return fail(routes.error());
  json::array out;
  for (const auto& route : (*routes)->list()) out.push_back(routeRecord(route));
  return Data(json::value(std::move(out)));
}

Result<Data> routeRemove(Daemon& d, const Params& p) {
  // Asking for neither or for both is refused before the tab is looked up. The explicit all keeps
  // a forgotten id from clearing the tab's routes.
  if (p.str("id").empty() && !p.flag("all"))
    return fail(invalid("give the id of a route, or all \"true\""));
  if (!p.str("id").empty() && p.flag("all")) return fail(invalid("give id or all, not both"));
  auto routes = routesOf(d, p);
  if (!routes) return fail(routes.error());
  auto removed =
      runAction(p.integer("timeout"), "removing the route", [&](const cdp::Deadline& deadline) {
        // When all is set, the id is known to be empty from the checks above, so an empty id is
        // how remove() is told to take every route. Relaxing those checks would change what
        // reaches it.
        return (*routes)->remove(p.str("id"), deadline);
      });
  if (!removed) return fail(removed.error());
  return Data(json::value(json::object{{"removed", *removed}}));
}

// Joins the names cdp::errorReasons() gives with ", " for the description of error-reason, so the
// documentation follows the table and needs no list of its own. The separator goes in front of
// each name but the first: A, then A, B.
std::string reasonList() {
  std::string list;
  for (const auto& name : cdp::errorReasons()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// For parameters that need no more than a name and a description; what is not named here keeps the
// defaults of ParamDecl. Parameters with a kind, choices or a shape are written out in full below.
ParamDecl textParam(std::string name, std::string description) {
  return {.name = std::move(name), .description = std::move(description)};
}

// Used by position when tabErrors is built, so the order counts: first no current tab, then a tab
// that was not found.
const char* kTabErrors[] = {"no current tab available, please open a tab first",
                            "tab not found: <tab>"};

}  // namespace

void registerMockActions(ActionTable& table) {
  // The third value of each field is true for those routeRecord() leaves out of some routes, such
  // as status, which an abort route lacks. Change the two together.
  table.addRecord(
      {.name = "Route",
       .description = "A route of a tab: which requests it answers and how.",
       .fields = {
           {"id", "string", false, R"md(its ID in the tab, "route-" and a number)md"},
           {"url", "string", true, "the glob pattern it matches; left out for a regex route"},
           {"regex", "string", true, "the RE2 expression it matches; left out for a glob route"},
           {"kind", "string", false, R"md("abort", "fulfill" or "continue")md"},
           {"hits", "integer", false, "the requests it has answered"},
           {"error_reason", "string", true, "abort: the network error the page sees"},
           {"status", "integer", true, "fulfill: the response's status"},
           {"headers", "map<string,string>", true,
            "fulfill: the response's headers; continue: the request's changed headers"},
           {"body_size", "integer", true, "fulfill: the body's bytes"},
           {"body_source", "string", true,
            R"md(fulfill: "text", "base64" or the path of the file it was read from)md"},
           {"method", "string", true, "continue: the method that replaces the request's"},
           {"new_url", "string", true, "continue: the address that replaces the request's"},
           {"post_data", "string", true, "continue: the body that replaces the request's"}}});

  std::vector<ErrorDecl> tabErrors = {{kTabErrors[0], ErrorKind::noSuchTab},
                                      {kTabErrors[1], ErrorKind::noSuchTab}};
  // Puts the two tab errors in front of an action's own. It copies tabErrors on each call, so the
  // three declarations cannot affect one another.
  auto withTab = [&](std::vector<ErrorDecl> more) {
    std::vector<ErrorDecl> out = tabErrors;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };

  // The texts under errors are written by hand to match the messages made above, limits included:
  // 16777216 is kMaxBody in bytes, and the body-file description says 16 MiB. A change to the
  // constant or to a message has to be repeated here.
  table.add(
      {.name = "route-add",
       .area = "mocks",
       .summary = "Answers the tab's requests that match a pattern: abort, fulfil or continue "
                  "changed.",
       .description =
           R"md(Adds a route to the tab. Every request of the tab's page and of its same-process iframes (documents, scripts, `fetch`, XHR, images...) is checked against the tab's routes in the order they were added, and the first that matches answers it in the daemon, without a round trip to the client: `abort` fails it with a network error (`fetch` rejects, as for a network failure), `fulfill` answers it with a response of the daemon's (the server never sees it), `continue` sends it on to the server with changed headers, method, address or body. A request no route matches goes on unchanged. Requests of out-of-process iframes and workers are not routed.

`url` is a glob as the browser's request interception reads it, matched against the whole address: `*` any run of characters, `?` one character, `\` takes the next one literally (`http://127.0.0.1:*/api/*`). `regex` is an RE2 expression that matches anywhere in the address (`/api/v[0-9]+/`); give one of the two. A tab keeps at most 100 routes; they end with the tab. `timeout` bounds telling the browser what to pause.)md",
       .tab = TabUse::registers,
       .params =
           {tabParam(),
            textParam("url", "a glob the whole request address must match"),
            textParam("regex", "an RE2 expression that matches in the request address"),
            {.name = "kind",
             .kind = ParamKind::choice,
             .defaultValue = "fulfill",
             .description = R"md("abort", "fulfill" or "continue")md",
             .choices = {"abort", "fulfill", "continue"}},
            {.name = "error-reason",
             .description = "abort: the network error, \"Failed\" when empty: " + reasonList()},
            {.name = "status",
             .kind = ParamKind::integer,
             .description = "fulfill: the response's status, 100 to 599; 200 when empty"},
            {.name = "headers",
             .kind = ParamKind::jsonObject,
             .description =
                 R"md(fulfill: the response's headers; continue: headers that replace the request's of the same name (an empty value removes one), as a JSON object of names to texts)md",
             .shape = "map<string,string>"},
            textParam("body", "fulfill: the response's body as text"),
            textParam("body-base64", "fulfill: the response's body in base64"),
            textParam("body-file",
                      "fulfill: a regular file on the daemon's host whose content is the body, "
                      "read when the route is added (at most 16 MiB)"),
            textParam("method", "continue: the method that replaces the request's"),
            textParam("new-url", "continue: the address that replaces the request's (the page "
                                 "does not see it change)"),
            textParam("post-data", "continue: the body that replaces the request's"),
            timeoutParam("seconds allowed for the browser to take the route")},
       .reply = {.type = "Route",
                 .note = "The [`Route`](#record-route) added, with its `id`.",
                 .records = {"Route"}},
       .errors = withTab(
           {{"give url or regex, one of them", ErrorKind::invalidArgument},
            {R"md(unknown route kind "<kind>": abort, fulfill or continue)md",
             ErrorKind::invalidArgument},
            {R"md(URL regex "<regex>" does not parse: <cause>)md", ErrorKind::invalidArgument},
            {R"md(URL pattern "<url>" ends in a lone backslash)md", ErrorKind::invalidArgument},
            {R"md(unknown error reason "<reason>" (known: <reasons>))md",
             ErrorKind::invalidArgument},
            {"status <status> is not an HTTP status (100 to 599)", ErrorKind::invalidArgument},
            {"invalid headers JSON: <cause>", ErrorKind::invalidArgument},
            {"<param> does not go with kind <kind>", ErrorKind::invalidArgument},
            {"give at most one of body, body-base64 and body-file", ErrorKind::invalidArgument},
            {"body-base64 is not base64", ErrorKind::invalidArgument},
            {"body-file: <cause>", ErrorKind::invalidArgument},
            {"body-file <path> is larger than 16777216 bytes", ErrorKind::invalidArgument},
            {"the body is larger than 16777216 bytes", ErrorKind::invalidArgument},
            {"the tab has 100 routes already, the most it keeps", ErrorKind::invalidArgument},
            {"setting the tab's request interception: <cause>", ErrorKind::protocol},
            {"adding the route timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"route-add","params":{"url":"*/api/user","headers":"{\"Content-Type\":\"application/json\"}","body":"{\"name\":\"Ada\"}"}}'
# {"success":true,"data":{"id":"route-1","url":"*/api/user","kind":"fulfill","hits":0,"status":200,"headers":{"Content-Type":"application/json"},"body_size":14,"body_source":"text"}})md"},
      routeAdd);
  // Takes no timeout parameter, as routeList() does not go through runAction(), and so declares
  // the tab errors alone.
  table.add(
      {.name = "route-list",
       .area = "mocks",
       .summary = "The tab's routes, in the order they are tried.",
       .tab = TabUse::registers,
       .params = {tabParam()},
       .reply = {.type = "list<Route>",
                 .note = "A list of [`Route`](#record-route) records; [] when the tab has none.",
                 .records = {"Route"}},
       .errors = withTab({}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"route-list"}'
# {"success":true,"data":[{"id":"route-1","url":"*/api/user","kind":"abort","hits":3,"error_reason":"Failed"}]})md"},
      routeList);
  // Both id and all are optional to the table; that exactly one of them must be given is checked
  // in routeRemove(), and the first two errors after the tab's come from there.
  table.add(
      {.name = "route-remove",
       .area = "mocks",
       .summary = "Removes one route of the tab, or all of them.",
       .description = "Requests that start from then on are no longer answered by the route; "
                      "with no route left the browser stops pausing the tab's requests.",
       .tab = TabUse::registers,
       .params = {tabParam(),
                  textParam("id", "the route's ID, as route-add gave it"),
                  {.name = "all",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" removes every route of the tab)md"},
                  timeoutParam("seconds allowed for the browser to drop the route")},
       .reply = {.type = "RoutesRemoved",
                 .note = R"md(`{"removed": <n>}`: the routes removed.)md",
                 .records = {"RoutesRemoved"}},
       .errors = withTab({{R"md(give the id of a route, or all "true")md",
                           ErrorKind::invalidArgument},
                          {"give id or all, not both", ErrorKind::invalidArgument},
                          {"no route <id> on the tab", ErrorKind::invalidArgument},
                          {"setting the tab's request interception: <cause>", ErrorKind::protocol},
                          {"removing the route timed out after <n> seconds",
                           ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"route-remove","params":{"id":"route-1"}}'
# {"success":true,"data":{"removed":1}})md"},
      routeRemove);
  // Describes the one-field object routeRemove() builds by hand; the key "removed" has to be the
  // same in both.
  table.addRecord({.name = "RoutesRemoved",
                   .description = "How many routes route-remove removed.",
                   .fields = {{"removed", "integer", false, "the routes removed"}}});
}

}  // namespace brovik
