// Console capture: "console-logs" reads (and clears) a tab's captured messages,
// "console-command" runs a script as eval-js does.
#include "daemon/actions/console.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <string_view>

#include "daemon/actions/page_actions.h"
#include "daemon/base/file_util.h"
#include "daemon/base/json_writer.h"
#include "daemon/base/text.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

// ---- message text --------------------------------------------------------------------------

std::string consoleNumberText(double value) {
  // The values that are not finite are answered first: to_chars would spell them "nan" and "inf",
  // not as JavaScript does, and they have no exponent to read below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Neither to_chars result is checked for an error. The shortest exponent form of a double takes
  // at most 24 characters, and the fixed form is used only for exponents -4 to 5, so both fit.
  char buffer[64];
  auto scientific =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, scientific.ptr - buffer);
  // The exponent is read back from the text, so it belongs to the digits that are printed.
  // from_chars refuses a leading '+', which is why it is removed, but takes a '-'. 123456 gives
  // "1.23456e+05", exponent 5, and goes on to the fixed form; 1000000 gives "1e+06", exponent 6,
  // and is returned as it is.
  int exponent = 0;
  std::string_view digits = text.substr(text.find('e') + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  // `text` is a view into `buffer`, which the fixed form below overwrites, so the exponent form
  // has to be copied out here.
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

namespace {

// An argument's text; `number` holds it when it is built here.
std::string_view argumentText(const json::value& argument, std::string& number) {
  const json::object* object = argument.if_object();
  if (!object) return "[object]";
  // A value of another type, JSON null among them, passes all the tests below and falls through to
  // the description, as an argument without a value does.
  if (const json::value* value = object->if_contains("value")) {
    if (value->is_string()) return value->get_string();
    if (value->is_bool()) return value->get_bool() ? "true" : "false";
    // The parser keeps whole numbers as int64, or as uint64 above that range, so both are turned
    // into a double to print by the same rule as fractions. The assignment yields `number` itself,
    // and the returned view points into it: it holds only until the caller's string changes.
    if (value->is_int64())
      return number = consoleNumberText(static_cast<double>(value->get_int64()));
    if (value->is_uint64())
      return number = consoleNumberText(static_cast<double>(value->get_uint64()));
    if (value->is_double()) return number = consoleNumberText(value->get_double());
  }
  if (const json::value* description = object->if_contains("description");
      description && description->is_string() && !description->get_string().empty())
    return description->get_string();
  return "[object]";
}

}  // namespace

// Feeds the arguments and the blanks between them through `add`, which stops storing at the limit
// but goes on counting. One ASCII argument of 300000 bytes keeps 262144 and ends with "truncated
// 37856 bytes"; if the event had already lost 1000 bytes, N would be 38856.
std::string consoleMessage(const json::array& args, size_t clippedEarlier) {
  std::string message;
  size_t whole = 0;  // the message's length in full
  bool cut = false;
  auto add = [&](std::string_view part) {
    // Counted before the early return, so that arguments after the cut are still part of N.
    whole += part.size();
    if (cut) return;
    // Cannot wrap below zero: until the cut the message holds at most kConsoleMessageBytes, and
    // after it this line is not reached. A part that fits exactly is stored whole and sets no cut.
    size_t room = kConsoleMessageBytes - message.size();
    if (part.size() > room) {
      part = part.substr(0, utf8PrefixLength(part, room));
      cut = true;
    }
    message += part;
  };
  // One string serves all the numbers. That works because `add` copies each part into the message
  // before the next argument overwrites it.
  std::string number;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) add(" ");
    add(argumentText(args[i], number));
  }
  // Bytes lost on the way belong to the arguments, and matter only when the text is cut too.
  if (cut)
    message += fmt::format("\u2026 [truncated {} bytes]", whole - message.size() + clippedEarlier);
  return message;
}

// The same writer serves the reply, the event record and the measuring in ConsoleList::append. A
// change of the format here therefore carries over to the byte limit by itself.
void ConsoleLog::appendJson(std::string& out) const {
  out += "{\"level\":";
  appendJsonString(out, level);
  out += ",\"message\":";
  appendJsonString(out, message);
  out += ",\"timestamp\":";
  appendJsonString(out, formatTimeFraction(timestamp));
  out += ",\"source\":";
  appendJsonString(out, source);
  out += '}';
}

void appendConsoleLogs(std::string& out, const std::vector<ConsoleLog>& logs) {
  // A rough 128 bytes for each entry and two for the brackets; a wrong estimate costs only a
  // reallocation.
  out.reserve(out.size() + logs.size() * 128 + 2);
  out += '[';
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i > 0) out += ',';
    logs[i].appendJson(out);
  }
  out += ']';
}

// ---- the lists -----------------------------------------------------------------------------

void ConsoleLogs::start(const std::string& tabID, const cdp::Page& page) {
  // The list is filled by its listener from the moment of subscribing, before it stands in tabs_.
  // The listener shares ownership of it, so a message that arrives in between has a place to go.
  auto list = std::make_shared<ConsoleList>();
  auto& connection = page.state()->connection;
  // Each message is a record of the event stream too.
  auto publish = [events = events_, tabID](const ConsoleLog& entry) {
    // Without a hub the message is only kept in the tab's list.
    if (!events) return;
    std::string record;
    entry.appendJson(record);
    events->publish(EventType::console, tabID, "", record);
  };
  // Runs on the reader thread: build the entry and append it.
  auto listener = page.tabSession().subscribe([list, publish](const cdp::Event& event) {
    if (event.method != "Runtime.consoleAPICalled") return;
    // A missing or oddly typed field leaves its text empty; the entry is kept all the same.
    ConsoleLog entry;
    if (auto* type = event.params.if_contains("type"); type && type->is_string())
      entry.level = type->get_string();
    if (auto* args = event.params.if_contains("args"); args && args->is_array())
      entry.message = consoleMessage(args->get_array(), event.clippedBytes);
    entry.timestamp = std::chrono::system_clock::now();
    // Published before the append, which moves the entry away.
    publish(entry);
    list->append(std::move(entry));
  });

  // Declared before the lock, so it is destroyed after the lock is released. The old listener is
  // then unsubscribed without holding mu_, which the handler of destroyed targets takes too.
  std::shared_ptr<cdp::Subscription> replaced;
  std::lock_guard lock(mu_);
  // One subscription serves all the tabs and is made with the first. It holds this object weakly,
  // because the object owns the subscription and a strong pointer would close a cycle. The object
  // must itself be owned by a shared_ptr, as consoleLogs() makes it: otherwise the weak pointer is
  // empty and destroyed targets go unnoticed.
  if (!gone_)
    gone_ = connection->subscribe("", [self = weak_from_this()](const cdp::Event& event) {
      if (event.method != "Target.targetDestroyed") return;
      auto logs = self.lock();
      auto* id = event.params.if_contains("targetId");
      if (logs && id && id->is_string()) logs->targetGone(std::string(id->get_string()));
    });
  Tab& tab = tabs_[tabID];
  // Moved out before the assignment below, which would otherwise drop the old listener while mu_
  // is held. For a new tab the slot was only just created and this is null.
  replaced = std::move(tab.listener);
  tab = Tab{std::move(list), std::move(listener)};
}

void ConsoleList::append(ConsoleLog entry) {
  std::string written;  // measured before the lock: the reader thread holds it only briefly
  entry.appendJson(written);
  // The extra byte is the comma that follows the entry in the reply; bytes() takes the last one
  // off again.
  size_t size = written.size() + 1;
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
  sizes_.push_back(size);
  bytes_ += size;
  // The newest entry always stays: a shortened message is far below the byte limit.
  while (entries_.size() > kLimit || bytes_ > kByteLimit) {
    // Both deques lose the front together, since sizes_ is matched to entries_ by position alone.
    // With 1000 entries stored, one more makes 1001 and the oldest goes. The loop cannot empty the
    // list: even 256 KiB of characters escaped to six bytes each come to 1.5 MiB.
    bytes_ -= sizes_.front();
    sizes_.pop_front();
    entries_.pop_front();
  }
}

// Without `clear` the entries are copied under the lock. With it they are swapped into a local
// deque and moved into the result after the lock is released, so a message arriving meanwhile goes
// to the emptied list and is neither lost nor returned twice.
std::vector<ConsoleLog> ConsoleList::read(bool clear) {
  std::deque<ConsoleLog> taken;
  {
    std::lock_guard lock(mu_);
    if (!clear) return std::vector<ConsoleLog>(entries_.begin(), entries_.end());
    taken.swap(entries_);  // the reader thread waits only for the swap
    // The sizes and their sum must go with the entries, or append would later drop entries by
    // sizes that no longer belong to them.
    sizes_.clear();
    bytes_ = 0;
  }
  return std::vector<ConsoleLog>(std::make_move_iterator(taken.begin()),
                                 std::make_move_iterator(taken.end()));
}

size_t ConsoleList::bytes() {
  std::lock_guard lock(mu_);
  // Two entries of 100 bytes are stored as 101 + 101 = 202 and reported as 201. The zero test
  // keeps an empty list from wrapping around.
  return bytes_ == 0 ? 0 : bytes_ - 1;  // no comma before the first
}

std::vector<ConsoleLog> ConsoleLogs::read(const std::string& tabID, bool clear) {
  // A shared copy of the pointer lets mu_ go before the entries are copied, and keeps the list
  // alive if drop() removes the tab in the meantime.
  std::shared_ptr<ConsoleList> list;
  {
    std::lock_guard lock(mu_);
    auto it = tabs_.find(tabID);
    if (it == tabs_.end()) return {};
    list = it->second.list;
  }
  return list->read(clear);
}

void ConsoleLogs::drop(const std::string& tabID) {
  Tab doomed;  // unsubscribed after the lock is released
  std::lock_guard lock(mu_);
  if (auto it = tabs_.find(tabID); it != tabs_.end()) {
    // Moved out first, because erasing the entry as it stands would end the subscription under the
    // lock. An unknown tab is no error.
    doomed = std::move(it->second);
    tabs_.erase(it);
  }
}

// Looks the target ID up as a tab ID: a tab is stored under the ID of its target. Targets that are
// no captured tab find nothing. As in start(), the listener is moved to a local declared before
// the lock and ends after it.
void ConsoleLogs::targetGone(const std::string& targetId) {
  std::shared_ptr<cdp::Subscription> ended;
  std::lock_guard lock(mu_);
  if (auto it = tabs_.find(targetId); it != tabs_.end()) ended = std::move(it->second.listener);
}

// ---- operations ----------------------------------------------------------------------------

namespace {

// The daemon's console lists, made on first use. A tab that leaves the registry can no longer
// be read; its list and listener go with it.
std::shared_ptr<ConsoleLogs> consoleLogs(Daemon& d) {
  // Reading and capturing both come through here and so share one table. The callback on the
  // registry keeps its own shared pointer to the lists, so they stay valid for as long as it can
  // be called.
  return d.moduleState<ConsoleLogs>([&d] {
    auto logs = std::make_shared<ConsoleLogs>(&d.events());
    d.tabRegistry().onClosed([logs](const std::string& id) { logs->drop(id); });
    return logs;
  });
}

// Registered tabs only, like TabUse::registeredOnly, but in this action's own words.
Result<Data> readConsoleLogs(Daemon& d, const Params& p) {
  auto logs = consoleLogs(d);
  TabRegistry& registry = d.tabRegistry();
  // Held until the reply is built, so the tab that passes the check below is still registered
  // while its list is read.
  auto lock = registry.lock();
  const std::string& id = p.str("tab").empty() ? registry.current(lock, p.session()) : p.str("tab");
  if (id.empty())
    return fail(ErrorKind::noSuchTab, "no tab specified and no current tab available");
  // Checked here because ConsoleLogs::read answers an unknown tab with an empty list, which could
  // not be told from a tab that wrote nothing.
  if (!registry.tabs(lock).count(id)) return failf(ErrorKind::noSuchTab, "tab not found: {}", id);
  RawJson raw;
  // The list is written directly as JSON text, the form in which ConsoleList measured it.
  appendConsoleLogs(raw.text, logs->read(id, p.flag("clear")));
  return Data(std::move(raw));
}

Result<Data> consoleCommand(Daemon& d, const Params& p) {
  // The tab is asked for first, so that a missing or unknown tab is reported as such before any
  // script is considered.
  if (auto present = d.requireTab(p); !present) return fail(present.error());
  return reply(evaluateInTab(d, p, p.str("command")));
}

}  // namespace

void startConsoleCapture(Daemon& daemon, const std::string& tabID, const cdp::Page& page) {
  consoleLogs(daemon)->start(tabID, page);
}

void registerConsoleActions(ActionTable& table) {
  table.addRecord(
      {.name = "ConsoleLog",
       .description = "One message a page wrote through the console API.",
       .fields = {
           {"level", "string", false,
            R"md(the call type: "log", "debug", "info", "error", "warning", "dir", "table", "trace", "assert", ...)md"},
           {"message", "string", false, "the arguments as text, joined with single blanks"},
           {"timestamp", "string", false,
            "when the daemon received it: RFC 3339 with fractional seconds and the local offset"},
           {"source", "string", false, R"md(always "" (the key is still written))md"}}});
  // The description repeats kLimit, kByteLimit and kConsoleMessageBytes as plain numbers (1000, 8
  // MiB, 256 KiB), and the error list repeats the texts of readConsoleLogs. Nothing ties them
  // together, so they have to be changed by hand along with the code.
  table.add(
      {.name = "console-logs",
       .area = "console",
       .summary = "The console messages captured for the tab, oldest first.",
       .description =
           R"md(The console messages captured for the tab, oldest first, every level included. Capture starts when `open-tab` opens the tab; a tab that the daemon found but did not open has none (`[]`). Only the newest 1000 messages are kept, and of those only as many as fit in 8 MiB of this reply (escapes included), oldest dropped first; the reply is therefore never much larger than 8 MiB. A message longer than 256 KiB keeps its first 256 KiB, cut at a character boundary, followed by "… [truncated N bytes]", N being the bytes left out. Any text of the browser's console event longer than 1 MiB is already cut to 1 MiB while the event arrives (the daemon never holds such an event whole); those bytes count into N as well. Format directives such as `%d` are not applied: the arguments are joined as they come. Numbers print in their shortest form (1000000 prints as "1e+06"); objects print by their description ("Object", "Array(3)"); `null` and `undefined` print as "[object]". An iframe context plays no part: the list belongs to the tab.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "clear",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" empties the list after reading it)md"}},
       .reply = {.type = "list<ConsoleLog>",
                 .note = "A list of [`ConsoleLog`](#record-consolelog), `[]` when there is none.",
                 .records = {"ConsoleLog"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab,
                   "(also for a tab that has been closed)"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"console-logs","params":{"clear":"true"}}'
# {"success":true,"data":[{"level":"log","message":"ready 1 true","timestamp":"2026-12-20T15:02:11.483Z","source":""}]})md"},
      readConsoleLogs);
  table.add(
      {.name = "console-command",
       .area = "console",
       .summary = "Runs a script in the page exactly as `eval-js` does.",
       .description = "Runs `command` exactly as `eval-js` runs `code`, with the same formatting "
                      "of the result and the same rules for backticks and `${}`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "command",
                   .description = R"md(JavaScript source; empty gives "undefined")md"},
                  timeoutParam("seconds allowed for the evaluation")},
       .reply = {.type = "string", .note = "The result text."},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"JavaScript execution timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to execute JavaScript: <cause>", ErrorKind::javascriptError}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"console-command","params":{"command":"console.log(\"hi\"), 42"}}'
# {"success":true,"data":"42"})md"},
      consoleCommand);
}

}  // namespace brovik
