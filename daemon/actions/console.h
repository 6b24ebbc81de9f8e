#pragma once

// Console capture: the messages a tab's page writes through the console API, kept per tab.

#include <boost/json/array.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/cdp/connection.h"
#include "daemon/cdp/page.h"

namespace brovik {

class Daemon;
class EventHub;

// One captured console message.
struct ConsoleLog {
  std::string level;  // the call type as the protocol names it ("log", "warning", ...)
  std::string message;
  std::chrono::system_clock::time_point timestamp;  // when the daemon handled the event
  std::string source;                               // always empty; written all the same

  // {"level","message","timestamp","source"}, the time as RFC 3339 with a fraction.
  void appendJson(std::string& out) const;
};

// A list of them as a JSON array, `[]` when empty: the `data` of "console-logs".
void appendConsoleLogs(std::string& out, const std::vector<ConsoleLog>& logs);

// A number as the console shows it: the shortest text that reads back as the same double, in
// exponent form (at least two exponent digits) when the decimal exponent is below -4 or at
// least 6: 123456, 1e+06, 0.0001, 1e-05.
std::string consoleNumberText(double value);

// A message keeps at most this many bytes of its text, cut at a character boundary, and then
// ends with "… [truncated N bytes]", N the bytes left out.
inline constexpr size_t kConsoleMessageBytes = size_t(256) << 10;

// The message of one console call: each argument as text, joined with single blanks. A
// string, number or boolean value prints plainly; anything else by its description, or as
// "[object]" when it has none (null, undefined). Format directives are not applied. Shortened
// as above; `clippedEarlier` (bytes the event already lost on its way) counts into N.
std::string consoleMessage(const boost::json::array& args, size_t clippedEarlier = 0);

// One tab's messages in arrival order: the newest kLimit, and of those no more than
// kByteLimit bytes as written in the reply of "console-logs" (escapes included), so that the
// reply is bounded too; the oldest go first. Thread-safe.
class ConsoleList {
 public:
  static constexpr size_t kLimit = 1000;
  static constexpr size_t kByteLimit = size_t(8) << 20;

  void append(ConsoleLog entry);
  // A copy of the entries; the list is emptied when `clear` is set, in one step with the copy.
  std::vector<ConsoleLog> read(bool clear);
  // The entries' size in the reply, commas between them included.
  size_t bytes();

 private:
  std::mutex mu_;
  std::deque<ConsoleLog> entries_;
  std::deque<size_t> sizes_;  // each entry's size in the reply, with a comma
  size_t bytes_ = 0;          // their sum
};

// The console lists of the tabs the daemon opened, each filled by a handler on the browser
// connection's reader thread. The lists have a lock of their own, held only to copy or append,
// never across a browser call: the reader must not wait for anything that waits for the
// browser.
class ConsoleLogs : public std::enable_shared_from_this<ConsoleLogs> {
 public:
  // Each message is also published to `events` (when given) as a console record.
  explicit ConsoleLogs(EventHub* events = nullptr) : events_(events) {}

  // Starts capturing the console of `page`'s own session as `tabID`'s list, replacing an
  // earlier one. Makes no browser call (the page's Runtime domain is already enabled).
  void start(const std::string& tabID, const cdp::Page& page);
  // The tab's messages in arrival order (none when it has no list); the stored list is
  // emptied when `clear` is set, in one step with the copy.
  std::vector<ConsoleLog> read(const std::string& tabID, bool clear);
  // Ends the tab's capture and forgets its list.
  void drop(const std::string& tabID);

 private:
  struct Tab {
    std::shared_ptr<ConsoleList> list;
    std::shared_ptr<cdp::Subscription> listener;  // null once the target is gone
  };
  // A target the browser reports destroyed sends no more messages: its listener ends, its list
  // stays readable until the tab leaves the registry.
  void targetGone(const std::string& targetId);

  EventHub* events_;
  std::mutex mu_;  // guards tabs_ and gone_
  std::map<std::string, Tab> tabs_;
  std::shared_ptr<cdp::Subscription> gone_;  // Target.targetDestroyed, on the browser session
};

// Starts the console capture of a tab open-tab has just registered (with the registry held).
// The capture and its messages end when the tab leaves the registry.
void startConsoleCapture(Daemon& daemon, const std::string& tabID, const cdp::Page& page);

}  // namespace brovik
