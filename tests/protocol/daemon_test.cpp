// The daemon library against the scripted fake browser: start-up failures, the exact traffic
// of attaching, and a browser that goes away.
#include "daemon/core/daemon.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <thread>

#include "daemon/actions/catalog.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

namespace json = boost::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

using protocol::post;
using protocol::Running;

// With the port closed the connection is refused at once, so create() must fail within 3 seconds
// instead of waiting out a timeout. The message is compared whole, and the port appears in it
// three times through the {0} placeholder.
TEST(StartUp, NothingOnThePort) {
  int port = fake::unusedPort();
  auto started = std::chrono::steady_clock::now();
  // Port 0 lets the system choose the daemon's own listening port, so tests never compete for a
  // fixed one. The last argument is the browser's port.
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, port);
  ASSERT_FALSE(made);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(
      made.error().message,
      fmt::format(
          "Chromium is not running with remote debugging enabled on port {0}.\n\n"
          "To start Chromium with remote debugging:\n"
          "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &\n"
          "  # or\n"
          "  google-chrome --remote-debugging-port={0} --user-data-dir=/tmp/chrome-debug &\n\n"
          "Note: The --user-data-dir flag is required to avoid conflicts with existing "
          "browser instances.",
          port));
}

// A peer that speaks HTTP but answers 404 must get a different message from a closed port, because
// the user has to stop or restart something and not merely start a browser.
TEST(StartUp, SomethingElseOnThePort) {
  fake::StatusServer server(404, "not here");
  ASSERT_TRUE(server.started());
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, server.port());
  ASSERT_FALSE(made);
  EXPECT_EQ(
      made.error().message,
      fmt::format("Something is listening on port {0} but it's not Chromium DevTools protocol.\n\n"
                  "This might be:\n"
                  "1. Chromium running without --remote-debugging-port={0}\n"
                  "2. Another application using port {0}\n\n"
                  "Try stopping the process on port {0} and starting Chromium with:\n"
                  "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &",
                  server.port()));
}

// The peer accepts the connection but sends nothing, so create() has to give up by its own
// timeout. The limit here is 15 seconds against 3 for a closed port, as there is a wait to sit
// through. The failure is then worded like that of any other peer that is not DevTools.
TEST(StartUp, PeerThatNeverAnswersDoesNotHoldStartUp) {
  fake::SilentServer server;
  ASSERT_TRUE(server.started());
  auto started = std::chrono::steady_clock::now();
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, server.port());
  ASSERT_FALSE(made);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(made.error().message.starts_with("Something is listening on port"))
      << made.error().message;
}

TEST(StartUp, WebSocketRefused) {
  fake::FakeBrowser browser;
  // Only the upgrade request is refused. Returning nullopt leaves other requests to the fake's
  // usual answers, so discovery over HTTP succeeds and the failure falls on the WebSocket step.
  browser.onHttp([](const fake::HttpRequest& request) -> std::optional<fake::HttpReply> {
    if (request.upgrade) return fake::HttpReply::answer(403, "no");
    return std::nullopt;
  });
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, browser.port());
  ASSERT_FALSE(made);
  const std::string& message = made.error().message;
  // The start and the end of the message are checked separately, because the text between them is
  // the connection error itself, whose wording is not fixed here.
  std::string prefix =
      fmt::format("Chromium DevTools is responding on port {} but brovik-cdp connection failed: ",
                  browser.port());
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_TRUE(message.ends_with(
      fmt::format("\n\nThis is unexpected. Try restarting Chromium with:\n"
                  "  chromium --remote-debugging-port={} --user-data-dir=/tmp/chromium-debug &",
                  browser.port())))
      << message;
}

// The version endpoint answers 200 with valid JSON but without the WebSocket address. The error
// has to name the absent field, so that the cause can be told from a refused connection.
TEST(StartUp, EndpointThatCannotBeResolvedIsReported) {
  fake::FakeBrowser browser;
  browser.onHttp([](const fake::HttpRequest& request) -> std::optional<fake::HttpReply> {
    if (request.target == "/json/version")
      return fake::HttpReply::answer(200, R"({"Browser":"x"})");
    return std::nullopt;
  });
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, browser.port());
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("webSocketDebuggerUrl"), std::string::npos)
      << made.error().message;
}

TEST(Attach, DiscoveryFirstThenEmulationOncePerPage) {
  fake::FakeBrowser browser;
  // The page is added before the daemon starts, so the daemon learns of it from the browser's list
  // and not by opening it.
  std::string existing = browser.addTarget("https://example.test/");
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  // This snapshot is taken before any command is run, so its first entry is what start-up itself
  // sent first.
  auto all = browser.messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().method, "Target.setDiscoverTargets");
  EXPECT_EQ(json::serialize(all.front().params), R"({"discover":true})");

  // A page found in the browser's list is attached and emulated before first use.
  EXPECT_NE(running.command(R"({"action":"close-tab","params":{"tab":")" + existing + R"("}})")
                .find("true"),
            std::string::npos);
  // Exactly one attach is expected. With flatten set, the session's messages travel over the same
  // connection and carry a sessionId, which the code below uses to pick them out.
  auto attaches = browser.messages("Target.attachToTarget");
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(json::serialize(attaches[0].params),
            R"({"targetId":")" + existing + R"(","flatten":true})");
  // The session id is taken from recorded messages that belong to the page. The loop keeps the
  // last match, which is enough because the page was attached once.
  std::string session;
  for (const auto& m : browser.messages())
    if (m.targetId == existing && !m.sessionId.empty()) session = m.sessionId;
  ASSERT_FALSE(session.empty());

  // Each raw message is cut from its "method" key on, which drops the call id in front of it. What
  // remains still pins the order of the keys, and its final brace closes the message, not the
  // params.
  std::vector<std::string> inSession;
  for (const auto& m : browser.messages())
    if (m.sessionId == session) inSession.push_back(m.raw.substr(m.raw.find("\"method\"")));
  // At least four, not exactly four, since the command that follows the attach may send more in
  // the same session. The assertion also guards the indexing below.
  ASSERT_GE(inSession.size(), 4u);
  // The order of these four messages is part of the check. The default screen of 1280 by 800 is
  // wider than tall, hence landscapePrimary with angle 90.
  EXPECT_EQ(inSession[0],
            R"("method":"Emulation.setDeviceMetricsOverride","sessionId":")" + session +
                R"(","params":{"width":1280,"height":800,"deviceScaleFactor":1,"mobile":false,)"
                R"("screenOrientation":{"type":"landscapePrimary","angle":90}}})");
  EXPECT_EQ(inSession[1], R"("method":"Emulation.setTouchEmulationEnabled","sessionId":")" +
                              session + R"(","params":{"enabled":false,"maxTouchPoints":5}})");
  EXPECT_EQ(
      inSession[2],
      R"("method":"Network.setUserAgentOverride","sessionId":")" + session +
          R"(","params":{"userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 )"
          R"((KHTML, like Gecko) Chrome/114.0.0.0 Safari/537.36","acceptLanguage":"en"}})");
  EXPECT_EQ(inSession[3],
            R"("method":"Page.enable","sessionId":")" + session + R"(","params":{}})");
}

TEST(Attach, OpenTabEmulatesTheNewPageOnce) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  // No URL is given, so the new tab is expected to navigate to about:blank, and the reply's data
  // is the id of the tab.
  auto reply = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  ASSERT_TRUE(reply.at("success").as_bool()) << json::serialize(reply);
  std::string id(reply.at("data").as_string());
  // The counts run from the start of the browser, so a second attach or a second emulation at any
  // point of the opening would show here.
  EXPECT_EQ(browser.messages("Target.attachToTarget").size(), 1u);
  EXPECT_EQ(browser.messages("Emulation.setDeviceMetricsOverride").size(), 1u);
  auto navigations = browser.messages("Page.navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(json::serialize(navigations[0].params), R"({"url":"about:blank"})");

  // Using the tab again attaches nothing new.
  running.command(R"({"action":"close-tab","params":{"tab":"never-seen"}})");
  // The recorded messages were not cleared, so the count is still the single attach of open-tab.
  // An unknown tab id must not cause another.
  EXPECT_EQ(browser.messages("Target.attachToTarget").size(), 1u);
  // The failed close must also leave the current tab alone: it is still the one open-tab returned.
  auto status = json::parse(post(running.port, "/status", "")).as_object();
  EXPECT_EQ(status.at("data").as_object().at("current_tab").as_string(), id);
}

TEST(BrowserLoss, WaitingAndLaterCallsFailAtOnce) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  // The call is received but never answered, which keeps the open-tab command waiting until the
  // connection drops.
  browser.on("Target.createTarget", [](const fake::Message&) { return fake::Reply::hang(); });

  std::string reply;
  // The command blocks until its reply arrives, so it runs on a thread of its own. That thread
  // writes reply, which may be read only after the join.
  std::thread waiting(
      [&] { reply = running.command(R"({"action":"open-tab","params":{"timeout":"20"}})"); });
  // The connection must not be dropped before the daemon has sent the call. Otherwise the test
  // would cover a command that starts after the loss, not one that is waiting.
  ASSERT_TRUE(browser.waitForMethod("Target.createTarget"));
  auto lost = std::chrono::steady_clock::now();
  browser.closeClients(fake::CloseMode::abrupt);
  waiting.join();
  // The command allows itself 20 seconds, so an answer within 3 can only come from the loss of the
  // connection and not from the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - lost, 3s);
  auto parsed = json::parse(reply).as_object();
  EXPECT_FALSE(parsed.at("success").as_bool());
  EXPECT_TRUE(std::string_view(parsed.at("error").as_string())
                  .starts_with("failed to create new tab: browser connection closed"))
      << reply;

  // The daemon keeps serving and reports the loss for every later browser call.
  auto later = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  // This command starts after the loss, yet fails with the same text as the one that was waiting.
  EXPECT_TRUE(std::string_view(later.at("error").as_string())
                  .starts_with("failed to create new tab: browser connection closed"));
  // The version command needs no browser and so still succeeds. The reply body ends in a newline,
  // which is part of the comparison.
  EXPECT_EQ(running.command(R"({"action":"version"})"), "{\"success\":true,\"data\":\"2.0.0\"}\n");
}

// The error kind header of a /command reply to `body`, and the reply's body.
std::pair<std::string, std::string> commandKind(int port, const std::string& body) {
  auto reply = protocol::exchange(port, "/command", body);
  // A request without a reply and a reply without the header both give an empty kind; the text "no
  // reply" tells them apart.
  if (!reply) return {"", "no reply"};
  return {std::string((*reply)["X-Brovik-Error-Kind"]), reply->body()};
}

TEST(BrowserLoss, CommandsNameTheBrowserGone) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  // The tab is opened while the browser is still there, so that the second command below names a
  // tab the daemon knows and cannot fail for an unknown id.
  auto opened = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  std::string id(opened.at("data").as_string());
  // Nothing waits for the daemon to notice the loss. The first command may meet it in either state
  // and must report browser-gone in both.
  browser.closeClients(fake::CloseMode::abrupt);

  // Whether the command needs a new target or a tab it knows, the loss is what it reports.
  for (const std::string& body :
       {std::string(R"({"action":"open-tab"})"),
        R"({"action":"eval-js","params":{"tab":")" + id + R"(","code":"1"}})"}) {
    auto [kind, reply] = commandKind(running.port, body);
    EXPECT_EQ(kind, "browser-gone") << body << " -> " << reply;
    EXPECT_FALSE(json::parse(reply).as_object().at("success").as_bool()) << reply;
  }
  // A command that needs no browser still succeeds, without the header.
  EXPECT_EQ(commandKind(running.port, R"({"action":"version"})"),
            (std::pair<std::string, std::string>{"", "{\"success\":true,\"data\":\"2.0.0\"}\n"}));
}

TEST(BrowserLoss, StatusShowsUnavailableTabs) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  auto reply = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  std::string id(reply.at("data").as_string());
  // Here the browser leaves with a WebSocket close frame, where the neighbouring tests cut the
  // connection.
  browser.closeClients(fake::CloseMode::closeFrame);
  auto status = json::parse(post(running.port, "/status", "")).as_object();
  // The tab stays listed under its id after the loss, with a placeholder where its page can no
  // longer be asked.
  EXPECT_EQ(status.at("data").as_object().at("tabs").as_object().at(id).as_string(),
            "<unavailable>");
}

// Status and body of a request with `method` to 127.0.0.1:port`target`, from `origin` if set.
std::pair<unsigned, std::string> request(int port, http::verb method, const std::string& target,
                                         const std::string& origin = "") {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The 11 is HTTP/1.1 in Beast's notation. The calls below are synchronous, so the io_context is
  // never run, and a failed one throws.
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!origin.empty()) req.set(http::field::origin, origin);
  // This sets Content-Length from the body; a POST with an empty body gets an explicit length of
  // 0.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return {response.result_int(), response.body()};
}

TEST(Health, ReportsTheBrowserConnection) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  // The whole body is compared, with its final newline. The refusals below differ: a wrong method
  // gets plain text, and for a foreign origin only the status is checked.
  EXPECT_EQ(request(running.port, http::verb::get, "/health"),
            (std::pair<unsigned, std::string>{
                200, "{\"success\":true,\"data\":{\"browser\":\"connected\"}}\n"}));
  EXPECT_EQ(request(running.port, http::verb::post, "/health"),
            (std::pair<unsigned, std::string>{405, "Method not allowed\n"}));
  EXPECT_EQ(request(running.port, http::verb::get, "/health", "https://attacker.example").first,
            403u);

  browser.closeClients(fake::CloseMode::abrupt);
  std::pair<unsigned, std::string> lost;
  // Polls for up to about 3 seconds, 300 rounds of 10 ms. Any status but 200 ends the loop, and if
  // the loss is never noticed the last 200 fails the next check.
  for (int i = 0; i < 300; ++i) {  // the daemon notices the loss on its reader thread
    lost = request(running.port, http::verb::get, "/health");
    if (lost.first != 200) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(lost.first, 503u);
  auto body = json::parse(lost.second).as_object();
  // Two members means success and error alone, with no data beside them.
  EXPECT_EQ(body.size(), 2u) << lost.second;
  EXPECT_FALSE(body.at("success").as_bool());
  EXPECT_TRUE(
      std::string_view(body.at("error").as_string()).starts_with("browser connection closed"))
      << lost.second;
}

TEST(Shutdown, StopEndsServingAndOpenConnections) {
  fake::FakeBrowser browser;
  // The daemon is created directly and not through Running, because the test needs the value
  // start() returns and decides itself when to stop.
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, browser.port());
  ASSERT_TRUE(made);
  auto& daemon = *made;
  Error result;
  // start() blocks while serving, so it needs its own thread. Its result is written there and is
  // read only after the join.
  std::thread serving([&] { result = daemon->start(); });
  // boundPort() is 0 until the daemon is listening. The wait is bounded at about 2 seconds, 200
  // rounds of 10 ms.
  for (int i = 0; i < 200 && daemon->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);

  // A keep-alive connection that is idle when the server stops must be closed too.
  asio::io_context ioc;
  asio::ip::tcp::socket idle(ioc);
  idle.connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(daemon->boundPort())});
  // Gives the server time to accept the connection, so that stop() finds it open and idle.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(daemon->stop());
  serving.join();
  // An orderly stop is also returned as an error, and its kind lets a caller tell it from a real
  // failure to serve.
  EXPECT_EQ(result.message, "http: Server closed");
  EXPECT_TRUE(result.is(ErrorKind::serverClosed));
  char byte;
  beast::error_code ec;
  // Nothing was ever sent on this connection, so the read can end only by the connection closing.
  // Whether that shows as end of file or as a reset does not matter.
  idle.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "the idle connection is still open";
}

// In a fleet the daemon is reached under the names the orchestrator gives it: with -instance
// and -allow-hosts, those names pass the Host check, every reply (a refusal too) names the
// instance, and other names are still refused.
TEST(Instance, NamesEveryReplyAndTrustsTheFleetNames) {
  fake::FakeBrowser browser;
  constexpr std::string_view kInstance = "brovik-0.brovik.ns.svc.cluster.local:8989";
  Running running(browser, [&](Daemon& daemon) {
    daemon.setInstance(std::string(kInstance));
    daemon.allowHosts({"brovik-api", "brovik-api.ns.svc"});
  });
  // The Host values carry port 8989 although the daemon listens on another, chosen port, and
  // "brovik-api" was allowed without one: "brovik-api:8989" passes on its name alone. The loopback
  // address passes without being listed.
  struct Case {
    std::string host;
    unsigned status;
  } cases[] = {
      {std::string(kInstance), 200},
      {"brovik-api:8989", 200},
      {"brovik-api.ns.svc:8989", 200},
      {"127.0.0.1:8989", 200},
      {"brovik-1.brovik.ns.svc.cluster.local:8989", 403},  // another pod's name
      {"evil.example", 403},
  };
  for (const auto& c : cases) {
    // The request is written by hand to control the Host header exactly, on a new connection for
    // each case.
    protocol::RawClient client(running.port);
    client.send(fmt::format("GET /status HTTP/1.1\r\nHost: {}\r\n\r\n", c.host));
    auto reply = client.readReply();
    EXPECT_EQ(protocol::RawClient::status(reply), c.status) << c.host << "\n" << reply;
    // The line breaks on both sides make this match a whole header line. It is checked for the 403
    // replies as well as for the 200 ones.
    EXPECT_NE(reply.find(fmt::format("\r\nX-Brovik-Instance: {}\r\n", kInstance)), std::string::npos)
        << c.host << "\n" << reply;
  }
}

}  // namespace
}  // namespace brovik
