// Cookies and saved state: get-cookies, set-cookies and delete-cookies work on the cookies of
// the tab's browser context (an isolated session's own); save-state writes those cookies and
// the localStorage of the origins the tab has shown to a file on the host, load-state puts such a
// file back. The file has the shape other automation tools use for a saved login, so one can
// be carried between them.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "daemon/actions/state_records.h"
#include "daemon/base/write_file.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// A new state file's mode: it holds session cookies, so only its owner reads it.
constexpr mode_t kStateFileMode = 0600;

Result<cdp::Page> tabOf(Daemon& d, const Params& p) {
  if (auto present = d.requireTab(p); !present) return fail(present.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  return page;
}

Result<json::value> parseParam(const Params& p, std::string_view key) {
  boost::system::error_code ec;
  json::value value = json::parse(p.str(key), ec);
  if (ec)
    return fail(ErrorKind::invalidArgument, fmt::format("{} is not JSON: {}", key, ec.message()));
  return value;
}

// Every cookie of the page's browser context; with `urls`, those the browser would send to
// one of them.
Result<json::array> browserCookies(const cdp::Page& page, const json::array* urls) {
  auto reply = urls ? page.tabSession().call("Network.getCookies", {{"urls", *urls}}, page.bound())
                    : page.tabSession().call("Network.getAllCookies", {}, page.bound());
  if (!reply) return fail(reply.error());
  json::array records;
  if (auto* list = reply->if_contains("cookies"); list && list->is_array())
    for (const auto& cookie : list->get_array())
      if (cookie.is_object()) records.push_back(cookieRecord(cookie.get_object()));
  return records;
}

Status setBrowserCookies(const cdp::Page& page, const json::array& cookies) {
  if (cookies.empty()) return {};
  auto reply = page.tabSession().call("Network.setCookies", {{"cookies", cookies}}, page.bound());
  if (!reply) return fail(reply.error());
  return {};
}

Result<Data> getCookies(Daemon& d, const Params& p) {
  std::optional<json::array> urls;
  if (!p.str("urls").empty()) {
    auto list = parseParam(p, "urls");
    if (!list) return fail(list.error());
    bool strings =
        list->is_array() && std::all_of(list->get_array().begin(), list->get_array().end(),
                                        [](const json::value& v) { return v.is_string(); });
    if (!strings) return fail(ErrorKind::invalidArgument, "urls must be a JSON list of strings");
    urls = list->get_array();
  }
  auto page = tabOf(d, p);
  if (!page) return fail(page.error());
  auto cookies =
      runAction(p.integer("timeout"), "reading cookies",
                [&](const cdp::Deadline& deadline) -> Result<json::array> {
                  auto read = browserCookies(page->withDeadline(deadline), urls ? &*urls : nullptr);
                  if (!read) return fail(wrap("failed to read cookies", read.error()));
                  return read;
                });
  if (!cookies) return fail(cookies.error());
  return Data(json::value(std::move(*cookies)));
}

Result<Data> setCookies(Daemon& d, const Params& p) {
  auto given = p.required("cookies");
  if (!given) return fail(given.error());
  auto list = parseParam(p, "cookies");
  if (!list) return fail(list.error());
  auto cookies = cookieParams(*list, "cookies");
  if (!cookies) return fail(cookies.error());
  auto page = tabOf(d, p);
  if (!page) return fail(page.error());
  auto set = runAction(p.integer("timeout"), "setting cookies",
                       [&](const cdp::Deadline& deadline) -> Status {
                         auto done = setBrowserCookies(page->withDeadline(deadline), *cookies);
                         if (!done) return fail(wrap("failed to set cookies", done.error()));
                         return {};
                       });
  if (!set) return fail(set.error());
  return Data(json::value(json::object{{"count", cookies->size()}}));
}

Result<Data> deleteCookies(Daemon& d, const Params& p) {
  auto name = p.required("name");
  if (!name) return fail(name.error());
  if (p.str("url").empty() && p.str("domain").empty())
    return fail(ErrorKind::invalidArgument, "give url or domain");
  json::object params{{"name", *name}};
  for (std::string_view key : {"url", "domain", "path"})
    if (!p.str(key).empty()) params[key] = p.str(key);
  auto page = tabOf(d, p);
  if (!page) return fail(page.error());
  auto deleted = runAction(
      p.integer("timeout"), "deleting cookies", [&](const cdp::Deadline& deadline) -> Status {
        auto reply = page->tabSession().call("Network.deleteCookies", params, deadline);
        if (!reply) return fail(wrap("failed to delete cookies", reply.error()));
        return {};
      });
  if (!deleted) return fail(deleted.error());
  return Data();
}

// ---- localStorage ----

// Run in the daemon's isolated world of a frame, so no page script can change what is read.
constexpr std::string_view kReadStorage = R"js(() => {
  let storage;
  try { storage = window.localStorage; } catch (e) { return null; }
  if (!storage) return null;
  const items = [];
  for (let i = 0; i < storage.length; i++) {
    const name = storage.key(i);
    items.push([name, storage.getItem(name)]);
  }
  return {origin: location.origin, items};
})js";

constexpr std::string_view kWriteStorage = R"js((items) => {
  for (const [name, value] of items) window.localStorage.setItem(name, value);
  return location.origin;
})js";

// The frames of the tab with their origins, the main frame first.
void collectFrames(const json::object& tree,
                   std::vector<std::pair<std::string, std::string>>& out) {
  if (auto* frame = tree.if_contains("frame"); frame && frame->is_object()) {
    const auto& f = frame->get_object();
    auto* id = f.if_contains("id");
    auto* origin = f.if_contains("securityOrigin");
    if (id && id->is_string() && origin && origin->is_string())
      out.emplace_back(std::string(id->get_string()), std::string(origin->get_string()));
  }
  if (auto* children = tree.if_contains("childFrames"); children && children->is_array())
    for (const auto& child : children->get_array())
      if (child.is_object()) collectFrames(child.get_object(), out);
}

// Frame ID by web origin: the first frame of each origin the tab shows.
Result<std::map<std::string, std::string>> framesByOrigin(const cdp::Page& page) {
  auto tree = page.tabSession().call("Page.getFrameTree", {}, page.bound());
  if (!tree) return fail(tree.error());
  std::vector<std::pair<std::string, std::string>> frames;
  if (auto* root = tree->if_contains("frameTree"); root && root->is_object())
    collectFrames(root->get_object(), frames);
  std::map<std::string, std::string> byOrigin;
  for (const auto& [id, origin] : frames)
    if (isWebOrigin(origin)) byOrigin.emplace(origin, id);
  return byOrigin;
}

cdp::Page frameHandle(const cdp::Page& page, const std::string& frameId) {
  return frameId == page.targetId() ? page : page.frame(frameId).withDeadline(page.deadline());
}

// What kReadStorage gave, nullopt for a document that may not use storage.
std::optional<OriginStorage> storageOf(const std::string& origin, const json::value& read) {
  if (!read.is_object()) return std::nullopt;
  OriginStorage storage{origin, {}};
  if (auto* items = read.get_object().if_contains("items"); items && items->is_array())
    for (const auto& item : items->get_array())
      if (item.is_array() && item.get_array().size() == 2 && item.get_array()[0].is_string() &&
          item.get_array()[1].is_string())
        storage.items.emplace_back(item.get_array()[0].get_string(),
                                   item.get_array()[1].get_string());
  return storage;
}

json::array itemList(const OriginStorage& origin) {
  json::array items;
  for (const auto& [name, value] : origin.items) items.push_back(json::array{name, value});
  return items;
}

using OriginWork = std::function<Status(const cdp::Page& page, const std::string& origin)>;

// Runs `work` for each origin in a page of the daemon's own in the session's browser context,
// at that origin's address: the daemon answers every request of the page itself with an empty
// document (Fetch), so no site is asked. The page is closed at the end, however it ends.
Status onAsidePage(Daemon& d, const Params& p, const std::vector<std::string>& origins,
                   const cdp::Deadline& deadline, const OriginWork& work) {
  if (origins.empty()) return {};
  auto aside = d.browserClient().createPage(deadline, d.browserContextOf(p.session()));
  if (!aside) return fail(wrap("failed to open a page of the daemon's", aside.error()));
  auto connection = aside->state()->connection;
  std::string session = aside->sessionId();
  auto fulfil = connection->subscribe(session, [connection, session](const cdp::Event& event) {
    if (event.method != "Fetch.requestPaused") return;
    auto* id = event.params.if_contains("requestId");
    if (!id || !id->is_string()) return;
    connection->send(session, "Fetch.fulfillRequest",
                     {{"requestId", *id},
                      {"responseCode", 200},
                      {"responseHeaders",
                       json::array{json::object{{"name", "Content-Type"}, {"value", "text/html"}}}},
                      {"body", ""}});
  });
  cdp::Page page = aside->withDeadline(deadline);
  Status done = [&]() -> Status {
    auto intercept = page.tabSession().call(
        "Fetch.enable", {{"patterns", json::array{json::object{{"urlPattern", "*"}}}}}, deadline);
    if (!intercept) return fail(intercept.error());
    for (const auto& origin : origins) {
      if (auto loaded = page.navigate(origin + "/"); !loaded)
        return fail(wrap(fmt::format("origin {}", origin), loaded.error()));
      if (auto worked = work(page, origin); !worked)
        return fail(wrap(fmt::format("origin {}", origin), worked.error()));
    }
    return {};
  }();
  fulfil.reset();
  // Closed also past the deadline, so that no page of the daemon's is left over.
  if (auto closed = d.browserClient().closePage(*aside, cdp::Deadline::seconds(5)); !closed)
    d.debugLog("closing the daemon's storage page: {}", closed.error().message);
  return done;
}

// The web origins whose localStorage save-state reads: those the tab's frames have shown
// (in the order first seen), then any other shown now.
std::vector<std::string> originsOf(const cdp::Page& page,
                                   const std::map<std::string, std::string>& shown) {
  std::vector<std::string> origins;
  if (const auto& tracker = page.state()->tracker)
    for (auto& origin : tracker->visitedOrigins())
      if (isWebOrigin(origin)) origins.push_back(std::move(origin));
  for (const auto& [origin, frame] : shown)
    if (std::find(origins.begin(), origins.end(), origin) == origins.end())
      origins.push_back(origin);
  return origins;
}

// The localStorage of each origin, read in a frame of the tab that shows it, else on the
// daemon's own page; origins without items are left out.
Result<std::vector<OriginStorage>> readStorage(Daemon& d, const Params& p, const cdp::Page& page) {
  auto frames = framesByOrigin(page);
  if (!frames) return fail(frames.error());
  std::map<std::string, OriginStorage> read;
  std::vector<std::string> aside;
  std::vector<std::string> origins = originsOf(page, *frames);
  for (const auto& origin : origins) {
    auto shown = frames->find(origin);
    if (shown == frames->end()) {
      aside.push_back(origin);
      continue;
    }
    auto value = frameHandle(page, shown->second).callFunction(kReadStorage);
    if (!value) {
      if (page.deadline().passed()) return fail(value.error());
      aside.push_back(origin);  // its frame went away meanwhile
      continue;
    }
    if (auto storage = storageOf(origin, *value)) read[origin] = std::move(*storage);
  }
  auto readAside = onAsidePage(d, p, aside, page.deadline(),
                               [&](const cdp::Page& at, const std::string& origin) -> Status {
                                 auto value = at.callFunction(kReadStorage);
                                 if (!value) return fail(value.error());
                                 if (auto storage = storageOf(origin, *value))
                                   read[origin] = std::move(*storage);
                                 return {};
                               });
  if (!readAside) return fail(readAside.error());
  std::vector<OriginStorage> out;
  for (const auto& origin : origins)
    if (auto it = read.find(origin); it != read.end() && !it->second.items.empty())
      out.push_back(std::move(it->second));
  return out;
}

Status writeStorage(Daemon& d, const Params& p, const cdp::Page& page,
                    const std::vector<OriginStorage>& origins) {
  if (origins.empty()) return {};
  auto frames = framesByOrigin(page);
  if (!frames) return fail(frames.error());
  std::map<std::string, const OriginStorage*> aside;
  std::vector<std::string> asideOrder;
  for (const auto& origin : origins) {
    auto shown = frames->find(origin.origin);
    if (shown == frames->end()) {
      if (aside.emplace(origin.origin, &origin).second) asideOrder.push_back(origin.origin);
      continue;
    }
    if (auto set = frameHandle(page, shown->second).callFunction(kWriteStorage, {itemList(origin)});
        !set)
      return fail(wrap(fmt::format("origin {}", origin.origin), set.error()));
  }
  return onAsidePage(d, p, asideOrder, page.deadline(),
                     [&](const cdp::Page& at, const std::string& origin) -> Status {
                       auto set = at.callFunction(kWriteStorage, {itemList(*aside.at(origin))});
                       if (!set) return fail(set.error());
                       return {};
                     });
}

// ---- the state file ----

// The whole of a file opened by the copy rule, within the deadline (a named pipe's writer is
// waited for).
Result<std::string> readSource(const CopySource& source, const cdp::Deadline& deadline) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(source.file.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > source.limit && !source.cutAtLimit)
        return failf("read {}: gives more than {} bytes", source.path, source.limit);
      if (source.cutAtLimit && text.size() >= source.limit) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failf("read {}: {}", source.path, std::strerror(errno));
    if (deadline.passed()) return fail(ErrorKind::deadline, "context deadline exceeded");
    pollfd wait{source.file.fd.get(), POLLIN, 0};
    ::poll(&wait, 1, 100);
  }
  if (source.cutAtLimit && text.size() > source.limit) text.resize(source.limit);
  return text;
}

Result<Data> saveState(Daemon& d, const Params& p) {
  auto output = p.required("output");
  if (!output) return fail(output.error());
  // The path is checked before any work, so a path that cannot be written fails at once.
  auto draft = FileDraft::open(*output, kStateFileMode);
  if (!draft) return fail(wrap(fmt::format("failed to save state to {}", *output), draft.error()));
  auto page = tabOf(d, p);
  if (!page) return fail(page.error());
  auto saved = runAction(
      p.integer("timeout"), "saving state", [&](const cdp::Deadline& deadline) -> Result<Data> {
        cdp::Page bounded = page->withDeadline(deadline);
        auto cookies = browserCookies(bounded, nullptr);
        if (!cookies) return fail(wrap("failed to read cookies", cookies.error()));
        auto origins = readStorage(d, p, bounded);
        if (!origins) return fail(wrap("failed to read localStorage", origins.error()));
        std::string text = json::serialize(stateDocument(*cookies, *origins));
        Status written = draft->write(text, deadline);
        if (written) written = draft->commit(deadline);
        if (!written)
          return fail(wrap(fmt::format("failed to save state to {}", *output), written.error()));
        return Data(json::value(json::object{{"path", *output},
                                             {"cookies", cookies->size()},
                                             {"origins", origins->size()},
                                             {"bytes", text.size()}}));
      });
  return saved;
}

Result<Data> loadState(Daemon& d, const Params& p) {
  auto input = p.required("input");
  if (!input) return fail(input.error());
  auto source = openCopySource(*input);
  if (!source) return fail(wrap("failed to read state file", source.error()));
  auto text = readSource(*source, actionDeadline(p.integer("timeout")));
  if (!text) return fail(wrap("failed to read state file", text.error()));
  auto state = parseStateDocument(*text);
  if (!state)
    return fail(Error{fmt::format("malformed state file {}: {}", *input, state.error().message),
                      ErrorKind::invalidArgument});
  auto page = tabOf(d, p);
  if (!page) return fail(page.error());
  return runAction(
      p.integer("timeout"), "loading state", [&](const cdp::Deadline& deadline) -> Result<Data> {
        cdp::Page bounded = page->withDeadline(deadline);
        if (auto set = setBrowserCookies(bounded, state->cookies); !set)
          return fail(wrap("failed to set cookies", set.error()));
        if (auto set = writeStorage(d, p, bounded, state->origins); !set)
          return fail(wrap("failed to set localStorage", set.error()));
        return Data(json::value(
            json::object{{"cookies", state->cookies.size()}, {"origins", state->origins.size()}}));
      });
}

std::vector<FieldDecl> cookieFields(bool input) {
  std::vector<FieldDecl> fields = {
      {"name", "string", false, "the cookie's name"},
      {"value", "string", false, "its value"},
      {"domain", "string", input,
       input ? "the host it belongs to (a leading dot: its subdomains too); give it or `url`"
             : "the host it belongs to; a leading dot means its subdomains too"},
      {"path", "string", input, input ? R"md(with `domain`; "/" when left out)md" : "its path"},
      {"expires", "number", input,
       "seconds since 1970 (UTC) when it expires; -1 for a session cookie" +
           std::string(input ? " (also when left out)" : "")},
      {"httpOnly", "boolean", input, "hidden from page scripts"},
      {"secure", "boolean", input, "sent over HTTPS only"},
      {"sameSite", "string", input,
       input ? R"md("Strict", "Lax" or "None"; left out, the browser's default)md"
             : R"md("Strict", "Lax" or "None"; "Lax" when the browser keeps none)md"}};
  if (input)
    fields.insert(
        fields.begin() + 2,
        {"url", "string", true,
         "an http(s) address the cookie is set as if by; instead of `domain` and `path`"});
  return fields;
}

const std::string kStateFileNote =
    R"md(The file is one JSON object: `{"cookies": [Cookie...], "origins": [{"origin": "https://example.com", "localStorage": [{"name": "...", "value": "..."}]}]}`, the shape other automation tools save a browser context's state in, so a login can be carried between them.)md";

ParamDecl timeout(std::string description) { return timeoutParam(std::move(description)); }

std::vector<ErrorDecl> tabErrors() {
  return {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
          {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab}};
}

std::vector<ErrorDecl> withTabErrors(std::vector<ErrorDecl> first, std::vector<ErrorDecl> last) {
  auto tab = tabErrors();
  first.insert(first.end(), tab.begin(), tab.end());
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

}  // namespace

void registerStateActions(ActionTable& table) {
  table.addRecord({.name = "Cookie",
                   .description = "A cookie of the tab's browser context.",
                   .fields = cookieFields(false)});
  table.addRecord({.name = "CookieInput",
                   .description = "A cookie to set. Any key not listed is refused.",
                   .fields = cookieFields(true)});
  table.addRecord({.name = "CookieCount",
                   .description = "How many cookies were set.",
                   .fields = {{"count", "integer", false, "the cookies set"}}});
  table.addRecord(
      {.name = "SavedState",
       .description = "What `save-state` wrote.",
       .fields = {{"path", "string", false, "`output` exactly as sent"},
                  {"cookies", "integer", false, "the cookies in the file"},
                  {"origins", "integer", false, "the origins whose localStorage is in the file"},
                  {"bytes", "integer", false, "the file's size"}}});
  table.addRecord(
      {.name = "LoadedState",
       .description = "What `load-state` set.",
       .fields = {{"cookies", "integer", false, "the cookies set"},
                  {"origins", "integer", false, "the origins whose localStorage was set"}}});

  table.add(
      {.name = "get-cookies",
       .area = "cookies and state",
       .summary = "The cookies of the tab's browser context.",
       .description =
           "Every cookie of the tab's browser context (an isolated session has its own), or with "
           "`urls` only those the browser would send with a request to one of the addresses.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "urls",
                   .kind = ParamKind::jsonList,
                   .description = "JSON list of addresses, as a string; empty means all cookies",
                   .shape = "list<string>"},
                  timeout("seconds allowed for the browser's answer")},
       .reply = {.type = "list<Cookie>",
                 .note = "A list of [`Cookie`](#record-cookie).",
                 .records = {"Cookie"}},
       .errors =
           withTabErrors({{"urls is not JSON: <cause>", ErrorKind::invalidArgument},
                          {"urls must be a JSON list of strings", ErrorKind::invalidArgument}},
                         {{"failed to read cookies: <cause>", ErrorKind::protocol},
                          {"reading cookies timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-cookies","params":{"urls":"[\"http://127.0.0.1:8000/\"]"}}'
# {"success":true,"data":[{"name":"sid","value":"42","domain":"127.0.0.1","path":"/","expires":-1,"httpOnly":true,"secure":false,"sameSite":"Lax"}]})md"},
      getCookies);
  table.add(
      {.name = "set-cookies",
       .area = "cookies and state",
       .summary = "Sets cookies in the tab's browser context.",
       .description =
           "Sets each cookie of the list in the tab's browser context, replacing one of the same "
           "name, domain and path. Every item is checked first: a bad one fails the action with a "
           "text that names the item (counted from 0) and the key, and no cookie is set.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "cookies",
                   .kind = ParamKind::jsonList,
                   .required = true,
                   .description = "JSON list of `CookieInput`, as a string",
                   .shape = "list<CookieInput>",
                   .missing = "cookies is required"},
                  timeout("seconds allowed for the browser's answer")},
       .reply = {.type = "CookieCount",
                 .note = "A [`CookieCount`](#record-cookiecount).",
                 .records = {"CookieCount", "CookieInput"}},
       .errors = withTabErrors(
           {{"cookies is not JSON: <cause>", ErrorKind::invalidArgument},
            {"cookies: not a JSON list", ErrorKind::invalidArgument},
            {"cookie <i>: <what is wrong>", ErrorKind::invalidArgument,
             R"md(as `cookie 1: sameSite must be "Strict", "Lax" or "None"` or `cookie 0: give url or domain`)md"}},
           {{"failed to set cookies: <cause>", ErrorKind::protocol},
            {"setting cookies timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"set-cookies","params":{"cookies":"[{\"name\":\"sid\",\"value\":\"42\",\"url\":\"http://127.0.0.1:8000/\"}]"}}'
# {"success":true,"data":{"count":1}})md"},
      setCookies);
  table.add(
      {.name = "delete-cookies",
       .area = "cookies and state",
       .summary = "Deletes the cookies of a name in the tab's browser context.",
       .description =
           "Deletes the cookies called `name` that match `url` (those the browser would send "
           "there), or `domain` (exactly) and, when given, `path` (exactly). Deleting a cookie "
           "that does not exist is no error.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "name",
                   .required = true,
                   .description = "the cookies' name",
                   .missing = "name is required"},
                  {.name = "url", .description = "an address the cookies would be sent to"},
                  {.name = "domain", .description = "the cookies' domain, exactly"},
                  {.name = "path", .description = "the cookies' path, exactly"},
                  timeout("seconds allowed for the browser's answer")},
       .reply = {.type = "none", .note = "None."},
       .errors =
           withTabErrors({{"give url or domain", ErrorKind::invalidArgument}},
                         {{"failed to delete cookies: <cause>", ErrorKind::protocol},
                          {"deleting cookies timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"delete-cookies","params":{"name":"sid","url":"http://127.0.0.1:8000/"}}'
# {"success":true})md"},
      deleteCookies);
  table.add(
      {.name = "save-state",
       .area = "cookies and state",
       .summary = "Writes the cookies and localStorage of the tab to a file on the host.",
       .description =
           kStateFileNote +
           R"md( It holds every cookie of the tab's browser context and the localStorage of each web origin (http or https) whose documents the tab's page or its iframes have shown since the daemon began to follow the tab (the first 100 origins), one entry per origin, left out when it has no items. An origin shown in one of the tab's frames is read there; the others are read on a page of the daemon's own in the same browser context, whose requests the daemon answers itself with an empty document (the site is not asked), closed at the end; the tab itself does not navigate. `output` is written by the rule of the screenshot files: put in place only once whole, a new file with mode 0600 before umask (it holds session cookies), anything but a regular file refused before any work. `timeout` bounds the whole action, the write included; whenever it fails, nothing is written.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "output",
                   .required = true,
                   .description = "path of the file on the daemon's host",
                   .missing = "output is required"},
                  timeout("seconds allowed for the whole action")},
       .reply = {.type = "SavedState",
                 .note = "A [`SavedState`](#record-savedstate).",
                 .records = {"SavedState"}},
       .errors = withTabErrors({{"failed to save state to <output>: <cause>", ErrorKind::other}},
                               {{"failed to read cookies: <cause>", ErrorKind::protocol},
                                {"failed to read localStorage: <cause>", ErrorKind::protocol},
                                {"saving state timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"save-state","params":{"output":"/tmp/login.json"}}'
# {"success":true,"data":{"path":"/tmp/login.json","cookies":3,"origins":1,"bytes":412}})md"},
      saveState);
  table.add(
      {.name = "load-state",
       .area = "cookies and state",
       .summary = "Sets the cookies and localStorage of a saved-state file in the tab's context.",
       .description =
           kStateFileNote +
           R"md( The file is read by the rule of `bulk-files` sources and checked whole before anything is set: a file that is not such a document fails with kind `invalid-argument`, naming the item and the key at fault. Then the cookies are set in the tab's browser context, and each origin's items are added to its localStorage (items of other names stay). An origin shown in one of the tab's frames gets them there; for the others the daemon opens a page of its own in the same browser context, answers that origin's address itself with an empty document (the site is not asked), sets the items and closes the page; the tab itself does not navigate. IndexedDB entries of a file are not loaded. `timeout` bounds the whole action; one that times out may have set the cookies and some origins.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "input",
                   .required = true,
                   .description = "path of the state file on the daemon's host",
                   .missing = "input is required"},
                  timeout("seconds allowed for the whole action")},
       .reply = {.type = "LoadedState",
                 .note = "A [`LoadedState`](#record-loadedstate).",
                 .records = {"LoadedState"}},
       .errors = withTabErrors(
           {{"failed to read state file: <cause>", ErrorKind::other},
            {"malformed state file <input>: <what is wrong>", ErrorKind::invalidArgument,
             R"md(as `malformed state file /tmp/s.json: cookie 2: expires must be a number`)md"}},
           {{"failed to set cookies: <cause>", ErrorKind::protocol},
            {"failed to set localStorage: <cause>", ErrorKind::protocol},
            {"loading state timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"load-state","params":{"input":"/tmp/login.json"}}'
# {"success":true,"data":{"cookies":3,"origins":1}})md"},
      loadState);
}

}  // namespace brovik
