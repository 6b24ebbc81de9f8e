/*
 * Writes timestamped lines to stderr and plain lines to stdout, adding a final newline where one
 * is lacking. Both share one mutex, so lines from different threads do not mix.
 */
#include "daemon/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace brovik {
namespace {

std::mutex& outputMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line = stamp;
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(outputMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logFatal(std::string_view text) {
  logLine(text);
  std::fflush(stdout);
  // _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flush
  // before it.
  std::_Exit(1);
}

void printLine(std::string_view text) {
  std::lock_guard lock(outputMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace brovik
