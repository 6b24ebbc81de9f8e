// The fake browser itself, driven by a plain Beast client, so protocol tests can trust it.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"

namespace brovik::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

struct HttpResult {
  unsigned status = 0;
  std::string body;
};

// One GET on a fresh connection; nullopt when no answer comes within `timeout`.
std::optional<HttpResult> httpGet(std::uint16_t port, std::string target,
                                  std::chrono::milliseconds timeout = 2s) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  std::optional<HttpResult> result;
  // Set once before connecting, so connect, write and read share one time limit. When it passes,
  // the pending step ends with an error and result stays empty.
  stream.expires_after(timeout);
  stream.async_connect(loopback(port), [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) {
        if (!ec) result = HttpResult{response.result_int(), response.body()};
      });
    });
  });
  // Each step starts the next from its handler, so run() returns once the chain has ended, by
  // success or error. The locals that the handlers refer to are alive until then.
  io.run();
  return result;
}

// A DevTools client reduced to what the checks need; every wait is bounded.
class Client {
 public:
  beast::error_code connect(std::uint16_t port, const std::string& path) {
    // Starts as a timeout, which stands if no handler sets it in time. Success is a clear error
    // code, which tests as false, hence the ASSERT_FALSE around connect() in the tests.
    beast::error_code result = asio::error::timed_out;
    beast::get_lowest_layer(ws_).async_connect(loopback(port), [&](beast::error_code ec) {
      if (ec) {
        result = ec;
        return;
      }
      ws_.async_handshake("127.0.0.1", path, [&](beast::error_code ec) { result = ec; });
    });
    run();
    return result;
  }

  void send(json::object message) { ws_.write(asio::buffer(writeJson(message))); }

  // The next message, or nullopt with `error` set.
  std::optional<json::object> read() {
    std::optional<json::object> message;
    error = asio::error::timed_out;
    // The buffer must hold one message only; what an earlier read left in it would be parsed in
    // front of the new one.
    buffer_.clear();
    ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
      error = ec;
      if (!ec) message = json::parse(beast::buffers_to_string(buffer_.data())).as_object();
    });
    run();
    return message;
  }

  // Sends a call and reads until its reply; events read meanwhile are kept in `events`.
  json::object call(std::int64_t id, std::string method, json::object params = {},
                    std::string sessionId = "") {
    json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    send(std::move(message));
    // A reply has an id and an event has none, which is how the two are told apart. A reply with
    // the wrong id fails the test but is still returned. When read() gives nothing, the loop ends
    // and the caller gets an empty object.
    while (std::optional<json::object> next = read()) {
      if (next->contains("id")) {
        EXPECT_EQ(next->at("id").as_int64(), id) << "a reply for another call came first";
        return *next;
      }
      events.push_back(*next);
    }
    ADD_FAILURE() << method << ": no reply: " << error.message();
    return {};
  }

  // The first event named `method`, from those already read or else from the socket.
  std::optional<json::object> event(std::string_view method) {
    // Kept events are searched first, then messages are read one by one and the search repeats.
    // The match is removed, so a second call finds the next event of that name, while others stay
    // for later. A read that fails or times out ends the search with nullopt.
    for (;;) {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if (it->at("method").as_string() == method) {
          // Copied before the erase, which invalidates the iterator.
          json::object found = *it;
          events.erase(it);
          return found;
        }
      }
      std::optional<json::object> next = read();
      if (!next) return std::nullopt;
      events.push_back(*next);
    }
  }

  std::vector<json::object> events;
  beast::error_code error;

 private:
  void run() {
    // A context that ran out of work stays stopped, and run_for would then return at once without
    // running any handler. The 2 s are an upper limit; the run ends earlier when its work is done.
    io_.restart();
    io_.run_for(2s);
  }

  // Must stay ahead of ws_, which is built on it and has to be destroyed first.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
};

// Gives a marker instead of throwing, so a value of the wrong type shows up as a failed comparison
// and the test goes on.
std::string str(const json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : "<not a string>";
}

std::string path(const FakeBrowser& browser) { return "/devtools/browser/" + browser.browserId(); }

TEST(FakeBrowser, VersionEndpoint) {
  FakeBrowser browser;
  ASSERT_TRUE(browser.started()) << browser.started().error().message;
  EXPECT_NE(browser.port(), 0);
  // 9222 is the usual remote debugging port, where a real browser may be listening on the same
  // machine.
  EXPECT_NE(browser.port(), 9222);

  std::optional<HttpResult> version = httpGet(browser.port(), "/json/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200u);
  json::object body = json::parse(version->body).as_object();
  EXPECT_EQ(body.at("Browser"), "Chrome/156.0.0.0");
  EXPECT_EQ(body.at("Protocol-Version"), "1.3");
  EXPECT_EQ(str(body.at("webSocketDebuggerUrl")), browser.webSocketUrl());
  EXPECT_EQ(browser.webSocketUrl(),
            "ws://127.0.0.1:" + std::to_string(browser.port()) + path(browser));
  EXPECT_EQ(httpGet(browser.port(), "/json/other")->status, 404u);

  // The request that got a 404 is recorded as well, so two GETs give two entries in the order they
  // came.
  std::vector<HttpRequest> requests = browser.httpRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/json/version");
  EXPECT_EQ(requests[0].host, "127.0.0.1");
  EXPECT_FALSE(requests[0].upgrade);

  // A handler takes precedence over the built-in answers, even for /json/version. A hanging reply
  // keeps the connection without an answer, so the short-timeout GET below gives nullopt.
  browser.onHttp([](const HttpRequest& request) -> std::optional<HttpReply> {
    if (request.target == "/json/version") return HttpReply::answer(404, "gone");
    return HttpReply::hang();
  });
  version = httpGet(browser.port(), "/json/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 404u);
  EXPECT_EQ(version->body, "gone");
  EXPECT_FALSE(httpGet(browser.port(), "/json/list", 200ms));

  StatusServer notDevTools(404);
  ASSERT_TRUE(notDevTools.started());
  EXPECT_EQ(httpGet(notDevTools.port(), "/json/version")->status, 404u);
  SilentServer silent;
  ASSERT_TRUE(silent.started());
  EXPECT_FALSE(httpGet(silent.port(), "/json/version", 200ms));
  // The request did arrive, so the missing answer above is the server's silence and not a failed
  // connection.
  EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(FakeBrowser, ListCreateAttachAndClosePages) {
  FakeBrowser browser;
  std::string existing = browser.addTarget("https://example.test/");
  browser.addTarget("", "service_worker");
  Client client;
  ASSERT_FALSE(client.connect(browser.port(), path(browser)));
  ASSERT_TRUE(browser.waitForClients(1));

  client.call(1, "Target.setDiscoverTargets", {{"discover", true}});
  // call() keeps what it reads before the reply, so these events show that existing targets are
  // announced ahead of the answer. The service worker counts as well as the page.
  ASSERT_EQ(client.events.size(), 2u) << "one Target.targetCreated per existing target";
  client.events.clear();

  json::array infos = client.call(2, "Target.getTargets").at("result").at("targetInfos").as_array();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(str(infos[0].at("targetId")), existing);
  EXPECT_EQ(infos[0].at("type"), "page");
  EXPECT_EQ(infos[0].at("url"), "https://example.test/");

  json::object created = client.call(3, "Target.createTarget", {{"url", "about:blank"}});
  std::string tab(created.at("result").at("targetId").as_string());
  ASSERT_EQ(client.events.size(), 1u);
  EXPECT_EQ(client.events[0].at("method"), "Target.targetCreated");
  // The new target is likewise announced before createTarget is answered, so a client may learn of
  // a tab by event before it has the id from its own call.
  EXPECT_EQ(str(client.events[0].at("params").at("targetInfo").at("targetId")), tab);
  client.events.clear();

  json::object attached =
      client.call(4, "Target.attachToTarget", {{"targetId", tab}, {"flatten", true}});
  std::string session(attached.at("result").at("sessionId").as_string());
  ASSERT_EQ(client.events.size(), 1u) << "the event comes before the reply";
  EXPECT_EQ(str(client.events[0].at("params").at("sessionId")), session);
  client.events.clear();
  EXPECT_EQ(browser.sessionFor(tab), session);

  json::object emulation =
      client.call(5, "Emulation.setDeviceMetricsOverride", {{"width", 1280}}, session);
  EXPECT_EQ(emulation.at("result"), json::object());
  // A reply to a call made in a session repeats the session id at the top level, beside the
  // result.
  EXPECT_EQ(str(emulation.at("sessionId")), session);
  json::object navigated = client.call(6, "Page.navigate", {{"url", "about:blank"}}, session);
  // The main frame has the same id as its target.
  EXPECT_EQ(str(navigated.at("result").at("frameId")), tab);
  EXPECT_EQ(client.call(7, "Runtime.evaluate", {{"expression", "1"}}, session)
                .at("result")
                .at("result")
                .at("type"),
            "undefined");
  EXPECT_EQ(client.call(8, "Page.enable").at("error").at("code"), -32601)
      << "page methods need a session";

  EXPECT_EQ(client.call(7, "Page.close", {}, session).at("result"), json::object());
  // Whether these events come before or after the reply does not matter, since event() looks
  // through the kept ones and then reads on.
  std::optional<json::object> detached = client.event("Target.detachedFromTarget");
  ASSERT_TRUE(detached);
  EXPECT_EQ(str(detached->at("params").at("sessionId")), session);
  std::optional<json::object> destroyed = client.event("Target.targetDestroyed");
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(str(destroyed->at("params").at("targetId")), tab);
  // Two targets at the start, one created and one closed leave the page and the service worker.
  EXPECT_EQ(browser.targets().size(), 2u);
  // A session that has ended and a target that is gone are different errors: -32001 for the first,
  // -32602 for the second.
  EXPECT_EQ(client.call(10, "Runtime.enable", {}, session).at("error").at("code"), -32001);
  EXPECT_EQ(client.call(11, "Target.attachToTarget", {{"targetId", tab}, {"flatten", true}})
                .at("error")
                .at("code"),
            -32602);

  ASSERT_TRUE(browser.removeTarget(existing));
  EXPECT_TRUE(client.event("Target.targetDestroyed"));
  // The target is already gone, so a second removal reports false.
  EXPECT_FALSE(browser.removeTarget(existing));
}

TEST(FakeBrowser, ScriptedRepliesAndRecording) {
  FakeBrowser browser;
  std::string tab = browser.addTarget();
  Client client;
  ASSERT_FALSE(client.connect(browser.port(), path(browser)));
  std::string session(
      client.call(1, "Target.attachToTarget", {{"targetId", tab}, {"flatten", true}})
          .at("result")
          .at("sessionId")
          .as_string());

  browser.on("Runtime.evaluate", [](const Message&) { return Reply::ok({{"everywhere", 1}}); });
  // A handler for one session wins over the general one for the same method. Call 2 runs in the
  // session and gets the error; call 3 names no session and gets the general result.
  browser.on("Runtime.evaluate", session,
             [](const Message&) { return Reply::error(-32000, "Cannot find context"); });
  json::object failed = client.call(2, "Runtime.evaluate", {{"expression", "x"}}, session);
  EXPECT_EQ(failed.at("error"),
            (json::object{{"code", -32000}, {"message", "Cannot find context"}}));
  EXPECT_EQ(str(failed.at("sessionId")), session);
  EXPECT_EQ(client.call(3, "Runtime.evaluate").at("result").at("everywhere"), 1);

  browser.on("Page.navigate", [](const Message&) { return Reply::hang(); });
  client.send(
      {{"id", 4}, {"method", "Page.navigate"}, {"params", {{"url", "a"}}}, {"sessionId", session}});
  client.call(5, "Target.getTargets");  // its reply must come first: 4 hangs

  std::optional<Message> hung = browser.waitForMethod("Page.navigate");
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->id, 4);
  EXPECT_EQ(hung->sessionId, session);
  // The message itself names only the session; the fake fills in the target that the session
  // belongs to.
  EXPECT_EQ(hung->targetId, tab);
  EXPECT_EQ(hung->params, (json::object{{"url", "a"}}));
  EXPECT_EQ(json::parse(hung->raw).at("id"), 4);
  EXPECT_FALSE(browser.waitForMethod("Page.reload", 50ms));

  // The recorded message is enough to answer the call later. The client uses a bare read() because
  // call() would send something first.
  browser.answer(*hung, Reply::ok({{"frameId", "late"}}));
  std::optional<json::object> late = client.read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->at("id"), 4);
  EXPECT_EQ(late->at("result").at("frameId"), "late");

  browser.emit("Runtime.consoleAPICalled", {{"type", "log"}}, session);
  std::optional<json::object> event = client.event("Runtime.consoleAPICalled");
  ASSERT_TRUE(event);
  EXPECT_EQ(str(event->at("sessionId")), session);

  int closes = 0;
  browser.on("Page.close", [&](const Message&) {
    // The first close counts to 1 and gets the error; the second counts to 2 and falls through to
    // the built-in behaviour. This is how a handler can script a failure followed by success.
    return ++closes < 2 ? Reply::error(-32000, "Not attached to an active page") : Reply::builtin();
  });
  EXPECT_TRUE(client.call(6, "Page.close", {}, session).contains("error"));
  EXPECT_TRUE(client.call(7, "Page.close", {}, session).contains("result"));

  std::vector<Message> recorded = browser.messages();
  ASSERT_EQ(recorded.size(), 7u);
  // The ids were given out as 1 to 7 in sending order, so equality shows that the recording keeps
  // arrival order and includes the call that hung.
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i].id, std::int64_t(i + 1));
  EXPECT_EQ(browser.messages("Page.close").size(), 2u);
}

TEST(FakeBrowser, ConnectionsEndWhenTold) {
  FakeBrowser browser;
  {
    Client client;
    ASSERT_FALSE(client.connect(browser.port(), path(browser)));
    browser.on("Target.createTarget", [](const Message&) { return Reply::close(); });
    client.send(
        {{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}});
    EXPECT_FALSE(client.read());
    // read() also gives nothing when its time runs out, so the error is checked to show that the
    // connection really ended.
    EXPECT_NE(client.error, asio::error::timed_out);
    EXPECT_TRUE(browser.waitForClients(0));
  }
  {
    Client client;
    ASSERT_FALSE(client.connect(browser.port(), path(browser)));
    ASSERT_TRUE(browser.waitForClients(1));
    browser.closeClients(CloseMode::closeFrame);
    EXPECT_FALSE(client.read());
    // A close frame ends the connection by the WebSocket protocol, which Beast reports as
    // error::closed rather than as a broken stream.
    EXPECT_EQ(client.error, websocket::error::closed);
  }
  // The path carries an id that is not this browser's, so the handshake must fail.
  EXPECT_TRUE(Client().connect(browser.port(), "/devtools/browser/other"));

  browser.onHttp([](const HttpRequest& request) -> std::optional<HttpReply> {
    if (request.upgrade) return HttpReply::answer(403, "refused");
    return std::nullopt;
  });
  EXPECT_TRUE(Client().connect(browser.port(), path(browser)));
  // Clearing the handler restores the built-in answers, so the next connect succeeds again.
  browser.onHttp(nullptr);

  Client client;
  ASSERT_FALSE(client.connect(browser.port(), path(browser)));
  browser.stop();
  EXPECT_FALSE(client.read());
  // stop() must end a connection that is still open, not leave its reader waiting. The GET that
  // follows shows that the port no longer answers either.
  EXPECT_NE(client.error, asio::error::timed_out);
  EXPECT_FALSE(httpGet(browser.port(), "/json/version"));
}

}  // namespace
}  // namespace brovik::fake
