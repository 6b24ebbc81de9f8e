// Who may drive the daemon: the token of -token-file, the Authorization values that carry it,
// the sockets systemd passes and the Unix socket the daemon makes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "daemon/http/access_token.h"
#include "daemon/http/listeners.h"
#include "support/files.h"

namespace brovik {
namespace {

using test_support::ScratchDirTest;

// Covers the ways into the daemon: matching an Authorization value against the token, reading that
// token from a file, counting the sockets systemd passes, forming the listen address and making
// the Unix socket. Most checks are rows of a table; in the token file and systemd tables an empty
// error marks input that must be accepted. Tests that touch files get a fresh scratch directory
// each, so expected messages are put together with path() instead of being written out.
TEST(AccessToken, BearerValues) {
  const std::string token = "s3cret-Token_1";
  struct Case {
    // nullopt is a request without the header, kept apart from a header with an empty value; both
    // are refused.
    std::optional<std::string_view> authorization;
    bool allowed;
  } cases[] = {
      {"Bearer s3cret-Token_1", true},
      {"bearer s3cret-Token_1", true},  // the scheme is not case-sensitive
      {"BEARER   s3cret-Token_1 ", true},
      {std::nullopt, false},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Bearer s3cret-token_1", false},  // the token is
      {"Bearer s3cret-Token_", false},   // a prefix
      {"Bearer s3cret-Token_12", false},
      {"Bearers3cret-Token_1", false},
      {"Basic s3cret-Token_1", false},
      {"s3cret-Token_1", false},
      {"Bearer s3cret-Token_1 s3cret-Token_1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bearerMatches(c.authorization, token), c.allowed)
        << (c.authorization ? *c.authorization : "(absent)");
}

// Adds nothing to the scratch directory fixture except a suite name of its own.
class TokenFile : public ScratchDirTest {};

TEST_F(TokenFile, ReadsOneTrimmedTokenFromAPrivateFile) {
  // The last octal digit decides the mode rows: 0640 and 0440 let the group read and pass, while
  // 0644 and 0604 let everyone read and are refused. White space around the token is trimmed, but
  // inside it is an error, so "abc\n123\n" is not read as its first line.
  struct Case {
    std::string content;
    mode_t mode;
    std::string token;  // "" when refused
    std::string error;  // part of the refusal
  } cases[] = {
      {"abc123\n", 0600, "abc123", ""},
      {"  \tabc123 \r\n\n", 0640, "abc123", ""},
      {"abc123", 0440, "abc123", ""},
      {"abc123\n", 0644, "", "readable by every user (mode 0644)"},
      {"abc123\n", 0604, "", "readable by every user"},
      {"", 0600, "", "empty"},
      {" \n\t\n", 0600, "", "empty"},
      {"abc 123\n", 0600, "", "white space or control characters inside"},
      {"abc\n123\n", 0600, "", "white space or control characters inside"},
      {std::string(5000, 'a'), 0600, "", "larger than a token"},
  };
  for (const auto& c : cases) {
    // The rows share one path, so the previous file is removed first. The 0440 row leaves a file
    // that an ordinary owner cannot open for writing, and write() does not report a failure.
    auto file = path("token");
    ::unlink(file.c_str());
    write(file, c.content);
    // Set after writing, so that the umask has no part in the mode and a read-only row can still
    // be filled.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    auto read = readTokenFile(file);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, c.token);
    } else {
      ASSERT_FALSE(read) << c.content;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
      // The path differs from run to run, so it is checked apart from the table's text.
      EXPECT_NE(read.error().message.find(file), std::string::npos) << read.error().message;
    }
  }
}

TEST_F(TokenFile, RefusesWhatIsNotAReadableFile) {
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  auto missing = readTokenFile(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "token file: open " + path("missing") + ": no such file or directory");
  // On Linux a directory can be opened read-only without an error, so a failed open cannot be
  // relied on for this refusal.
  auto directory = readTokenFile(path("dir"));
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().message.find("a directory, not a regular file"), std::string::npos)
      << directory.error().message;
}

TEST(SystemdSockets, ListenVariables) {
  struct Case {
    // nullopt is a variable that is not set. A missing LISTEN_FDS gives the same message whether
    // or not the process ID is there.
    std::optional<std::string_view> pid, fds;
    int count;          // when accepted
    std::string error;  // "" when accepted
  } cases[] = {
      {"4242", "1", 1, ""},
      {"4242", "3", 3, ""},
      {std::nullopt, std::nullopt, 0,
       "listen systemd: no sockets were passed (LISTEN_FDS and LISTEN_PID are not set)"},
      {"4242", std::nullopt, 0,
       "listen systemd: no sockets were passed (LISTEN_FDS and LISTEN_PID are not set)"},
      {"4242", "0", 0, "listen systemd: no sockets were passed (LISTEN_FDS is 0)"},
      {"4243", "2", 0,
       "listen systemd: the sockets were passed to process 4243, not to this one (4242)"},
      {"x", "2", 0, "listen systemd: LISTEN_PID \"x\" is not a process ID"},
      {"4242", "-1", 0, "listen systemd: LISTEN_FDS \"-1\" is not a count of descriptors"},
      {"4242", "2 ", 0, "listen systemd: LISTEN_FDS \"2 \" is not a count of descriptors"},
  };
  for (const auto& c : cases) {
    // The process's own ID is an argument, so the rows need neither real environment variables nor
    // the test's real ID; 4243 is then another process.
    auto count = passedSocketCount(c.pid, c.fds, 4242);
    if (c.error.empty()) {
      ASSERT_TRUE(count) << count.error().message;
      EXPECT_EQ(*count, c.count);
    } else {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message, c.error);
    }
  }
}

TEST(ListenAddress, SocketFormsStayWhole) {
  // Only the unix: prefix and the exact word systemd drop the port. A host that merely begins with
  // that word, systemd.example, still gets :8989, and an empty host keeps the colon.
  struct Case {
    std::string host;
    std::string address;
  } cases[] = {
      {"localhost", "localhost:8989"},
      {"", ":8989"},
      {"unix:/run/brovik/brovikd.sock", "unix:/run/brovik/brovikd.sock"},
      {"systemd", "systemd"},
      {"systemd.example", "systemd.example:8989"},
  };
  for (const auto& c : cases) EXPECT_EQ(listenAddress(c.host, 8989), c.address);
}

class UnixListener : public ScratchDirTest {};

TEST_F(UnixListener, MakesTheSocketWithItsModeAndReplacesOnlyAStaleOne) {
  const auto socketPath = path("d.sock");
  auto first = listenUnix(socketPath, 0660);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->name, "unix:" + socketPath);
  EXPECT_TRUE(first->unixSocket);
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // bind() alone would give 0777 less the umask, for example 0755 under 022, so 0660 shows that
  // the requested mode was applied.
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Someone accepts on it: not replaced.
  auto live = listenUnix(socketPath, 0660);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().message,
            "listen unix " + socketPath + ": another process is listening on it");

  // Its daemon is gone: the file is a stale socket, replaced, with the new mode.
  ::close(first->fd);
  // Closing the descriptor leaves the socket's file on disk, so the path is still taken here.
  // Asking for 0600 instead of 0660 tells the new file from the old one.
  auto again = listenUnix(socketPath, 0600);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The recorded inode must be that of the file now at the path.
  EXPECT_EQ(st.st_ino, again->ownedInode);
  ::close(again->fd);
}

TEST_F(UnixListener, RefusesToReplaceAnythingElse) {
  write(path("file"), "keep me");
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  // The link points to the regular file, yet the expected error names a symbolic link: the path
  // itself is judged, not its target.
  ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
  // In the missing/d.sock row nothing is in the way and bind itself fails. The 120-character name
  // alone exceeds the 108 bytes Linux has for a socket path, wherever the scratch directory is.
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"file", "a regular file is in the way, not a socket"},
      {"dir", "a directory is in the way, not a socket"},
      {"link", "a symbolic link is in the way, not a socket"},
      {"missing/d.sock", "bind " + path("missing/d.sock") + ": no such file or directory"},
      {std::string(120, 'x'), "path too long"},
  };
  for (const auto& c : cases) {
    auto at = path(c.name);
    auto listener = listenUnix(at, 0660);
    ASSERT_FALSE(listener) << c.name;
    EXPECT_NE(listener.error().message.find(c.error), std::string::npos)
        << listener.error().message;
  }
  // Both the file row and the link row lead to this file, so its content shows that neither
  // attempt wrote to it.
  EXPECT_EQ(read(path("file")), "keep me");
}

}  // namespace
}  // namespace brovik
