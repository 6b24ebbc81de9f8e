#pragma once

// The MCP server on the daemon's port: Streamable HTTP at /mcp (POST for JSON-RPC, GET for the
// session's notification stream, DELETE to end a session). Each MCP session works in a brovik
// client session: its own (so each agent has its own current tab), or a shared one it names.

#include <cstddef>
#include <string>

#include "daemon/core/command.h"

namespace brovik {

class Daemon;

struct McpSettings {
  std::string profile = "core";  // the tools of a session whose initialize names no profile
  size_t maxSessions = 64;       // MCP sessions open at once
};

void configureMcp(Daemon& d, McpSettings settings);
// MCP sessions open now.
size_t mcpSessionCount(Daemon& d);

void registerMcpRoutes(ActionTable& table);

}  // namespace brovik
