// The HTTP server's bounds on its clients: slow and idle connections are cut off, headers are
// capped, open connections are capped, a connection that gets no thread is answered 503, and
// a well-behaved keep-alive client notices none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "daemon/http/server.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using protocol::RawClient;

constexpr std::string_view kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// An HttpServer on a free loopback port with /ping and /echo (the body, read whole).
struct Serving {
  HttpServer server;
  std::thread thread;
  int port = 0;

  // `setup` adds to the server (routes, a guard, reply fields) before it serves.
  explicit Serving(HttpServer::Limits limits = {}, HttpServer::ThreadStarter starter = nullptr,
                   const std::function<void(HttpServer&)>& setup = nullptr)
      : server("127.0.0.1:0", limits) {
    server.route("/ping",
                 [](HttpRequest&, HttpResponse& response) { response.sendText(200, "pong"); });
    server.route("/echo", [](HttpRequest& request, HttpResponse& response) {
      auto body = request.readBody(1 << 20);
      if (body) response.send(200, "text/plain", *body);
    });
    if (starter) server.setThreadStarter(std::move(starter));
    if (setup) setup(server);
    thread = std::thread([this] { server.serve(); });
    for (int i = 0; i < 200 && server.boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    port = server.boundPort();
  }
  ~Serving() {
    server.stop();
    thread.join();
  }

  // A fresh connection's /ping reply status (0: none).
  unsigned ping() {
    RawClient client(port);
    client.send(kPing);
    return RawClient::status(client.readReply());
  }
};

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

HttpServer::Limits shortLimits() {
  HttpServer::Limits limits;
  limits.headerTimeout = 300ms;
  limits.idleTimeout = 300ms;
  limits.transferTimeout = 300ms;
  return limits;
}

TEST(HttpLimits, SlowOrSilentHeaderIsCutOff) {
  Serving serving(shortLimits());
  RawClient half(serving.port);
  ASSERT_TRUE(half.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  auto reply = half.readReply(10s);
  EXPECT_EQ(RawClient::status(reply), 408u) << reply;
  EXPECT_TRUE(half.closedWithin(10s));

  // A client that trickles bytes is held to the same deadline for the whole header.
  RawClient trickle(serving.port);
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) {
    cut = !trickle.send("X");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(trickle.closedWithin(10s));

  RawClient silent(serving.port);
  EXPECT_TRUE(silent.closedWithin(10s));
  EXPECT_EQ(serving.ping(), 200u);
}

TEST(HttpLimits, IdleKeepAliveConnectionIsClosed) {
  Serving serving(shortLimits());
  RawClient client(serving.port);
  ASSERT_TRUE(client.send(kPing));
  EXPECT_EQ(RawClient::status(client.readReply()), 200u);
  EXPECT_TRUE(client.closedWithin(10s));
}

TEST(HttpLimits, KeepAliveClientWithPausesKeepsItsConnection) {
  HttpServer::Limits limits;
  limits.headerTimeout = 300ms;
  limits.idleTimeout = 3s;
  Serving serving(limits);
  RawClient client(serving.port);
  // Pauses longer than the header timeout and shorter than the idle timeout.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(client.send(kPing)) << "request " << i;
    EXPECT_EQ(RawClient::status(client.readReply()), 200u) << "request " << i;
  }
  // Two pipelined requests on the same connection are both answered.
  ASSERT_TRUE(client.send(std::string(kPing) + std::string(kPing)));
  EXPECT_EQ(RawClient::status(client.readReply()), 200u);
  EXPECT_EQ(RawClient::status(client.readReply()), 200u);
}

// A body of a known length is read from the socket past the parser once the parser has handed
// on what came with the header: however the bytes are split, each body ends where its length
// says, and what follows it on the connection is the next request.
TEST(HttpLimits, BodiesOfAKnownLengthEndWhereTheirLengthSays) {
  Serving serving;
  auto post = [](std::string_view body) {
    return fmt::format("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
  };
  const std::string large(300000, 'x');  // past a read's size: read past the parser
  const std::string stream =
      post("first") + post(large + "end") + post("") + post("last") + std::string(kPing);
  for (std::size_t split : {std::size_t{40}, std::size_t{70}, stream.size() / 2, stream.size()}) {
    SCOPED_TRACE(split);
    RawClient client(serving.port);
    ASSERT_TRUE(client.send(stream.substr(0, split)));
    std::this_thread::sleep_for(20ms);
    if (split < stream.size()) {
      ASSERT_TRUE(client.send(stream.substr(split)));
    }
    for (const std::string& body :
         {std::string("first"), large + "end", std::string(), std::string("last")}) {
      auto reply = client.readReply();
      EXPECT_EQ(RawClient::status(reply), 200u);
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply.substr(0, 200);
    }
    EXPECT_EQ(RawClient::status(client.readReply()), 200u) << "the ping after the bodies";
  }
}

TEST(HttpLimits, BodyIsBoundByInactivityNotByTheHeaderTimer) {
  Serving serving(shortLimits());
  {
    // The body comes after a pause longer than the header timeout, bytes keep flowing.
    RawClient client(serving.port);
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\n"));
    for (char c : std::string("abcdefgh")) {
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(client.send(std::string(1, c)));
    }
    auto reply = client.readReply();
    EXPECT_EQ(RawClient::status(reply), 200u) << reply;
    EXPECT_TRUE(reply.ends_with("abcdefgh")) << reply;
  }
  {
    // A body that stalls is given up.
    RawClient client(serving.port);
    ASSERT_TRUE(
        client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc"));
    EXPECT_TRUE(client.closedWithin(10s));
  }
  EXPECT_EQ(serving.ping(), 200u);
}

// A reply larger than the socket takes at once: a client that reads it gets every byte, over
// partial writes and waits for room; one that never reads is cut off after the transfer
// timeout, and its thread goes.
TEST(HttpLimits, LargeReplyReachesAReaderAndAStalledReaderIsCutOff) {
  const std::string big(32 << 20, 'b');
  Serving serving(shortLimits(), nullptr, [&](HttpServer& server) {
    server.route("/big", [&](HttpRequest&, HttpResponse& response) {
      response.send(200, "text/plain", big);
    });
  });
  constexpr std::string_view kBig = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  RawClient reader(serving.port);
  ASSERT_TRUE(reader.send(kBig));
  auto reply = reader.readReply(30s);
  ASSERT_EQ(RawClient::status(reply), 200u);
  auto body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(reply.size() - body - 4, big.size());
  EXPECT_EQ(reply.compare(body + 4, std::string::npos, big), 0);
  reader.close();

  RawClient stalled(serving.port);
  ASSERT_TRUE(stalled.send(kBig));
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::this_thread::sleep_for(10ms);
    gone = serving.server.openConnections() == 0;
  }
  EXPECT_TRUE(gone) << "the stalled reader's connection is still served";
  EXPECT_EQ(serving.ping(), 200u);
}

TEST(HttpLimits, HeaderOverTheCapGets431) {
  Serving serving;
  auto withField = [](size_t size) {
    return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(size, 'a') + "\r\n\r\n";
  };
  RawClient under(serving.port);
  ASSERT_TRUE(under.send(withField(60 * 1024)));
  EXPECT_EQ(RawClient::status(under.readReply()), 200u);

  RawClient over(serving.port);
  over.send(withField(200 * 1024));
  auto reply = over.readReply();
  EXPECT_EQ(RawClient::status(reply), 431u) << reply.substr(0, 200);
  EXPECT_TRUE(reply.ends_with("Request Header Fields Too Large\n")) << reply.substr(0, 200);
  EXPECT_TRUE(over.closedWithin(10s));
  EXPECT_EQ(serving.ping(), 200u);
}

TEST(HttpLimits, ConnectionsPastTheCapGet503) {
  HttpServer::Limits limits;
  limits.maxConnections = 2;
  Serving serving(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(serving.port));
    held.back()->send(kPing);
    ASSERT_EQ(RawClient::status(held.back()->readReply()), 200u);
  }
  RawClient extra(serving.port);
  auto reply = extra.readReply();
  EXPECT_EQ(RawClient::status(reply), 503u) << reply;
  EXPECT_TRUE(reply.ends_with("Service unavailable\n")) << reply;
  EXPECT_TRUE(extra.closedWithin(10s));

  // Once a held connection goes, there is room again.
  held.pop_back();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = serving.ping() == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST(HttpLimits, ConnectionWithoutAThreadGets503AndServingGoesOn) {
  std::atomic<int> refusals{3};
  Serving serving({}, [&](std::function<void()> run) {
    if (refusals.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(run)).detach();
  });
  for (int i = 0; i < 3; ++i) {
    RawClient client(serving.port);
    auto reply = client.readReply();
    EXPECT_EQ(RawClient::status(reply), 503u) << reply;
    EXPECT_TRUE(client.closedWithin(10s));
  }
  EXPECT_EQ(serving.ping(), 200u);
}

// The refusals the server makes before any route runs, each told to its observer once, and
// nothing told for a request that was served.
TEST(HttpLimits, EachRefusalIsToldToTheObserver) {
  struct Case {
    std::string what;
    HttpServer::Limits limits;
    bool noThread = false;  // the first thread cannot be started
    std::function<void(int port, std::vector<std::unique_ptr<RawClient>>& held)> provoke;
    HttpRefusal told;
  };
  HttpServer::Limits oneConnection;
  oneConnection.maxConnections = 1;
  std::vector<Case> cases = {
      {"slow header", shortLimits(), false,
       [](int port, auto& held) {
         held.push_back(std::make_unique<RawClient>(port));
         held.back()->send("GET /ping HTTP/1.1\r\n");
         held.back()->readReply(10s);
       },
       HttpRefusal::headerTimeout},
      {"large header",
       {},
       false,
       [](int port, auto& held) {
         held.push_back(std::make_unique<RawClient>(port));
         held.back()->send("GET /ping HTTP/1.1\r\nX-Big: " + std::string(200 * 1024, 'a') +
                           "\r\n\r\n");
         held.back()->readReply();
       },
       HttpRefusal::headerTooLarge},
      {"connection cap", oneConnection, false,
       [](int port, auto& held) {
         held.push_back(std::make_unique<RawClient>(port));
         held.back()->send(kPing);
         held.back()->readReply();
         RawClient extra(port);
         extra.readReply();
       },
       HttpRefusal::connectionLimit},
      {"no thread",
       {},
       true,
       [](int port, auto&) {
         RawClient client(port);
         client.readReply();
       },
       HttpRefusal::threadLimit},
  };
  for (auto& c : cases) {
    std::mutex mu;
    std::vector<HttpRefusal> told;
    std::atomic<bool> refuseThread{c.noThread};
    HttpServer server("127.0.0.1:0", c.limits);
    server.route("/ping",
                 [](HttpRequest&, HttpResponse& response) { response.sendText(200, "pong"); });
    server.setThreadStarter([&](std::function<void()> run) {
      if (refuseThread.exchange(false))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      std::thread(std::move(run)).detach();
    });
    server.setRefusalObserver([&](HttpRefusal why) {
      std::lock_guard lock(mu);
      told.push_back(why);
    });
    std::thread serving([&] { server.serve(); });
    for (int i = 0; i < 200 && server.boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    {
      std::vector<std::unique_ptr<RawClient>> held;
      c.provoke(server.boundPort(), held);
      // Wait for the refusal to be told: a connection thread tells it as it closes.
      for (int i = 0; i < 500; ++i) {
        std::lock_guard lock(mu);
        if (!told.empty()) break;
        std::this_thread::sleep_for(10ms);
      }
    }
    server.stop();
    serving.join();
    std::lock_guard lock(mu);
    EXPECT_EQ(told, std::vector<HttpRefusal>{c.told}) << c.what;
  }
}

// The reply field that names the daemon (-instance) is on every reply the server writes: from
// handlers however they reply, from a guard, and from the server's own refusals, which come
// from other code paths than the handlers' replies.
TEST(HttpReplyFields, EveryReplyCarriesTheServerFields) {
  constexpr std::string_view kField = "\r\nx-brovik-instance: brovik-0.brovik:8989\r\n";
  auto fieldCount = [&](std::string reply) {
    reply = lowered(reply.substr(0, reply.find("\r\n\r\n") + 2));
    size_t count = 0;
    for (size_t at = reply.find(kField); at != std::string::npos; at = reply.find(kField, at + 1))
      ++count;
    return count;
  };
  auto setup = [](HttpServer& server) {
    server.setReplyHeader("X-Brovik-Instance", "brovik-0.brovik:8989");
    server.route("/stream", [](HttpRequest&, HttpResponse& response) {
      if (response.start(200, {{"Content-Type", "text/plain"}}, 2)) response.write("ok");
    });
    server.route("/unbounded", [](HttpRequest&, HttpResponse& response) {
      if (response.startUnbounded(200, {{"Content-Type", "text/event-stream"}}))
        response.write(": hello\n\n");
    });
    // A handler's own field of that name gives way to the server's.
    server.route("/named", [](HttpRequest&, HttpResponse& response) {
      response.sendText(200, "named", {{"X-Brovik-Instance", "someone-else"}});
    });
    server.setGuard([](HttpRequest& request, HttpResponse& response) {
      if (request.path() != "/guarded") return true;
      response.sendText(403, "refused");
      return false;
    });
  };
  Serving serving({}, nullptr, setup);

  struct Case {
    std::string request;
    unsigned status;
  } cases[] = {
      {std::string(kPing), 200},
      {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi", 200},
      {"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET /unbounded HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET /named HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
      {"GET /ping HTTP/1.1\r\n\r\n", 400},  // no Host
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100 * 1024, 'a') +
           "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    RawClient client(serving.port);
    client.send(c.request);
    auto reply = client.readReply();
    auto line = c.request.substr(0, c.request.find("\r\n"));
    EXPECT_EQ(RawClient::status(reply), c.status) << line;
    EXPECT_EQ(fieldCount(reply), 1u) << line << "\n" << reply.substr(0, 300);
  }

  // A connection refused for want of a thread is answered from the accepting thread.
  std::atomic<bool> refuse{true};
  Serving starved({}, [&](std::function<void()> run) {
    if (refuse.exchange(false))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(run)).detach();
  }, setup);
  RawClient refused(starved.port);
  auto reply = refused.readReply();
  EXPECT_EQ(RawClient::status(reply), 503u) << reply;
  EXPECT_EQ(fieldCount(reply), 1u) << reply;

  // Without the field set, replies are as before: no such field.
  Serving plain;
  RawClient client(plain.port);
  client.send(kPing);
  EXPECT_EQ(lowered(client.readReply()).find("x-brovik-instance"), std::string::npos);
}

}  // namespace
}  // namespace brovik
