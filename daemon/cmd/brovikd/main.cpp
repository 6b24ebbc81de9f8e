// brovikd: attaches to the browser (on port 9222 unless -browser-url or -browser-profile says
// otherwise) and serves the HTTP interface until SIGINT or SIGTERM (after a drain of up to
// -drain-timeout seconds; a second signal stops at once).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "daemon/actions/catalog.h"
#include "daemon/base/log.h"
#include "daemon/base/memory_release.h"
#include "daemon/core/daemon.h"
#include "daemon/core/downloads.h"
#include "daemon/core/flags.h"
#include "daemon/core/version.h"
#include "daemon/http/access_token.h"
#include "daemon/mcp/server.h"
#include "daemon/mcp/tools.h"

namespace {

// The signal handler writes to [1] and the shutdown thread reads from [0]; both are -1 until
// pipe() fills them.
int signalPipe[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe; logging and stopping the daemon are left
// to the thread that reads the byte.
void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = write(signalPipe[1], &byte, 1);
}

// Waits up to `limit` (forever when negative) for a signal; whether one came.
bool awaitSignal(std::chrono::milliseconds limit) {
  pollfd entry{signalPipe[0], POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return read(signalPipe[0], &byte, 1) == 1;
}

// Refuses new requests and waits until none is in flight, `limit` passes or another signal
// comes, logging how it began and ended.
void drain(brovik::Daemon& daemon, std::chrono::seconds limit) {
  using namespace std::chrono;
  daemon.beginDrain(limit);
  brovik::logf("Draining: refusing new requests, waiting up to {} s for {} in flight",
               limit.count(), daemon.inFlight());
  auto began = steady_clock::now();
  auto deadline = began + limit;
  bool interrupted = false;
  while (daemon.inFlight() > 0 && !interrupted) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds(0)) break;
    interrupted = awaitSignal(std::min(left, milliseconds(50)));
  }
  double took = duration<double>(steady_clock::now() - began).count();
  brovik::logf("Drain ended after {:.1f} s{}: {} request(s) still running", took,
               interrupted ? " by a second signal" : "", daemon.inFlight());
}

[[noreturn]] void exitNow(int code) {
  // _Exit does not flush stdio, so buffered output such as the version line could be lost without
  // these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  // Connection threads may still be inside the daemon; end without running destructors.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brovik;
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process
  mapLargeBlocksApart();

  std::vector<std::string> args(argv + 1, argv + argc);
  FlagParse parsed = parseFlags(args);
  if (parsed.version) {
    std::printf("%s\n", std::string(kVersion).c_str());
    exitNow(0);
  }
  if (!parsed.run) {
    if (!parsed.message.empty()) std::fprintf(stderr, "%s\n", parsed.message.c_str());
    std::fputs(usageText(argv[0]).c_str(), stderr);
    exitNow(parsed.exitCode);
  }
  const Flags& flags = parsed.flags;
  setLogFormat(flags.logFormat);
  setCommandLogLevel(flags.logCommands);
  if (auto tools = mcp::profileTools(actionCatalog(), flags.mcpProfile); !tools) {
    std::string text = fmt::format("invalid value \"{}\" for flag -mcp-profile: {}",
                                   flags.mcpProfile, tools.error().message);
    if (flags.logFormat == LogFormat::json)
      logError(text);
    else
      std::fprintf(stderr, "%s\n", text.c_str());
    exitNow(2);
  }

  if (auto url = parseBrowserUrl(flags.browserUrl); !url) {
    std::fprintf(stderr, "invalid value \"%s\" for flag -browser-url: %s\n",
                 flags.browserUrl.c_str(), url.error().message.c_str());
    exitNow(2);
  }
  BrowserOptions browser{.target = {.url = flags.browserUrl,
                                    .profile = flags.browserProfile,
                                    .owner = flags.browserOwner}};
  if (flags.onBrowserLoss == "exit") browser.onLoss = OnBrowserLoss::exit;
  if (flags.onBrowserLoss == "reattach") browser.onLoss = OnBrowserLoss::reattach;

  // Read before anything starts, so a bad token file stops the daemon at once.
  std::string token;
  if (!flags.tokenFile.empty()) {
    auto read = readTokenFile(flags.tokenFile);
    if (!read) logFatal(fmt::format("Failed to create daemon: {}", read.error().message));
    token = std::move(*read);
  }

  logf("Starting brovik daemon on {} (debug: {})", listenAddress(flags.listen, flags.port),
       flags.debug);
  auto daemon = Daemon::create(actionCatalog(), flags.listen, flags.port, flags.debug, browser);
  if (!daemon) logFatal(fmt::format("Failed to create daemon: {}", daemon.error().message));
  if (!flags.instance.empty()) (*daemon)->setInstance(flags.instance);
  (*daemon)->allowHosts(flags.allowHosts);
  (*daemon)->requireToken(std::move(token));
  (*daemon)->setSocketMode(flags.socketMode);
  (*daemon)->events().setStreamLimit(static_cast<size_t>(flags.maxEventStreams));
  (*daemon)->clientSessions().setLimits(
      {.idle = flags.sessionIdle, .max = static_cast<size_t>(flags.maxSessions)});
  if (auto downloads = startDownloads(**daemon, flags.downloadDir); !downloads)
    logFatal(fmt::format("Failed to create daemon: {}", downloads.error().message));
  configureMcp(**daemon, {.profile = flags.mcpProfile,
                          .maxSessions = static_cast<size_t>(flags.maxMcpSessions)});

  if (pipe(signalPipe) != 0) logFatal("Failed to set up signal handling");
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  Daemon* running = daemon->get();
  std::thread([running, limit = flags.drainTimeout] {
    while (!awaitSignal(std::chrono::milliseconds(-1))) {
    }
    if (limit.count() > 0) drain(*running, limit);
    printLine("Shutting down daemon...");
    running->stop();
  }).detach();

  logf("Starting daemon on port {}", flags.port);
  Error result = running->start();
  if (result.is(ErrorKind::serverClosed)) exitNow(0);
  logFatal(fmt::format("Failed to start daemon: {}", result.message));
}
