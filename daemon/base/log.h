#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {

// How log lines are written: `text` (the default) prefixes each with the local
// "YYYY/MM/DD HH:MM:SS "; `json` writes one JSON object per line (jsonLogLine).
enum class LogFormat { text, json };
// Whether each command gets a line of its own, and at which level.
enum class CommandLogLevel { off, info, debug };

// Set once at start-up, before any thread logs.
void setLogFormat(LogFormat format);
void setCommandLogLevel(CommandLogLevel level);
CommandLogLevel commandLogLevel();

// The one logger: standard error, one line each, in the chosen format.
void logLine(std::string_view text);
// A debug line: "[DEBUG] text" in the text format, level "debug" in JSON.
void logDebug(std::string_view text);
// A line of level "error" in JSON; a plain line in the text format.
void logError(std::string_view text);
// An error line, then exit status 1.
[[noreturn]] void logFatal(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// One command as its log line tells it. Parameter values never appear (passwords of
// fill-form); a debug line names the parameters given.
struct CommandLogRecord {
  std::string requestId;
  std::string session;  // "-" for the shared view
  std::string tab;      // "-" when there is none
  std::string action;
  double durationMs = 0;
  std::string errorKind;  // "" when the command succeeded
  std::vector<std::string> paramNames;
};

// Logs the command at the level set by setCommandLogLevel; nothing when that is off.
void logCommand(const CommandLogRecord& record);

// The line a log entry becomes in the JSON format (without the newline): time (RFC 3339, UTC,
// milliseconds), level and message, then the command's fields when `command` is given.
std::string jsonLogLine(std::chrono::system_clock::time_point time, std::string_view level,
                        std::string_view message, const CommandLogRecord* command = nullptr,
                        bool withParams = false);
// The message of a command's line: "command click-element ok in 12.3 ms request_id=..."
std::string commandLogText(const CommandLogRecord& record, bool withParams);

// Plain lines on standard output, no time stamp (shutdown notice and a few warnings).
void printLine(std::string_view text);

}  // namespace brovik
