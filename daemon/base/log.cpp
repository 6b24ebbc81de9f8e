#include "daemon/base/log.h"

#include <fmt/ranges.h>

#include <atomic>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "daemon/base/json_writer.h"

namespace brovik {
namespace {

std::atomic<LogFormat> format{LogFormat::text};
std::atomic<CommandLogLevel> commandLevel{CommandLogLevel::off};

std::mutex& outputMutex() {
  static std::mutex mu;
  return mu;
}

void writeErr(std::string line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(outputMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// One entry in the chosen format; `text` is the whole text line without its time stamp.
void emit(std::string_view level, std::string_view message, std::string_view text,
          const CommandLogRecord* command = nullptr, bool withParams = false) {
  if (format.load() == LogFormat::json) {
    writeErr(jsonLogLine(std::chrono::system_clock::now(), level, message, command, withParams));
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(text);
  writeErr(std::move(line));
}

std::string_view outcomeOf(const CommandLogRecord& record) {
  return record.errorKind.empty() ? std::string_view("ok") : std::string_view(record.errorKind);
}

double tenths(double ms) { return std::round(ms * 10) / 10; }

}  // namespace

void setLogFormat(LogFormat f) { format = f; }
void setCommandLogLevel(CommandLogLevel level) { commandLevel = level; }
CommandLogLevel commandLogLevel() { return commandLevel.load(); }

void logLine(std::string_view text) { emit("info", text, text); }

void logDebug(std::string_view text) { emit("debug", text, "[DEBUG] " + std::string(text)); }

void logError(std::string_view text) { emit("error", text, text); }

void logFatal(std::string_view text) {
  emit("fatal", text, text);
  std::fflush(stdout);
  std::_Exit(1);
}

std::string commandLogText(const CommandLogRecord& record, bool withParams) {
  std::string text = fmt::format("command {} {} in {:.1f} ms request_id={} session={} tab={}",
                                 record.action, outcomeOf(record), tenths(record.durationMs),
                                 record.requestId, record.session, record.tab);
  if (withParams) text += fmt::format(" params={}", fmt::join(record.paramNames, ","));
  return text;
}

void logCommand(const CommandLogRecord& record) {
  CommandLogLevel level = commandLevel.load();
  if (level == CommandLogLevel::off) return;
  bool debug = level == CommandLogLevel::debug;
  std::string text = commandLogText(record, debug);
  std::string message = fmt::format("command {} {}", record.action, outcomeOf(record));
  emit(debug ? "debug" : "info", message, debug ? "[DEBUG] " + text : text, &record, debug);
}

std::string jsonLogLine(std::chrono::system_clock::time_point time, std::string_view level,
                        std::string_view message, const CommandLogRecord* command,
                        bool withParams) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  if (ms % 1000 < 0) --seconds;  // before 1970: the second below
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);

  boost::json::object line;
  line["time"] = fmt::format("{}.{:03}Z", stamp, ((ms % 1000) + 1000) % 1000);
  line["level"] = level;
  line["message"] = message;
  if (command) {
    line["request_id"] = command->requestId;
    line["session"] = command->session;
    line["tab"] = command->tab;
    line["action"] = command->action;
    line["duration_ms"] = tenths(command->durationMs);
    line["outcome"] = outcomeOf(*command);
    line["error_kind"] = command->errorKind;
    if (withParams) {
      boost::json::array names;
      for (const auto& name : command->paramNames) names.emplace_back(name);
      line["params"] = std::move(names);
    }
  }
  return writeJson(line);
}

void printLine(std::string_view text) {
  std::lock_guard lock(outputMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace brovik
