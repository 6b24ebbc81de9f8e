// The client library against a scripted HTTP server on 127.0.0.1.
#include "brovik/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using brovik::client::Client;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One received request, copied into strings so that it outlives the connection it came from.
// serve() fills the fields by position, so their order matters. A header that was not sent is
// recorded as an empty string, which is how the tests check that a header is absent.
struct Request {
  std::string method;
  std::string target;
  std::string contentType;
  std::string body;
  std::string session = {};  // the X-Brovik-Session header
  std::string authorization = {};
};

// What a handler wants done with one request. The tests fill it both by position and by name, so
// the order of the members is part of its use: in Reply{503, "...", true, "other"} the fourth
// value is errorKind, and named fields must follow the declaration order too.
struct Reply {
  unsigned status = 200;
  std::string body;
  bool answer = true;          // false: read the request and then keep the connection silent
  std::string errorKind = "";  // sent as X-Brovik-Error-Kind when not empty
  // After the reply: true serves the connection's next request, false closes it as the daemon
  // closes an idle one.
  bool keep = false;
  // Instead of replying: close the connection at once (kNone), or after the first bytes of the
  // reply's status line (kPartly).
  enum { kAll, kNone, kPartly } sent = kAll;
};

// An HTTP server on an ephemeral loopback port that answers each request with what the
// test's handler returns and records every request it receives.
class FakeServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // Port 0 lets the system pick a free port, which port() reads back. The acceptor is listening
  // before the constructor returns, so a client may connect at once. accept() has to come before
  // the threads start, because run() returns immediately when the context has no work.
  explicit FakeServer(Handler handler, const char* address = "127.0.0.1")
      : handler_(std::move(handler)) {
    const tcp::endpoint endpoint{asio::ip::make_address(address), 0};
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    accept();
    // Four threads run the same context, so handlers for different connections can run at the same
    // time. That is why the recorded requests are guarded by mu_, the connection count is atomic,
    // and a test handler that keeps state needs state fit for several threads.
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  // stop() makes run() return although an accept, and perhaps some reads, are still pending. The
  // joins must finish before the members are destroyed, since the threads use them, and destroying
  // a thread that is still joinable ends the process.
  ~FakeServer() {
    ioc_.stop();
    for (auto& thread : threads_) thread.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  // The address is fixed to IPv4 loopback, so a test that starts the server on "::1" has to build
  // its client itself.
  Client client() const { return brovik::client::NewClient("127.0.0.1", port()); }

  // Returns a copy made under the lock, so a test can look through it while the server's threads
  // go on recording.
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  // The state of one connection. Each pending operation holds a shared pointer to it, so it lives
  // as long as something is still to happen on the socket, and the socket closes when the last
  // pointer goes. The buffer stays with the connection because a read may take in bytes that
  // belong to the next request.
  struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };

  // Keeps one accept pending at a time by starting the next one from the completion of the last.
  // serve() only starts a read and returns, so a slow connection does not hold up new ones. An
  // accept error ends the chain.
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      serve(std::make_shared<Session>(std::move(socket)));
      accept();
    });
  }

  // Reads one request, records it, asks the handler for a reply and then ends in one of three
  // ways: the connection is held in silence, it is closed with little or nothing sent, or a full
  // reply is written. After a full reply it either calls itself for the next request or finishes
  // the connection.
  void serve(std::shared_ptr<Session> session) {
    http::async_read(session->socket, session->buffer, session->request,
                     [this, session](beast::error_code ec, std::size_t) {
                       // This is also how a kept connection ends normally: when the client closes
                       // it, the read reports an error, and returning drops the last pointer to
                       // the session.
                       if (ec) return;
                       const auto& in = session->request;
                       Request recorded{std::string(in.method_string()), std::string(in.target()),
                                        std::string(in[http::field::content_type]), in.body(),
                                        std::string(in["X-Brovik-Session"]),
                                        std::string(in[http::field::authorization])};
                       {
                         // Recording comes before the handler and before any reply, so a test that
                         // has its reply will find the request in requests(). The lock covers only
                         // the push, which leaves handlers free to run side by side.
                         std::lock_guard lock(mu_);
                         requests_.push_back(recorded);
                       }
                       const Reply reply = handler_(recorded);
                       if (!reply.answer) {
                         // Storing the session is what keeps the connection open. Without it the
                         // last pointer would go when this handler returns, the socket would
                         // close, and the client would see a closed connection instead of silence.
                         std::lock_guard lock(mu_);
                         silent_.push_back(session);
                         return;
                       }
                       if (reply.sent != Reply::kAll) {
                         // The length of 10 is the text without its terminating null. The blocking
                         // write hands these bytes to the system before the close, so the client
                         // has seen the start of a reply when the connection ends.
                         if (reply.sent == Reply::kPartly)
                           asio::write(session->socket, asio::buffer("HTTP/1.1 2", 10), ec);
                         session->socket.close(ec);
                         return;
                       }
                       auto& out = session->response;
                       out.result(reply.status);
                       // Version 11 is HTTP/1.1, where a connection persists unless a header says
                       // otherwise. None is set here, so the client gets no warning when the
                       // server closes after a reply.
                       out.version(11);
                       out.set(http::field::content_type, "application/json");
                       if (!reply.errorKind.empty())
                         out.set("X-Brovik-Error-Kind", reply.errorKind);
                       out.body() = reply.body;
                       // Sets Content-Length from the body, so it has to follow the body's
                       // assignment. On a kept connection the client needs the length to know
                       // where the reply ends, since no close marks it.
                       out.prepare_payload();
                       http::async_write(
                           session->socket, out,
                           [this, session, keep = reply.keep](beast::error_code ec, std::size_t) {
                             // Both messages are cleared before reuse: Beast expects an empty
                             // message to read into, and an old response would carry its headers,
                             // such as the error kind, into the next reply.
                             if (keep && !ec) {
                               session->request = {};
                               session->response = {};
                               return serve(session);
                             }
                             beast::error_code ignored;
                             // Ends only the sending side, so the client can read the whole reply
                             // and then sees the end of the stream. The socket itself closes when
                             // this handler lets go of the session.
                             session->socket.shutdown(tcp::socket::shutdown_send, ignored);
                           });
                     });
  }

  Handler handler_;
  asio::io_context ioc_;
  // Declared after ioc_ because it is built on it. Members are destroyed in reverse order, so the
  // acceptor and the sockets held in silent_ go before the context they belong to.
  tcp::acceptor acceptor_{ioc_};
  std::vector<std::thread> threads_;
  // Mutable so that requests() can lock it although it is const.
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  // Connections that are to stay silent, held open until the server is destroyed.
  std::vector<std::shared_ptr<Session>> silent_;
  std::atomic<int> accepted_ = 0;
};

// Fills in the status and the body and leaves the other fields at their defaults, so the server
// closes the connection after sending it.
Reply ok(std::string body) { return Reply{200, std::move(body)}; }

// The handler owns a copy of the reply, so callers may pass a temporary, and it changes nothing,
// so several threads may call it at once.
FakeServer::Handler always(Reply reply) {
  return [reply](const Request&) { return reply; };
}

// Parses test input that is expected to be valid. A fatal ASSERT cannot be used in a function that
// returns a value, so bad input is reported as a failure and null is returned to let the test go
// on. The message is evaluated only when the check fails, so error() is not called on a good
// result.
brovik::client::Json parsed(std::string_view text) {
  auto value = brovik::client::Json::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(nullptr);
}

// A loopback port on which nothing listens.
int closedPort() {
  // The system picks a free port for the acceptor, and the port is given up again when the
  // acceptor is destroyed on return. A connect to it shortly afterwards is therefore refused at
  // once instead of waiting for a timeout.
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(ClientTest, NewClientBuildsServerURL) {
  const auto client = brovik::client::NewClient("localhost", 8989);
  EXPECT_EQ(client.serverURL(), "http://localhost:8989");
  // Pins the timeout that applies to callers who do not choose one with WithTimeout.
  EXPECT_EQ(client.timeout(), std::chrono::seconds(60));
}

TEST(ClientTest, CheckStatus) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<bool> running;  // empty: an error is expected
    std::string error;
  };
  // A reply with success false is a valid answer meaning not running, not an error. The HTTP
  // status is judged before the body: the 404 row's body is not JSON, yet the error names the
  // status. Only the first JSON value counts, so the false that follows a true changes nothing.
  const Case cases[] = {
      {"running",
       ok(R"({"success":true,"data":{"tab_count":0}})"
          "\n"),
       true, ""},
      {"not running", ok(R"({"success":false})"), false, ""},
      {"trailing bytes ignored", ok(R"({"success":true} {"success":false})"), true, ""},
      {"404", Reply{404, "not here"}, std::nullopt, "unexpected status code: 404"},
      {"500", Reply{500, ""}, std::nullopt, "unexpected status code: 500"},
      {"not JSON", ok("<html>"), std::nullopt, "invalid JSON: "},
      {"empty body", ok(""), std::nullopt, "invalid JSON: "},
      {"not an object", ok("true"), std::nullopt,
       "invalid response: expected a JSON object, got bool"},
      {"success of the wrong type", ok(R"({"success":"yes"})"), std::nullopt,
       "invalid response: success is not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(c.reply));
    auto running = server.client().CheckStatus();
    if (c.running) {
      ASSERT_TRUE(running.has_value()) << running.error().message;
      EXPECT_EQ(*running, *c.running);
    } else {
      ASSERT_FALSE(running.has_value());
      // Only the start is compared, because the words after "invalid JSON: " come from the parser.
      EXPECT_THAT(running.error().message, StartsWith(c.error));
    }
    const auto requests = server.requests();
    // Exactly one request shows that an error status or an unreadable body does not make the
    // client try again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/status");
    EXPECT_EQ(requests[0].body, "");
  }
}

TEST(ClientTest, FollowEventsReadsTheStreamsRecords) {
  // Five blocks, each ended by a blank line. The retry setting and the heartbeat comment carry no
  // data and must not reach the callback, which leaves three records. The gap record has no id
  // line and is delivered all the same.
  const std::string stream =
      "retry: 1000\n\n"
      "id: r-1\ndata: {\"id\":\"r-1\",\"type\":\"console\",\"data\":{\"message\":\"a\"}}\n\n"
      ": heartbeat\n\n"
      "data: {\"id\":\"\",\"type\":\"gap\",\"data\":{\"lost\":3}}\n\n"
      "id: r-5\ndata: {\"id\":\"r-5\",\"type\":\"load\",\"data\":{}}\n\n";
  struct Case {
    const char* name;
    brovik::client::EventStreamOptions options;
    size_t stopAfter;  // onRecord returns false on this record (1-based); 0: never
    std::string target;
    std::vector<std::string> types;
  };
  // Empty options give a target without a query, and the comma in the type list is
  // percent-encoded. The server sends the same stream whatever is asked for, so a gap record
  // arrives even where the query names only console and load.
  const Case cases[] = {
      {"everything", {}, 0, "/events", {"console", "gap", "load"}},
      {"stopped by the caller",
       {.types = "console,load"},
       2,
       "/events?types=console%2Cload",
       {"console", "gap"}},
      {"resuming one tab",
       {.tab = "T1", .lastEventId = "r-4"},
       1,
       "/events?tab=T1&last-event-id=r-4",
       {"console"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(ok(stream)));
    std::vector<std::string> types;
    auto followed = server.client().FollowEvents(c.options, [&](const brovik::client::Json& r) {
      types.push_back(*r.find("type")->get<std::string>());
      // The size is compared after the push, so with stopAfter 2 the callback returns false on the
      // second record and load is not delivered. With 0 the sizes 1, 2 and 3 never match and the
      // stream runs to its end. Both ways of ending count as success.
      return types.size() != c.stopAfter;
    });
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(types, c.types);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.target);
  }

  // A stream that is refused fails with the HTTP status, the body unchanged down to its newline,
  // and the kind from the header.
  FakeServer full(always(Reply{503, "too many event streams\n", true, "other"}));
  auto refused = full.client().FollowEvents({}, [](const brovik::client::Json&) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().httpStatus, 503);
  EXPECT_EQ(refused.error().daemonError, "too many event streams\n");
  EXPECT_EQ(refused.error().daemonKind, "other");

  // This event is complete, but its data is not JSON. The call has to end with a decoding error
  // instead of skipping the record.
  FakeServer broken(always(ok("id: r-1\ndata: {nope\n\n")));
  auto undecodable =
      broken.client().FollowEvents({}, [](const brovik::client::Json&) { return true; });
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, brovik::client::ErrorKind::decoding);
}

TEST(ClientTest, IPv6LoopbackWithOrWithoutBrackets) {
  FakeServer server(always(ok(R"({"success":true})")), "::1");
  // An IPv6 address needs brackets inside a URL but not when connecting, so the client has to
  // accept both spellings and reach the same server.
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    auto running = brovik::client::NewClient(host, server.port()).CheckStatus();
    ASSERT_TRUE(running.has_value()) << running.error().message;
    EXPECT_TRUE(*running);
  }
}

TEST(ClientTest, TransportFailuresNameTheRequest) {
  const int port = closedPort();
  const auto client = brovik::client::NewClient("127.0.0.1", port);
  auto running = client.CheckStatus();
  ASSERT_FALSE(running.has_value());
  // The whole message is compared here: method, URL, the step that failed and the system's reason.
  // The second call stops its comparison at the step, since it is only there to show the POST
  // form.
  EXPECT_EQ(running.error().message, "GET http://127.0.0.1:" + std::to_string(port) +
                                         "/status: connect: Connection refused");
  auto tab = client.OpenTab(5);
  ASSERT_FALSE(tab.has_value());
  EXPECT_THAT(tab.error().message,
              StartsWith("POST http://127.0.0.1:" + std::to_string(port) + "/command: connect: "));
}

TEST(ClientTest, SilentServerTimesOut) {
  FakeServer server(always(Reply{.body = "", .answer = false}));
  // Two calls of 300 ms each take about 600 ms. The limit of 3 seconds below leaves room for a
  // slow machine, yet it is far under the default of 60 seconds, so a timeout that was not applied
  // would be noticed.
  const auto client = server.client().WithTimeout(std::chrono::milliseconds(300));
  const auto url = client.serverURL();
  const auto started = std::chrono::steady_clock::now();
  auto running = client.CheckStatus();
  auto response = client.SendCommand("version", {});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(running.has_value());
  EXPECT_EQ(running.error().message, "GET " + url + "/status: request timed out after 300 ms");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "POST " + url + "/command: request timed out after 300 ms");
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // One request for each call: a call that timed out is not sent a second time.
  EXPECT_EQ(server.requests().size(), 2u);
}

// WithSession names the session on /command and /status; the original and "" send no header.
TEST(ClientTest, WithSessionSendsTheSessionHeader) {
  FakeServer server(always(Reply{.body = R"({"success":true,"data":"1"})"}));
  const auto plain = server.client();
  // The timeout is set on the copy that already has the session, so this also checks that one With
  // call keeps what an earlier one set.
  const auto agent = plain.WithSession("agent-1").WithTimeout(std::chrono::seconds(5));
  EXPECT_EQ(agent.session(), "agent-1");
  ASSERT_TRUE(agent.SendCommand("version", {}));
  ASSERT_TRUE(agent.CheckStatus());
  (void)agent.GetStatus();  // the reply is no StatusReport; only the request counts here
  ASSERT_TRUE(plain.SendCommand("version", {}));
  ASSERT_TRUE(agent.WithSession("").SendCommand("version", {}));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 5u);
  // The calls run one after another, so the recorded order is the order of the calls. The first
  // three came from agent, the fourth from plain, and the fifth from a copy whose session was
  // cleared.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i].session, "agent-1") << sent[i].target;
  EXPECT_EQ(sent[0].target, "/command");
  EXPECT_EQ(sent[1].target, "/status");
  EXPECT_EQ(sent[3].session, "");
  EXPECT_EQ(sent[4].session, "");
}

// WithToken puts the token on every kind of request; WithUnixSocket names the socket in errors.
TEST(ClientTest, WithTokenSendsItOnEveryRequest) {
  FakeServer server(always(Reply{.body = R"({"success":true,"data":"1"})"}));
  const auto plain = server.client();
  const auto tokened = plain.WithToken("s3cret").WithSession("agent-1");
  ASSERT_TRUE(tokened.SendCommand("version", {}));
  ASSERT_TRUE(tokened.CheckStatus());
  std::ostringstream downloaded;
  // Download and FollowEvents are called for their requests. Both must carry the token but no
  // session name, which is why the loop below expects the session only for the first two requests.
  ASSERT_TRUE(tokened.Download("/tmp/x", downloaded));
  (void)tokened.FollowEvents({}, [](const brovik::client::Json&) { return false; });
  ASSERT_TRUE(plain.SendCommand("version", {}));
  ASSERT_TRUE(tokened.WithToken("").SendCommand("version", {}));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].authorization, "Bearer s3cret") << sent[i].target;
    EXPECT_EQ(sent[i].session, i < 2 ? "agent-1" : "") << sent[i].target;
  }
  EXPECT_EQ(sent[4].authorization, "");
  EXPECT_EQ(sent[5].authorization, "");

  // Needs no server: nothing exists at the socket's path, so the connect fails, and the error
  // shows "unix:" and the path where an HTTP client would show its host and port.
  const auto overUnix = brovik::client::NewUnixClient("/nonexistent/brovikd.sock");
  EXPECT_EQ(overUnix.serverURL(), "unix:/nonexistent/brovikd.sock");
  auto failed = overUnix.CheckStatus();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, brovik::client::ErrorKind::transport);
  EXPECT_THAT(failed.error().message,
              StartsWith("GET unix:/nonexistent/brovikd.sock/status: connect: "));
}

// What each method writes into the request; the server answers every command successfully.
TEST(ClientTest, RequestBodies) {
  using Call = std::function<bool(const Client&)>;
  // The body is compared as exact text, so the rows also fix the order of the keys. Parameters go
  // out sorted by name: LoadURL takes tab, url and timeout, but its body has tab, timeout and url.
  struct Case {
    const char* name;
    Call call;
    std::string body;
  };
  // Timeouts are whole seconds sent as strings, and a zero or negative one is left out. A depth
  // differs: only nullopt leaves it out, while 0 and -1 are both sent.
  const Case cases[] = {
      {"open-tab without timeout", [](const Client& c) { return c.OpenTab(0).has_value(); },
       R"({"action":"open-tab","params":{}})"},
      {"open-tab negative timeout", [](const Client& c) { return c.OpenTab(-3).has_value(); },
       R"({"action":"open-tab","params":{}})"},
      {"open-tab", [](const Client& c) { return c.OpenTab(7).has_value(); },
       R"({"action":"open-tab","params":{"timeout":"7"}})"},
      {"load-url empty url", [](const Client& c) { return c.LoadURL("", "", 0).has_value(); },
       R"({"action":"load-url","params":{"url":""}})"},
      {"load-url escaped",
       [](const Client& c) {
         // The raw string holds real quotes and a real backslash. Each of them must gain one
         // backslash in the JSON text, while the slashes and the ampersand stay as they are.
         return c.LoadURL("T1", R"(https://example.test/a?b="c"&d=\e)", 10).has_value();
       },
       R"({"action":"load-url","params":{"tab":"T1","timeout":"10","url":"https://example.test/a?b=\"c\"&d=\\e"}})"},
      {"close-tab current", [](const Client& c) { return c.CloseTab("", 0).has_value(); },
       R"({"action":"close-tab","params":{}})"},
      {"close-tab", [](const Client& c) { return c.CloseTab("T1", 5).has_value(); },
       R"({"action":"close-tab","params":{"tab":"T1","timeout":"5"}})"},
      {"tree without depth",
       [](const Client& c) { return c.GetAccessibilityTree("", std::nullopt, 0).has_value(); },
       R"({"action":"get-accessibility-tree","params":{}})"},
      {"tree depth 0", [](const Client& c) { return c.GetAccessibilityTree("", 0, 0).has_value(); },
       R"({"action":"get-accessibility-tree","params":{"depth":"0"}})"},
      {"tree negative depth",
       [](const Client& c) { return c.GetAccessibilityTree("T", -1, 10).has_value(); },
       R"({"action":"get-accessibility-tree","params":{"depth":"-1","tab":"T","timeout":"10"}})"},
      {"partial tree empty selector",
       [](const Client& c) { return c.GetPartialAccessibilityTree("", "", false, 0).has_value(); },
       R"({"action":"get-partial-accessibility-tree","params":{"fetch-relatives":"false","selector":""}})"},
      {"partial tree",
       [](const Client& c) {
         // The selector and fetch-relatives are sent even when empty or false, as the row before
         // shows. Only the tab and the timeout may be left out of this command.
         return c.GetPartialAccessibilityTree("T", "form > input[name='q']", true, 3).has_value();
       },
       R"({"action":"get-partial-accessibility-tree","params":{"fetch-relatives":"true","selector":"form > input[name='q']","tab":"T","timeout":"3"}})"},
      {"query nothing",
       [](const Client& c) { return c.QueryAccessibilityTree("", "", "", "", 0).has_value(); },
       R"({"action":"query-accessibility-tree","params":{}})"},
      {"query role only",
       [](const Client& c) {
         // Here empty strings mean not given, unlike the selector of the partial tree, so only the
         // role and the timeout go out.
         return c.QueryAccessibilityTree("", "", "", "textbox", 10).has_value();
       },
       R"({"action":"query-accessibility-tree","params":{"role":"textbox","timeout":"10"}})"},
      {"query everything",
       [](const Client& c) {
         // The first four arguments are all strings, and each has its own value in this row, so a
         // pair swapped inside the client would show up in the body.
         return c.QueryAccessibilityTree("T", "form", "Submit", "button", 10).has_value();
       },
       R"({"action":"query-accessibility-tree","params":{"accessible-name":"Submit","role":"button","selector":"form","tab":"T","timeout":"10"}})"},
      {"action escaped", [](const Client& c) { return c.SendCommand("a\"b\\", {}).has_value(); },
       R"({"action":"a\"b\\","params":{}})"},
      {"control characters",
       [](const Client& c) {
         return c.SendCommand("eval-js", {{"script", "a\tb\nc\r\b\f\x01\x1f\x7f"}}).has_value();
       },
       "{\"action\":\"eval-js\",\"params\":{\"script\":\"a\\tb\\nc\\r\\b\\f\\u0001\\u001f\x7f\"}}"},
      {"UTF-8 kept, markup kept",
       [](const Client& c) {
         // Characters of two, three and four bytes go through unchanged, and so does the markup.
         // In the row after this one, each bad byte becomes one U+FFFD: the four groups of 1, 2, 3
         // and 2 bytes give 1, 2, 3 and 2 replacements.
         return c.SendCommand("x", {{"t", "\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 </a>&"}})
             .has_value();
       },
       "{\"action\":\"x\",\"params\":{\"t\":\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 </a>&\"}}"},
      {"invalid UTF-8 replaced",
       [](const Client& c) {
         // a stray continuation byte, an overlong '/', a surrogate, a cut-off sequence
         return c.SendCommand("x", {{"t", "\x80|\xc0\xaf|\xed\xa0\x80|\xe2\x82"}}).has_value();
       },
       "{\"action\":\"x\",\"params\":{\"t\":\"\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd|"
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // OpenTab fails unless the reply's data is a string, so its requests get a tab ID. The other
    // methods used here succeed without any data.
    FakeServer server([](const Request& r) {
      return ok(r.body.find(R"("open-tab")") != std::string::npos
                    ? R"({"success":true,"data":"tab-1"})"
                    : R"({"success":true})");
    });
    EXPECT_TRUE(c.call(server.client()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/command");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body, c.body);
    boost::system::error_code ec;
    // A second opinion from another JSON parser: it would catch an expected text in the table that
    // is itself not valid JSON.
    json::parse(requests[0].body, ec);
    EXPECT_FALSE(ec) << "not valid JSON: " << ec.message();
  }
}

TEST(ClientTest, SendCommandReturnsFailedResponses) {
  FakeServer server(always(ok(R"({"success":false,"error":"Unknown action"})"
                              "\n")));
  auto response = server.client().SendCommand("nope", {});
  // SendCommand treats a command the daemon refused as a normal result, and the caller has to look
  // at success. Run and the typed methods turn the same reply into an error.
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_FALSE(response->success);
  EXPECT_EQ(response->error, "Unknown action");
  EXPECT_FALSE(response->data.has_value());
}

TEST(ClientTest, FailedCommandsCarryTheDaemonsKind) {
  const std::string failed = R"({"success":false,"error":"tab not found: T"})";
  // The kind travels in a header, not in the JSON body. SendCommand passes it on as errorKind in
  // the response, while LoadURL and Run put it into the error they return.
  FakeServer named(always(Reply{.body = failed, .errorKind = "no-such-tab"}));
  auto response = named.client().SendCommand("eval-js", {});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->errorKind, "no-such-tab");
  auto typed = named.client().LoadURL("T", "u", 5);  // through a method's prefix
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().daemonKind, "no-such-tab");
  auto generic = named.client().Run("eval-js", {});
  ASSERT_FALSE(generic.has_value());
  EXPECT_EQ(generic.error().daemonKind, "no-such-tab");

  // No header, or a header on a reply that succeeded: no kind.
  FakeServer unnamed(always(ok(failed)));
  auto plain = unnamed.client().Run("eval-js", {});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().daemonKind, "");
  // The header is deliberately sent with a reply that succeeded: the kind must stay empty, so that
  // a caller can take a kind as the sign of a failure.
  FakeServer succeeded(always(Reply{.body = R"({"success":true})", .errorKind = "timeout"}));
  auto fine = succeeded.client().SendCommand("version", {});
  ASSERT_TRUE(fine.has_value()) << fine.error().message;
  EXPECT_EQ(fine->errorKind, "");

  // A refusal before any action names its kind too.
  FakeServer refused(
      always(Reply{.status = 403, .body = "Forbidden origin\n", .errorKind = "forbidden"}));
  // The body of a 403 is plain text, so the failure is known from the status alone, and the kind
  // still has to be taken from the header.
  auto forbidden = refused.client().Run("version", {});
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().httpStatus, 403);
  EXPECT_EQ(forbidden.error().daemonKind, "forbidden");
}

TEST(ClientTest, OpenTabReplies) {
  using brovik::client::ErrorKind;
  // The last two fields have defaults because most rows either succeed or fail in decoding, where
  // the daemon itself reported nothing. The daemon and HTTP rows set both.
  struct Case {
    const char* name;
    Reply reply;
    std::string tab;  // empty: `error` is expected
    std::string error;
    ErrorKind kind = ErrorKind::decoding;
    std::string daemonError = "";
  };
  // A missing, null or numeric ID gives the same error, so OpenTab cannot succeed without a
  // string. For an HTTP failure the message includes the body, which CheckStatus leaves out of its
  // own message.
  const Case cases[] = {
      {"tab ID",
       ok(R"({"success":true,"data":"8F2A"})"
          "\n"),
       "8F2A", ""},
      {"trailing bytes ignored", ok(R"({"success":true,"data":"8F2A"}xyz)"), "8F2A", ""},
      {"data a number", ok(R"({"success":true,"data":5})"), "", "unexpected response data type"},
      {"data absent", ok(R"({"success":true})"), "", "unexpected response data type"},
      {"data null", ok(R"({"success":true,"data":null})"), "", "unexpected response data type"},
      {"daemon failure", ok(R"({"success":false,"error":"context deadline exceeded"})"), "",
       "failed to open tab: context deadline exceeded", ErrorKind::daemon,
       "context deadline exceeded"},
      {"bad request", Reply{400, "Invalid request body\n"}, "",
       "unexpected status code: 400, body: Invalid request body\n", ErrorKind::httpStatus,
       "Invalid request body\n"},
      {"wrong method", Reply{405, "Method not allowed\n"}, "",
       "unexpected status code: 405, body: Method not allowed\n", ErrorKind::httpStatus,
       "Method not allowed\n"},
      {"not JSON", ok("{\"success\":tru"), "", "invalid JSON: "},
      {"error of the wrong type", ok(R"({"success":false,"error":3})"), "",
       "invalid response: error is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(c.reply));
    auto tab = server.client().OpenTab(5);
    if (!c.tab.empty()) {
      ASSERT_TRUE(tab.has_value()) << tab.error().message;
      EXPECT_EQ(*tab, c.tab);
    } else {
      ASSERT_FALSE(tab.has_value());
      EXPECT_THAT(tab.error().message, StartsWith(c.error));
      EXPECT_EQ(tab.error().kind, c.kind);
      EXPECT_EQ(tab.error().daemonError, c.daemonError);
      // httpStatus is set only when the HTTP status was the failure: 400 for the bad request row,
      // but 0 for the daemon failure, although that reply came with status 200.
      EXPECT_EQ(tab.error().httpStatus, c.kind == ErrorKind::httpStatus ? c.reply.status : 0);
    }
  }
}

TEST(ClientTest, FailedCommandsCarryTheMethodPrefix) {
  using Call = std::function<std::string(const Client&)>;  // the error text, "" on success
  // Generic because each method has its own result type. It gives "" on success, so a call that
  // wrongly succeeds fails the comparison with the expected text.
  auto errorOf = [](const auto& result) {
    return result.has_value() ? std::string() : result.error().message;
  };
  const std::pair<Call, std::string> cases[] = {
      {[&](const Client& c) { return errorOf(c.LoadURL("T", "u", 5)); },
       "failed to load URL: boom"},
      {[&](const Client& c) { return errorOf(c.CloseTab("T", 5)); }, "failed to close tab: boom"},
      {[&](const Client& c) { return errorOf(c.GetAccessibilityTree("T", std::nullopt, 5)); },
       "failed to get accessibility tree: boom"},
      {[&](const Client& c) {
         return errorOf(c.GetPartialAccessibilityTree("T", "form", true, 5));
       },
       "failed to get partial accessibility tree: boom"},
      {[&](const Client& c) { return errorOf(c.QueryAccessibilityTree("T", "", "", "button", 5)); },
       "failed to query accessibility tree: boom"},
  };
  // The daemon's own text is the same for each call, so any difference between the messages comes
  // from the client's prefix.
  FakeServer server(always(ok(R"({"success":false,"error":"boom"})")));
  for (const auto& [call, error] : cases) EXPECT_EQ(call(server.client()), error);
}

TEST(ClientTest, AccessibilityReplies) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::size_t> nodes;  // node count; empty: no node list
    std::string error;                 // after the method's unmarshal prefix
  };
  // Missing and null nodes both read as no list, while an empty array reads as a list of size 0,
  // and callers can tell them apart. An error gives the path to the bad value with indexes from 0:
  // in the nodeId row the second node is wrong, so it reads nodes[1].nodeId.
  const Case cases[] = {
      {"no data", R"({"success":true})", std::nullopt, ""},
      {"null nodes", R"({"success":true,"data":{"nodes":null}})", std::nullopt, ""},
      {"empty list", R"({"success":true,"data":{"nodes":[]}})", 0, ""},
      {"two nodes",
       R"({"success":true,"data":{"nodes":[{"nodeId":"1","ignored":false},{"nodeId":"2","ignored":true}]}})",
       2, ""},
      {"data a string", R"({"success":true,"data":"x"})", std::nullopt,
       "expected an object, got string"},
      {"nodes an object", R"({"success":true,"data":{"nodes":{}}})", std::nullopt,
       "nodes: expected an array, got object"},
      {"nodeId a number", R"({"success":true,"data":{"nodes":[{"nodeId":"1"},{"nodeId":5}]}})",
       std::nullopt, "nodes[1].nodeId: expected a string, got int64"},
      {"deep type error",
       R"({"success":true,"data":{"nodes":[{"nodeId":"1","name":{"type":"computedString","sources":[{"type":"contents","superseded":1}]}}]}})",
       std::nullopt, "nodes[0].name.sources[0].superseded: expected a boolean, got int64"},
  };
  using Nodes = std::optional<std::vector<brovik::client::AXNode>>;
  using Call = std::function<brovik::client::Result<Nodes>(const Client&)>;
  // Reduces the result types of the three methods to a common one, so that a single table can
  // check them all. An error is passed on unchanged, because its text is part of the check.
  auto nodesOf = [](auto result) -> brovik::client::Result<Nodes> {
    if (!result) return std::unexpected(result.error());
    return result->nodes;
  };
  const std::pair<Call, std::string> methods[] = {
      {[&](const Client& c) { return nodesOf(c.GetAccessibilityTree("", std::nullopt, 0)); },
       "failed to unmarshal accessibility tree result: "},
      {[&](const Client& c) { return nodesOf(c.GetPartialAccessibilityTree("", "form", true, 0)); },
       "failed to unmarshal accessibility tree result: "},
      {[&](const Client& c) { return nodesOf(c.QueryAccessibilityTree("", "", "", "textbox", 0)); },
       "failed to unmarshal accessibility query result: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(ok(c.body)));
    for (const auto& [call, prefix] : methods) {
      // Shows which of the three methods failed. The two tree methods share a prefix, so the name
      // alone does not tell them apart.
      SCOPED_TRACE(prefix);
      auto nodes = call(server.client());
      if (!c.error.empty()) {
        ASSERT_FALSE(nodes.has_value());
        EXPECT_EQ(nodes.error().message, prefix + c.error);
        continue;
      }
      ASSERT_TRUE(nodes.has_value()) << nodes.error().message;
      // Whether a list is there is compared first and fatally, since the size check below
      // dereferences it.
      ASSERT_EQ(nodes->has_value(), c.nodes.has_value());
      if (c.nodes) {
        EXPECT_EQ((*nodes)->size(), *c.nodes);
      }
    }
  }
}

// Many threads share one Client; every reply must reach the call that caused it.
TEST(ClientTest, ConcurrentCallsKeepTheirReplies) {
  // Builds the tab ID from the timeout in the request, so a reply that reached the wrong call can
  // be recognised. It keeps no state of its own, which lets the server's four threads run it at
  // once.
  FakeServer server([](const Request& r) {
    const auto timeout = json::parse(r.body).at("params").at("timeout").as_string();
    return ok(R"({"success":true,"data":"tab-)" + std::string(timeout) + R"("})");
  });
  const auto client = server.client();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= 5; ++i) {
        // Each call gets its own number: thread 3 on its second round sends 32. The numbers start
        // at 1 because a timeout of 0 is not sent, and the handler would then find no timeout to
        // read.
        const int timeout = t * 10 + i;
        auto tab = client.OpenTab(timeout);
        if (!tab || *tab != "tab-" + std::to_string(timeout)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // 16 threads with 5 calls each make 80 requests, so none was lost or sent twice.
  EXPECT_EQ(server.requests().size(), 80u);
}

// Calls go over the client's kept connection, its copies' calls too; when the server closes
// each connection after its reply, as the daemon closes an idle one, every next call goes
// unseen over a new one, and no request is sent twice.
TEST(ClientTest, CallsReuseKeptConnections) {
  struct Case {
    const char* name;
    bool keep;
    int connections;  // for the 6 calls
  } cases[] = {
      {"kept open", true, 1},
      {"closed after each reply", false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(Reply{.body = R"({"success":true,"data":"1.0"})", .keep = c.keep}));
    const auto client = server.client();
    // Five calls from the client and its copies and one CheckStatus make six. They fit on one
    // connection only if a copy shares the kept connections of the client it came from, whatever
    // its session, token or timeout.
    const Client copies[] = {client, client.WithSession("s"), client.WithToken("t"),
                             client.WithTimeout(std::chrono::seconds(5)), client};
    for (const auto& copy : copies) {
      auto version = copy.Version();
      ASSERT_TRUE(version) << version.error().message;
      EXPECT_EQ(*version, "1.0");
    }
    auto running = client.CheckStatus();
    ASSERT_TRUE(running) << running.error().message;
    // Six requests are expected in both rows. In the second row this means that a closed
    // connection is noticed before a request is spent on it.
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.accepted(), c.connections);
  }
}

// A request dropped without a reply: on a new connection that is the call's transport error,
// as ever; on a kept one the server may have closed it while idle, so the request goes once more
// on a new connection. Once a byte of the reply came, nothing is sent again.
TEST(ClientTest, DroppedRequestsAreRetriedOnlyFromAKeptConnection) {
  // The first reply in a case of several must leave the connection open, or the second call would
  // start on a new connection and there would be nothing to retry.
  const Reply kept{.body = R"({"success":true,"data":"1.0"})", .keep = true};
  const Reply fine{.body = R"({"success":true,"data":"1.0"})"};
  const Reply dropped{.sent = Reply::kNone}, cut{.sent = Reply::kPartly};
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // to the requests, in their order
    std::string error;           // of the last of two calls (of one if only one reply); "": none
    // In the second row the first call uses connection 1, the second is dropped there and then
    // answered on connection 2, which makes 3 requests and 2 connections. If the new connection
    // drops it as well, the counts are the same, because there is no third try. A cut reply is not
    // retried, so it stays at 2 and 1.
    int requests, connections;
  } cases[] = {
      {"new connection dropped", {dropped}, ": read: end of stream", 1, 1},
      {"kept connection dropped", {kept, dropped, fine}, "", 3, 2},
      {"kept connection dropped, the new one too",
       {kept, dropped, dropped},
       ": read: end of stream",
       3,
       2},
      {"kept connection cut in the reply", {kept, cut}, ": read: partial message", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> next = 0;
    // The counter is atomic because requests may be handled on different threads. A request beyond
    // the list would make at() throw on a server thread and end the test program, so an extra
    // retry cannot pass unnoticed. The counter is declared before the server, so it outlives the
    // threads that use it.
    FakeServer server([&](const Request&) { return c.replies.at(next++); });
    const auto client = server.client();
    // Puts a connection into the client's keeping for the next call. With a single reply this step
    // is skipped, and the call under test opens the connection itself.
    if (c.replies.size() > 1) ASSERT_TRUE(client.Version());
    auto last = client.Version();
    if (c.error.empty()) {
      EXPECT_TRUE(last) << last.error().message;
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().kind, brovik::client::ErrorKind::transport);
      EXPECT_EQ(last.error().message, "POST " + client.serverURL() + "/command" + c.error);
    }
    EXPECT_EQ(server.requests().size(), size_t(c.requests));
    EXPECT_EQ(server.accepted(), c.connections);
  }
}

// Threads sharing a client share its kept connections: each holds at most one at a time.
TEST(ClientTest, ThreadsShareKeptConnections) {
  // As in the test of concurrent calls, the ID repeats the number that was sent. Here the
  // connection is also kept, so a reply read from the wrong connection would show as a wrong ID.
  FakeServer server([](const Request& r) {
    const auto timeout = json::parse(r.body).at("params").at("timeout").as_string();
    return Reply{.body = R"({"success":true,"data":"tab-)" + std::string(timeout) + R"("})",
                 .keep = true};
  });
  const auto client = server.client();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= 10; ++i) {
        const int timeout = t * 100 + i;
        // A fresh copy with its own session is made for every call. The bound on connections below
        // holds only if these short-lived copies still use the shared ones.
        auto tab = client.WithSession("s" + std::to_string(t)).OpenTab(timeout);
        if (!tab || *tab != "tab-" + std::to_string(timeout)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.requests().size(), 80u);
  EXPECT_GE(server.accepted(), 1);
  // How the calls overlap depends on timing, so the count is a range: one connection if the
  // threads happen to take turns, and at most one for each of the 8 threads, although there are 80
  // calls.
  EXPECT_LE(server.accepted(), 8);
}

// What the typed methods send: every value a string, options left at their defaults not sent
// (so the daemon's defaults apply), JSON parameters as JSON text.
TEST(ClientTest, TypedRequestBodies) {
  using namespace std::chrono_literals;
  using namespace brovik::client;
  using Call = std::function<bool(const Client&)>;
  struct Case {
    const char* name;
    Call call;
    std::string body;
  };
  const Case cases[] = {
      {"click defaults", [](const Client& c) { return c.ClickElement("", "#go").has_value(); },
       R"({"action":"click-element","params":{"selector":"#go"}})"},
      {"click every option",
       [](const Client& c) {
         // The options are durations but go out as plain numbers of seconds, so 2s becomes "2".
         // The names are sorted with the other parameters, which puts action-timeout first and tab
         // last.
         return c
             .ClickElement("T", "#go",
                           {.selectionTimeout = 2s, .actionTimeout = 3s, .skipWait = true})
             .has_value();
       },
       R"({"action":"click-element","params":{"action-timeout":"3","selection-timeout":"2","selector":"#go","skip-wait":"true","tab":"T"}})"},
      {"zero timeout not sent",
       [](const Client& c) { return c.EvalJS("", "1+1", {.timeout = 0s}).has_value(); },
       R"({"action":"eval-js","params":{"code":"1+1"}})"},
      {"empty selector still sent",
       [](const Client& c) { return c.GetElement("", "").has_value(); },
       R"({"action":"get-element","params":{"selector":""}})"},
      {"false flag not sent",
       [](const Client& c) { return c.Screenshot("", "/tmp/a.png").has_value(); },
       R"({"action":"screenshot","params":{"output":"/tmp/a.png"}})"},
      {"true flag sent",
       [](const Client& c) {
         // A true flag is sent as the string "true". The table's selector is sent in any case, and
         // in the scroll row after this one a delta of 0 is sent too: plain arguments are not
         // dropped for being zero.
         return c.ExtractTable("", "table", {.includeHeaders = true}).has_value();
       },
       R"({"action":"extract-table","params":{"include-headers":"true","selector":"table"}})"},
      {"integers", [](const Client& c) { return c.ScrollWheel("", 10, -5, 0, 300).has_value(); },
       R"({"action":"scroll-wheel","params":{"delta-x":"0","delta-y":"300","x":"10","y":"-5"}})"},
      {"hours",
       [](const Client& c) {
         // This age is sent in hours, not in seconds like the timeouts, so two hours become "2".
         return c.ManageFiles("cleanup", {.pattern = "/tmp/x-*", .maxAge = std::chrono::hours(2)})
             .has_value();
       },
       R"({"action":"manage-files","params":{"max-age":"2","operation":"cleanup","pattern":"/tmp/x-*"}})"},
      {"JSON list parameter",
       [](const Client& c) {
         // The list is written as JSON and then sent as a string inside JSON, so it is escaped
         // twice. The quote in #b" becomes \" in the inner text and \\\" in the body. The click
         // has no value, so its entry has no value key.
         return c
             .InteractMultiple("", {{.selector = "#a", .action = "click"},
                                    {.selector = "#b\"", .action = "fill", .value = "x"}})
             .has_value();
       },
       R"({"action":"interact-multiple","params":{"interactions":"[{\"selector\":\"#a\",\"action\":\"click\"},{\"selector\":\"#b\\\"\",\"action\":\"fill\",\"value\":\"x\"}]"}})"},
      {"JSON map parameter",
       [](const Client& c) {
         // The fields are given as b, a and come out as a, b, so the text does not depend on the
         // order in which the caller wrote them.
         return c.FillFormBulk("", {{"b", "2"}, {"a", "1"}}, {.formSelector = "form"}).has_value();
       },
       R"({"action":"fill-form-bulk","params":{"fields":"{\"a\":\"1\",\"b\":\"2\"}","form-selector":"form"}})"},
      {"file operations",
       [](const Client& c) {
         // Each file operation becomes an object with underscores in its keys, although the
         // parameters around it use dashes.
         return c.BulkFiles("upload", {{.localPath = "/a", .containerPath = "/b"}}, {.timeout = 9s})
             .has_value();
       },
       R"({"action":"bulk-files","params":{"files":"[{\"local_path\":\"/a\",\"container_path\":\"/b\"}]","operation":"upload","timeout":"9"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(always(ok(R"({"success":true})")));
    EXPECT_TRUE(c.call(server.client()));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The last request is the one compared. The check before it is fatal because back() must not
    // be called on an empty vector.
    EXPECT_EQ(requests.back().body, c.body);
  }
}

// Snapshot and find send what they are given and nothing they are not: a budget or depth of 0 is
// a value of its own ("no budget"), unlike a timeout of 0.
TEST(ClientTest, SnapshotAndFindRequestBodies) {
  using namespace std::chrono_literals;
  using namespace brovik::client;
  using Call = std::function<bool(const Client&)>;
  struct Case {
    const char* name;
    Call call;
    std::string body;
  };
  const Case cases[] = {
      {"snapshot defaults", [](const Client& c) { return c.Snapshot("").has_value(); },
       R"({"action":"snapshot","params":{}})"},
      {"snapshot every option",
       [](const Client& c) {
         // Numbers and flags become strings here as well. The cursor is passed on as given, with
         // its colon.
         return c
             .Snapshot("T", {.scope = "#login",
                             .mode = "interactive",
                             .depth = 3,
                             .maxChars = 500,
                             .cursor = "4:10",
                             .boxes = true,
                             .timeout = 20s})
             .has_value();
       },
       R"({"action":"snapshot","params":{"boxes":"true","cursor":"4:10","depth":"3","max-chars":"500","mode":"interactive","scope":"#login","tab":"T","timeout":"20"}})"},
      {"snapshot zeros sent, zero timeout not",
       [](const Client& c) {
         // Three zeros with two meanings: depth and maxChars are sent as "0", and the timeout is
         // treated as not given.
         return c.Snapshot("", {.depth = 0, .maxChars = 0, .timeout = 0s}).has_value();
       },
       R"({"action":"snapshot","params":{"depth":"0","max-chars":"0"}})"},
      {"snapshot since",
       [](const Client& c) { return c.Snapshot("T", {.scope = "e3", .since = 7}).has_value(); },
       R"({"action":"snapshot","params":{"scope":"e3","since":"7","tab":"T"}})"},
      {"find by role", [](const Client& c) { return c.Find("", {.role = "button"}).has_value(); },
       R"({"action":"find","params":{"role":"button"}})"},
      {"find every option",
       [](const Client& c) {
         // The name and the text go out exactly as written, slashes included. The client does not
         // interpret them as patterns.
         return c
             .Find("T", {.role = "link",
                         .name = "/sign ?in/i",
                         .text = "/orders",
                         .maxChars = 0,
                         .timeout = 4s})
             .has_value();
       },
       R"({"action":"find","params":{"max-chars":"0","name":"/sign ?in/i","role":"link","tab":"T","text":"/orders","timeout":"4"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply's data is an empty object, so each row also shows that a record with none of its
    // fields is accepted.
    FakeServer server(always(ok(R"({"success":true,"data":{}})")));
    EXPECT_TRUE(c.call(server.client()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// Existing callers pass plain strings; every one of these must still name a selector.
static_assert(std::is_convertible_v<const char*, brovik::client::Target>);
// These are checked while compiling and ask for an implicit conversion. Making one of Target's
// constructors explicit would break callers who pass a plain string, and this would stop the build
// first.
static_assert(std::is_convertible_v<std::string, brovik::client::Target>);
static_assert(std::is_convertible_v<std::string_view, brovik::client::Target>);

// Every element method names its element by selector or by ref, under the daemon's key for it,
// and sends its other parameters alike either way.
TEST(ClientTest, ElementMethodsSendSelectorOrRef) {
  using namespace std::chrono_literals;
  using namespace brovik::client;
  using Call = std::function<bool(const Client&, const Target&)>;
  // One call that takes the element under test as an argument, so the same row can run once with a
  // selector and once with a ref. The keys have defaults because only the drag commands name their
  // elements differently.
  struct Case {
    const char* action;
    Call call;
    std::map<std::string, std::string> others;  // the parameters besides the element's
    const char* selectorKey = "selector";
    const char* refKey = "ref";
  };
  const Case cases[] = {
      {"get-element",
       [](const Client& c, const Target& t) {
         return c.GetElement("T", t, {.selectionTimeout = 2s}).has_value();
       },
       {{"tab", "T"}, {"selection-timeout", "2"}}},
      {"switch-iframe",
       [](const Client& c, const Target& t) { return c.SwitchIframe("", t).has_value(); },
       {}},
      {"click-element",
       [](const Client& c, const Target& t) {
         return c.ClickElement("", t, {.skipWait = true}).has_value();
       },
       {{"skip-wait", "true"}}},
      {"fill-form",
       [](const Client& c, const Target& t) { return c.FillForm("", t, "ann").has_value(); },
       {{"value", "ann"}}},
      {"select-element",
       [](const Client& c, const Target& t) {
         return c.SelectElement("", t, "Large", {.actionTimeout = 3s}).has_value();
       },
       {{"value", "Large"}, {"action-timeout", "3"}}},
      {"upload-file",
       [](const Client& c, const Target& t) { return c.UploadFile("", t, "/tmp/f").has_value(); },
       {{"file", "/tmp/f"}}},
      {"submit-form",
       [](const Client& c, const Target& t) { return c.SubmitForm("", t).has_value(); },
       {}},
      {"check-element",
       [](const Client& c, const Target& t) {
         return c.CheckElement("", t, {.type = "visible"}).has_value();
       },
       {{"type", "visible"}}},
      {"get-element-attributes",
       [](const Client& c, const Target& t) {
         return c.GetElementAttributes("", t, "all").has_value();
       },
       {{"attributes", "all"}}},
      {"extract-table",
       [](const Client& c, const Target& t) { return c.ExtractTable("", t).has_value(); },
       {}},
      {"analyze-form",
       [](const Client& c, const Target& t) { return c.AnalyzeForm("", t).has_value(); },
       {}},
      {"screenshot-element",
       [](const Client& c, const Target& t) {
         return c.ScreenshotElement("", t, "/tmp/a.png").has_value();
       },
       {{"output", "/tmp/a.png"}}},
      {"get-partial-accessibility-tree",
       [](const Client& c, const Target& t) {
         return c.GetPartialAccessibilityTree("", t, true, 0).has_value();
       },
       {{"fetch-relatives", "true"}}},
      {"hover", [](const Client& c, const Target& t) { return c.Hover("", t).has_value(); }, {}},
      {"right-click",
       [](const Client& c, const Target& t) { return c.RightClick("", t).has_value(); },
       {}},
      {"double-click",
       [](const Client& c, const Target& t) { return c.DoubleClick("", t).has_value(); },
       {}},
      {"middle-click",
       [](const Client& c, const Target& t) { return c.MiddleClick("", t).has_value(); },
       {}},
      {"modifier-click",
       [](const Client& c, const Target& t) { return c.ModifierClick("", t, "shift").has_value(); },
       {{"modifiers", "shift"}}},
      {"drag-and-drop-coordinates",
       [](const Client& c, const Target& t) {
         return c.DragAndDropCoordinates("", t, 5, -6).has_value();
       },
       {{"target-x", "5"}, {"target-y", "-6"}},
       "source",
       "source-ref"},
      {"drag-and-drop-offset",
       [](const Client& c, const Target& t) {
         // Like the row before, this one replaces both default keys, because the element being
         // dragged goes under source or source-ref. The plain drag has two elements and so needs
         // two rows after this one: each varies one end and holds the other at a fixed selector.
         return c.DragAndDropOffset("", t, 1, 2).has_value();
       },
       {{"offset-x", "1"}, {"offset-y", "2"}},
       "source",
       "source-ref"},
      {"drag-and-drop",
       [](const Client& c, const Target& t) { return c.DragAndDrop("", t, "#to").has_value(); },
       {{"target", "#to"}},
       "source",
       "source-ref"},
      {"drag-and-drop",
       [](const Client& c, const Target& t) { return c.DragAndDrop("", "#from", t).has_value(); },
       {{"source", "#from"}},
       "target",
       "target-ref"},
  };
  // The flag says which key the value must appear under, since the value alone does not show
  // whether it is a selector or a ref.
  const std::pair<Target, bool> targets[] = {{"#x", false}, {Target::Ref("e14"), true}};
  for (const auto& c : cases) {
    for (const auto& [target, isRef] : targets) {
      SCOPED_TRACE(std::string(c.action) + (isRef ? " by ref" : " by selector"));
      FakeServer server(always(ok(R"({"success":true})")));
      EXPECT_TRUE(c.call(server.client(), target));
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      const auto sent = json::parse(requests[0].body).as_object();
      EXPECT_EQ(sent.at("action").as_string(), c.action);
      std::map<std::string, std::string> params;
      // as_string() throws for anything but a string, so this also checks that numbers and flags
      // were sent as text.
      for (const auto& [key, value] : sent.at("params").as_object())
        params[std::string(key)] = std::string(value.as_string());
      auto want = c.others;
      // The expected map has the element under one key only, and whole maps are compared, so
      // sending the other key as well would fail. For hover by ref the map is just ref with the
      // value e14.
      want[isRef ? c.refKey : c.selectorKey] = target.value();
      EXPECT_EQ(params, want);
    }
  }
}

// The snapshot and find records, as the daemon writes them, and what a wrong kind reads as.
TEST(ClientTest, SnapshotAndFindReplies) {
  using namespace brovik::client;
  // The raw strings are joined into one JSON text, in which \" is JSON's own escape. The text
  // field therefore reads back with plain quotes around Sign in.
  FakeServer full(always(
      ok(R"({"success":true,"data":{"revision":9,"url":"http://x/login","title":"Sign in",)"
         R"("text":"- button \"Sign in\" [ref=e4]","truncated":true,"cursor":"9:1","chars":31,)"
         R"("refs":1,"removed_refs":["e2","e3"]}})")));
  auto snapshot = full.client().Snapshot("");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->revision, 9);
  EXPECT_EQ(snapshot->url, "http://x/login");
  EXPECT_EQ(snapshot->title, "Sign in");
  EXPECT_EQ(snapshot->text, R"(- button "Sign in" [ref=e4])");
  EXPECT_TRUE(snapshot->truncated);
  EXPECT_EQ(snapshot->cursor, "9:1");
  EXPECT_EQ(snapshot->chars, 31);
  EXPECT_EQ(snapshot->refs, 1);
  EXPECT_EQ(snapshot->removedRefs, (std::vector<std::string>{"e2", "e3"}));

  FakeServer found(always(ok(
      R"({"success":true,"data":{"revision":3,"matches":[)"
      R"({"line":"button \"Sign in\" [ref=e14]","ref":"e14","ancestors":["main [ref=e2]","form [ref=e7]"]},)"
      R"({"line":"heading \"Sign in\" [level=2]","ancestors":[]}],"count":5,"truncated":true}})")));
  auto matches = found.client().Find("", {.name = "sign in"});
  ASSERT_TRUE(matches) << matches.error().message;
  EXPECT_EQ(matches->revision, 3);
  // The count is taken from the reply, not from the length of the list: it is 5 although only two
  // matches came with it, and truncated is set.
  EXPECT_EQ(matches->count, 5);
  EXPECT_TRUE(matches->truncated);
  ASSERT_EQ(matches->matches.size(), 2u);
  EXPECT_EQ(matches->matches[0].line, R"(button "Sign in" [ref=e14])");
  EXPECT_EQ(matches->matches[0].ref, "e14");
  EXPECT_EQ(matches->matches[0].ancestors,
            (std::vector<std::string>{"main [ref=e2]", "form [ref=e7]"}));
  EXPECT_EQ(matches->matches[1].ref, "");  // a line without a ref
  EXPECT_TRUE(matches->matches[1].ancestors.empty());

  using Call = std::function<std::string(const Client&)>;  // the error text
  auto errorOf = [](const auto& result) {
    return result.has_value() ? std::string() : result.error().message;
  };
  // Each row has one value of the wrong kind and leaves out the other fields, so the error can
  // only come from that value. The message gives its path with indexes from 0: in ["e2",3] the bad
  // entry is removed_refs[1].
  const std::tuple<const char*, Call, std::string> wrong[] = {
      {R"({"revision":"9"})", [&](const Client& c) { return errorOf(c.Snapshot("")); },
       "invalid snapshot reply: revision: expected an integer, got string"},
      {R"({"removed_refs":["e2",3]})", [&](const Client& c) { return errorOf(c.Snapshot("")); },
       "invalid snapshot reply: removed_refs[1]: expected a string, got int64"},
      {R"({"matches":[{"line":"x","ancestors":"main"}]})",
       [&](const Client& c) { return errorOf(c.Find("", {.role = "x"})); },
       "invalid find reply: matches[0].ancestors: expected an array, got string"},
  };
  for (const auto& [data, call, error] : wrong) {
    SCOPED_TRACE(data);
    // Wraps the row's data in a successful reply, so the command itself worked and only the
    // reading of its record can fail.
    FakeServer server(always(ok(std::string(R"({"success":true,"data":)") + data + "}")));
    EXPECT_EQ(call(server.client()), error);
  }
}

// SnapshotAll follows the cursors: pieces of a five-line outline, two lines each.
TEST(ClientTest, SnapshotAllJoinsThePieces) {
  using namespace std::chrono_literals;
  using namespace brovik::client;
  // The reply for a request's cursor; `again` answers 1:2 with the same cursor once more.
  auto pieces = [](bool again, bool fail) {
    // The handler holds its own copies of the two flags, since they are gone once pieces()
    // returns. It keeps no count of the requests: the cursor alone selects the piece, so the
    // client has to send the right one to move on.
    return [=](const Request& r) {
      const auto params = json::parse(r.body).at("params").as_object();
      const auto* cursor = params.if_contains("cursor");
      const std::string at = cursor ? std::string(cursor->as_string()) : "";
      if (at.empty())
        return ok(
            R"({"success":true,"data":{"revision":1,"text":"- a\n- b","truncated":true,"cursor":"1:2"}})");
      if (at == "1:2" && fail)
        return Reply{
            .body =
                R"({"success":false,"error":"cursor 1:2 is no longer available: take a new snapshot"})",
            .errorKind = "invalid-argument"};
      if (at == "1:2")
        return ok(
            again
                ? R"({"success":true,"data":{"revision":1,"text":"- c","cursor":"1:2"}})"
                : R"({"success":true,"data":{"revision":1,"text":"- c\n- d","truncated":true,"cursor":"1:4"}})");
      // Reached with the cursor 1:4. This piece has no cursor of its own, which ends the walk.
      return ok(R"({"success":true,"data":{"revision":1,"text":"- e","truncated":false}})");
    };
  };

  FakeServer server(pieces(false, false));
  auto all =
      server.client().SnapshotAll("T", {.mode = "interactive", .maxChars = 8, .timeout = 20s});
  ASSERT_TRUE(all) << all.error().message;
  // The three replies hold two, two and one lines without a final newline, so the join has to put
  // one between the pieces and none at the end.
  EXPECT_EQ(*all, "- a\n- b\n- c\n- d\n- e");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first request carries all the options that were given. The later ones drop the mode and
  // the timeout, as the next two checks show.
  EXPECT_EQ(
      requests[0].body,
      R"({"action":"snapshot","params":{"max-chars":"8","mode":"interactive","tab":"T","timeout":"20"}})");
  // A cursor goes with nothing but the tab and the budget.
  EXPECT_EQ(requests[1].body,
            R"({"action":"snapshot","params":{"cursor":"1:2","max-chars":"8","tab":"T"}})");
  EXPECT_EQ(requests[2].body,
            R"({"action":"snapshot","params":{"cursor":"1:4","max-chars":"8","tab":"T"}})");

  // The second reply hands back the cursor that was just used. Following it would fetch the same
  // piece for ever, so the call stops after two requests with a decoding error.
  FakeServer stuck(pieces(true, false));
  auto looped = stuck.client().SnapshotAll("");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ErrorKind::decoding);
  EXPECT_EQ(looped.error().message, "invalid snapshot reply: cursor 1:2 came back again");
  EXPECT_EQ(stuck.requests().size(), 2u);

  FakeServer gone(pieces(false, true));
  // The first piece arrived, but the failure of the second makes the whole call fail, so a caller
  // does not take part of an outline for all of it. The daemon's text comes through without a
  // prefix.
  auto failed = gone.client().SnapshotAll("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::daemon);
  EXPECT_EQ(failed.error().daemonKind, "invalid-argument");
  EXPECT_EQ(failed.error().message, "cursor 1:2 is no longer available: take a new snapshot");

  FakeServer whole(
      always(ok(R"({"success":true,"data":{"revision":2,"text":"- x","truncated":false}})")));
  // A budget of 0 still gives a reply without a cursor, so one request is enough. Comparing the
  // result directly with the text also fails if it holds an error.
  EXPECT_EQ(whole.client().SnapshotAll("", {.maxChars = 0}), "- x");
  EXPECT_EQ(whole.requests().size(), 1u);
}

// The records read what the daemon writes and write it back key for key.
TEST(ClientRecordsTest, ReadAndWriteBack) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // empty: same as `in`
  };
  // In a node, empty lists, empty strings, zero IDs and nulls are dropped, but nodeId and ignored
  // are written in any case. Keys come out in a fixed order and unknown ones, such as extra, are
  // lost. Free-form values keep their own order, as b before a shows. A related node keeps its
  // backendDOMNodeId of 0, while a node's own 0 is left out.
  const Case cases[] = {
      {"minimal node", R"({"nodeId":"5","ignored":false})", ""},
      {"every field",
       R"({"nodeId":"12","ignored":true,)"
       R"("ignoredReasons":[{"name":"uninteresting","value":{"type":"boolean","value":true}}],)"
       R"("role":{"type":"role","value":"button"},"chromeRole":{"type":"internalRole","value":9},)"
       R"("name":{"type":"computedString","value":"Submit","sources":[)"
       R"({"type":"attribute","attribute":"aria-label","superseded":true},)"
       R"({"type":"contents","value":{"type":"computedString","value":"Submit"}},)"
       R"({"type":"relatedElement","attribute":"aria-labelledby","attributeValue":{"type":"idrefList",)"
       R"("value":"lbl","relatedNodes":[{"backendDOMNodeId":0,"idref":"lbl","text":"Go"}]},)"
       R"("nativeSource":"label","nativeSourceValue":{"type":"nodeList","value":null},)"
       R"("invalid":true,"invalidReason":"x"}]},)"
       R"("description":{"type":"string","value":""},)"
       R"("value":{"type":"string","value":{"b":[true,null,"x"],"a":1}},)"
       R"("properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}},)"
       R"({"name":"empty","value":null}],)"
       R"("parentId":"3","childIds":["13","14"],"backendDOMNodeId":42,"frameId":"F1"})",
       ""},
      {"empty and zero fields left out",
       R"({"frameId":"","backendDOMNodeId":0,"childIds":[],"parentId":"","properties":[],)"
       R"("ignoredReasons":[],"ignored":false,"nodeId":"5","role":null,"extra":{"k":1}})",
       R"({"nodeId":"5","ignored":false})"},
      {"value without value", R"({"nodeId":"1","ignored":false,"role":{"type":"valueUndefined"}})",
       R"({"nodeId":"1","ignored":false,"role":{"type":"valueUndefined","value":null}})"},
      {"false flags left out",
       R"({"nodeId":"1","ignored":false,"name":{"type":"computedString","value":"",)"
       R"("sources":[{"type":"contents","superseded":false,"invalid":false,"attribute":""}]}})",
       R"({"nodeId":"1","ignored":false,"name":{"type":"computedString","value":"",)"
       R"("sources":[{"type":"contents"}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = brovik::client::parseAXNode(parsed(c.in));
    ASSERT_TRUE(node.has_value()) << node.error().message;
    // Compared as text, not as parsed values, so the order of the keys and the form of the numbers
    // count too.
    EXPECT_EQ(brovik::client::toJson(*node).dump(), c.out.empty() ? c.in : c.out);
  }
}

TEST(ClientRecordsTest, ValuesKeepTheirKind) {
  using brovik::client::Json;
  // The two large integers show why numbers are not all held as doubles: -9007199254740993 is one
  // past 2^53 in size, which a double cannot hold exactly, and 18446744073709551615 is 2^64 - 1,
  // too large for a signed 64-bit integer.
  auto value = brovik::client::parseAXValue(parsed(
      R"({"type":"number","value":[3,0.5,1e21,-9007199254740993,18446744073709551615,"s",false,{}]})"));
  ASSERT_TRUE(value.has_value()) << value.error().message;
  const auto& items = *value->value.get<Json::Array>();
  EXPECT_EQ(items[0], Json(3));
  EXPECT_EQ(items[1], Json(0.5));
  EXPECT_EQ(items[2], Json(1e21));
  EXPECT_EQ(items[3], Json(-9007199254740993));
  EXPECT_EQ(items[4], Json(18446744073709551615u));
  EXPECT_EQ(items[5], Json("s"));
  EXPECT_EQ(items[6], Json(false));
  EXPECT_TRUE(items[7].get<Json::Object>());
  // Written back as read: exact integers, shortest doubles.
  EXPECT_EQ(value->value.dump(),
            R"([3,0.5,1e+21,-9007199254740993,18446744073709551615,"s",false,{}])");
}

TEST(ClientRecordsTest, ResultNodes) {
  // Null data reads as a result without a node list and is written back as null, while an empty
  // list stays an empty list, so the difference survives the round trip.
  auto none = brovik::client::parseAccessibilityTreeResult(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(brovik::client::toJson(*none).dump(), R"({"nodes":null})");
  auto empty = brovik::client::parseAccessibilityQueryResult(parsed(R"({"nodes":[]})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(brovik::client::toJson(*empty).dump(), R"({"nodes":[]})");
  // The value is 2^64 - 1 and does not fit a signed 64-bit integer. It must be refused, because a
  // plain conversion would turn it into -1.
  auto big = brovik::client::parseAXNode(parsed(R"({"backendDOMNodeId":18446744073709551615})"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "backendDOMNodeId: expected an integer, got uint64");
}

}  // namespace
