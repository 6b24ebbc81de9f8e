// The client library keeps its connections to a real daemon: many calls, over TCP or the Unix
// socket, travel over one, and a daemon restarted between calls costs the caller nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "brovik/client.h"
#include "daemon/actions/catalog.h"
#include "daemon/core/daemon.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/raw_client.h"
#include "support/files.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using protocol::RawClient;

// A daemon serving on `address` ("127.0.0.1" or "unix:PATH") from its own thread.
class Serving {
 public:
  // Returns once the daemon can be reached or after about 2 s of waiting (200 rounds of 10 ms).
  // For TCP it passes port 0 and waits for the bound port to be known; for a Unix address it waits
  // for the socket file to appear.
  Serving(fake::FakeBrowser& browser, const std::string& address) {
    auto made = Daemon::create(actionCatalog(), address, address.starts_with("unix:") ? 8989 : 0,
                               false, browser.port());
    EXPECT_TRUE(made) << made.error().message;
    // Leaves daemon_ null and no thread running, a state that port() and the destructor both check
    // for.
    if (!made) return;
    daemon_ = std::move(*made);
    thread_ = std::thread([this] { daemon_->start(); });
    if (address.starts_with("unix:")) {
      struct stat st {};
      // Skips the five characters of "unix:", so "unix:/tmp/d.sock" is looked up as "/tmp/d.sock".
      for (int i = 0; i < 200 && ::lstat(address.c_str() + 5, &st) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    } else {
      for (int i = 0; i < 200 && daemon_->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    }
  }
  ~Serving() {
    if (!daemon_) return;
    // Must come before the join, since the thread stays inside start() until the daemon is
    // stopped.
    daemon_->stop();
    thread_.join();
  }
  int port() const { return daemon_ ? daemon_->boundPort() : 0; }

 private:
  std::unique_ptr<Daemon> daemon_;
  std::thread thread_;
};

// brovik_http_connections_total, read on a connection of its own (counted too); -1 if unread.
long connectionsTotal(RawClient& client) {
  if (!client.connected() ||
      !client.send("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
    return -1;
  const std::string reply = client.readReply();
  // The leading newline and trailing space select the sample line itself, not a comment line or a
  // longer metric name.
  const std::string name = "\nbrovik_http_connections_total ";
  const auto at = reply.find(name);
  if (at == std::string::npos) return -1;
  return std::stol(reply.substr(at + name.size()));
}

class ClientConnections : public test_support::ScratchDirTest {};

TEST_F(ClientConnections, ManyCallsTravelOverOne) {
  fake::FakeBrowser browser;
  const std::string socketPath = path("brovikd.sock");
  struct Case {
    const char* name;
    bool overUnix;
  } cases[] = {{"tcp", false}, {"unix socket", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serving serving(browser, c.overUnix ? "unix:" + socketPath : "127.0.0.1");
    auto counted = [&] {
      // A new connection for each count, because the request asks for it to be closed after the
      // reply.
      std::unique_ptr<RawClient> raw = c.overUnix ? std::make_unique<RawClient>(socketPath)
                                                  : std::make_unique<RawClient>(serving.port());
      return connectionsTotal(*raw);
    };
    const auto client = c.overUnix ? client::NewUnixClient(socketPath)
                                   : client::NewClient("127.0.0.1", serving.port());
    // Already includes the connection that read it. If it is 1, the client's single connection and
    // the second count's own bring the total to 3.
    const long before = counted();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 20; ++i) {
      // Odd rounds go through a client derived for another session, so the final count also proves
      // that it shares the connection.
      auto version = (i % 2 ? client.WithSession("other") : client).Version();
      ASSERT_TRUE(version) << version.error().message;
      auto running = client.CheckStatus();
      ASSERT_TRUE(running) << running.error().message;
    }
    // The client's one connection and the second count's own.
    EXPECT_EQ(counted(), before + 2);
  }
}

TEST_F(ClientConnections, ADaemonRestartedBetweenCallsIsReachedAnew) {
  fake::FakeBrowser browser;
  const std::string socketPath = path("brovikd.sock");
  // Made before any daemon listens on the socket, and used across both daemons.
  const auto client = client::NewUnixClient(socketPath);
  {
    // The inner scope stops and joins this daemon before the second one takes the same socket
    // path.
    Serving first(browser, "unix:" + socketPath);
    auto version = client.Version();
    ASSERT_TRUE(version) << version.error().message;
  }
  Serving second(browser, "unix:" + socketPath);
  // The connection kept from the first call ended with its daemon; this call must succeed without
  // the caller retrying.
  auto version = client.Version();
  EXPECT_TRUE(version) << version.error().message;
}

}  // namespace
}  // namespace brovik
