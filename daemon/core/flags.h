#pragma once

#include <chrono>
#include <string>
#include <vector>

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

// Reads -listen, -port, -debug, -max-event-streams, -max-sessions, -session-idle, -mcp-profile,
// -max-mcp-sessions, -download-dir and -browser-owner, in the forms
// -name value, -name=value, --name value and
// --name=value (a boolean takes no separate value). Parsing stops at "--" or at the first
// argument that is not a flag. -h and -help ask for the usage, -version for the version.
FlagParse parseFlags(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace brovik
