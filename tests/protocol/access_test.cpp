// Who may drive the daemon: with an access token every request on its TCP socket must carry it,
// before any route and before the origin checks; on its Unix socket the socket file's
// permissions decide, and the same origin checks still hold. The client library reaches both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "brovik/client.h"
#include "daemon/actions/catalog.h"
#include "daemon/core/daemon.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"
#include "support/files.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using protocol::RawClient;

constexpr std::string_view kToken = "0123456789abcdef-token";

// The whole reply to one request sent as `head` (request line and header fields) on `client`.
std::string ask(RawClient& client, const std::string& head) {
  if (!client.connected() || !client.send(head + "Connection: close\r\n\r\n")) return "";
  return client.readReply();
}

bool hasField(const std::string& reply, std::string_view field) {
  return reply.find(std::string("\r\n") + std::string(field) + "\r\n") != std::string::npos;
}

TEST(AccessToken, EveryTcpRequestMustCarryIt) {
  fake::FakeBrowser browser;
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, browser.port());
  ASSERT_TRUE(made) << made.error().message;
  auto daemon = std::move(*made);
  daemon->requireToken(std::string(kToken));
  std::thread serving([&] { daemon->start(); });
  for (int i = 0; i < 200 && daemon->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
  const int port = daemon->boundPort();
  ASSERT_NE(port, 0);

  const std::string right = fmt::format("Authorization: Bearer {}\r\n", kToken);
  const std::string command =
      "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 20\r\n";
  struct Case {
    std::string request;  // without the body and the blank line
    unsigned status;
  } cases[] = {
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401},
      {"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrong\r\n", 401},
      {"GET /openapi.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic abc\r\n", 401},
      {"GET /no-such-route HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401},  // before routing
      {command, 401},
      // With the token the request goes on as without -token-file.
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + right, 200},
      {"GET /openapi.json HTTP/1.1\r\nHost: 127.0.0.1\r\n" + right, 200},
      {"GET /no-such-route HTTP/1.1\r\nHost: 127.0.0.1\r\n" + right, 404},
      {command + right, 200},
      // The origin checks still follow.
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + right, 403},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    std::string head = c.request;
    bool post = head.starts_with("POST");
    std::string reply = post ? (client.send(head + "Connection: close\r\n\r\n") &&
                                        client.send(R"({"action":"version"})")
                                    ? client.readReply()
                                    : "")
                             : ask(client, head);
    EXPECT_EQ(RawClient::status(reply), c.status) << head << "\n" << reply;
    if (c.status != 401) continue;
    EXPECT_TRUE(hasField(reply, "WWW-Authenticate: Bearer")) << reply;
    EXPECT_TRUE(hasField(reply, "X-Brovik-Error-Kind: unauthorized")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nUnauthorized\n")) << reply;
  }

  // The client library sends the token when given one.
  auto client = client::NewClient("127.0.0.1", port);
  auto refused = client.Version();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().httpStatus, 401);
  EXPECT_EQ(refused.error().daemonKind, "unauthorized");
  auto version = client.WithToken(std::string(kToken)).Version();
  EXPECT_TRUE(version) << version.error().message;

  daemon->stop();
  serving.join();
}

class UnixSocketServing : public test_support::ScratchDirTest {};

TEST_F(UnixSocketServing, FilePermissionsDecideAndTheOriginChecksHold) {
  fake::FakeBrowser browser;
  const std::string socketPath = path("brovikd.sock");
  auto made = Daemon::create(actionCatalog(), "unix:" + socketPath, 8989, false, browser.port());
  ASSERT_TRUE(made) << made.error().message;
  auto daemon = std::move(*made);
  daemon->requireToken(std::string(kToken));  // asked on TCP only
  daemon->setSocketMode(0600);
  std::thread serving([&] { daemon->start(); });
  struct stat st {};
  for (int i = 0; i < 200 && ::lstat(socketPath.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    std::string request;
    unsigned status;
  } cases[] = {
      {"GET /health HTTP/1.1\r\nHost: localhost\r\n", 200},  // as curl --unix-socket sends
      {"GET /status HTTP/1.1\r\nHost: localhost\r\n", 200},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n", 403},
      {"GET /health HTTP/1.1\r\nHost: rebound.example\r\n", 403},
  };
  for (const auto& c : cases) {
    RawClient client(socketPath);
    auto reply = ask(client, c.request);
    EXPECT_EQ(RawClient::status(reply), c.status) << c.request << "\n" << reply;
  }

  auto client = client::NewUnixClient(socketPath);
  EXPECT_EQ(client.serverURL(), "unix:" + socketPath);
  auto version = client.Version();
  EXPECT_TRUE(version) << version.error().message;

  daemon->stop();
  serving.join();
  // Its socket file goes with it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)));
  auto gone = client.Version();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message.find("POST unix:" + socketPath + "/command: connect: "), 0u)
      << gone.error().message;
}

}  // namespace
}  // namespace brovik
