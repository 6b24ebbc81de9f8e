#pragma once

// The pure half of the MCP server: protocol revisions, tool profiles, the tools generated from
// the action declarations (name, description, JSON Schema), the conversion of a tool call's
// typed arguments to the daemon's string parameters, and the rendering of replies as MCP
// content. No I/O: the route (server.cpp) does the talking.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/core/command.h"

namespace brovik::mcp {

// The protocol revisions spoken, newest first; the first is the one offered.
const std::vector<std::string_view>& supportedVersions();
// The client's revision when it is supported, else the newest.
std::string_view negotiateVersion(std::string_view requested);
bool supportsVersion(std::string_view version);
// Whether JSON-RPC batches are allowed in the revision (only 2025-03-26 had them over HTTP).
bool allowsBatches(std::string_view version);

// The profile names, in the order the usage text lists them.
const std::vector<std::string_view>& profileNames();
// The tools of a comma-separated list of profiles ("core,files"); fails naming an unknown one.
Result<std::set<std::string>> profileTools(const ActionTable& table, std::string_view list);

// Tools that change the page, and so take `snapshot-after`.
bool isActing(std::string_view tool);
// Tools that write a PNG at their `output`, answered with the image as well.
bool isScreenshot(std::string_view tool);

inline constexpr std::string_view kSnapshotAfter = "snapshot-after";

// The tool's short description: the summary, then the first lines of the description.
std::string toolDescription(const ActionDecl& action);
// The JSON Schema of the tool's arguments.
boost::json::object inputSchema(const ActionDecl& action);
// {name, description, inputSchema}: one entry of tools/list.
boost::json::object toolRecord(const ActionDecl& action);

struct ToolArguments {
  Params::Map params;
  bool snapshotAfter = false;
};
// The call's arguments as the daemon's strings. Numbers and booleans may also come as strings
// (the action then reads them as it reads /command's). Fails with the text of a tool error
// that names every unknown argument and every value of a type that cannot be converted.
Result<ToolArguments> convertArguments(const ActionDecl& action,
                                       const boost::json::object* arguments);

// {"type":"text","text":...}
boost::json::object textContent(std::string text);
// The content of a successful reply: a string as it is, no data as "ok", a snapshot or a find
// as its outline text under a one-line header, any other value as compact JSON.
boost::json::array renderReply(const ActionDecl& action, const Data& data);
// A snapshot record's text under its one-line header; `since` names the revision a record of
// changes is since (0 for a whole snapshot).
std::string renderSnapshot(const boost::json::object& record, uint64_t since = 0);
std::string renderFind(const boost::json::object& record);
// The text of a failed call: the daemon's error, a newline, then "kind: <kind>".
std::string errorText(std::string_view error, ErrorKind kind);
// A CallToolResult with isError and that text.
boost::json::object toolError(std::string_view error, ErrorKind kind);

}  // namespace brovik::mcp
