// brovikd: attaches to the browser on port 9222 and serves the HTTP interface until SIGINT or
// SIGTERM.
#include <signal.h>
#include <unistd.h>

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
#include "daemon/mcp/server.h"
#include "daemon/mcp/tools.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = write(signalPipe[1], &byte, 1);
}

[[noreturn]] void exitNow(int code) {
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
  if (auto tools = mcp::profileTools(actionCatalog(), flags.mcpProfile); !tools) {
    std::fprintf(stderr, "invalid value \"%s\" for flag -mcp-profile: %s\n",
                 flags.mcpProfile.c_str(), tools.error().message.c_str());
    exitNow(2);
  }

  logf("Starting brovik daemon on {}:{} (debug: {})", flags.listen, flags.port, flags.debug);
  auto daemon = Daemon::create(actionCatalog(), flags.listen, flags.port, flags.debug, kBrowserPort,
                               flags.browserOwner);
  if (!daemon) logFatal(fmt::format("Failed to create daemon: {}", daemon.error().message));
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
  std::thread([running] {
    char byte;
    while (read(signalPipe[0], &byte, 1) != 1) {
    }
    printLine("Shutting down daemon...");
    running->stop();
  }).detach();

  logf("Starting daemon on port {}", flags.port);
  Error result = running->start();
  if (result.is(ErrorKind::serverClosed)) exitNow(0);
  logFatal(fmt::format("Failed to start daemon: {}", result.message));
}
