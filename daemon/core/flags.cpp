#include "daemon/core/flags.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace brovik {

namespace {

// Integers as the usual flag syntax reads them: optional sign, then decimal, or 0x / 0o / 0b
// / leading-0 octal prefixes.
bool parseInt(std::string_view text, long long& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    base = 16, text.remove_prefix(2);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O'))
    base = 8, text.remove_prefix(2);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
    base = 2, text.remove_prefix(2);
  else if (text.size() > 1 && text[0] == '0')
    base = 8, text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative ? magnitude > 9223372036854775808ull : magnitude > 9223372036854775807ull)
    return false;
  out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

// A duration as "300ms", "90s", "30m", "1h30m": integers each with a unit (ms, s, m, h).
bool parseDuration(std::string_view text, std::chrono::milliseconds& out) {
  using namespace std::chrono;
  milliseconds total{0};
  if (text.empty()) return false;
  while (!text.empty()) {
    long long count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end == text.data() || count < 0) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    milliseconds unit;
    if (text.starts_with("ms"))
      unit = 1ms, text.remove_prefix(2);
    else if (text.starts_with("s"))
      unit = 1s, text.remove_prefix(1);
    else if (text.starts_with("m"))
      unit = 1min, text.remove_prefix(1);
    else if (text.starts_with("h"))
      unit = 1h, text.remove_prefix(1);
    else
      return false;
    if (count > duration_cast<milliseconds>(hours(24 * 365 * 100)).count() / unit.count())
      return false;
    total += count * unit;
  }
  out = total;
  return true;
}

bool parseBool(std::string_view text, bool& out) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (text == t) return out = true, true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (text == f) return out = false, true;
  return false;
}

}  // namespace

std::string usageText(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -browser-owner string\n"
      "    \tAttach only when every socket listening on the DevTools port belongs to this user\n"
      "    \t(a name or a numeric uid; default: no check)\n"
      "  -debug\n"
      "    \tEnable debug logging\n"
      "  -download-dir string\n"
      "    \tWhere tabs download files (default /tmp/brovik-downloads-<uid>, made mode 0700)\n"
      "  -listen string\n"
      "    \tListen address (default \"localhost\")\n"
      "  -max-event-streams int\n"
      "    \tGET /events streams open at once (default 32)\n"
      "  -max-mcp-sessions int\n"
      "    \tMCP sessions open at once (default 64)\n"
      "  -max-sessions int\n"
      "    \tClient sessions open at once (default 64)\n"
      "  -mcp-profile string\n"
      "    \tThe tools an MCP session lists unless it names profiles: a comma-separated list of\n"
      "    \tcore, files, forms, extract, state, network, input, all (default \"core\")\n"
      "  -port int\n"
      "    \tListen port (default 8989)\n"
      "  -session-idle duration\n"
      "    \tHow long a client session may stay unused before it is closed (default 30m)\n"
      "  -version\n"
      "    \tPrint the version and exit\n",
      program);
}

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse result;
  auto bad = [&](std::string message) {
    result.run = false;
    result.exitCode = 2;
    result.message = std::move(message);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return bad(fmt::format("bad flag syntax: {}", arg));

    std::string_view name = body;
    std::optional<std::string_view> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }

    if (name == "h" || name == "help") {
      result.run = false;
      result.exitCode = 0;
      return result;
    }
    if (name == "version" && !value) {
      result.run = false;
      result.version = true;
      result.exitCode = 0;
      return result;
    }
    if (name == "debug") {
      bool on = true;
      if (value && !parseBool(*value, on))
        return bad(fmt::format("invalid boolean value \"{}\" for -debug: parse error", *value));
      result.flags.debug = on;
      continue;
    }
    if (name != "listen" && name != "port" && name != "max-event-streams" &&
        name != "max-sessions" && name != "session-idle" && name != "mcp-profile" &&
        name != "max-mcp-sessions" && name != "download-dir" && name != "browser-owner")
      return bad(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return bad(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];
    }
    if (name == "listen") {
      result.flags.listen = std::string(*value);
    } else if (name == "download-dir") {
      if (value->empty()) return bad("invalid value \"\" for flag -download-dir: empty");
      result.flags.downloadDir = std::string(*value);
    } else if (name == "max-event-streams") {
      if (!parseInt(*value, result.flags.maxEventStreams) || result.flags.maxEventStreams < 1)
        return bad(
            fmt::format("invalid value \"{}\" for flag -max-event-streams: parse error", *value));
    } else if (name == "port") {
      if (!parseInt(*value, result.flags.port))
        return bad(fmt::format("invalid value \"{}\" for flag -port: parse error", *value));
    } else if (name == "max-sessions" || name == "max-mcp-sessions") {
      long long& bound = name == "max-sessions" ? result.flags.maxSessions
                                                : result.flags.maxMcpSessions;
      if (!parseInt(*value, bound))
        return bad(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
      if (bound < 1)
        return bad(
            fmt::format("invalid value \"{}\" for flag -{}: must be at least 1", *value, name));
    } else if (name == "browser-owner") {
      result.flags.browserOwner = std::string(*value);
    } else if (name == "mcp-profile") {
      result.flags.mcpProfile = std::string(*value);
    } else {
      if (!parseDuration(*value, result.flags.sessionIdle))
        return bad(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
      if (result.flags.sessionIdle.count() == 0)
        return bad(
            fmt::format("invalid value \"{}\" for flag -{}: must be positive", *value, name));
    }
  }
  return result;
}

}  // namespace brovik
