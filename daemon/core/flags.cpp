/*
 * Reads the command line into a FlagParse and holds the usage text that describes it. parseFlags
 * walks the arguments once, splits each into a name and an optional value, and hands the value to
 * a branch for that name, with small parsers for integers, durations, modes and booleans. The
 * first mistake ends the walk with exit code 2 and a message; help and version end it with exit
 * code 0. A new value flag needs its name in kValueFlags, a branch in parseFlags and an entry in
 * usageText.
 */
#include "daemon/core/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string_view>

namespace brovik {

namespace {

// Integers as the usual flag syntax reads them: optional sign, then decimal, or 0x / 0o / 0b
// / leading-0 octal prefixes.
bool parseInt(std::string_view text, long long& out) {
  // The sign comes off first, so that prefixes work after it: "-0x10" is -16.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size tests demand a digit after the prefix. "0x" alone falls through to the leading-0
  // case, where "x" is no octal digit, and fails. A plain "0" stays decimal, "010" is 8, and "08"
  // fails.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    base = 16, text.remove_prefix(2);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O'))
    base = 8, text.remove_prefix(2);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
    base = 2, text.remove_prefix(2);
  else if (text.size() > 1 && text[0] == '0')
    base = 8, text.remove_prefix(1);
  // Nothing left ("" or "-") and a second sign ("--5", "0x-5") both fail here.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  unsigned long long magnitude = 0;
  // Read as unsigned because the magnitude of the lowest long long, 9223372036854775808, does not
  // fit a signed one. Text left over, as in "12ab", is an error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative ? magnitude > 9223372036854775808ull : magnitude > 9223372036854775807ull)
    return false;
  // The subtraction is done in unsigned arithmetic, where it wraps, so the lowest value comes out
  // without a signed overflow.
  out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

// A duration as "300ms", "90s", "30m", "1h30m": integers each with a unit (ms, s, m, h).
bool parseDuration(std::string_view text, std::chrono::milliseconds& out) {
  using namespace std::chrono;
  // The parts add up: "1h30m" is 3600000 + 1800000 = 5400000 ms. `out` is written only once the
  // whole text has been read.
  milliseconds total{0};
  if (text.empty()) return false;
  while (!text.empty()) {
    long long count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    // from_chars takes a minus sign for a signed type, hence the test for a negative count.
    if (ec != std::errc() || end == text.data() || count < 0) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    milliseconds unit;
    // "ms" has to be tried before "m": otherwise "300ms" would read as 300 minutes followed by a
    // stray "s".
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
    // Holds each part to 100 years of 365 days. Dividing the bound by the unit, rather than
    // multiplying the count, keeps the check itself from overflowing; for hours the highest count
    // is 876000.
    if (count > duration_cast<milliseconds>(hours(24 * 365 * 100)).count() / unit.count())
      return false;
    total += count * unit;
  }
  out = total;
  return true;
}

// A file mode as chmod(1) takes it in octal: "660", "0660"; permission bits only.
bool parseMode(std::string_view text, unsigned& out) {
  unsigned mode = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  // "0660" and "660" both give 0660, which is 432 in decimal. "680" fails because 8 is no octal
  // digit and leaves text over, and "1777" because it is above the permission bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || mode > 0777)
    return false;
  out = mode;
  return true;
}

// Gives whether `text` was understood, and puts the value in `out`; in the returns below the
// assignment is the value and the `true` after the comma is the result. Other spellings, such as
// "yes" or "tRUE", fail and leave `out` alone.
bool parseBool(std::string_view text, bool& out) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (text == t) return out = true, true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (text == f) return out = false, true;
  return false;
}

// The flags that take a value.
const std::set<std::string_view, std::less<>> kValueFlags = {
    "listen",        "port",         "max-event-streams", "max-sessions",    "session-idle",
    "mcp-profile",   "max-mcp-sessions", "download-dir",  "log-format",      "log-commands",
    "drain-timeout", "instance",     "allow-hosts",       "browser-url",     "browser-profile",
    "on-browser-loss", "socket-mode", "token-file", "browser-owner"};

}  // namespace

// The defaults are spelled out in the text and not taken from the Flags values, so a changed
// default has to be changed here too. The text is a format string: a literal brace in it must be
// doubled.
std::string usageText(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -allow-hosts string\n"
      "    \tMore host names, comma-separated, that requests may name in their Host header (such\n"
      "    \tas a load balancer's); localhost, IP addresses and the machine's name always pass\n"
      "  -browser-owner string\n"
      "    \tAttach only when every socket listening on the DevTools port belongs to this user\n"
      "    \t(a name or a numeric uid; default: no check)\n"
      "  -browser-profile string\n"
      "    \tThe browser's user-data-dir: attach to the browser its DevToolsActivePort names\n"
      "  -browser-url string\n"
      "    \tThe browser's DevTools endpoint (http://host:port) or WebSocket\n"
      "    \t(ws://host:port/devtools/browser/ID) (default \"http://localhost:9222\")\n"
      "  -debug\n"
      "    \tEnable debug logging\n"
      "  -download-dir string\n"
      "    \tWhere tabs download files (default /tmp/brovik-downloads-<uid>, made mode 0700)\n"
      "  -drain-timeout int\n"
      "    \tOn SIGTERM or SIGINT, refuse new requests and wait up to this many seconds for those\n"
      "    \tin flight before exiting; 0 exits at once (default 0)\n"
      "  -instance string\n"
      "    \tA name for this daemon (such as its stable address), sent in the X-Brovik-Instance\n"
      "    \theader of every reply (default none)\n"
      "  -listen string\n"
      "    \tListen address (default \"localhost\")\n"
      "    \tunix:PATH: a Unix socket made at PATH; systemd: the sockets systemd passes\n"
      "  -log-commands string\n"
      "    \tA log line for each command: off, info or debug (default \"off\")\n"
      "  -log-format string\n"
      "    \tLog lines on standard error as text or json (default \"text\")\n"
      "  -max-event-streams int\n"
      "    \tGET /events streams open at once (default 32)\n"
      "  -max-mcp-sessions int\n"
      "    \tMCP sessions open at once (default 64)\n"
      "  -max-sessions int\n"
      "    \tClient sessions open at once (default 64)\n"
      "  -mcp-profile string\n"
      "    \tThe tools an MCP session lists unless it names profiles: a comma-separated list of\n"
      "    \tcore, files, forms, extract, state, network, input, all (default \"core\")\n"
      "  -on-browser-loss string\n"
      "    \tWhen the browser goes away: stay (answer 503), exit (status 3) or reattach\n"
      "    \t(default \"stay\")\n"
      "  -port int\n"
      "    \tListen port (default 8989)\n"
      "  -session-idle duration\n"
      "    \tHow long a client session may stay unused before it is closed (default 30m)\n"
      "  -socket-mode string\n"
      "    \tFile mode, in octal, of the socket of -listen unix:PATH (default \"0660\")\n"
      "  -token-file string\n"
      "    \tA file holding the token every request on a TCP socket must carry as\n"
      "    \t\"Authorization: Bearer <token>\" (not readable by others than owner and group)\n"
      "  -version\n"
      "    \tPrint the version and exit\n",
      program);
}

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse result;
  // Gives back a copy of `result`, which still holds the flags read before the mistake, so a
  // caller has to look at `run` before using them.
  auto bad = [&](std::string message) {
    result.run = false;
    result.exitCode = 2;
    result.message = std::move(message);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is no flag either. Whatever follows the stopping point is neither read nor
    // reported.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    // One dash and two mean the same: "-port" and "--port".
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string_view body = arg.substr(dashes);
    // Refuses a third dash ("---port") and a missing name ("-=5").
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return bad(fmt::format("bad flag syntax: {}", arg));

    std::string_view name = body;
    std::optional<std::string_view> value;
    // Only the first "=" splits: "-instance=a=b" has the value "a=b". "-instance=" has an empty
    // value, which is not the same as none, so the next argument is not taken for it.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }

    // Help wins over whatever comes after it, even bad flags, but a mistake before it has already
    // returned. A value, as in "-help=x", is ignored.
    if (name == "h" || name == "help") {
      result.run = false;
      result.exitCode = 0;
      return result;
    }
    // "-version=x" does not match and ends below as a flag that is not defined.
    if (name == "version" && !value) {
      result.run = false;
      result.version = true;
      result.exitCode = 0;
      return result;
    }
    // Takes a value only after "=". In "-debug false" the flag turns debugging on, and "false"
    // then ends the flags as the first non-flag.
    if (name == "debug") {
      bool on = true;
      if (value && !parseBool(*value, on))
        return bad(fmt::format("invalid boolean value \"{}\" for -debug: parse error", *value));
      result.flags.debug = on;
      continue;
    }
    // Comes before the value is fetched, so an unknown name is reported as unknown even when it is
    // the last argument.
    if (!kValueFlags.contains(name))
      return bad(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return bad(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like: "-listen -debug" listens on "-debug".
      // Moving `i` keeps it from being read again as a flag.
      value = args[++i];
    }
    // From here `value` is set. A flag given twice keeps its last value, as each branch overwrites
    // the field.
    if (name == "listen") {
      result.flags.listen = std::string(*value);
    } else if (name == "browser-url") {
      result.flags.browserUrl = std::string(*value);
    } else if (name == "browser-profile") {
      if (value->empty()) return bad("invalid value \"\" for flag -browser-profile: empty");
      result.flags.browserProfile = std::string(*value);
    } else if (name == "on-browser-loss") {
      if (*value != "stay" && *value != "exit" && *value != "reattach")
        return bad(fmt::format(
            "invalid value \"{}\" for flag -on-browser-loss: stay, exit or reattach", *value));
      result.flags.onBrowserLoss = std::string(*value);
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
      // Both limits share the checks below through this reference, and `name` tells them apart in
      // the messages.
      long long& bound = name == "max-sessions" ? result.flags.maxSessions
                                                : result.flags.maxMcpSessions;
      if (!parseInt(*value, bound))
        return bad(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
      if (bound < 1)
        return bad(
            fmt::format("invalid value \"{}\" for flag -{}: must be at least 1", *value, name));
    } else if (name == "log-format") {
      if (*value == "text")
        result.flags.logFormat = LogFormat::text;
      else if (*value == "json")
        result.flags.logFormat = LogFormat::json;
      else
        return bad(
            fmt::format("invalid value \"{}\" for flag -log-format: not text or json", *value));
    } else if (name == "log-commands") {
      if (*value == "off")
        result.flags.logCommands = CommandLogLevel::off;
      else if (*value == "info")
        result.flags.logCommands = CommandLogLevel::info;
      else if (*value == "debug")
        result.flags.logCommands = CommandLogLevel::debug;
      else
        return bad(fmt::format(
            "invalid value \"{}\" for flag -log-commands: not off, info or debug", *value));
    } else if (name == "drain-timeout") {
      long long seconds = 0;
      if (!parseInt(*value, seconds))
        return bad(
            fmt::format("invalid value \"{}\" for flag -drain-timeout: parse error", *value));
      // The upper bound is one day, 24 * 3600 = 86400 seconds; 0 is allowed and means no wait.
      if (seconds < 0 || seconds > 24 * 3600)
        return bad(fmt::format(
            "invalid value \"{}\" for flag -drain-timeout: not between 0 and 86400", *value));
      result.flags.drainTimeout = std::chrono::seconds(seconds);
    } else if (name == "instance") {
      // It goes out as a header field value: no control characters, no line breaks.
      for (unsigned char c : *value)
        if (c < 0x20 || c == 0x7f)
          return bad(fmt::format("invalid value \"{}\" for flag -instance: control character",
                                 *value));
      // Bytes from 0x80 up, as in UTF-8 text, have passed the loop, since it reads them as
      // unsigned.
      result.flags.instance = std::string(*value);
    } else if (name == "allow-hosts") {
      // Cleared first, so a second -allow-hosts replaces the list instead of adding to it. Empty
      // entries are dropped: "a,,b" gives "a" and "b". Spaces are kept as part of a name.
      result.flags.allowHosts.clear();
      for (std::string_view rest = *value; !rest.empty();) {
        auto entry = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        if (!entry.empty()) result.flags.allowHosts.emplace_back(entry);
      }
    } else if (name == "socket-mode") {
      if (!parseMode(*value, result.flags.socketMode))
        return bad(fmt::format(
            "invalid value \"{}\" for flag -socket-mode: an octal file mode up to 0777", *value));
    } else if (name == "token-file") {
      if (value->empty()) return bad("invalid value \"\" for flag -token-file: empty");
      result.flags.tokenFile = std::string(*value);
    } else if (name == "browser-owner") {
      result.flags.browserOwner = std::string(*value);
    } else if (name == "mcp-profile") {
      result.flags.mcpProfile = std::string(*value);
    } else {
      // Reached by elimination: session-idle is the one name in kValueFlags without a branch
      // above. A name added to that set without its own branch would land here and be read as a
      // duration.
      if (!parseDuration(*value, result.flags.sessionIdle))
        return bad(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
      // parseDuration accepts "0s", so zero has to be refused separately.
      if (result.flags.sessionIdle.count() == 0)
        return bad(
            fmt::format("invalid value \"{}\" for flag -{}: must be positive", *value, name));
    }
  }
  return result;
}

}  // namespace brovik
