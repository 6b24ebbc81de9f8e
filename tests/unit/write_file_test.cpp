/*
 * Saves bytes to paths and copies files inside a real scratch directory, then inspects what is on
 * disk. Saving goes through writeWholeFile, one call with a deadline, or through FileDraft, whose
 * open, write or copyFrom, and commit are separate steps, so a test can look at the directory or
 * let a deadline pass between them. Copies take their bytes from openCopySource, whose limit and
 * cutAtLimit decide how far copyFrom reads. Failures are mostly checked by their full message, and
 * names() shows whether a stray file was left behind.
 */
#include "daemon/base/write_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "support/files.h"

namespace brovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::listeningSocket;

class WriteFileTest : public test_support::ScratchDirTest {
 protected:
  // A set, because directory_iterator gives no fixed order; a leftover draft shows up as an extra
  // entry whatever it is called.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename());
    return out;
  }
  static mode_t umaskNow() {
    // umask() can't be read without being set, so the old mask is taken by setting 0 and put
    // straight back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
};

TEST_F(WriteFileTest, RefusedTargetsFailAtOnceAndChangeNothing) {
  // Nobody reads this pipe, so a plain blocking open for writing would hang on it.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("/dev/null", dir_ / "null");
  int socket = listeningSocket(path("socket"));
  ASSERT_GE(socket, 0);
  write(path("kept"), "kept");
  struct Case {
    std::string target, message;
  };
  // The NUL cases give a length because a string built from a bare literal stops at the NUL: 6
  // covers the NUL and ".evil". Cut there, the paths would name "shot.png" and the existing
  // "kept".
  const Case cases[] = {
      {path("fifo"), "open " + path("fifo") + ": is a named pipe, not a regular file"},
      {path("null"), "open " + path("null") + ": is a character device, not a regular file"},
      {"/dev/null", "open /dev/null: is a character device, not a regular file"},
      {path("socket"), "open " + path("socket") + ": is a socket, not a regular file"},
      {path("sub"), "open " + path("sub") + ": is a directory"},
      {path("no-dir/x.png"), "open " + path("no-dir/x.png") + ": no such file or directory"},
      {path("kept/x.png"), "open " + path("kept/x.png") + ": not a directory"},
      {"", "open : no such file or directory"},
      {path("shot.png") + std::string("\0.evil", 6),
       "\"" + path("shot.png") + "\\0.evil\" holds a NUL byte"},
      {path("kept") + std::string("\0", 1), "\"" + path("kept") + "\\0\" holds a NUL byte"},
  };
  const auto before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto started = std::chrono::steady_clock::now();
    Status saved = writeWholeFile(c.target, "png bytes", 0644, cdp::Deadline::seconds(30));
    // Well under the 30 second deadline, so a save that blocks until it times out fails here too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.message);
  }
  ::close(socket);
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read(path("kept")), "kept");
}

TEST_F(WriteFileTest, NewFileAppearsOnlyWholeWithItsMode) {
  auto draft = FileDraft::open(path("new.png"), 0644);
  ASSERT_TRUE(draft) << draft.error().message;
  std::string content(3 * (1 << 20) + 5, 'p');  // more than one write
  ASSERT_TRUE(draft->write(content, {}));
  EXPECT_FALSE(fs::exists(path("new.png"))) << "nothing under the name before the commit";
  ASSERT_TRUE(draft->commit({}));
  EXPECT_EQ(read(path("new.png")), content);
  struct stat st {};
  ASSERT_EQ(::stat(path("new.png").c_str(), &st), 0);
  // With a umask of 077, for example, 0644 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~umaskNow());
  EXPECT_EQ(names(), std::set<std::string>{"new.png"}) << "no draft left beside it";
}

TEST_F(WriteFileTest, ExistingFileIsRewrittenInPlace) {
  // Far longer than the "new" written later, so a rewrite that didn't truncate would leave a tail
  // of 'o'.
  write(path("old"), std::string(100000, 'o'));
  ASSERT_EQ(::chmod(path("old").c_str(), 0600), 0);
  // The second hard link tells a rewrite from a replacement: renaming a new file over "old" would
  // leave "link" with the old content and change the inode number.
  ASSERT_EQ(::link(path("old").c_str(), path("link").c_str()), 0);
  fs::create_symlink("old", dir_ / "alias");
  struct stat before {};
  ASSERT_EQ(::stat(path("old").c_str(), &before), 0);
  ASSERT_TRUE(writeWholeFile(path("alias"), "new", 0644, {}));
  struct stat after {};
  ASSERT_EQ(::stat(path("old").c_str(), &after), 0);
  EXPECT_EQ(read(path("link")), "new");
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The 0644 passed to the save doesn't apply to a file that already exists.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "alias"));
}

TEST_F(WriteFileTest, PassedDeadlineLeavesThePathAsItWas) {
  write(path("old"), "old");
  for (const std::string& target : {path("old"), path("new")}) {
    SCOPED_TRACE(target);
    Status saved = writeWholeFile(target, "bytes", 0644, cdp::Deadline(cdp::Clock::now() - 1ms));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(ErrorKind::deadline));
    // And a draft whose deadline passes between its writing and its commit.
    auto draft = FileDraft::open(target, 0644);
    ASSERT_TRUE(draft);
    ASSERT_TRUE(draft->write("bytes", {}));
    EXPECT_FALSE(draft->commit(cdp::Deadline(cdp::Clock::now() - 1ms)));
  }
  EXPECT_EQ(read(path("old")), "old");
  EXPECT_EQ(names(), std::set<std::string>{"old"});
}

TEST_F(WriteFileTest, UnsizedSourceStopsAtItsBound) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // No writer has the pipe open yet, so this open must not wait for one.
  auto source = openCopySource(path("fifo"));
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_FALSE(source->cutAtLimit);
  EXPECT_EQ(source->limit, kMaxUnsizedSourceBytes);
  // A writer that would never stop: whatever it is given, the copy must end at the bound.
  ::signal(SIGPIPE, SIG_IGN);
  // The loop ends when write() fails with EPIPE after the read end closes; with SIGPIPE not
  // ignored, that write would kill the test process.
  std::thread writer([fifo = path("fifo")] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string zeros(1 << 16, '\0');
    while (::write(fd, zeros.data(), zeros.size()) > 0) {
    }
    ::close(fd);
  });
  auto draft = FileDraft::open(path("copy"), 0666);
  ASSERT_TRUE(draft);
  Status copied = draft->copyFrom(*source, cdp::Deadline::seconds(60));
  // Must come before the join: the writer may be blocked on a full pipe and would never finish.
  source.value().file.fd = FileDescriptor();  // the writer sees the pipe close
  writer.join();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "read " + path("fifo") + ": gives more than 67108864 bytes, " +
                                        "the most copied from a source without a size");
  // The draft is still in scope, so the failed copy has no name in the directory even before its
  // destructor runs.
  EXPECT_EQ(names(), std::set<std::string>{"fifo"});
}

TEST_F(WriteFileTest, SizedSourceIsCopiedAsItWasWhenOpened) {
  write(path("growing"), "first part");
  auto source = openCopySource(path("growing"));
  ASSERT_TRUE(source);
  // The temporary stream flushes and closes at the end of this statement, so the file has already
  // grown from 10 to 30 bytes when the copy starts.
  std::ofstream(path("growing"), std::ios::app) << " and what came after";
  auto draft = FileDraft::open(path("copy"), 0666);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->copyFrom(*source, {}));
  ASSERT_TRUE(draft->commit({}));
  EXPECT_EQ(read(path("copy")), "first part");

  // A kernel file reports no size, and is read to its end.
  auto status = openCopySource("/proc/self/status");
  ASSERT_TRUE(status);
  // Stopping at the reported size of 0 would give an empty copy.
  EXPECT_FALSE(status->cutAtLimit);
  draft = FileDraft::open(path("status"), 0666);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->copyFrom(*status, {}));
  ASSERT_TRUE(draft->commit({}));
  EXPECT_NE(read(path("status")).find("Name:"), std::string::npos);
}

TEST_F(WriteFileTest, SourcesThatAreNoFileContentAreRefused) {
  fs::create_directory(dir_ / "sub");
  int socket = listeningSocket(path("socket"));
  ASSERT_GE(socket, 0);
  struct Case {
    std::string source, message;
  };
  // No pipe is listed: as a source it is accepted and bounded, though as a target it is refused.
  const Case cases[] = {
      {path("sub"), "open " + path("sub") + ": is a directory"},
      {"/dev/zero", "open /dev/zero: is a character device, not a regular file"},
      {path("socket"), "open " + path("socket") + ": is a socket, not a regular file"},
      {path("missing"), "open " + path("missing") + ": no such file or directory"},
      {path("x") + std::string("\0y", 2), "\"" + path("x") + "\\0y\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto source = openCopySource(c.source);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message, c.message);
  }
  ::close(socket);
}

}  // namespace
}  // namespace brovik
