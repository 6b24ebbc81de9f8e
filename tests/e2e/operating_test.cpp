// brovikd as an operated service: the drain on SIGTERM and the JSON log lines, each against a
// daemon process of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <future>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// A daemon process of the test's own, serving; its tabs are closed at the end through the
// browser (they outlive the daemon).
struct OwnDaemon {
  // Declared first, so it is destroyed after the other members. The destructor body can still use
  // both the process and the tab list.
  DaemonProcess process;
  std::vector<std::string> tabs;
  // Set once an exit has been seen. It keeps the destructor from signalling a pid that is gone and
  // that the system may have given to another process.
  bool exited = false;

  // A negative code counts as still running: `exited` then stays false and the destructor kills
  // the process. Tests should wait through this method and not through `process`, or the flag is
  // missed.
  int waitExit(std::chrono::milliseconds limit = 10s) {
    int code = process.waitExit(limit);
    exited = code >= 0;
    return code;
  }

  // Returns once /status answers 200, so a test can send commands at once. The checks are EXPECT
  // because a constructor cannot hold gtest's ASSERT; a failed start is recorded and the test body
  // still runs.
  explicit OwnDaemon(const std::vector<std::string>& args) : process(startDaemon(args)) {
    EXPECT_GT(process.pid, 0);
    EXPECT_TRUE(eventually([&] { return get("/status").status == 200; })) << process.err();
  }
  ~OwnDaemon() {
    // The pid check matters: kill with 0 or -1 would signal a whole group of processes instead of
    // one.
    if (!exited && process.pid > 0) {
      kill(process.pid, SIGKILL);
      process.waitExit();
    }
    // Goes to port 9222 and not to the daemon's own port, since the daemon has ended by now.
    for (const auto& tab : tabs) http("GET", "/json/close/" + tab, "", {}, 9222);
  }

  HttpResult get(const std::string& target) { return http("GET", target, "", {}, process.port); }
  HttpResult run(const std::string& action, const json::object& params,
                 const std::map<std::string, std::string>& headers = {}) {
    json::object body{{"action", action}, {"params", params}};
    return http("POST", "/command", json::serialize(body), headers, process.port);
  }
  // Remembers the id for the destructor to close. A reply that is not JSON, or has no string in
  // "data", throws and so ends the test.
  std::string openTab() {
    auto reply = run("open-tab", {});
    auto parsed = json::parse(reply.body).as_object();
    EXPECT_TRUE(parsed.at("success").as_bool()) << reply.body;
    tabs.emplace_back(parsed.at("data").as_string());
    return tabs.back();
  }
};

// A tools/call of `tool` through a new MCP session of the daemon on `port`, in a request that
// carries X-Request-Id `requestId`; the reply.
HttpResult mcpCall(int port, const std::string& tool, const std::string& requestId) {
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"},
                                             {"Accept", "application/json, text/event-stream"}};
  json::object init{{"jsonrpc", "2.0"},
                    {"id", 0},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", "2025-11-25"},
                      {"capabilities", json::object()},
                      {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}};
  // The session has to exist before a tool can be called: the id in this reply's header goes into
  // the second request. X-Request-Id is added only after this call, so the id marks the tools/call
  // alone.
  auto opened = http("POST", "/mcp", json::serialize(init), headers, port);
  headers["Mcp-Session-Id"] = opened.headers["mcp-session-id"];
  headers["MCP-Protocol-Version"] = "2025-11-25";
  headers["X-Request-Id"] = requestId;
  json::object call{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", json::object()}}}};
  return http("POST", "/mcp", json::serialize(call), headers, port);
}

// Searches the text instead of parsing it, so an empty or cut-off reply gives false and does not
// throw.
bool succeeded(const HttpResult& reply) {
  return reply.status == 200 && reply.body.find(R"("success":true)") != std::string::npos;
}

TEST(Drain, InFlightCommandFinishesNewOnesAreRefusedThenTheDaemonExits) {
  OwnDaemon daemon({"-drain-timeout", "10"});
  std::string tab = daemon.openTab();
  // The script only sets a timer and ends with 'armed', so the command returns at once and the
  // element appears 3 s later.
  ASSERT_TRUE(succeeded(
      daemon.run("eval-js", {{"tab", tab},
                             {"code",
                              "setTimeout(function(){var e=document.createElement('p');e.id='late';"
                              "document.body.appendChild(e)},3000);'armed'"}})));
  // Taken slightly after the page's timer started, which is why the lower bound below is 2.5 s and
  // not 3.
  auto began = std::chrono::steady_clock::now();
  // Waits for the element that appears after 3 s.
  auto slow = std::async(std::launch::async, [&] {
    // Runs on its own thread, using `daemon` and `tab` by reference. That is sound because the
    // future is declared after both: its destructor, which waits for the thread, runs first, even
    // when an ASSERT leaves the test early.
    return daemon.run("get-element",
                      {{"tab", tab}, {"selector", "#late"}, {"selection-timeout", "10"}});
  });
  // Gives the slow command time to reach the daemon and count as in flight, and leaves about 2 s
  // of its wait for the checks during the drain.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(kill(daemon.process.pid, SIGTERM), 0);
  // The signal is handled asynchronously. Without waiting for this line, the next command could
  // still be accepted.
  ASSERT_TRUE(eventually([&] {
    return daemon.process.err().find("Draining:") != std::string::npos;
  })) << daemon.process.err();

  HttpResult refused = daemon.run("version", {});
  EXPECT_EQ(refused.status, 503u) << refused.body;
  EXPECT_EQ(refused.headers["retry-after"], "10");
  EXPECT_EQ(refused.headers["x-brovik-error-kind"], "draining");
  // Health stays available during the drain, while commands are refused.
  EXPECT_EQ(daemon.get("/health").status, 200u);

  HttpResult finished = slow.get();
  EXPECT_TRUE(succeeded(finished)) << finished.status << " " << finished.body;
  EXPECT_NE(finished.body.find("late"), std::string::npos) << finished.body;
  EXPECT_GE(secondsSince(began), 2.5);
  EXPECT_EQ(daemon.waitExit(5s), 0) << daemon.process.err();
  // The signal goes out about 1 s in, so a drain that used its full 10 s would end near 11 s.
  EXPECT_LT(secondsSince(began), 8.0);  // not the whole drain timeout
  std::string err = daemon.process.err();
  EXPECT_NE(err.find("Draining: refusing new requests, waiting up to 10 s for 1 in flight"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(": 0 request(s) still running"), std::string::npos) << err;
  EXPECT_EQ(daemon.process.out(), "Shutting down daemon...\n");
}

TEST(Drain, EndsAtItsTimeoutOrASecondSignal) {
  // The slow command starts 0.5 s before the signal and would run about 9.5 s past it. An exit
  // within 4 s therefore shows that the drain was ended, by its 1 s timeout in the first case and
  // by the second signal, long before 30 s, in the other.
  struct Case {
    std::string drainTimeout;
    int signals;
    double atLeast, atMost;  // seconds from the first signal to the exit
    std::string logged;
  } cases[] = {
      {"1", 1, 0.9, 4.0, ": 1 request(s) still running"},
      {"30", 2, 0.0, 4.0, "by a second signal: 1 request(s) still running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("-drain-timeout " + c.drainTimeout);
    OwnDaemon daemon({"-drain-timeout", c.drainTimeout});
    std::string tab = daemon.openTab();
    // A 10 s wait for an element that never comes.
    auto slow = std::async(std::launch::async, [&] {
      return daemon.run("get-element",
                        {{"tab", tab}, {"selector", "#never"}, {"selection-timeout", "10"}});
    });
    std::this_thread::sleep_for(500ms);
    auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(daemon.process.pid, SIGTERM), 0);
    if (c.signals == 2) {
      // Two SIGTERMs pending together can merge into one, so the second is sent only after the log
      // shows that the first was handled.
      ASSERT_TRUE(
          eventually([&] { return daemon.process.err().find("Draining:") != std::string::npos; }));
      ASSERT_EQ(kill(daemon.process.pid, SIGTERM), 0);
    }
    EXPECT_EQ(daemon.waitExit(10s), 0) << daemon.process.err();
    double took = secondsSince(signalled);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    EXPECT_NE(daemon.process.err().find(c.logged), std::string::npos) << daemon.process.err();
    EXPECT_FALSE(succeeded(slow.get()));  // cut short with the daemon
  }
}

// Every line of standard error as a JSON object.
std::vector<json::object> jsonLines(const std::string& err) {
  std::vector<json::object> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // With an error code the parser does not throw: a bad line, an empty one included, is recorded
    // as a failure and the rest are still checked.
    json::error_code ec;
    json::value value = json::parse(line, ec);
    EXPECT_FALSE(ec) << "not JSON: " << line;
    if (ec || !value.is_object()) continue;
    const auto& entry = value.get_object();
    for (const char* key : {"time", "level", "message"})
      EXPECT_TRUE(entry.contains(key) && entry.at(key).is_string()) << key << " in " << line;
    lines.push_back(entry);
  }
  return lines;
}

// The first entry with this action, or null when there is none. The pointer leads into `lines`, so
// the vector must outlive it unchanged.
const json::object* commandLine(const std::vector<json::object>& lines, std::string_view action) {
  for (const auto& line : lines)
    if (auto* a = line.if_contains("action"); a && a->is_string() && a->get_string() == action)
      return &line;
  return nullptr;
}

TEST(JsonLogs, EveryLineParsesCommandsCarryTheirFieldsAndNoValueIsLogged) {
  // A distinctive value, so that a plain search of the output can tell whether it was logged.
  const std::string secret = "s3cret-Pa55word-7731";
  pages().handle("/logs-form", [](const std::string&) {
    return FixtureReply{.body = "<form><input id=pw type=password></form>"};
  });
  struct Case {
    std::vector<std::string> args;
    std::string commandLevel;  // "" when commands get no line
  } cases[] = {
      {{"-log-format", "json", "-log-commands", "info"}, "info"},
      {{"-log-format", "json", "-log-commands", "debug"}, "debug"},
      {{"-log-format", "json", "-debug"}, ""},  // every [DEBUG] line as level "debug"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    OwnDaemon daemon(c.args);
    std::string tab = daemon.openTab();
    ASSERT_TRUE(
        succeeded(daemon.run("load-url", {{"tab", tab}, {"url", pages().url("/logs-form")}})));
    HttpResult filled =
        daemon.run("fill-form", {{"tab", tab}, {"selector", "#pw"}, {"value", secret}},
                   {{"X-Request-Id", "e2e-fill-1"}});
    EXPECT_TRUE(succeeded(filled)) << filled.body;
    EXPECT_EQ(filled.headers["x-request-id"], "e2e-fill-1");
    // Sent without X-Request-Id, so the daemon makes an id of 16 characters. It is kept to be
    // matched with the log entry of this failed command.
    HttpResult missing = daemon.run("eval-js", {{"tab", "no-such-tab"}, {"code", "1"}});
    EXPECT_EQ(missing.headers["x-brovik-error-kind"], "no-such-tab");
    std::string madeId = missing.headers["x-request-id"];
    EXPECT_EQ(madeId.size(), 16u);
    HttpResult tool = mcpCall(daemon.process.port, "list-tabs", "e2e-mcp-1");
    EXPECT_EQ(tool.status, 200u) << tool.body;
    EXPECT_EQ(tool.headers["x-request-id"], "e2e-mcp-1");

    // The log is read only after the exit, when no more lines can follow.
    kill(daemon.process.pid, SIGTERM);
    EXPECT_EQ(daemon.waitExit(), 0);
    std::string err = daemon.process.err();
    auto lines = jsonLines(err);
    ASSERT_FALSE(lines.empty());
    if (c.commandLevel.empty()) {
      // -debug's own lines show parameters as they always have; here only their form counts.
      EXPECT_EQ(commandLine(lines, "fill-form"), nullptr);
      bool debugLine = false;
      for (const auto& line : lines)
        debugLine |=
            line.at("level") == "debug" &&
            std::string_view(line.at("message").as_string()).starts_with("command fill-form took ");
      EXPECT_TRUE(debugLine) << err;
      // In JSON the level has its own field, so the text prefix must be gone.
      EXPECT_EQ(err.find("[DEBUG]"), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    EXPECT_EQ(daemon.process.out().find(secret), std::string::npos);
    const json::object* fill = commandLine(lines, "fill-form");
    ASSERT_NE(fill, nullptr) << err;
    EXPECT_EQ(fill->at("level"), c.commandLevel.c_str());
    EXPECT_EQ(fill->at("request_id"), "e2e-fill-1");
    EXPECT_EQ(fill->at("session"), "-");
    EXPECT_EQ(fill->at("tab"), tab.c_str());
    EXPECT_EQ(fill->at("outcome"), "ok");
    // Success is outcome "ok" with an empty kind; the failed command below has its error kind in
    // both fields.
    EXPECT_EQ(fill->at("error_kind"), "");
    EXPECT_TRUE(fill->at("duration_ms").is_number());
    const json::object* failed = commandLine(lines, "eval-js");
    ASSERT_NE(failed, nullptr) << err;
    EXPECT_EQ(failed->at("request_id"), madeId.c_str());
    EXPECT_EQ(failed->at("tab"), "no-such-tab");
    EXPECT_EQ(failed->at("outcome"), "no-such-tab");
    EXPECT_EQ(failed->at("error_kind"), "no-such-tab");
    const json::object* listed = commandLine(lines, "list-tabs");  // the MCP tool call
    ASSERT_NE(listed, nullptr) << err;
    EXPECT_EQ(listed->at("request_id"), "e2e-mcp-1");
    EXPECT_EQ(listed->at("outcome"), "ok");
    if (c.commandLevel == "debug") {
      // Only the names are logged, in alphabetical order: the request gave tab, selector, value.
      // The comparison depends on that order.
      EXPECT_EQ(fill->at("params"), (json::array{"selector", "tab", "value"}));
    } else {
      EXPECT_FALSE(fill->contains("params"));
    }
  }
}

}  // namespace
}  // namespace brovik::e2e
