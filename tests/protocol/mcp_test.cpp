// /mcp on a daemon attached to the fake browser: the session rules (bounds, expiry, ending),
// version negotiation and batches, and the JSON-RPC faults, without a real browser.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <thread>

#include "daemon/actions/catalog.h"
#include "daemon/base/json_writer.h"
#include "daemon/core/version.h"
#include "daemon/mcp/server.h"
#include "daemon/mcp/tools.h"
#include "protocol/daemon_fixture.h"

namespace brovik::protocol {
namespace {

namespace json = boost::json;
namespace beast = boost::beast;
namespace bhttp = beast::http;

// One answer as the tests see it. A status of 0 means that no complete response could be read, and
// an empty sessionId means that the answer had no Mcp-Session-Id header.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::string sessionId;
  // Text that isn't JSON becomes null instead of throwing here. A later at() on that null throws,
  // which gtest reports as a failure of the running test.
  json::value parsed() const {
    boost::system::error_code ec;
    auto value = json::parse(body, ec);
    return ec ? json::value(nullptr) : value;
  }
};

// Sends one request on a new connection and blocks until the answer is complete, so nothing but
// the headers ties two calls to the same MCP session. A failed connect throws, while a failed read
// gives an empty Reply. The given headers are set last and so can replace the defaults.
Reply request(int port, bhttp::verb method, const std::string& target, const std::string& body,
              const std::map<std::string, std::string>& headers = {}) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> message{method, target, 11};
  message.set(bhttp::field::host, "127.0.0.1");
  message.set(bhttp::field::content_type, "application/json");
  for (const auto& [name, value] : headers) message.set(name, value);
  message.body() = body;
  message.prepare_payload();
  beast::error_code ec;
  // A refusal of a large body may come before the body is all sent: read it all the same.
  bhttp::write(stream, message, ec);
  // The read reuses ec, so a write error is dropped on purpose: when the daemon answers early, as
  // with the 413 below, what counts is whether the response arrives.
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Without this, the parser's default limit would turn a very long answer into a read error, seen
  // as status 0.
  parser.body_limit(boost::none);
  bhttp::read(stream, buffer, parser, ec);
  Reply out;
  if (ec) return out;
  out.status = parser.get().result_int();
  out.body = parser.get().body();
  out.sessionId = std::string(parser.get()["Mcp-Session-Id"]);
  return out;
}

// Builds a request with a numeric id, and params is written even when empty. Notifications and
// malformed messages can't be made with it, so the tests write those out as raw strings.
std::string rpc(int id, const std::string& method, json::object params = {}) {
  return writeJson(
      json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

class McpRoute : public ::testing::Test {
 protected:
  // Declared before running, which is built from it: members are built in this order and destroyed
  // in reverse, so the browser outlives the daemon attached to it.
  fake::FakeBrowser browser;
  Running running{browser};

  // The query is appended as it stands, so it must bring its own "?" and any percent-encoding. The
  // new session's id comes back in the sessionId of the Reply.
  Reply initialize(const std::string& query = "", const std::string& version = "2025-11-25") {
    return request(running.port, bhttp::verb::post, "/mcp" + query,
                   rpc(0, "initialize",
                       {{"protocolVersion", version},
                        {"capabilities", json::object()},
                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
  }
  Reply post(const std::string& session, const std::string& body) {
    return request(running.port, bhttp::verb::post, "/mcp", body, {{"Mcp-Session-Id", session}});
  }
  // The result (or error) object of one request in `session`.
  json::object call(const std::string& session, const std::string& method,
                    json::object params = {}) {
    // The id is 1 each time, which is enough because each request waits for its own answer.
    // Callers get the whole reply and pick out "result" themselves; if it isn't an object they get
    // an empty one, and their at() throws.
    Reply reply = post(session, rpc(1, method, std::move(params)));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    json::value parsed = reply.parsed();
    if (!parsed.is_object()) return {};
    return parsed.as_object();
  }
};

TEST_F(McpRoute, NegotiatesTheRevisionAndOnlyItsOwnRevisionBatches) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  // A known revision is echoed, while an unknown one is answered with the daemon's own choice:
  // asking for 2099-01-01 gives 2025-11-25, not an error.
  for (auto c : {Case{"2025-06-18", "2025-06-18"}, Case{"2099-01-01", "2025-11-25"}}) {
    Reply reply = initialize("", c.asked);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.parsed().at("result").at("protocolVersion"), c.answered);
    EXPECT_EQ(reply.parsed().at("result").at("serverInfo").at("version").as_string(), kVersion);
    EXPECT_EQ(reply.sessionId.size(), 32u);
  }
  Reply old = initialize("", "2025-03-26");
  // Three messages but two answers: the ping and the unknown method have ids, while the
  // notification has none and so gets no reply.
  std::string batch = "[" + rpc(1, "ping") + "," + rpc(2, "no/such") +
                      R"(,{"jsonrpc":"2.0","method":"notifications/initialized"}])";
  Reply answered = post(old.sessionId, batch);
  ASSERT_EQ(answered.status, 200u) << answered.body;
  json::array replies = answered.parsed().as_array();
  // Fatal, because the lines below index both elements.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].at("id"), 1);
  EXPECT_TRUE(replies[0].as_object().contains("result"));
  EXPECT_EQ(replies[1].at("error").at("code"), -32601);

  // The very same batch, sent in a session of revision 2025-11-25, is refused as a whole with one
  // error object instead of an array.
  Reply current = initialize();
  Reply refused = post(current.sessionId, batch);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.parsed().at("error").at("code"), -32600);
}

TEST_F(McpRoute, FaultsAreTheJsonRpcErrorsTheProtocolNames) {
  std::string session = initialize().sessionId;
  struct Case {
    std::string body;
    unsigned status;
    int code;  // 0: a 202 without a body
  };
  // The HTTP status tells two kinds of fault apart. A body that isn't a valid JSON-RPC message
  // gets 400, while a well-formed request with an unknown method or bad params gets 200 and
  // carries the error inside. Messages that expect no answer get 202.
  const Case cases[] = {
      {"{nope", 400, -32700},
      {R"({"id":1,"method":"ping"})", 400, -32600},  // no "jsonrpc"
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, -32600},
      {rpc(3, "resources/list"), 200, -32601},
      {rpc(5, "logging/setLevel", {{"level", "loud"}}), 200, -32602},
      {rpc(6, "tools/call", {{"name", "manage-files"}}), 200, -32602},  // not in core
      {rpc(7, "tools/call", {{"name", "eval-js"}, {"arguments", "x"}}), 200, -32602},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})", 202, 0},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", 202, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = post(session, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.code) {
      EXPECT_EQ(reply.parsed().at("error").at("code"), c.code) << reply.body;
    } else {
      EXPECT_EQ(reply.body, "");
    }
  }
  // The session survives all the faults above, and the call that failed with "loud" succeeds with
  // a valid level.
  EXPECT_EQ(call(session, "logging/setLevel", {{"level", "debug"}}).at("result"), json::object());
  EXPECT_EQ(call(session, "ping").at("result"), json::object());

  // 5 << 20 is 5,242,880 bytes. The answer is 413 and not the 400 of a parse error, so size is
  // judged before content.
  Reply large = post(session, std::string(5 << 20, ' '));
  EXPECT_EQ(large.status, 413u);
}

TEST_F(McpRoute, InitializeChecksItsProfileAndSessionParameters) {
  struct Case {
    std::string query;
    unsigned status;
  };
  // One unknown name spoils the whole profile list, so "core,nope" is refused although core
  // exists. "bad%20name" decodes to a name with a space in it.
  for (const auto& c : {Case{"?profile=core,nope", 400}, Case{"?session=bad%20name", 400},
                        Case{"?profile=all", 200}, Case{"?profile=state&session=team-1", 200}}) {
    SCOPED_TRACE(c.query);
    Reply reply = initialize(c.query);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.parsed().at("error").at("code"), -32602);
    }
  }
  // A session of the state profile lists its tools and runs them in the shared session named.
  std::string session = initialize("?profile=state&session=team-1").sessionId;
  auto tools = call(session, "tools/list").at("result").at("tools").as_array();
  // Exactly the profile's tools, however many the profile names.
  auto stateTools = mcp::profileTools(running.daemon->actions(), "state");
  // Fatal, because the next line dereferences it.
  ASSERT_TRUE(stateTools);
  EXPECT_EQ(tools.size(), stateTools->size());
  // A floor, so that the comparison above can't pass with two empty or badly shrunken lists.
  EXPECT_GE(tools.size(), 7u);
  auto version = call(session, "tools/call", {{"name", "version"}});
  EXPECT_EQ(version.at("result").at("content").at(0).at("text").as_string(), kVersion);
  EXPECT_TRUE(running.daemon->clientSessions().find("team-1"));
  // A wrong argument inside a proper arguments object is a failure of the tool: a normal result
  // with isError set, not a JSON-RPC error. The list after "known:" is empty because this tool
  // takes no arguments.
  auto unknown = call(session, "tools/call", {{"name", "version"}, {"arguments", {{"x", 1}}}});
  EXPECT_EQ(unknown.at("result").at("isError"), true);
  EXPECT_EQ(unknown.at("result").at("content").at(0).at("text"),
            "version: unknown argument x (known: )\nkind: invalid-argument");
  // Ending it leaves the shared client session open.
  EXPECT_EQ(
      request(running.port, bhttp::verb::delete_, "/mcp", "", {{"Mcp-Session-Id", session}}).status,
      200u);
  EXPECT_TRUE(running.daemon->clientSessions().find("team-1"));
}

TEST_F(McpRoute, SessionsAreBoundedEndedAndExpire) {
  // The limit must be in place before the first initialize, since the two sessions opened next are
  // meant to fill it.
  configureMcp(*running.daemon, {.profile = "core", .maxSessions = 2});
  Reply first = initialize(), second = initialize();
  ASSERT_EQ(first.status, 200u);
  ASSERT_EQ(second.status, 200u);
  Reply third = initialize();
  EXPECT_EQ(third.status, 429u) << third.body;
  // The refusal names the option that raises the limit.
  EXPECT_NE(third.body.find("-max-mcp-sessions"), std::string::npos);

  // Each has a client session of its own, which ending the MCP session closes.
  std::string view = "mcp-" + first.sessionId.substr(0, 12);
  EXPECT_TRUE(running.daemon->clientSessions().find(view));
  auto listed = call(first.sessionId, "tools/call", {{"name", "list-tabs"}});
  EXPECT_EQ(listed.at("result").at("content").at(0).at("text"), "[]");
  Reply ended = request(running.port, bhttp::verb::delete_, "/mcp", "",
                        {{"Mcp-Session-Id", first.sessionId}});
  EXPECT_EQ(ended.status, 200u);
  EXPECT_FALSE(running.daemon->clientSessions().find(view));
  // An ended session gives 404, while a request that names no session at all gives 400.
  EXPECT_EQ(post(first.sessionId, rpc(1, "ping")).status, 404u);
  EXPECT_EQ(request(running.port, bhttp::verb::post, "/mcp", rpc(1, "ping")).status, 400u);
  EXPECT_EQ(initialize().status, 200u);  // room again

  // Unused for the idle time, a session is gone, and its client session with it.
  running.daemon->clientSessions().setLimits({.idle = std::chrono::milliseconds(200), .max = 64});
  // The client session is named after the first 12 of the id's 32 characters, so the name is 16
  // characters long with its "mcp-" prefix.
  std::string idleView = "mcp-" + second.sessionId.substr(0, 12);
  // Twice the idle time. The second session has not been used since its initialize, and it must
  // stay untouched until here, or the wait would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(post(second.sessionId, rpc(1, "ping")).status, 404u);
  EXPECT_FALSE(running.daemon->clientSessions().find(idleView));
}

// Goes through request() directly because initialize() can't add an Origin header. The message
// itself asks for a session, so the empty list shows that the refusal came first.
TEST_F(McpRoute, AForeignOriginIsRefusedBeforeAnySessionOpens) {
  Reply refused = request(running.port, bhttp::verb::post, "/mcp",
                          rpc(0, "initialize", {{"protocolVersion", "2025-11-25"}}),
                          {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_TRUE(running.daemon->clientSessions().list().empty());
}

}  // namespace
}  // namespace brovik::protocol
