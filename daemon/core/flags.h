#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "daemon/base/log.h"

namespace brovik {

struct Flags {
  std::string listen = "localhost";
  long long port = 8989;
  bool debug = false;
  long long maxEventStreams = 32;  // open GET /events streams at once
  long long maxSessions = 64;                                        // client sessions open at once
  std::chrono::milliseconds sessionIdle = std::chrono::minutes(30);  // unused this long: closed
  std::string downloadDir;  // where tabs download; "" for /tmp/brovik-downloads-<uid>
  std::string mcpProfile = "core";  // the tools an MCP session lists unless it names profiles
  long long maxMcpSessions = 64;    // MCP sessions open at once
  LogFormat logFormat = LogFormat::text;
  CommandLogLevel logCommands = CommandLogLevel::off;  // a line per command, at this level
  std::chrono::seconds drainTimeout{0};  // SIGTERM waits this long for requests in flight
  std::string instance;  // echoed in X-Brovik-Instance on every reply; "" for no such field
  std::vector<std::string> allowHosts;  // more Host names the daemon answers under
  std::string browserUrl = "http://localhost:9222";  // the browser's DevTools endpoint
  std::string browserProfile;  // the browser's user-data-dir, to find it by DevToolsActivePort
  std::string onBrowserLoss = "stay";  // stay, exit or reattach
  unsigned socketMode = 0660;       // the file mode of the socket of -listen unix:PATH
  std::string tokenFile;            // "" for none: TCP requests then need no token
  std::string browserOwner;         // the user the DevTools port must belong to; "" for no check
};

// The outcome of reading the command line: run with the flags, or print `message` (when not
// empty) and the usage, then exit with `exitCode`.
struct FlagParse {
  Flags flags;
  bool run = true;
  bool version = false;  // -version: print the version instead of running
  int exitCode = 0;
  std::string message;
};

// Reads the flags that usageText lists, in the forms
// -name value, -name=value, --name value and
// --name=value (a boolean takes no separate value). Parsing stops at "--" or at the first
// argument that is not a flag. -h and -help ask for the usage, -version for the version.
FlagParse parseFlags(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace brovik
