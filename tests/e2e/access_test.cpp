// Reaching a daemon of its own through a Unix socket, and through TCP with an access token:
// the client library drives a tab either way, and a daemon whose token file is open to every
// user refuses to start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "brovik/client.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts private daemons and checks who may reach them. One test runs a daemon on a Unix socket
// and another on TCP with a token file, sends the same tab round trip through both, then expects
// 401 for a missing or wrong token. The other test expects a start with an openly readable token
// file to end in exit code 1. In both, the ScratchDir is declared before the daemons, so the
// socket and token files outlive the process handles.
constexpr std::string_view kToken = "e2e-access-token-7f3a";

struct ScratchDir {
  ScratchDir() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array. On failure path
    // stays empty, which the tests assert against before they build file names from it.
    char pattern[] = "/tmp/brovik-access-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~ScratchDir() {
    if (!path.empty()) fs::remove_all(path);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

std::string writeToken(const ScratchDir& dir, mode_t mode) {
  auto file = dir.file("token");
  // The temporary stream closes at the end of this statement, so the token is on disk before the
  // mode changes. The client sends the token without this newline and is still accepted.
  std::ofstream(file) << kToken << "\n";
  ::chmod(file.c_str(), mode);
  return file;
}

TEST(Access, ClientDrivesATabOverAUnixSocketAndWithAToken) {
  pages().handle("/access-page", [](const std::string&) {
    return FixtureReply{.body = "<title>reached</title><p>hello</p>"};
  });
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const auto socketPath = dir.file("brovikd.sock");
  DaemonProcess overUnix = startDaemon({"-listen", "unix:" + socketPath});
  // Mode 0640 gives other users no read bit, so this file passes the check that refuses 0644
  // below.
  DaemonProcess withToken =
      startDaemon({"-listen", "127.0.0.1", "-token-file", writeToken(dir, 0640)});
  ASSERT_GT(overUnix.pid, 0);
  ASSERT_GT(withToken.pid, 0);

  struct Case {
    std::string name;
    client::Client client;
  } cases[] = {
      {"unix socket", client::NewUnixClient(socketPath)},
      {"token", client::NewClient("127.0.0.1", withToken.port).WithToken(std::string(kToken))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The daemon may not be listening yet; value_or(false) turns a refused connection into another
    // try.
    ASSERT_TRUE(eventually([&] { return c.client.CheckStatus().value_or(false); }, 15s))
        << overUnix.err() << withToken.err();
    auto tab = c.client.NewTab();
    ASSERT_TRUE(tab) << tab.error().message;
    ASSERT_TRUE(c.client.LoadURL(tab->id(), pages().url("/access-page"), 10));
    auto info = c.client.GetPageInfo(tab->id());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->title, "reached");
    EXPECT_TRUE(tab->Close());
  }

  // Without the token, or with another, the TCP daemon answers nothing but 401.
  for (auto client : {client::NewClient("127.0.0.1", withToken.port),
                      client::NewClient("127.0.0.1", withToken.port).WithToken("other")}) {
    auto refused = client.NewTab();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().httpStatus, 401);
    EXPECT_EQ(refused.error().daemonKind, "unauthorized");
  }
  // The token must not leak into the daemon's output, even after requests that failed
  // authentication.
  EXPECT_EQ(withToken.err().find(kToken), std::string::npos);
  EXPECT_EQ(withToken.out().find(kToken), std::string::npos);
  EXPECT_NE(overUnix.err().find("Listening on unix:" + socketPath), std::string::npos)
      << overUnix.err();

  for (const auto* own : {&overUnix, &withToken}) {
    kill(own->pid, SIGTERM);
    EXPECT_EQ(own->waitExit(5s), 0) << own->err();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));  // removed on the way out
}

TEST(Access, TokenFileOpenToEveryUserStopsTheStart) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  auto token = writeToken(dir, 0644);
  DaemonProcess refused = startDaemon({"-token-file", token});
  ASSERT_GT(refused.pid, 0);
  EXPECT_EQ(refused.waitExit(10s), 1) << refused.err();
  EXPECT_NE(refused.err().find("Failed to create daemon: token file " + token +
                               ": readable by every user (mode 0644); chmod o-r it"),
            std::string::npos)
      << refused.err();
}

}  // namespace
}  // namespace brovik::e2e
