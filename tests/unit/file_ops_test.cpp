/*
 * Tests the file actions: reading operation lists from JSON, writing result records as JSON,
 * deciding which files are old enough to clean up, and copying between files and pipes. The
 * parsing, record and age tests only compare values, while the copy tests work on real files in a
 * scratch directory that each test gets from its fixture. Whole strings are compared in many
 * places, so key order and error wording are part of what is fixed here. Where a pipe is copied, a
 * writer thread or an open descriptor plays the other end, and the results depend on real waiting
 * times.
 */
#include "daemon/actions/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "daemon/actions/catalog.h"
#include "daemon/base/file_util.h"
#include "daemon/base/json_writer.h"
#include "daemon/base/sys_error.h"
#include "support/files.h"

namespace brovik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The system's text is lower-cased to follow the operation and path, so "Is a directory" becomes
// "is a directory". The copy tests below compare whole messages that contain this form.
TEST(SysError, OperationPathAndLowerCaseMessage) {
  EXPECT_EQ(sysError("open", "/x/f", ENOENT).message, "open /x/f: no such file or directory");
  EXPECT_EQ(sysError("read", "/d", EISDIR).message, "read /d: is a directory");
  EXPECT_EQ(sysError("write", "f", EIO).message, "write f: input/output error");
  // A number without a known error text is reported as the number itself.
  EXPECT_EQ(sysError("stat", "f", 99999).message, "stat f: errno 99999");
}

// Keys match in any case and unknown keys are ignored. A null field reads as an empty string, a
// null item as an item with all fields empty, and a null list as no items.
TEST(ParseFileOperations, ReadsItemsLikeTheirFields) {
  struct Case {
    std::string text;
    std::vector<FileOperation> items;
  };
  const std::vector<Case> cases = {
      {R"([{"local_path":"a","container_path":"b","operation":"upload"}])", {{"a", "b", "upload"}}},
      {R"([{"LOCAL_PATH":"a","Container_Path":"b","OPERATION":"download"}])",
       {{"a", "b", "download"}}},
      // The exact key wins over one that differs in case, wherever it stands.
      {R"([{"Local_Path":"x","local_path":"a"},{"local_path":"a","LOCAL_PATH":"x"}])",
       {{"a", "", ""}, {"a", "", ""}}},
      {R"([{"extra":1,"local_path":null}, null, {}])", {{"", "", ""}, {"", "", ""}, {"", "", ""}}},
      {" [ ] ", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseFileOperations(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    // This check must end the test on failure, because the loop indexes the parsed list by the
    // expected count.
    ASSERT_EQ(parsed->size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ((*parsed)[i].localPath, c.items[i].localPath);
      EXPECT_EQ((*parsed)[i].containerPath, c.items[i].containerPath);
      EXPECT_EQ((*parsed)[i].operation, c.items[i].operation);
    }
  }
}

// Values are never converted: the number 5 for a path fails instead of becoming "5". Empty or
// blank text fails too, although the word null is accepted as an empty list.
TEST(ParseFileOperations, RejectsWhatIsNotAListOfItems) {
  for (std::string text : {"", "   ", "[", "{}", "\"x\"", "[1]", "[[]]", R"([{"local_path":5}])",
                           R"([{"operation":true}])", "[] trailing", R"([{"local_path":"a"}]])"}) {
    auto parsed = parseFileOperations(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_FALSE(parsed.error().message.empty());
    EXPECT_EQ(parsed.error().kind, ErrorKind::invalidArgument) << text;
  }
}

TEST(FileRecords, KeysInDeclaredOrderAndEmptyListsWritten) {
  EXPECT_EQ(writeJson(BulkFileResult{}.toJson()),
            R"({"successful":[],"failed":[],"summary":{"total":0,"successful":0,"failed":0}})");
  BulkFileResult bulk;
  bulk.total = 3;
  // 5000000000 does not fit into 32 bits, so the size must stay 64 bits wide all the way into the
  // JSON.
  bulk.successful.push_back({"l", "c", "upload", 5000000000});
  bulk.failed.push_back({"l2", "c2", "", "unknown operation type"});
  // The counts of successes and failures come from the two lists, while the total is the number
  // set above. That is why 3 can stand beside 1 and 1.
  EXPECT_EQ(writeJson(bulk.toJson()),
            R"({"successful":[{"local_path":"l","container_path":"c","operation":"upload",)"
            R"("size":5000000000}],"failed":[{"local_path":"l2","container_path":"c2",)"
            R"("operation":"","error":"unknown operation type"}],)"
            R"("summary":{"total":3,"successful":1,"failed":1}})");

  FileManagementResult none;
  none.operation = "list";
  // Inserted in this order, yet written with total_files first: the summary's keys come out
  // sorted.
  none.summary["total_size"] = 0;
  none.summary["total_files"] = 0;
  // Unlike the bulk result, this record leaves out its files and cleaned lists when they are
  // empty.
  EXPECT_EQ(writeJson(none.toJson()),
            R"({"operation":"list","summary":{"total_files":0,"total_size":0}})");

  FileManagementResult some;
  some.operation = "cleanup";
  some.files.push_back({"/p<", 1, "2024-01-02T03:04:05.5Z", true, "drwx------"});
  some.cleaned = {"/a", "/b"};
  EXPECT_EQ(writeJson(some.toJson()),
            R"({"operation":"cleanup","files":[{"path":"/p\u003c","size":1,)"
            R"("mod_time":"2024-01-02T03:04:05.5Z","is_dir":true,"permissions":"drwx------"}],)"
            R"("cleaned":["/a","/b"],"summary":{}})");
}

// Text that is no whole number, does not fit an int or is below 1 gives the default of 24. A
// leading plus is accepted and a leading space is not, so "+7" is 7 but " 2" is 24.
TEST(CleanupAge, HoursByTheIntegerRule) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 24},   {"abc", 24},         {"0", 24}, {"-3", 24}, {"1.5", 24},
      {" 2", 24}, {"99999999999", 24}, {"1", 1},  {"+7", 7},  {"48", 48},
  };
  // Read as "manage-files" reads it, through its declaration.
  const Action* manage = actionCatalog().find("manage-files");
  ASSERT_TRUE(manage);
  for (const auto& [text, hours] : cases) {
    Params params({{"max-age", text}});
    params.declare(&manage->decl);
    EXPECT_EQ(params.integer("max-age"), hours) << text;
  }
}

// INT_MAX hours are about 245,000 years, while 64 bits of nanoseconds reach only about 292 years
// either way. The test therefore asks only for a cutoff at least 200 years back, not for the exact
// time.
TEST(CleanupAge, CutoffAndTheStrictBoundary) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(cleanupCutoff(now, 24), now - std::chrono::hours(24));
  // An absurd age does not wrap around into the future.
  EXPECT_LE(cleanupCutoff(now, INT_MAX), now - std::chrono::hours(24 * 365 * 200));

  const Clock::time_point cutoff = now - std::chrono::hours(24);
  // Builds a stat with nothing but a modification time, split as the system does it: 1500000000 ns
  // become 1 second and 500000000 ns.
  auto statAt = [](Clock::time_point t) {
    struct stat st {};
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    st.st_mtim.tv_sec = static_cast<time_t>(since.count() / 1000000000);
    st.st_mtim.tv_nsec = static_cast<long>(since.count() % 1000000000);
    return st;
  };
  EXPECT_FALSE(modifiedBefore(statAt(cutoff), cutoff)) << "exactly at the cutoff stays";
  // The nanosecond part has to be compared as well, since one nanosecond rarely changes the whole
  // seconds.
  EXPECT_TRUE(modifiedBefore(statAt(cutoff - std::chrono::nanoseconds(1)), cutoff));
  EXPECT_FALSE(modifiedBefore(statAt(cutoff + std::chrono::nanoseconds(1)), cutoff));
}

// A scratch directory of the test's own, gone afterwards.
class CopyTest : public test_support::ScratchDirTest {};

TEST_F(CopyTest, CopiesWholeAndReplacesExistingContent) {
  std::string content(3 * (1 << 20) + 17, '\0');  // more than one copy chunk
  // With i * 7 alone the bytes would repeat every 256 and a misplaced chunk could go unseen.
  // Adding i / 9 stretches the repeat to 2304 bytes, which does not divide a power-of-two chunk
  // size.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 9);
  write(path("src"), content);
  // The old content is longer than the new, so a copy that overwrites without cutting the file
  // would leave a tail behind.
  write(path("dst"), content + "longer old content");

  ASSERT_TRUE(copyFile(path("src"), path("dst")));
  EXPECT_EQ(read(path("dst")), content);

  ASSERT_TRUE(copyFile(path("src"), path("new")));
  EXPECT_EQ(read(path("new")), content);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new file must have mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

using test_support::listeningSocket;

TEST_F(CopyTest, EachStepFailsWithItsOwnMessage) {
  write(path("src"), "data");
  write(path("kept"), "kept");
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The expected message names a character device, so the check looks at the link's target and not
  // at the link.
  fs::create_symlink("/dev/null", dir_ / "null");
  int socket = listeningSocket(path("socket"));
  ASSERT_GE(socket, 0);
  struct Case {
    std::string from, to, message;
  };
  // The names with a NUL byte pass their length, because a plain C string would end at that byte.
  // In the row from the pipe to the socket, the destination is refused without waiting for a
  // writer.
  const std::vector<Case> cases = {
      {path("missing"), path("x"),
       "failed to open source file: open " + path("missing") + ": no such file or directory"},
      {path("src"), path("no-dir/x"),
       "failed to create destination file: open " + path("no-dir/x") +
           ": no such file or directory"},
      {path("src"), path("sub"),
       "failed to create destination file: open " + path("sub") + ": is a directory"},
      // Sources that are no file's content: nothing is created for them.
      {path("sub"), path("x"),
       "failed to open source file: open " + path("sub") + ": is a directory"},
      {"/dev/null", path("x"),
       "failed to open source file: open /dev/null: is a character device, not a regular file"},
      {path("socket"), path("x"),
       "failed to open source file: open " + path("socket") + ": is a socket, not a regular file"},
      // Destinations that would take the bytes somewhere else than into a file, or block.
      {path("src"), path("fifo"),
       "failed to create destination file: open " + path("fifo") +
           ": is a named pipe, not a regular file"},
      {path("src"), path("null"),
       "failed to create destination file: open " + path("null") +
           ": is a character device, not a regular file"},
      {path("fifo"), path("socket"),
       "failed to create destination file: open " + path("socket") +
           ": is a socket, not a regular file"},
      {path("src") + std::string("\0.png", 5), path("x"),
       "failed to open source file: \"" + path("src") + "\\0.png\" holds a NUL byte"},
      {path("src"), path("kept") + std::string("\0x", 2),
       "failed to create destination file: \"" + path("kept") + "\\0x\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto started = std::chrono::steady_clock::now();
    Status copied = copyFile(c.from, c.to, cdp::Deadline::seconds(5));
    // The limit lies below the 5 second deadline, so a copy that blocks until the deadline fails
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.message);
  }
  ::close(socket);
  EXPECT_FALSE(fs::exists(path("x")));
  // Cut at its NUL byte, the last destination would name this very file, so its old content shows
  // that the name was refused as a whole.
  EXPECT_EQ(read(path("kept")), "kept");
}

TEST_F(CopyTest, NamedPipeIsReadFromItsWriterToItsEnd) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  write(path("existing"), "old");
  for (const std::string& to : {path("new"), path("existing")}) {
    SCOPED_TRACE(to);
    // The writer comes a moment after the copy has opened the pipe, and writes in two goes.
    std::thread writer([fifo = path("fifo")] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Without blocking, this open fails at once when nobody reads the pipe. The thread then ends
      // and the join below cannot hang.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return;
      EXPECT_EQ(::write(fd, "late ", 5), 5);
      // During this pause the pipe is empty but still has a writer, which must not be taken for
      // its end.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(::write(fd, "data", 4), 4);
      ::close(fd);
    });
    Status copied = copyFile(path("fifo"), to, cdp::Deadline::seconds(10));
    // Joined before the assertion, which may leave the test: destroying a thread that is still
    // joinable ends the program.
    writer.join();
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(read(to), "late data");
  }
}

TEST_F(CopyTest, NamedPipeStopsAtTheDeadlineAndLeavesNoDestination) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  write(path("existing"), "old");
  // No writer at all, and a writer that keeps the pipe open past the deadline.
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    // On Linux, opening a pipe for both reading and writing does not wait for another end. It also
    // keeps a writer present, so the copy never sees the end of the data.
    int writer = writing ? ::open(path("fifo").c_str(), O_RDWR) : -1;
    if (writing) {
      ASSERT_EQ(::write(writer, "part", 4), 4);
    }
    for (const std::string& to : {path("new"), path("existing")}) {
      auto started = std::chrono::steady_clock::now();
      Status copied = copyFile(path("fifo"), to, cdp::Deadline::in(std::chrono::milliseconds(300)));
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().message, "operation timed out");
    }
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(fs::exists(path("new")));
    // Data that arrived before the deadline must not reach the old file either.
    EXPECT_EQ(read(path("existing")), "old");
    // Counting the entries also catches a temporary file left behind under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
        << "nothing but the pipe and the old file";
  }
}

TEST_F(CopyTest, CopyDataFromAnOffsetAndFromAPipe) {
  write(path("src"), "0123456789");
  int in = ::open(path("src").c_str(), O_RDONLY);
  int out = ::open(path("dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Starting at offset 3 skips "012".
  ASSERT_TRUE(copyData(in, "src", 3, out, "dst"));
  ::close(out);
  EXPECT_EQ(read(path("dst")), "3456789");
  // The explicit offset leaves the descriptor's own position alone.
  char first = 0;
  EXPECT_EQ(::read(in, &first, 1), 1);
  EXPECT_EQ(first, '0');
  ::close(in);

  // A pipe cannot be copied in the kernel; the buffered loop takes over.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 500000 bytes are more than a pipe holds by default on Linux, so writing and copying have to
  // run at the same time.
  std::thread writer([w = fds[1]] {
    std::string chunk(100000, 'p');
    for (int i = 0; i < 5; ++i)
      for (std::string_view left = chunk; !left.empty();) {
        // A write to a pipe may take only part of the data, so the loop goes on with what is left.
        ssize_t n = ::write(w, left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
    ::close(w);
  });
  out = ::open(path("piped").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A pipe has no offsets; with -1 the data is read from wherever the descriptor stands.
  Status copied = copyData(fds[0], "pipe", -1, out, "piped");
  writer.join();
  ::close(fds[0]);
  ::close(out);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read(path("piped")), std::string(500000, 'p'));
}

TEST_F(CopyTest, FileInfoOfAStat) {
  write(path("f"), "12345");
  ::chmod(path("f").c_str(), 0640);
  struct stat st {};
  ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
  // The path is stored as given and not looked up, so it need not match the file behind the stat.
  FileInfo info = fileInfo("given/as/is", st);
  EXPECT_EQ(info.path, "given/as/is");
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.isDir);
  // Mode 0640 reads as rw-, r-- and ---, after a dash for a regular file.
  EXPECT_EQ(info.permissions, "-rw-r-----");
  EXPECT_EQ(info.modTime, formatTimeFraction(toTimePoint(st.st_mtim)));
}

}  // namespace
}  // namespace brovik
