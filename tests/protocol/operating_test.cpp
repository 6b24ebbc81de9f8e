// Request ids on every reply, and the drain a shutdown begins with, against the fake browser.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "daemon/core/daemon.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using protocol::RawClient;
using protocol::Running;

// The value of header `name` (lower case) in a raw reply; "" when absent.
std::string headerOf(const std::string& reply, std::string name) {
  std::string lowered = reply.substr(0, reply.find("\r\n\r\n"));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lowered.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  auto start = reply.find_first_not_of(' ', at + 3 + name.size());
  return reply.substr(start, reply.find("\r\n", start) - start);
}

std::string bodyOf(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// One request on a connection of its own; `extra` is more header lines, each ending in CRLF.
std::string ask(int port, const std::string& method, const std::string& target,
                const std::string& extra = "", const std::string& body = "") {
  RawClient client(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!client.send(request)) return "";
  return client.readReply();
}

bool madeId(const std::string& id) {
  return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RequestIds, EveryReplyEchoesTheRequestsId) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  const std::string command = R"({"action":"version"})";
  struct Route {
    std::string method, target, extra, body;
    unsigned status;
  } routes[] = {
      {"POST", "/command", "", command, 200},
      {"POST", "/command", "", R"({"action":"no-such-action"})", 200},
      {"POST", "/command", "", "not json", 400},
      {"GET", "/status", "", "", 200},
      {"GET", "/health", "", "", 200},
      {"GET", "/no-such-route", "", "", 404},
      {"POST", "/health", "", "", 405},
      {"GET", "/status", "Origin: http://evil.example\r\n", "", 403},
      {"POST", "/mcp", "Content-Type: application/json\r\n", R"({"jsonrpc":"2.0","id":1})", 400},
      {"GET", "/openapi.json", "", "", 200},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.method + " " + r.target);
    // Kept as the client sent it.
    std::string reply =
        ask(running.port, r.method, r.target, r.extra + "X-Request-Id: trace-7/a.b_c\r\n", r.body);
    EXPECT_EQ(RawClient::status(reply), r.status) << reply;
    EXPECT_EQ(headerOf(reply, "x-request-id"), "trace-7/a.b_c") << reply;
    // Made when the client sent none, or one the log could not carry as it is.
    for (std::string sent : {std::string(), std::string("X-Request-Id: two words\r\n"),
                             "X-Request-Id: " + std::string(129, 'x') + "\r\n"}) {
      reply = ask(running.port, r.method, r.target, r.extra + sent, r.body);
      EXPECT_EQ(RawClient::status(reply), r.status) << reply;
      EXPECT_TRUE(madeId(headerOf(reply, "x-request-id"))) << sent << "\n" << reply;
    }
  }
}

TEST(RequestIds, EachRequestOfAKeptAliveConnectionHasItsOwn) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  RawClient client(running.port);
  auto get = [&](const std::string& extra) {
    EXPECT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n"));
    return headerOf(client.readReply(), "x-request-id");
  };
  EXPECT_EQ(get("X-Request-Id: first\r\n"), "first");
  std::string second = get("");  // not the previous request's
  EXPECT_TRUE(madeId(second)) << second;
  std::string third = get("");
  EXPECT_TRUE(madeId(third)) << third;
  EXPECT_NE(second, third);
}

TEST(Drain, RefusesNewWorkAnswersReadsAndLetsInFlightFinish) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  Daemon& daemon = *running.daemon;
  EXPECT_FALSE(daemon.draining());

  // A command whose body is still coming: in flight from the moment its route takes it.
  const std::string command = R"({"action":"version"})";
  RawClient slow(running.port);
  ASSERT_TRUE(slow.send("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(command.size()) + "\r\n\r\n" + command.substr(0, 5)));
  // An open event stream lasts as long as its client: nothing waits for it.
  RawClient stream(running.port);
  ASSERT_TRUE(stream.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  for (int i = 0; i < 500 && daemon.inFlight() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon.inFlight(), 1);

  daemon.beginDrain(std::chrono::seconds(7));
  EXPECT_TRUE(daemon.draining());
  struct Route {
    std::string method, target, body;
  } refused[] = {
      {"POST", "/command", command},
      {"POST", "/upload?path=/tmp/x", "data"},
      {"GET", "/download?path=/etc/hostname", ""},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
      {"GET", "/mcp", ""},
      {"GET", "/events", ""},
      {"GET", "/sessions", ""},
      {"POST", "/sessions", ""},
  };
  for (const auto& r : refused) {
    std::string reply = ask(running.port, r.method, r.target, "", r.body);
    EXPECT_EQ(RawClient::status(reply), 503u) << r.method << " " << r.target << "\n" << reply;
    EXPECT_EQ(headerOf(reply, "retry-after"), "7") << reply;
    EXPECT_EQ(headerOf(reply, "x-brovik-error-kind"), "draining") << reply;
    EXPECT_EQ(bodyOf(reply), "Draining: the daemon is shutting down and takes no new requests\n");
  }
  for (std::string target : {"/health", "/status"}) {
    std::string reply = ask(running.port, "GET", target);
    EXPECT_EQ(RawClient::status(reply), 200u) << target << "\n" << reply;
  }
  EXPECT_EQ(daemon.inFlight(), 1);  // refusals are not in flight

  // The command begun before the drain finishes with its reply.
  ASSERT_TRUE(slow.send(command.substr(5)));
  std::string reply = slow.readReply();
  EXPECT_EQ(RawClient::status(reply), 200u) << reply;
  EXPECT_NE(bodyOf(reply).find(R"("success":true)"), std::string::npos) << reply;
  for (int i = 0; i < 500 && daemon.inFlight() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon.inFlight(), 0);
}

}  // namespace
}  // namespace brovik
