/*
 * Tests how the daemon's command line becomes settings, and how a listen address splits into host
 * and port. parseFlags gets the arguments without the program name and returns the settings
 * together with a run mark, an exit code and a message. When run is false the caller is meant to
 * stop, with code 0 after a help or version request and 2 after a mistake. Most tests walk a table
 * of argument lists, where an empty message marks a line that is accepted. Many also look for the
 * flag's name in the usage text, so a new flag needs its help entry too.
 */
#include "daemon/core/flags.h"

#include <gtest/gtest.h>

#include "daemon/http/server.h"

namespace brovik {
namespace {

// One or two dashes mean the same, and a value may follow after "=" or as the next argument. That
// next argument is taken even if it starts with a dash, so "-port -5" gives -5. An empty value as
// in "-listen=" replaces the default instead of falling back to it.
TEST(Flags, FormsAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string listen;
    long long port;
    bool debug;
  } cases[] = {
      {{}, "localhost", 8989, false},
      {{"-listen", "0.0.0.0", "-port", "9000", "-debug"}, "0.0.0.0", 9000, true},
      {{"--listen=::1", "--port=0", "--debug=false"}, "::1", 0, false},
      {{"-listen="}, "", 8989, false},
      {{"-port", "-5"}, "localhost", -5, false},
      {{"-port=0x10"}, "localhost", 16, false},
      {{"-debug=1", "rest", "-port", "1"}, "localhost", 8989, true},  // parsing stops at "rest"
      {{"--", "-port", "1"}, "localhost", 8989, false},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    // Ends the test on failure and shows the parser's message, which says why the line was
    // refused.
    ASSERT_TRUE(parsed.run) << parsed.message;
    EXPECT_EQ(parsed.flags.listen, c.listen);
    EXPECT_EQ(parsed.flags.port, c.port);
    EXPECT_EQ(parsed.flags.debug, c.debug);
  }
}

// Without the flag the limit is 32. Numbers may be hexadecimal, so 0x10 gives 16.
TEST(Flags, MaxEventStreams) {
  EXPECT_EQ(parseFlags({}).flags.maxEventStreams, 32);
  EXPECT_EQ(parseFlags({"-max-event-streams", "4"}).flags.maxEventStreams, 4);
  EXPECT_EQ(parseFlags({"--max-event-streams=0x10"}).flags.maxEventStreams, 16);
  EXPECT_NE(usageText("brovikd").find("-max-event-streams int"), std::string::npos);
}

// Asking for help stops the start like an error does, but with code 0 and no message. Messages
// name a known flag with a single dash, however it was typed. A limit of 0 event streams is
// reported as a parse error, while the session limits below have a message of their own for it.
TEST(Flags, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-debug=maybe"}, 2, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1"},
      {{"-max-event-streams=0"}, 2, "invalid value \"0\" for flag -max-event-streams: parse error"},
      {{"-max-event-streams", "x"},
       2,
       "invalid value \"x\" for flag -max-event-streams: parse error"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    // The first argument labels a failure, so each row here needs at least one.
    EXPECT_FALSE(parsed.run) << c.args[0];
    EXPECT_EQ(parsed.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(parsed.message, c.message);
  }
  EXPECT_NE(usageText("brovikd").find("Listen address (default \"localhost\")"), std::string::npos);
}

// Help also gives run false and code 0, so only the version mark tells the two requests apart.
// Flags before -version do not get in its way.
TEST(Flags, VersionAsksForTheVersion) {
  // The first list spells out its type because the loop deduces the element type from it; the bare
  // braces after it carry none.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-version"}, {"--version"}, {"-port", "1", "-version"}}) {
    FlagParse parsed = parseFlags(args);
    EXPECT_FALSE(parsed.run);
    EXPECT_TRUE(parsed.version);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(parsed.message, "");
  }
  EXPECT_FALSE(parseFlags({"-port", "1"}).version);
  EXPECT_NE(usageText("brovikd").find("-version"), std::string::npos);
}

// A duration is one or more numbers, each with its unit, and the parts add up: "1h30m" is 60 + 30
// = 90 minutes. A bare number, a unit alone and the unit "d" are parse errors. So is a minus sign,
// whereas "0s" parses and is then refused for not being positive.
TEST(Flags, SessionBounds) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::string> args;
    long long maxSessions;
    // Milliseconds are fine enough to hold the 250ms row exactly, and the longer units convert to
    // them without loss.
    std::chrono::milliseconds idle;
    std::string message;  // "" when the flags are accepted
  } cases[] = {
      {{}, 64, 30min, ""},
      {{"-max-sessions", "3", "--session-idle=90s"}, 3, 90s, ""},
      {{"-session-idle", "1h30m"}, 64, 90min, ""},
      {{"-session-idle=250ms"}, 64, 250ms, ""},
      {{"-session-idle=2h0m5s"}, 64, 2h + 5s, ""},
      {{"-max-sessions=0"},
       0,
       0ms,
       "invalid value \"0\" for flag -max-sessions: must be at least 1"},
      {{"-session-idle", "0s"},
       0,
       0ms,
       "invalid value \"0s\" for flag -session-idle: must be positive"},
      {{"-session-idle", "-5m"},
       0,
       0ms,
       "invalid value \"-5m\" for flag -session-idle: parse error"},
      {{"-session-idle", "30"}, 0, 0ms, "invalid value \"30\" for flag -session-idle: parse error"},
      {{"-session-idle", "5d"}, 0, 0ms, "invalid value \"5d\" for flag -session-idle: parse error"},
      {{"-session-idle", "m"}, 0, 0ms, "invalid value \"m\" for flag -session-idle: parse error"},
      {{"-session-idle", "soon"},
       0,
       0ms,
       "invalid value \"soon\" for flag -session-idle: parse error"},
      {{"-max-sessions"}, 0, 0ms, "flag needs an argument: -max-sessions"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    // After a refusal only the stop and its code are checked. The settings are not compared, so
    // the zeros in those rows carry no expectation.
    if (!c.message.empty()) {
      EXPECT_FALSE(parsed.run);
      EXPECT_EQ(parsed.exitCode, 2);
      continue;
    }
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.flags.maxSessions, c.maxSessions);
    EXPECT_EQ(parsed.flags.sessionIdle, c.idle);
  }
  EXPECT_NE(usageText("brovikd").find("-session-idle duration"), std::string::npos);
  EXPECT_NE(usageText("brovikd").find("-max-sessions int"), std::string::npos);
}

// A relative path is kept as typed. An empty value is refused, although an empty setting is what a
// line without the flag leaves.
TEST(Flags, DownloadDir) {
  struct Case {
    std::vector<std::string> args;
    std::string dir;
    std::string message;
  } cases[] = {
      {{}, "", ""},
      {{"-download-dir", "/srv/dl"}, "/srv/dl", ""},
      {{"--download-dir=rel/dl"}, "rel/dl", ""},
      {{"-download-dir="}, "", "invalid value \"\" for flag -download-dir: empty"},
      {{"-download-dir"}, "", "flag needs an argument: -download-dir"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message) << c.args.size();
    // The setting is only compared for accepted lines; refused ones are checked by their message
    // alone.
    if (c.message.empty()) EXPECT_EQ(parsed.flags.downloadDir, c.dir);
  }
  EXPECT_NE(usageText("brovikd").find("-download-dir string"), std::string::npos);
}

// The owner may be a name or a number, and either is kept as text.
TEST(Flags, BrowserOwner) {
  struct Case {
    std::vector<std::string> args;
    std::string owner;
    std::string message;
  } cases[] = {
      {{}, "", ""},  // no check, as without the flag
      {{"-browser-owner", "brovik"}, "brovik", ""},
      {{"--browser-owner=4244"}, "4244", ""},
      {{"-browser-owner"}, "", "flag needs an argument: -browser-owner"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message) << c.owner;
    if (c.message.empty()) EXPECT_EQ(parsed.flags.browserOwner, c.owner);
  }
  EXPECT_NE(usageText("brovikd").find("-browser-owner string"), std::string::npos);
}

// The profile list stays one string, commas included, unlike the host list of -allow-hosts, which
// is split while parsing. The session limit must be at least 1, and text that is no number gets a
// different message from a number that is too small.
TEST(Flags, McpFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string profile;
    long long maxMcpSessions;
    std::string message;
  };
  const Case cases[] = {
      {{}, "core", 64, ""},
      {{"-mcp-profile", "core,files"}, "core,files", 64, ""},
      {{"--mcp-profile=all", "-max-mcp-sessions", "3"}, "all", 3, ""},
      {{"-max-mcp-sessions=0"}, "", 0,
       "invalid value \"0\" for flag -max-mcp-sessions: must be at least 1"},
      {{"-max-mcp-sessions", "many"}, "", 0,
       "invalid value \"many\" for flag -max-mcp-sessions: parse error"},
      {{"-mcp-profile"}, "", 0, "flag needs an argument: -mcp-profile"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    if (!c.message.empty()) {
      EXPECT_FALSE(parsed.run);
      EXPECT_EQ(parsed.exitCode, 2);
      continue;
    }
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.flags.mcpProfile, c.profile);
    EXPECT_EQ(parsed.flags.maxMcpSessions, c.maxMcpSessions);
    EXPECT_EQ(parsed.flags.maxSessions, 64);  // its own bound, apart
  }
  EXPECT_NE(usageText("brovikd").find("-mcp-profile string"), std::string::npos);
  EXPECT_NE(usageText("brovikd").find("-max-mcp-sessions int"), std::string::npos);
}

// The words are matched with their case, so "JSON" is refused where "json" is accepted. The drain
// timeout is a plain number of seconds from 0 to 86400, which is one day. It takes no unit: "10s"
// fails here, though -session-idle would accept it.
TEST(Flags, LogAndDrainFlags) {
  struct Case {
    std::vector<std::string> args;
    LogFormat format;
    CommandLogLevel commands;
    long long drainSeconds;
    std::string message;
  };
  const Case cases[] = {
      {{}, LogFormat::text, CommandLogLevel::off, 0, ""},
      {{"-log-format", "json", "-log-commands", "info"}, LogFormat::json, CommandLogLevel::info, 0,
       ""},
      {{"--log-format=text", "--log-commands=debug", "-drain-timeout=30"}, LogFormat::text,
       CommandLogLevel::debug, 30, ""},
      {{"-log-commands", "off", "-drain-timeout", "0"}, LogFormat::text, CommandLogLevel::off, 0,
       ""},
      {{"-log-format", "JSON"}, {}, {}, 0,
       "invalid value \"JSON\" for flag -log-format: not text or json"},
      {{"-log-commands=warn"}, {}, {}, 0,
       "invalid value \"warn\" for flag -log-commands: not off, info or debug"},
      {{"-drain-timeout", "10s"}, {}, {}, 0,
       "invalid value \"10s\" for flag -drain-timeout: parse error"},
      {{"-drain-timeout=-1"}, {}, {}, 0,
       "invalid value \"-1\" for flag -drain-timeout: not between 0 and 86400"},
      {{"-drain-timeout"}, {}, {}, 0, "flag needs an argument: -drain-timeout"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    // Refused rows leave before the comparisons, so their empty braces for format and level are
    // never looked at.
    if (!c.message.empty()) {
      EXPECT_FALSE(parsed.run);
      EXPECT_EQ(parsed.exitCode, 2);
      continue;
    }
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.flags.logFormat, c.format);
    EXPECT_EQ(parsed.flags.logCommands, c.commands);
    // count() drops the unit, so this holds only while the timeout is kept in seconds.
    EXPECT_EQ(parsed.flags.drainTimeout.count(), c.drainSeconds);
  }
  for (std::string_view flag : {"-log-format string", "-log-commands string", "-drain-timeout int"})
    EXPECT_NE(usageText("brovikd").find(flag), std::string::npos) << flag;
}

// Control characters are refused wherever they stand, the tab included. Colons, dots and brackets
// pass, so a host with a port or a bracketed IPv6 address can be given. The message repeats the
// refused value as it came, line break and all.
TEST(Flags, Instance) {
  struct Case {
    std::vector<std::string> args;
    std::string instance;
    std::string message;
  } cases[] = {
      {{}, "", ""},
      {{"-instance", "brovik-0.brovik.ns.svc.cluster.local:8989"},
       "brovik-0.brovik.ns.svc.cluster.local:8989",
       ""},
      {{"--instance=[fd00::1]:8989"}, "[fd00::1]:8989", ""},
      {{"-instance="}, "", ""},  // empty: no header, as without the flag
      // A line break would end the header field and let the value add fields of its own.
      {{"-instance", "a\r\nSet-Cookie: x=1"},
       "",
       "invalid value \"a\r\nSet-Cookie: x=1\" for flag -instance: control character"},
      {{"-instance=a\tb"}, "", "invalid value \"a\tb\" for flag -instance: control character"},
      {{"-instance"}, "", "flag needs an argument: -instance"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    // The line is accepted exactly when there is no message.
    EXPECT_EQ(parsed.run, c.message.empty());
    if (c.message.empty()) {
      EXPECT_EQ(parsed.flags.instance, c.instance);
    }
  }
  EXPECT_NE(usageText("brovikd").find("-instance string"), std::string::npos);
}

// The list is split at commas and empty items are dropped, so ",a,,b" gives a and b, and a
// trailing comma adds nothing. Giving the flag twice replaces the first list and does not extend
// it.
TEST(Flags, AllowHosts) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> hosts;
  } cases[] = {
      {{}, {}},
      {{"-allow-hosts", "brovik-api"}, {"brovik-api"}},
      {{"-allow-hosts=brovik-api,brovik-api.ns.svc,"}, {"brovik-api", "brovik-api.ns.svc"}},
      {{"-allow-hosts", ",a,,b"}, {"a", "b"}},
      {{"-allow-hosts", "a", "-allow-hosts", "b"}, {"b"}},  // the last one counts, as for any flag
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    ASSERT_TRUE(parsed.run) << parsed.message;
    EXPECT_EQ(parsed.flags.allowHosts, c.hosts) << c.args.size();
  }
  EXPECT_EQ(parseFlags({"-allow-hosts"}).message, "flag needs an argument: -allow-hosts");
  EXPECT_NE(usageText("brovikd").find("-allow-hosts string"), std::string::npos);
}

// What to do on losing the browser is one of three fixed words, with "stay" as the default, and
// the message for another word lists them. An empty profile is refused, while leaving the flag out
// gives an empty setting.
TEST(Flags, BrowserFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string url;
    std::string profile;
    std::string onLoss;
    std::string message;
  };
  const Case cases[] = {
      {{}, "http://localhost:9222", "", "stay", ""},
      {{"-browser-url", "http://127.0.0.1:9333", "-on-browser-loss", "reattach"},
       "http://127.0.0.1:9333",
       "",
       "reattach",
       ""},
      {{"--browser-profile=/srv/profile", "--on-browser-loss=exit"},
       "http://localhost:9222",
       "/srv/profile",
       "exit",
       ""},
      {{"-on-browser-loss", "retry"},
       "",
       "",
       "",
       "invalid value \"retry\" for flag -on-browser-loss: stay, exit or reattach"},
      {{"-browser-profile="}, "", "", "", "invalid value \"\" for flag -browser-profile: empty"},
      {{"-browser-url"}, "", "", "", "flag needs an argument: -browser-url"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    // For refused lines the empty texts in the table are not compared with the settings.
    if (!c.message.empty()) {
      EXPECT_FALSE(parsed.run);
      EXPECT_EQ(parsed.exitCode, 2);
      continue;
    }
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.flags.browserUrl, c.url);
    EXPECT_EQ(parsed.flags.browserProfile, c.profile);
    EXPECT_EQ(parsed.flags.onBrowserLoss, c.onLoss);
  }
  // Each entry pairs the flag with the kind of value it takes, so the usage text must show both
  // side by side.
  for (auto flag : {"-browser-url string", "-browser-profile string", "-on-browser-loss string"})
    EXPECT_NE(usageText("brovikd").find(flag), std::string::npos) << flag;
}


// The socket mode is read as octal with or without a leading 0, so "660" and "0660" are the same.
// "0680" fails because 8 is no octal digit, and "1777" because it lies above 0777. The value "0"
// is accepted and gives mode 0, not the default of 0660.
TEST(Flags, AccessFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string listen;
    // Kept as a number, not as text; the table writes it with C++ octal literals, so 0660 here is
    // 432 in decimal.
    unsigned socketMode;
    std::string tokenFile;
    std::string message;
  };
  const Case cases[] = {
      {{}, "localhost", 0660, "", ""},
      {{"-listen", "unix:/run/brovik/brovikd.sock", "-socket-mode", "0600"},
       "unix:/run/brovik/brovikd.sock", 0600, "", ""},
      {{"--listen=systemd", "--token-file=/etc/brovik/token"}, "systemd", 0660,
       "/etc/brovik/token", ""},
      {{"-socket-mode=660"}, "localhost", 0660, "", ""},  // octal without the leading 0
      {{"-socket-mode", "0"}, "localhost", 0, "", ""},
      {{"-socket-mode", "0777"}, "localhost", 0777, "", ""},
      {{"-socket-mode", "1777"}, "", 0, "",
       "invalid value \"1777\" for flag -socket-mode: an octal file mode up to 0777"},
      {{"-socket-mode", "0680"}, "", 0, "",
       "invalid value \"0680\" for flag -socket-mode: an octal file mode up to 0777"},
      {{"-socket-mode", "-660"}, "", 0, "",
       "invalid value \"-660\" for flag -socket-mode: an octal file mode up to 0777"},
      {{"-socket-mode="}, "", 0, "",
       "invalid value \"\" for flag -socket-mode: an octal file mode up to 0777"},
      {{"-token-file="}, "", 0, "", "invalid value \"\" for flag -token-file: empty"},
      {{"-token-file"}, "", 0, "", "flag needs an argument: -token-file"},
  };
  for (const auto& c : cases) {
    FlagParse parsed = parseFlags(c.args);
    EXPECT_EQ(parsed.message, c.message);
    if (!c.message.empty()) {
      EXPECT_FALSE(parsed.run);
      EXPECT_EQ(parsed.exitCode, 2);
      continue;
    }
    ASSERT_TRUE(parsed.run);
    // The listen value is stored whole, with its "unix:" prefix or as the word "systemd"; parsing
    // the flags does not take it apart.
    EXPECT_EQ(parsed.flags.listen, c.listen);
    EXPECT_EQ(parsed.flags.socketMode, c.socketMode);
    EXPECT_EQ(parsed.flags.tokenFile, c.tokenFile);
  }
  EXPECT_NE(usageText("brovikd").find("-socket-mode string"), std::string::npos);
  EXPECT_NE(usageText("brovikd").find("-token-file string"), std::string::npos);
}


// The brackets around an IPv6 address are removed, and the port comes back as text. An empty host
// is accepted, as in ":8989", but an address without a colon fails.
TEST(ListenAddress, SplitsLikeTheListener) {
  EXPECT_EQ(splitHostPort("localhost:8989").value(),
            (std::pair<std::string, std::string>{"localhost", "8989"}));
  EXPECT_EQ(splitHostPort(":8989").value(), (std::pair<std::string, std::string>{"", "8989"}));
  EXPECT_EQ(splitHostPort("[::1]:8989").value(),
            (std::pair<std::string, std::string>{"::1", "8989"}));
  // Without brackets nothing tells the address's own colons from the one before the port, so this
  // is refused rather than split at the last colon.
  EXPECT_EQ(splitHostPort("::1:8989").error().message,
            "address ::1:8989: too many colons in address");
  EXPECT_FALSE(splitHostPort("nocolon"));
}

}  // namespace
}  // namespace brovik
