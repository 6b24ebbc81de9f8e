// treewalk's whole report, offline: its public test page comes from the fixture server's HTTPS
// side under the page's own host name (or a fixture page is named as its argument), and a
// daemon of the test's own listens on the fixed port 8989 that treewalk talks to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/http/client.h"
#include "e2e/harness.h"

// Runs the treewalk program as a child process and compares its exit status and both output
// streams with what is expected. runTreewalk() spawns it and collects an Outcome;
// runWithOwnDaemon() wraps that call in the start and stop of a daemon on treewalk's port.
// expectLines() then checks a report line by line, with placeholders for the parts that change
// from run to run. The tests that start a daemon, and the one that needs none to be there, first
// make sure that the port is free and are skipped otherwise. The environment declared here is
// passed on to the child.
extern char** environ;

namespace brovik::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text expected by the test without a daemon spells this port out, so the two must change
// together.
constexpr int kTreewalkPort = 8989;
// Used twice in the first test: as the path the fixture server answers, and as the end of the URL
// expected in the report.
constexpr const char* kPagePath = "/selenium/web/web-form.html";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A status of -1 also remains when the temporary directory or the process could not be created. A
// child ended by a signal gets 128 plus the signal's number, so SIGSEGV, which is 11 on Linux,
// gives 139.
struct Outcome {
  int status = -1;  // exit status; -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs treewalk with `args` to its end (killed after `limit`), with its output captured.
Outcome runTreewalk(const std::vector<std::string>& args = {}, std::chrono::seconds limit = 90s) {
  // mkdtemp() writes the directory's real name over the X's, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/brovik-treewalk-XXXXXX";
  Outcome run;
  if (!mkdtemp(pattern)) return run;
  fs::path dir = pattern;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so the child cannot wait for input or take any from the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The output goes to files, not pipes, so the child cannot block on a full pipe while the parent
  // only polls for its end.
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The array borrows the characters of the strings in args, which must stay alive until the spawn
  // has returned. The null pointer added last ends the list, as posix_spawn() requires.
  std::vector<char*> argv{const_cast<char*>(TREEWALK_PATH)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn() returns an error number, not -1, and pid is usable only when the result is 0.
  int spawned = posix_spawn(&pid, TREEWALK_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    // With WNOHANG, waitpid() returns 0 while the child still runs, so the condition holds only
    // once the child has been reaped and status filled in.
    if (eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      // SIGKILL cannot be caught, so the blocking waitpid() after it soon returns, and it leaves
      // no zombie behind. run.status keeps its -1.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The child has ended on every path by now, so the files are complete. After a kill they still
  // hold what it had written, which helps a failure message.
  run.out = readFile(dir / "out");
  run.err = readFile(dir / "err");
  // With an error code to fill in, remove_all() reports a failed clean-up without throwing, and
  // the outcome is still returned.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return run;
}

// This connects by the name localhost, as treewalk does, so it finds a listener that treewalk
// would reach.
bool portTaken(int port) { return tcpReachable("localhost", port, 1s); }

// Each expected line against the actual one: `{TAB}` stands for a tab ID, `{N}` for a number,
// everything else is literal.
void expectLines(const std::string& actual, const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  std::stringstream in(actual);
  // getline() drops the line ends and gives no extra empty line after a final newline. The last
  // check of this function therefore looks for that newline in the whole text.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (size_t i = 0; i < expected.size(); ++i) {
    // This guards lines[i] below. A failed ASSERT leaves this function but not the test that
    // called it.
    ASSERT_LT(i, lines.size()) << "the report ends before line " << i + 1 << ": " << expected[i]
                               << "\nwhole report:\n"
                               << actual;
    std::string pattern;
    // The expected line is used up from the front, piece by piece. "✓ Opened tab: {TAB}" becomes
    // the quoted text up to the brace, followed by [0-9A-F]{32}.
    std::string_view rest = expected[i];
    while (!rest.empty()) {
      if (rest.starts_with("{TAB}")) {
        pattern += "[0-9A-F]{32}";
        rest.remove_prefix(5);
      } else if (rest.starts_with("{N}")) {
        pattern += "\\d+";
        rest.remove_prefix(3);
      } else {
        // find() gives npos, the largest value, for a placeholder that is absent, so min() picks
        // the nearer one or the rest of the line. The result is never 0 here, because a
        // placeholder at the front was handled above, and so each round moves on.
        size_t next = std::min(rest.find("{TAB}"), rest.find("{N}"));
        std::string_view literal = rest.substr(0, next);
        // Quoting keeps characters such as the parentheses in "(depth=2)" from being read as part
        // of the expression.
        pattern += RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
        rest.remove_prefix(literal.size());
      }
    }
    EXPECT_TRUE(RE2::FullMatch(lines[i], pattern))
        << "line " << i + 1 << "\n  expected: " << expected[i] << "\n  actual:   " << lines[i];
  }
  // The loop catches a report that is too short; this catches one with lines beyond the expected
  // ones.
  EXPECT_EQ(lines.size(), expected.size()) << "whole report:\n" << actual;
  EXPECT_TRUE(actual.ends_with("\n"));
}

// Runs treewalk with `args` against a daemon of the test's own on treewalk's port.
Outcome runWithOwnDaemon(const std::vector<std::string>& args = {}) {
  DaemonProcess daemon = startDaemon({"-port", std::to_string(kTreewalkPort)});
  EXPECT_GT(daemon.pid, 0);
  // Given a pid of 0 or below, kill() signals whole groups of processes, so the function must
  // return before it gets there.
  if (daemon.pid <= 0) return {};
  bool up =
      eventually([] { return http("GET", "/status", "", {}, kTreewalkPort).status == 200; }, 20s);
  Outcome run;
  // treewalk runs only once /status has answered. If it never does, the caller gets an Outcome
  // with status -1.
  if (up) run = runTreewalk(args);
  // The daemon is stopped and waited for whether or not it came up, so that the port is free for
  // the next test.
  kill(daemon.pid, SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0) << daemon.err();
  EXPECT_TRUE(up) << "the daemon on port " << kTreewalkPort << " did not start:\n" << daemon.err();
  return run;
}

TEST(Treewalk, WholeReportAgainstTheLocalCopyOfItsPage) {
  // The local copy can stand in for treewalk's default page only if the mapped host name works
  // here. Otherwise the test is skipped with the reason given in problem.
  const MappedSite& site = mappedSite();
  if (!site.problem.empty())
    GTEST_SKIP() << "treewalk's page is not served locally: " << site.problem;
  if (portTaken(kTreewalkPort))
    GTEST_SKIP() << "something already listens on port " << kTreewalkPort
                 << ", the port treewalk talks to; stop it to run this test";
  // The handler holds a share of the counter, so the count stays valid even if the handler
  // outlives this test.
  auto served = std::make_shared<std::atomic<int>>(0);
  pages().handle(kPagePath, [served](const std::string&) {
    ++*served;
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        readFile(fs::path(E2E_PAGES_DIR) / "ax-web-form.html"),
                        {}};
  });

  Outcome run = runWithOwnDaemon();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Exactly one request must have arrived. With 0, the report would describe a page that came from
  // somewhere else.
  EXPECT_EQ(served->load(), 1) << "treewalk's page did not come from the local HTTPS server";
  // The counts, roles and names follow from ax-web-form.html, so an edit to that page means an
  // edit here. Some lists are shorter than their counts: the form has 9 nodes with 5 shown, and 4
  // textboxes are found with 3 shown.
  expectLines(run.out, {
                           "=== Brovik Accessibility Tree Test ===",
                           "",
                           "Checking daemon status...",
                           "✓ Daemon is running",
                           "Opening new tab...",
                           "✓ Opened tab: {TAB}",
                           "Navigating to test page...",
                           "✓ Loaded: " + site.url(kPagePath),
                           "",
                           "--- Test 1: Full Accessibility Tree ---",
                           "✓ Retrieved full accessibility tree with 37 nodes",
                           "First 3 nodes:",
                           "  Node 1: ID={N}, Role=RootWebArea, Name=Web form, Ignored=false",
                           "  Node 2: ID={N}, Role=none, Name=, Ignored=true",
                           "  Node 3: ID={N}, Role=none, Name=, Ignored=true",
                           "",
                           "--- Test 2: Limited Depth Accessibility Tree ---",
                           "✓ Retrieved accessibility tree (depth=2) with 11 nodes",
                           "",
                           "--- Test 3: Partial Accessibility Tree ---",
                           "✓ Retrieved partial accessibility tree for 'form' with 9 nodes",
                           "Form-related accessibility nodes:",
                           "  Node 1: Role=form, Name=, BackendNodeID={N}",
                           "  Node 2: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 3: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 4: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 5: Role=paragraph, Name=, BackendNodeID={N}",
                           "",
                           "--- Test 4: Query by Role ---",
                           "✓ Found 4 textbox elements",
                           "  Textbox 1: Name=Text input, Value=",
                           "  Textbox 2: Name=Password, Value=",
                           "  Textbox 3: Name=Readonly input, Value=Readonly input",
                           "",
                           "--- Test 5: Query by Accessible Name ---",
                           "✓ Found 2 elements with accessible name 'Submit'",
                           "  Element 1: Role=button, Name=Submit",
                           "  Element 2: Role=StaticText, Name=Submit",
                           "",
                           "--- Test 6: Query with Selector Scope ---",
                           "✓ Found 1 button elements within form",
                           "",
                           "--- Cleanup ---",
                           "✓ Tab closed",
                           "",
                           "=== Accessibility Tree Test Completed ===",
                       });
}

TEST(Treewalk, WithoutADaemonItStopsAtTheStatusCheck) {
  // The condition is the reverse of what the other tests need: a daemon on this port would let
  // treewalk go past the check.
  if (portTaken(kTreewalkPort))
    GTEST_SKIP() << "something listens on port " << kTreewalkPort
                 << ", so treewalk would find a daemon";
  Outcome run = runTreewalk({}, 30s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "=== Brovik Accessibility Tree Test ===\n\nChecking daemon status...\n");
  // The expression covers the whole of stderr: one line with a date and time in front, whose
  // digits are matched by shape alone.
  EXPECT_TRUE(
      RE2::FullMatch(run.err,
                     "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Daemon is not running or not "
                     "accessible: GET http://localhost:8989/status: connect: Connection refused\n"))
      << run.err;
}

TEST(Treewalk, ReportsOnThePageNamedAsItsArgument) {
  if (portTaken(kTreewalkPort))
    GTEST_SKIP() << "something already listens on port " << kTreewalkPort
                 << ", the port treewalk talks to; stop it to run this test";
  // A plain fixture URL is enough when the page is named as an argument, so this test does not
  // depend on the mapped host name.
  const std::string url = pages().url("/treewalk-signup.html");
  Outcome run = runWithOwnDaemon({url});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // This page has other counts than the default one, 25 nodes and 2 textboxes, which shows that
  // the argument decided what was read. In "Name=Name" the second word is the field's own
  // accessible name.
  expectLines(run.out, {
                           "=== Brovik Accessibility Tree Test ===",
                           "",
                           "Checking daemon status...",
                           "✓ Daemon is running",
                           "Opening new tab...",
                           "✓ Opened tab: {TAB}",
                           "Navigating to test page...",
                           "✓ Loaded: " + url,
                           "",
                           "--- Test 1: Full Accessibility Tree ---",
                           "✓ Retrieved full accessibility tree with 25 nodes",
                           "First 3 nodes:",
                           "  Node 1: ID={N}, Role=RootWebArea, Name=Sign up, Ignored=false",
                           "  Node 2: ID={N}, Role=none, Name=, Ignored=true",
                           "  Node 3: ID={N}, Role=none, Name=, Ignored=true",
                           "",
                           "--- Test 2: Limited Depth Accessibility Tree ---",
                           "✓ Retrieved accessibility tree (depth=2) with 9 nodes",
                           "",
                           "--- Test 3: Partial Accessibility Tree ---",
                           "✓ Retrieved partial accessibility tree for 'form' with 7 nodes",
                           "Form-related accessibility nodes:",
                           "  Node 1: Role=form, Name=, BackendNodeID={N}",
                           "  Node 2: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 3: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 4: Role=paragraph, Name=, BackendNodeID={N}",
                           "  Node 5: Role=none, Name=, BackendNodeID={N}",
                           "",
                           "--- Test 4: Query by Role ---",
                           "✓ Found 2 textbox elements",
                           "  Textbox 1: Name=Name, Value=",
                           "  Textbox 2: Name=Email, Value=ada@example.org",
                           "",
                           "--- Test 5: Query by Accessible Name ---",
                           "✓ Found 2 elements with accessible name 'Submit'",
                           "  Element 1: Role=button, Name=Submit",
                           "  Element 2: Role=StaticText, Name=Submit",
                           "",
                           "--- Test 6: Query with Selector Scope ---",
                           // The page's other button is outside the form.
                           "✓ Found 1 button elements within form",
                           "",
                           "--- Cleanup ---",
                           "✓ Tab closed",
                           "",
                           "=== Accessibility Tree Test Completed ===",
                       });
}

TEST(Treewalk, RefusesArgumentsThatAreNoURL) {
  const std::string usage = "usage: treewalk [url]\n";
  // The lists stand for one URL too many, an empty argument, and two that look like options. No
  // daemon is started, for the arguments must be refused before treewalk looks for one.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}, {""}, {"-port"}, {"--url=x"}}) {
    // Adds the arguments in use to any failure message from this round of the loop.
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome run = runTreewalk(args, 30s);
    EXPECT_EQ(run.status, 2);
    // Not even the report's heading may be printed, so the refusal comes before any other output.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(usage)) << run.err;
  }
  // Help that was asked for goes to standard output with status 0, whereas the same usage line
  // after a wrong call goes to standard error with status 2.
  Outcome help = runTreewalk({"--help"}, 30s);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace brovik::e2e
