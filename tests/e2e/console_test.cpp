// Console capture against a real browser: the message text, levels, the 1000-entry window,
// reading with and without clearing, tabs without a list, iframes, a page that logs while a
// client clears, and tabs opened and closed in numbers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Holds the two fields most tests compare; the timestamp and source are checked on the raw reply
// instead.
struct Entry {
  std::string level;
  std::string message;
};

// Turns a console-logs reply into entries. An error reply, or one without a data array, records a
// non-fatal failure and yields an empty vector, so callers check the size before they index into
// the result.
std::vector<Entry> entries(const json::object& reply) {
  std::vector<Entry> out;
  EXPECT_EQ(errorOf(reply), "");
  const json::value* data = reply.if_contains("data");
  if (!data || !data->is_array()) {
    ADD_FAILURE() << "no list: " << writeJson(reply);
    return out;
  }
  for (const auto& item : data->get_array()) {
    const auto& log = item.as_object();
    out.push_back(
        {std::string(log.at("level").as_string()), std::string(log.at("message").as_string())});
  }
  return out;
}

// A false `clear` is still sent, as an empty string, which ClearOnlyForTheExactTextTrue shows does
// not clear.
std::vector<Entry> logsOf(const Tab& tab, bool clear = false) {
  return entries(tab.run("console-logs", {{"clear", clear ? "true" : ""}}));
}

void servePlainPage() {
  pages().handle("/console-page.html", [](const std::string&) {
    return FixtureReply{200, "text/html; charset=utf-8", "<!DOCTYPE html><p>console</p>", {}};
  });
}

TEST(Console, MessagesAreBuiltFromTheArgumentsAsTheyCame) {
  servePlainPage();
  Tab tab;
  tab.load(pages().url("/console-page.html"));
  tab.eval(R"(
    console.log("a string", 1, true);
    console.log(1000000);
    console.log(123456);
    console.log(0.00001);
    console.log(2.5);
    console.log({});
    console.log(null);
    console.log(undefined);
    console.log([1, 2, 3]);
    console.log(function named() { return 1; });
    console.log("%d items", 3);
    console.log(NaN, "", "after an empty string");
    console.warn("careful");
    console.error("broken");
    console.info("note");
    console.debug("detail");
  )");
  // The raw reply is kept beside the parsed entries because the key order and the timestamp are
  // checked on it below.
  auto reply = tab.run("console-logs");
  auto logs = entries(reply);
  // Rows pair with the calls above by position. Numbers get six significant digits, so 1000000
  // turns into 1e+06 while 123456 stays whole. Format specifiers are not expanded: "%d items" and
  // 3 are just joined by a space. The empty string still takes its place, which leaves two spaces
  // after NaN.
  std::vector<std::pair<std::string, std::string>> want = {
      {"log", "a string 1 true"},
      {"log", "1e+06"},
      {"log", "123456"},
      {"log", "1e-05"},
      {"log", "2.5"},
      {"log", "Object"},
      {"log", "[object]"},
      {"log", "[object]"},
      {"log", "Array(3)"},
      {"log", "function named() { return 1; }"},
      {"log", "%d items 3"},
      {"log", "NaN  after an empty string"},
      {"warning", "careful"},
      {"error", "broken"},
      {"info", "note"},
      {"debug", "detail"},
  };
  // Must be fatal: the loop below indexes `logs` by the size of `want`.
  ASSERT_EQ(logs.size(), want.size()) << writeJson(reply);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(logs[i].level, want[i].first) << i;
    EXPECT_EQ(logs[i].message, want[i].second) << i;
  }
  // Every record has its four keys, in order, and a local RFC 3339 time.
  const auto& first = reply.at("data").as_array()[0].as_object();
  // Boost.JSON objects iterate in insertion order, so the parsed keys come out in the order of the
  // reply's text.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "message", "timestamp", "source"}));
  EXPECT_EQ(first.at("source").as_string(), "");
  std::string stamp(first.at("timestamp").as_string());
  // In YYYY-MM-DDThh:mm:ssZ, index 4 is the first dash, index 10 the T, and the whole is 20
  // characters, the shortest form accepted. The size is tested first so that the indexing stays in
  // range.
  EXPECT_TRUE(stamp.size() >= 20 && stamp[4] == '-' && stamp[10] == 'T') << stamp;
}

// Logs m0 to m1000, one message more than the window holds, so m0 alone must drop out and the
// order of the rest must stay.
TEST(Console, TheNewest1000AreKept) {
  Tab tab;
  tab.eval("for (let i = 0; i < 1001; i++) console.log('m' + i)");
  auto logs = logsOf(tab);
  ASSERT_EQ(logs.size(), 1000u);
  EXPECT_EQ(logs.front().message, "m1");
  EXPECT_EQ(logs.back().message, "m1000");
}

TEST(Console, ClearOnlyForTheExactTextTrue) {
  Tab tab;
  tab.eval("console.log('one'); console.log('two')");
  // A value that cleared by mistake would still return both entries itself; the next read would
  // then find none. The last value is covered by the clearing read after the loop, which must see
  // two entries as well.
  for (const char* notTrue : {"TRUE", "1", "yes", ""})
    EXPECT_EQ(entries(tab.run("console-logs", {{"clear", notTrue}})).size(), 2u) << notTrue;
  // A clearing read returns what it removes, so the list is empty only from the next read on.
  auto cleared = logsOf(tab, true);
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[1].message, "two");
  EXPECT_EQ(writeJson(tab.run("console-logs")), R"({"success":true,"data":[]})");
  // Capture goes on after a clear; nothing from before it comes back.
  tab.eval("console.log('three')");
  auto after = logsOf(tab);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].message, "three");
}

TEST(Console, ReadingDoesNotChangeTheCurrentTab) {
  Tab first;
  Tab second;
  first.eval("console.log('x')");  // makes `first` current
  EXPECT_EQ(status().at("current_tab").as_string(), first.id());
  // Names `second` explicitly. If reading made it current, the status check below would show its
  // id and the read without `tab` would come back empty.
  EXPECT_EQ(logsOf(second).size(), 0u);
  EXPECT_EQ(status().at("current_tab").as_string(), first.id());
  // Without `tab`, the current one.
  auto current = entries(command("console-logs"));
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].message, "x");
}

TEST(Console, ConsoleCommandRunsAsEvalJsDoes) {
  Tab tab;
  EXPECT_EQ(dataString(tab.run("console-command", {{"command", "6 * 7"}})), "42");
  // An empty command is no error: it evaluates to undefined like an empty script.
  EXPECT_EQ(dataString(tab.run("console-command", {{"command", ""}})), "undefined");
  EXPECT_EQ(dataString(tab.run("console-command", {{"command", "console.log('via command')"}})),
            "undefined");
  // One entry after three commands: the commands and their results are not logged, only what
  // console.log wrote.
  auto logs = logsOf(tab);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "via command");
  EXPECT_EQ(errorOf(tab.run("console-command", {{"command", "throw new Error('no')"}})),
            "failed to execute JavaScript: Error: no");
  // The loop spins for 2.5 seconds, well past the 1-second limit, but ends by itself, so the page
  // is not blocked for good.
  EXPECT_EQ(errorOf(tab.run("console-command",
                            {{"command", "for (const t = Date.now(); Date.now() - t < 2500;) {}"},
                             {"timeout", "1"}})),
            "JavaScript execution timed out after 1 seconds");
}

TEST(Console, TabsWithoutAListAndMissingTabs) {
  // The first two errors need a daemon that has no current tab yet, hence one of its own.
  OwnDaemon own;
  EXPECT_EQ(errorOf(own.run("console-logs")), "no tab specified and no current tab available");
  EXPECT_EQ(errorOf(own.run("console-command", {{"command", "1"}})),
            "no tab specified and no current tab available");
  EXPECT_EQ(errorOf(own.run("console-logs", {{"tab", "ABC"}})), "tab not found: ABC");

  // A tab this daemon did not open: found (registered) by an operation, never captured.
  Tab other;
  // Reading does not register an unknown tab, so this fails until the eval-js below has made the
  // tab known; the same read then succeeds with an empty list.
  EXPECT_EQ(errorOf(own.run("console-logs", {{"tab", other.id()}})),
            "tab not found: " + other.id());
  // The comma expression logs and also returns 2, so there is a message this daemon could have
  // captured, and the empty list below means something.
  EXPECT_EQ(dataString(own.run("eval-js", {{"tab", other.id()}, {"code", "console.log(1), 2"}})),
            "2");
  EXPECT_EQ(writeJson(own.run("console-logs", {{"tab", other.id()}})),
            R"({"success":true,"data":[]})");
  EXPECT_EQ(logsOf(other).size(), 1u);  // the daemon that opened it did capture it

  // A closed tab's list is gone with it.
  auto opened = own.run("open-tab");
  std::string id = dataString(opened);
  own.run("eval-js", {{"tab", id}, {"code", "console.log('before close')"}});
  EXPECT_EQ(entries(own.run("console-logs", {{"tab", id}})).size(), 1u);
  EXPECT_EQ(errorOf(own.run("close-tab", {{"tab", id}})), "");
  EXPECT_EQ(errorOf(own.run("console-logs", {{"tab", id}})), "tab not found: " + id);
}

// The capture of a tab the user closed in the browser ends; what it captured stays readable
// while the tab is registered.
TEST(Console, ATabClosedInTheBrowserKeepsItsMessagesUntilCloseTab) {
  Tab tab;
  tab.eval("console.log('kept')");
  // Closes the tab through the browser's own DevTools endpoint, so the daemon gets no close-tab
  // and keeps the tab registered.
  http("GET", "/json/close/" + tab.id(), "", {}, 9222);
  // Waits until the close has taken effect, seen by a failing eval. The 1-second timeout keeps a
  // single attempt from holding up the polling.
  EXPECT_TRUE(eventually([&] {
    return errorOf(tab.run("eval-js", {{"code", "1"}, {"timeout", "1"}})) != "";
  }));
  auto logs = logsOf(tab);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "kept");
}

TEST(Console, AnIframesMessagesBelongToTheTabWhenItSharesTheTabsSession) {
  Tab tab;
  tab.load(pages().url("/frame-top.html"));
  // Same origin: one renderer and one session with the tab, so captured. Another site: an
  // out-of-process frame with a session of its own, whose messages are not the tab's.
  for (const char* selector : {"#same", "#cross"}) {
    ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", selector}})), "");
    // The command runs in the selected frame, and location.search in the message proves which
    // document logged it. Both frames must answer "undefined", so the command works in each and
    // only the capture differs.
    EXPECT_EQ(
        dataString(tab.run("console-command", {{"command", std::string("console.log('from ") +
                                                               selector + "', location.search)"}})),
        "undefined");
    ASSERT_EQ(errorOf(tab.run("switch-main")), "");
  }
  tab.eval("console.log('from the top')");
  std::vector<std::string> messages;
  for (const auto& e : logsOf(tab)) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"from #same ?same", "from the top"}));
  // The list is the tab's, also while an iframe context is set.
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#same"}})), "");
  EXPECT_EQ(logsOf(tab).size(), 2u);
}

TEST(Console, NoMessageLostOrReturnedTwiceWhileAClientClears) {
  servePlainPage();
  Tab tab;
  tab.load(pages().url("/console-page.html"));
  // Bursts of numbered messages from a timer until told to stop.
  tab.eval(R"(
    window.sent = 0;
    window.logger = setInterval(() => {
      for (let i = 0; i < 20; i++) console.log(String(window.sent++));
    }, 1);
  )");
  // Numbers in the order the reads return them. The page logs 0, 1, 2 and so on without gaps, so a
  // correct run makes each value equal to its index.
  std::vector<long> seen;
  // Reads follow each other without a pause: 50 bursts of 20 fill the 1000-entry window, and a
  // longer gap between reads would push out messages not yet read.
  auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until)
    for (const auto& e : logsOf(tab, true)) seen.push_back(std::stol(e.message));
  // Stops the timer and takes the count in one evaluation, so no burst can run in between. The
  // read after it must come last, to collect what was logged since the loop's final clear.
  long sent = std::stol(tab.eval("clearInterval(window.logger), window.sent"));
  for (const auto& e : logsOf(tab, true)) seen.push_back(std::stol(e.message));
  // More messages than the window holds, so the clearing reads must have emptied it along the way.
  ASSERT_GT(sent, 1000);
  ASSERT_EQ(seen.size(), static_cast<size_t>(sent));
  // With the sizes equal, seen[i] == i rules out loss, repetition and reordering at once.
  for (long i = 0; i < sent; ++i) ASSERT_EQ(seen[i], i);
}

// Linux keeps one directory per thread under /proc/<pid>/task, so counting the entries counts the
// threads.
long threadCount(int pid) {
  long count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

long residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The label is six characters long; stol skips the blanks after it and stops before the unit.
  // Without such a line, or when the file cannot be opened, the result is -1.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(Console, OpeningAndClosingManyTabsLeavesNothingBehind) {
  OwnDaemon own;
  // A failed ASSERT returns from this lambda only: the remaining rounds are skipped, but the test
  // itself goes on.
  auto cycle = [&](int times) {
    for (int i = 0; i < times; ++i) {
      std::string id = dataString(own.run("open-tab"));
      // A full list each: some 200 KB that a tab left behind would keep.
      own.run("eval-js",
              {{"tab", id},
               {"code", "for (let i = 0; i < 1000; i++) console.log('x'.repeat(100), i)"}});
      ASSERT_EQ(entries(own.run("console-logs", {{"tab", id}})).size(), 1000u);
      ASSERT_EQ(errorOf(own.run("close-tab", {{"tab", id}})), "");
    }
  };
  cycle(20);  // warm up
  // Polls for up to 10 seconds, since threads may end a little after close-tab has replied.
  auto settled = [&](long threads) {
    return eventually([&] { return threadCount(own.process.pid) <= threads; }, 10s);
  };
  // Lets threads from the warm-up end first; counted too early, they would raise the baseline and
  // loosen the check below.
  std::this_thread::sleep_for(1s);
  long threads = threadCount(own.process.pid);
  long memory = residentKiB(own.process.pid);
  cycle(200);
  EXPECT_TRUE(settled(threads + 2))
      << "threads before: " << threads << ", after: " << threadCount(own.process.pid);
  // At some 200 KB a list, the 16 MiB bound is crossed once about 80 of the 200 lists stay behind,
  // while ordinary heap growth has room.
  long grown = residentKiB(own.process.pid) - memory;
  EXPECT_LT(grown, 16 * 1024) << "KiB before: " << memory;  // 200 lists left would be 40 MB
  std::printf("threads %ld -> %ld, RSS %ld KiB -> %ld KiB\n", threads, threadCount(own.process.pid),
              memory, residentKiB(own.process.pid));
  // Asks this daemon through its own port, as the shared one would report other tabs.
  auto report = json::parse(http("GET", "/status", "", {}, own.process.port).body).as_object();
  EXPECT_EQ(report.at("data").as_object().at("tab_count").as_int64(), 0);
}

}  // namespace
}  // namespace brovik::e2e
