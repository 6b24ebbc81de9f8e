// The MCP server at /mcp on a real browser, spoken to in raw JSON-RPC: sessions, tools
// generated from the actions, results and tool errors, notifications and the origin rules.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// The counter shows how often Go was really clicked: the first click writes "clicked 1" into the
// paragraph. Ask stores the answer to its confirm dialog in window.answer, which stays unset until
// the dialog is answered. Loading the page again sets the counter back to 0.
constexpr const char* kClickPage = R"html(<!doctype html><title>Orders</title>
<h1>Orders</h1>
<button id=go onclick="document.getElementById('out').textContent = 'clicked ' + (++window.clicks)">Go</button>
<button id=ask onclick="window.answer = confirm('Sure?')">Ask</button>
<p id=out>waiting</p>
<script>window.clicks = 0</script>)html";

// One MCP session on the harness's daemon.
class McpSession {
 public:
  // Performs the handshake: initialize goes out while id_ is still empty and thus without session
  // headers, its reply header supplies the id, and the notification that follows already carries
  // it. The query is added to this first request alone. The checks are EXPECT because GoogleTest's
  // fatal assertions cannot be used in a constructor.
  explicit McpSession(const std::string& query = "") {
    auto reply = post(json::object{{"jsonrpc", "2.0"},
                                   {"id", 0},
                                   {"method", "initialize"},
                                   {"params",
                                    {{"protocolVersion", "2025-11-25"},
                                     {"capabilities", json::object()},
                                     {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}},
                      "/mcp" + query);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    id_ = reply.headers["mcp-session-id"];
    EXPECT_FALSE(id_.empty());
    initialized = json::parse(reply.body).as_object();
    // A notification has no id, so it is acknowledged with 202 and gets no JSON-RPC reply.
    auto done = post(json::object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(done.status, 202u) << done.body;
  }
  // Ends the session on the daemon even when a test stops early. The reply is ignored, so a test
  // may already have ended the session itself.
  ~McpSession() {
    if (!id_.empty()) http("DELETE", "/mcp", "", {{"Mcp-Session-Id", id_}});
  }

  // Sends one message and returns the raw HTTP result, for tests that need the status, the headers
  // or an id of their own.
  HttpResult post(const json::value& message, const std::string& target = "/mcp",
                  std::map<std::string, std::string> headers = {}) const {
    // emplace leaves an existing entry alone, so a header given by the caller wins over the
    // default, as the test with an old protocol revision needs. The map tells upper from lower
    // case, so an override must be spelt as it is here.
    headers.emplace("Content-Type", "application/json");
    headers.emplace("Accept", "application/json, text/event-stream");
    if (!id_.empty()) {
      headers.emplace("Mcp-Session-Id", id_);
      headers.emplace("MCP-Protocol-Version", "2025-11-25");
    }
    return http("POST", target, writeJson(message), headers);
  }

  // A request's whole reply object.
  json::object request(const std::string& method, json::object params = {}) {
    // Ids count up from 1, since 0 went to initialize.
    auto reply = post(json::object{
        {"jsonrpc", "2.0"}, {"id", ++next_}, {"method", method}, {"params", std::move(params)}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    boost::system::error_code ec;
    // Parsing with an error code turns a body that is not JSON into a test failure that shows it,
    // instead of an exception.
    auto parsed = json::parse(reply.body, ec);
    if (ec || !parsed.is_object()) {
      ADD_FAILURE() << method << ": " << reply.body;
      // The empty object makes a caller that reads it with at() throw; call() looks for the result
      // first.
      return {};
    }
    return parsed.as_object();
  }

  // A tools/call's result (fails the test on a JSON-RPC error).
  json::object call(const std::string& tool, json::object arguments = {}) {
    auto reply = request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    if (!reply.contains("result")) {
      ADD_FAILURE() << tool << ": " << writeJson(reply);
      // Holds an empty content array so that firstText() can read this result too and gives an
      // empty string.
      return {{"content", json::array()}};
    }
    return reply.at("result").as_object();
  }

  // The text of a successful call's first content (fails the test on a tool error).
  std::string text(const std::string& tool, json::object arguments = {}) {
    auto result = call(tool, std::move(arguments));
    EXPECT_FALSE(isError(result)) << tool << ": " << writeJson(result);
    // On a tool error the text is returned all the same, so a comparison in the test shows the
    // error's wording.
    return firstText(result);
  }

  // A result without the flag, or with one that is not a boolean, counts as a success.
  static bool isError(const json::object& result) {
    const auto* flag = result.if_contains("isError");
    return flag && flag->is_bool() && flag->get_bool();
  }
  static std::string firstText(const json::object& result) {
    const auto& content = result.at("content").as_array();
    // Anything but text in first place, such as an image, gives an empty string, as an empty
    // content array does.
    if (content.empty() || !content[0].at("type").as_string().starts_with("text")) return "";
    return std::string(content[0].at("text").as_string());
  }

  const std::string& id() const { return id_; }
  // The whole reply to initialize, envelope included; tests read its "result".
  json::object initialized;

 private:
  // Empty until initialize has been answered; while it is empty, post() adds no session headers.
  std::string id_;
  // The last id that request() used. It is not locked, so request() and its wrappers must stay on
  // one thread; calls from other threads go through post() or http() and bring their own id.
  int next_ = 0;
};

// The ref ("e4") on the first outline line holding `holding`.
std::string refIn(const std::string& outline, const std::string& holding) {
  size_t line = outline.find(holding);
  if (line == std::string::npos) return "";
  // Searching on from a position of npos gives npos again, so both results can be checked together
  // afterwards.
  size_t at = outline.find("[ref=", line);
  size_t end = outline.find(']', at);
  if (at == std::string::npos || end == std::string::npos) return "";
  // The 5 is the length of "[ref=". In "[ref=e4]" the mark is at 0 and the bracket at 7, so the
  // two characters from 5 on are taken: "e4".
  return outline.substr(at + 5, end - at - 5);
}

TEST(Mcp, InitializesListsToolsAndDrivesAPageByRef) {
  pages().handle("/mcp-click.html",
                 [](const std::string&) { return FixtureReply{.body = kClickPage}; });
  McpSession mcp;
  const auto& init = mcp.initialized.at("result").as_object();
  EXPECT_EQ(init.at("protocolVersion"), "2025-11-25");
  EXPECT_EQ(init.at("serverInfo").at("name"), "brovik");
  EXPECT_TRUE(init.at("capabilities").as_object().contains("tools"));
  EXPECT_TRUE(init.at("capabilities").as_object().contains("logging"));
  EXPECT_FALSE(init.at("instructions").as_string().empty());

  auto listed = mcp.request("tools/list").at("result").at("tools").as_array();
  std::map<std::string, json::object> tools;
  for (const auto& tool : listed) tools[std::string(tool.at("name").as_string())] = tool.as_object();
  // Pins the size of the default tool list, so a tool that joins or leaves it needs this number
  // changed. Two tools of one name would fall together in the map and lower the count.
  EXPECT_EQ(tools.size(), 23u);
  // Asserted because the lookup below uses operator[], which would quietly insert an empty object
  // for a missing tool.
  ASSERT_TRUE(tools.count("click-element"));
  EXPECT_FALSE(tools.count("manage-files"));  // not in core
  const auto& click = tools["click-element"].at("inputSchema").as_object();
  EXPECT_EQ(click.at("properties").at("selection-timeout").at("type"), "integer");
  EXPECT_EQ(click.at("properties").at("snapshot-after").at("type"), "boolean");

  std::string tab = mcp.text("open-tab");
  EXPECT_EQ(tab.size(), 32u) << tab;
  EXPECT_EQ(mcp.text("load-url", {{"url", pages().url("/mcp-click.html")}}), "ok");
  std::string snapshot = mcp.text("snapshot");
  EXPECT_TRUE(snapshot.starts_with("snapshot revision ")) << snapshot;
  EXPECT_NE(snapshot.find("\"Orders\""), std::string::npos) << snapshot;
  std::string go = refIn(snapshot, "button \"Go\"");
  ASSERT_FALSE(go.empty()) << snapshot;

  auto clicked = mcp.call("click-element", {{"ref", go}, {"snapshot-after", true}});
  ASSERT_FALSE(McpSession::isError(clicked)) << writeJson(clicked);
  const auto& content = clicked.at("content").as_array();
  // With snapshot-after the result has two parts: the action's own answer, then what changed on
  // the page.
  ASSERT_EQ(content.size(), 2u) << writeJson(clicked);
  std::string changes(content[1].at("text").as_string());
  EXPECT_TRUE(changes.starts_with("changes since revision ")) << changes;
  EXPECT_NE(changes.find("clicked 1"), std::string::npos) << changes;
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.clicks"}}), "1");

  auto found = mcp.text("find", {{"role", "button"}, {"name", "Go"}});
  // find must hand out the same ref for the button as the snapshot did, even after the click has
  // changed the page.
  EXPECT_NE(found.find("[ref=" + go + "]"), std::string::npos) << found;

  // Typed and string arguments both reach the action; unknown ones are named.
  auto wrong = mcp.call("click-element", {{"ref", go}, {"selection-timeout", "2"}, {"bogus", 1}});
  ASSERT_TRUE(McpSession::isError(wrong));
  // The integer argument was given as the string "2", and the complaint is still about bogus.
  EXPECT_NE(McpSession::firstText(wrong).find("unknown argument bogus"), std::string::npos);
  EXPECT_NE(McpSession::firstText(wrong).find("kind: invalid-argument"), std::string::npos);
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.clicks"}}), "1");  // it did not run

  // A screenshot comes back as the image and the file's name.
  auto shot = mcp.call("screenshot", {{"output", "/tmp/brovik-mcp-e2e.png"}});
  ASSERT_FALSE(McpSession::isError(shot)) << writeJson(shot);
  // The image may stand anywhere in the content, so every item is looked at.
  bool image = false;
  for (const auto& item : shot.at("content").as_array())
    if (item.at("type") == "image") {
      image = true;
      EXPECT_EQ(item.at("mimeType"), "image/png");
      EXPECT_TRUE(item.at("data").as_string().starts_with("iVBORw0KGgo"));  // the PNG signature
    }
  EXPECT_TRUE(image);

  // A JSON-RPC fault for an unknown tool or method.
  auto unknown = mcp.request("tools/call", {{"name", "no-such-tool"}});
  // These faults come as JSON-RPC errors, not as results with isError: an unknown tool is a bad
  // parameter of a known method, while an unknown method has a code of its own.
  EXPECT_EQ(unknown.at("error").at("code"), -32602);
  EXPECT_EQ(mcp.request("resources/list").at("error").at("code"), -32601);
  EXPECT_EQ(mcp.text("close-tab"), "ok");
}

TEST(Mcp, ToolErrorsCarryTheKindStaleRefDialogAndTimeout) {
  pages().handle("/mcp-errors.html",
                 [](const std::string&) { return FixtureReply{.body = kClickPage}; });
  McpSession mcp;
  mcp.text("open-tab");
  mcp.text("load-url", {{"url", pages().url("/mcp-errors.html")}});
  std::string go = refIn(mcp.text("snapshot"), "button \"Go\"");
  ASSERT_FALSE(go.empty());
  mcp.text("load-url", {{"url", pages().url("/mcp-errors.html")}});  // a new document
  // The page has the same markup as before, but the ref belongs to the document that was replaced
  // and must not be matched to the new button.
  auto stale = mcp.call("click-element", {{"ref", go}});
  ASSERT_TRUE(McpSession::isError(stale));
  std::string text = McpSession::firstText(stale);
  EXPECT_TRUE(text.starts_with("ref " + go + " is stale: ")) << text;
  EXPECT_TRUE(text.ends_with("\nkind: stale-ref")) << text;

  // Takes a new snapshot, because refs from before the reload are stale.
  std::string ask = refIn(mcp.text("snapshot"), "button \"Ask\"");
  // The confirm dialog halts the page's script in the middle of the click. The call must report
  // the dialog instead of waiting for an answer that only another call can give.
  auto opened = mcp.call("click-element", {{"ref", ask}});
  ASSERT_TRUE(McpSession::isError(opened));
  EXPECT_EQ(McpSession::firstText(opened),
            "a confirm dialog is open on the tab: \"Sure?\" (answer it with handle-dialog)\n"
            "kind: dialog-open");
  // While the dialog is open, other calls on the tab are turned down with the same kind.
  auto blocked = mcp.call("eval-js", {{"code", "1"}});
  EXPECT_TRUE(McpSession::firstText(blocked).ends_with("kind: dialog-open"));
  EXPECT_NE(mcp.text("handle-dialog", {{"accept", true}}).find(R"("accepted":true)"),
            std::string::npos);
  // The accepted answer has become confirm's return value, and the page runs scripts again.
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.answer"}}), "true");

  auto began = std::chrono::steady_clock::now();
  auto late = mcp.call("click-element", {{"selector", "#never"}, {"selection-timeout", 1}});
  // No element matches #never, so the search runs for its full second; the bound leaves room for
  // overhead.
  EXPECT_LT(secondsSince(began), 4.0);
  ASSERT_TRUE(McpSession::isError(late));
  text = McpSession::firstText(late);
  EXPECT_NE(text.find("timeout after 1s"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkind: "), std::string::npos) << text;
  mcp.text("close-tab");
}

TEST(Mcp, ACancelledCallStopsAtItsNextBrowserCall) {
  McpSession mcp;
  mcp.text("open-tab");
  // Written by the caller thread and read after its join, so no lock is needed.
  HttpResult reply;
  auto began = std::chrono::steady_clock::now();
  double took = 0;
  std::thread caller([&] {
    // Posted directly instead of through call(), because the cancellation has to name the
    // request's id, here 50.
    reply = mcp.post(json::object{
        {"jsonrpc", "2.0"},
        {"id", 50},
        {"method", "tools/call"},
        {"params",
         {{"name", "click-element"},
          {"arguments", {{"selector", "#never"}, {"selection-timeout", 8}}}}}});
    took = secondsSince(began);
  });
  // Gives the call time to reach the daemon, so that the cancellation finds request 50 running.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto cancelled = mcp.post(json::object{{"jsonrpc", "2.0"},
                                         {"method", "notifications/cancelled"},
                                         {"params", {{"requestId", 50}, {"reason", "enough"}}}});
  EXPECT_EQ(cancelled.status, 202u);
  caller.join();
  // Well below the 8 seconds the search may take, so passing means that it was cut short.
  EXPECT_LT(took, 4.0) << "the search went on for its whole selection-timeout";
  // The cancelled caller still gets an answer, as a JSON-RPC error.
  EXPECT_EQ(json::parse(reply.body).at("error").at("code"), -32800) << reply.body;
  EXPECT_EQ(mcp.text("eval-js", {{"code", "1"}}), "1");  // the session goes on
  mcp.text("close-tab");
}

TEST(Mcp, TwoSessionsKeepTheirOwnCurrentTab) {
  McpSession first, second;
  std::string a = first.text("open-tab");
  std::string b = second.text("open-tab");
  ASSERT_NE(a, b);
  // Both sessions write the same variable before either reads it. If they shared a tab, the first
  // would read back 'second'.
  first.text("eval-js", {{"code", "window.owner = 'first'"}});
  second.text("eval-js", {{"code", "window.owner = 'second'"}});
  EXPECT_EQ(first.text("eval-js", {{"code", "window.owner"}}), "first");
  EXPECT_EQ(second.text("eval-js", {{"code", "window.owner"}}), "second");
  json::value tabs = json::parse(first.text("list-tabs"));
  // The list holds the session's own tab alone, although the other session has one open too.
  ASSERT_EQ(tabs.as_array().size(), 1u) << tabs;
  EXPECT_EQ(tabs.at(0).at("id").as_string(), a);
  EXPECT_EQ(tabs.at(0).at("current"), true);
  // The shared view's current tab is neither.
  EXPECT_NE(status().at("current_tab").as_string(), a);

  // A third session that shares the first one's client session sees its tab.
  McpSession named("?session=mcp-shared-e2e");
  std::string c = named.text("open-tab");
  McpSession joined("?session=mcp-shared-e2e&profile=core,state");
  // This session has opened no tab, so the script can run only on the one it shares with the named
  // session.
  EXPECT_EQ(joined.text("eval-js", {{"code", "1+1"}}), "2");
  EXPECT_NE(joined.text("list-tabs").find(c), std::string::npos);
  EXPECT_EQ(joined.text("version"), dataString(command("version")));
  first.text("close-tab");
  second.text("close-tab");
  named.text("close-tab");
}

TEST(Mcp, ForeignOriginsAndUnknownSessionsReachNoTool) {
  McpSession mcp;
  mcp.text("open-tab");
  // The witness for the whole test: each refused request carries a call that would set this to 1,
  // so reading 0 shows that none of them ran.
  mcp.text("eval-js", {{"code", "window.touched = 0"}});
  json::object call{{"jsonrpc", "2.0"},
                    {"id", 9},
                    {"method", "tools/call"},
                    {"params",
                     {{"name", "eval-js"}, {"arguments", {{"code", "window.touched = 1"}}}}}};
  // post() still sends a valid session id, so the refusal is due to the Origin header and not to
  // the session.
  auto foreign = mcp.post(call, "/mcp", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403u) << foreign.body;
  // The same for a foreign Host header, as a browser would send it after DNS rebinding.
  auto rebound = mcp.post(call, "/mcp", {{"Host", "evil.example:8989"}});
  EXPECT_EQ(rebound.status, 403u) << rebound.body;
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.touched"}}), "0");

  // Sent without post(), which would add the session header: a missing session id gives 400, an
  // unknown one 404.
  auto none = http("POST", "/mcp", writeJson(call), {{"Content-Type", "application/json"}});
  EXPECT_EQ(none.status, 400u) << none.body;
  auto unknown = http("POST", "/mcp", writeJson(call),
                      {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "0123abcd"}});
  EXPECT_EQ(unknown.status, 404u) << unknown.body;
  EXPECT_EQ(json::parse(unknown.body).at("error").at("code"), -32001);
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.touched"}}), "0");

  // Bad JSON, a batch in a revision without batches, an old revision header.
  auto broken = http("POST", "/mcp", "{nope",
                     {{"Content-Type", "application/json"}, {"Mcp-Session-Id", mcp.id()}});
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json::parse(broken.body).at("error").at("code"), -32700);
  // The array wraps the same call, so a batch that was carried out would show in window.touched.
  auto batch = mcp.post(json::array{call});
  EXPECT_EQ(batch.status, 400u);
  EXPECT_EQ(json::parse(batch.body).at("error").at("code"), -32600);
  auto revision = mcp.post(call, "/mcp", {{"MCP-Protocol-Version", "1999-01-01"}});
  EXPECT_EQ(revision.status, 400u);
  EXPECT_EQ(mcp.text("eval-js", {{"code", "window.touched"}}), "0");
  mcp.text("close-tab");
}

TEST(Mcp, EndingASessionClosesItsOwnClientSession) {
  // Declared outside the block because the name is still needed after the session has gone.
  std::string view;
  {
    McpSession mcp;
    // The client session is named after the MCP session: an id starting 0123456789abcdef gives
    // mcp-0123456789ab.
    view = "mcp-" + mcp.id().substr(0, 12);
    mcp.text("open-tab");
    auto sessions = json::parse(http("GET", "/sessions").body);
    EXPECT_NE(writeJson(sessions).find(view), std::string::npos);
    mcp.text("close-tab");
    // Ended by hand so that the status can be checked; the destructor then sends a second DELETE,
    // whose reply it ignores.
    auto ended = http("DELETE", "/mcp", "", {{"Mcp-Session-Id", mcp.id()}});
    EXPECT_EQ(ended.status, 200u) << ended.body;
    auto gone = mcp.post(json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    EXPECT_EQ(gone.status, 404u);
  }
  auto sessions = json::parse(http("GET", "/sessions").body);
  EXPECT_EQ(writeJson(sessions).find(view), std::string::npos);
}

TEST(Mcp, ConsoleAndDialogsReachTheStreamAndProgressComesWhileACallRuns) {
  McpSession mcp;
  mcp.text("open-tab");
  // Filled by the reader thread when its request ends, so it may be read only after the join.
  HttpResult stream;
  std::thread reader([&] {
    stream = http("GET", "/mcp", "",
                  {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", mcp.id()}});
  });
  // The stream is open once a second one is refused (given time first, so that the probe
  // does not become the stream itself).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(http("GET", "/mcp", "", {{"Mcp-Session-Id", mcp.id()}}).status, 409u);
  mcp.text("eval-js", {{"code", "console.error('mcp broke'); console.debug('quiet'); 1"}});
  // The timer lets eval-js return before the alert halts the page.
  mcp.text("eval-js", {{"code", "setTimeout(() => alert('mcp alert'), 0); 1"}});
  // The alert opens some time after the reply, so the list of dialogs is polled.
  EXPECT_TRUE(eventually([&] {
    return McpSession::firstText(mcp.call("get-dialogs")).find("mcp alert") != std::string::npos;
  }));
  // The dialog has to be answered before the next script, as an open one makes eval-js fail.
  EXPECT_NE(mcp.text("handle-dialog").find("mcp alert"), std::string::npos);

  // A call with a progress token is answered as an event stream.
  auto slow = mcp.post(
      json::object{{"jsonrpc", "2.0"},
                   {"id", 77},
                   {"method", "tools/call"},
                   {"params",
                    {{"name", "eval-js"},
                     {"arguments",
                      {{"code", "const t = Date.now(); while (Date.now() - t < 2500) {} 5"}}},
                     {"_meta", {{"progressToken", "p1"}}}}}});
  EXPECT_EQ(slow.status, 200u);
  EXPECT_EQ(slow.headers["content-type"], "text/event-stream");
  // The script keeps the page busy for 2.5 seconds, long enough for a progress notification to be
  // sent before the result. Both arrive in the body of this one reply.
  EXPECT_NE(slow.body.find(R"("method":"notifications/progress")"), std::string::npos) << slow.body;
  EXPECT_NE(slow.body.find(R"("progressToken":"p1")"), std::string::npos);
  EXPECT_NE(slow.body.find(R"("id":77,"result")"), std::string::npos) << slow.body;

  // Leaves time for the last notifications to reach the stream before it is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  mcp.text("close-tab");
  // Ending the session ends the stream, which lets the reader's request return. Leaving it to the
  // destructor would hang the test, since the destructor runs after the join.
  http("DELETE", "/mcp", "", {{"Mcp-Session-Id", mcp.id()}});
  reader.join();
  EXPECT_EQ(stream.status, 200u);
  EXPECT_NE(stream.body.find(R"("method":"notifications/message")"), std::string::npos)
      << stream.body;
  EXPECT_NE(stream.body.find("mcp broke"), std::string::npos) << stream.body;
  EXPECT_NE(stream.body.find(R"("level":"error")"), std::string::npos);
  EXPECT_EQ(stream.body.find("quiet"), std::string::npos) << "debug is below the default level";
  // An opened dialog is announced as a warning, under a logger of its own.
  EXPECT_NE(stream.body.find(R"("level":"warning","logger":"dialog")"), std::string::npos)
      << stream.body;
  EXPECT_NE(stream.body.find("mcp alert"), std::string::npos);
}

}  // namespace
}  // namespace brovik::e2e
