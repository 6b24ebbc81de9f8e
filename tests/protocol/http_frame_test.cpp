// Hostile HTTP framing and request bodies against the in-process daemon: every odd shape gets
// a 4xx or a closed connection, the daemon keeps serving, and a refused request does nothing.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>

#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using protocol::RawClient;
namespace json = boost::json;

// The reply to `raw` sent on a fresh connection, after the client half-closes when asked.
std::string roundTrip(int port, const std::string& raw, bool halfClose = false) {
  RawClient client(port);
  client.send(raw);
  // Half-closing tells the daemon that no more bytes will come, while the reply can still be read.
  // Without it a request that never completes would leave both sides waiting until the 20 second
  // limit.
  if (halfClose) client.shutdownSending();
  return client.readReply(20s);
}

TEST(HttpFrame, HostileRequestsGet4xxOrACloseAndServingGoesOn) {
  fake::FakeBrowser browser;
  protocol::Running running(browser);
  // This body is exactly 20 bytes, or 14 in hex. The Content-Length and chunk sizes of 20 below
  // therefore fit it, and what is odd in those cases is the framing alone.
  const std::string command = R"({"action":"version"})";
  // The header block is left open, so each case adds its own fields and the blank line.
  const std::string post = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The control-byte case passes its length, 16, because the text holds a NUL at which a plain C
  // string would end.
  struct Case {
    std::string name;
    std::string raw;
  } cases[] = {
      {"bare LF", "GET /status HTTP/1.1\nHost: 127.0.0.1\n\n"},
      {"bare CR", "GET /status HTTP/1.1\rHost: 127.0.0.1\r\r"},
      {"missing Host", "GET /status HTTP/1.1\r\n\r\n"},
      {"two Host fields", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.com\r\n\r\n"},
      {"huge header", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " +
                          std::string(300 * 1024, 'a') + "\r\n\r\n"},
      {"many fields",
       [] {
         std::string raw = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
         // The 20000 short fields come to about 224 KiB, less than the single 300 KiB header
         // above, so this case strains the number of fields more than their size.
         for (int i = 0; i < 20000; ++i) raw += "X-" + std::to_string(i) + ": v\r\n";
         return raw + "\r\n";
       }()},
      {"obs-fold Host", "GET /status HTTP/1.1\r\nHost: evil.com\r\n 127.0.0.1\r\n\r\n"},
      {"two Content-Length values",
       post + "Content-Length: 20\r\nContent-Length: 21\r\n\r\n" + command},
      {"Content-Length list", post + "Content-Length: 20, 21\r\n\r\n" + command},
      {"Content-Length and Transfer-Encoding",
       post + "Content-Length: 20\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + command +
           "\r\n0\r\n\r\n"},
      {"negative length", post + "Content-Length: -1\r\n\r\n" + command},
      {"non-numeric length", post + "Content-Length: abc\r\n\r\n" + command},
      {"overflowing length", post + "Content-Length: 99999999999999999999999\r\n\r\n"},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n" + command},
      {"request line without version", "GET /status\r\nHost: 127.0.0.1\r\n\r\n"},
      {"unknown version", "GET /status HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n"},
      {"space in target", "GET /sta tus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"control bytes", std::string("\x01\x02\x03\x00 garbage\r\n\r\n", 16)},
      {"field without colon", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColon\r\n\r\n"},
      {"space before colon", "GET /status HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n"},
      {"foreign host", "GET /status HTTP/1.1\r\nHost: 127.0.0.1.evil.com\r\n\r\n"},
      {"absolute-form target", "GET http://evil.com/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto reply = roundTrip(running.port, c.raw, true);
    auto status = RawClient::status(reply);
    // An empty reply stands for a connection closed without an answer, so it is tested before the
    // status is looked at. The failure text is cut to 200 characters.
    EXPECT_TRUE(reply.empty() || (status >= 400 && status < 500))
        << c.name << ": " << reply.substr(0, 200);
  }
  // The same daemon has been through all the cases by now, so a good command succeeding shows that
  // none of them stopped it.
  auto reply = json::parse(running.command(command)).as_object();
  EXPECT_TRUE(reply.at("success").as_bool());
}

TEST(HttpFrame, CommandBodyErrorsSayWhatWentWrong) {
  fake::FakeBrowser browser;
  protocol::Running running(browser);
  // The headers are already closed here, so each case adds only chunks. Sizes are hex: "20"
  // announces 32 bytes but 9 follow, while "14" matches the 20 bytes of the well-formed command.
  // The case with "2" has a whole chunk and lacks just the closing zero-size one.
  const std::string chunked =
      "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string raw;
    unsigned status;
    std::string body;
  } cases[] = {
      {"bad chunk size", chunked + "zz\r\n{}\r\n0\r\n\r\n", 400, "Invalid request body\n"},
      {"chunk cut short", chunked + "20\r\n{\"action\"", 400, "Invalid request body\n"},
      {"missing last chunk", chunked + "2\r\n{}\r\n", 400, "Invalid request body\n"},
      {"length cut short",
       "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"action\"", 400,
       "Invalid request body\n"},
      {"length over the limit",
       "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\n{}", 413,
       "Request body too large\n"},
      {"chunked, well formed", chunked + "14\r\n{\"action\":\"version\"}\r\n0\r\n\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    // The half-close turns a body that is cut short into an error the daemon can report at once,
    // instead of a wait for the remaining bytes.
    auto reply = roundTrip(running.port, c.raw, true);
    EXPECT_EQ(RawClient::status(reply), c.status) << c.name << ": " << reply;
    // An empty expected body means only the status is checked. Putting the blank line in front of
    // the expected text makes it the entire body, not just the end of a longer one.
    if (!c.body.empty()) {
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << reply;
    }
  }

  // A client that goes away mid-body gets nothing and harms nothing.
  {
    RawClient gone(running.port);
    gone.send("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
    // The pause gives the daemon time to start on the partial request before the client is
    // destroyed at the end of the block.
    std::this_thread::sleep_for(50ms);
  }
  auto reply = json::parse(running.command(R"({"action":"version"})")).as_object();
  EXPECT_TRUE(reply.at("success").as_bool());
}

TEST(HttpFrame, RefusedOriginOpensNoTab) {
  fake::FakeBrowser browser;
  protocol::Running running(browser);
  // Opening a tab leaves a trace in the browser, Target.createTarget, so a command that ran
  // despite the 403 would be noticed.
  const std::string body = R"({"action":"open-tab"})";
  // Each origin contains a loopback address without having it as its host: as a leading part of a
  // longer name, in brackets, with the dot percent-encoded, or as the user part before "@". The
  // Host field is a good one throughout, which leaves Origin as the reason for refusal.
  for (std::string origin : {"http://127.0.0.1.evil.com", "http://[::1].evil.com",
                             "http://127.0.0.1%2eevil.com", "http://evil.com@127.0.0.1"}) {
    auto reply = roundTrip(
        running.port, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(RawClient::status(reply), 403u) << origin;
    EXPECT_TRUE(reply.ends_with("Forbidden origin\n")) << origin << ": " << reply;
  }
  // This check must come before the accepted request below, which does create a target.
  EXPECT_TRUE(browser.messages("Target.createTarget").empty());
  // The same command from a trusted origin does open a tab.
  auto reply =
      roundTrip(running.port,
                "POST /command HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:3000"
                "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(RawClient::status(reply), 200u) << reply;
  // The count covers the whole test, so exactly one also rules out a tab opened late by a refused
  // request.
  EXPECT_EQ(browser.messages("Target.createTarget").size(), 1u);
}

}  // namespace
}  // namespace brovik
