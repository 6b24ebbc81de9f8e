// treewalk: checks a running daemon end to end through the client library. It opens a tab,
// loads a page with a form (a public one, or the URL given as its argument), runs six
// accessibility-tree requests and prints a report.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brovik/client.h"

namespace {

using brovik::client::AXNode;
using brovik::client::AXValue;
using brovik::client::Json;

// NewClient and the usage text both read these two constants, so the help names the same daemon
// that the run contacts.
constexpr std::string_view kHost = "localhost";
constexpr int kPort = 8989;
// A long-lived public page made for automation tests: a form with text boxes and a "Submit"
// button.
constexpr std::string_view kTestPageURL = "https://www.selenium.dev/selenium/web/web-form.html";

// A log line on standard error: local "YYYY/MM/DD HH:MM:SS " and the message.
void logLine(std::string_view message) {
  std::fflush(stdout);  // keep the report and the log in the order they happened
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A stamp such as "2031/05/09 07:03:01 " takes 20 characters and a terminator, so strftime fits
  // it in 32 bytes; its return value is not checked.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  fmt::print(stderr, "{} {}\n", stamp, message);
  std::fflush(stderr);
}

// Meant for the set-up steps, without which there is nothing to test. Since it never returns, a
// caller can use the result right after the check, as main does with `*opened`.
[[noreturn]] void logFatal(std::string_view message) {
  logLine(message);
  std::exit(1);
}

// Booleans as true/false, numbers in their shortest form, lists as [a b], objects as
// map[k:v] with sorted keys.
std::string defaultText(const Json& value) {
  // std::visit needs an overload for every alternative of the Json variant; the list and object
  // overloads recurse through defaultText. For example {"b":1,"a":[true,null]} becomes map[a:[true
  // <nil>] b:1].
  struct Text {
    std::string operator()(std::nullptr_t) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      char text[32];
      // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
      // to_chars writes no terminator, which is why the string is built from the range up to
      // `end`.
      auto end = std::to_chars(text, text + sizeof text, d).ptr;
      return std::string(text, end);
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Json::Array& array) const {
      std::vector<std::string> items;
      for (const auto& item : array) items.push_back(defaultText(item));
      return fmt::format("[{}]", fmt::join(items, " "));
    }
    std::string operator()(const Json::Object& object) const {
      // Keys are views and items are pointers into `object`, so sorting copies no subtree; both
      // stay valid because `object` outlives the call.
      std::vector<std::pair<std::string_view, const Json*>> entries;
      for (const auto& [key, item] : object) entries.emplace_back(key, &item);
      // Pairs compare by key first, so the output does not depend on the order in which the object
      // stores its members.
      std::sort(entries.begin(), entries.end());
      std::vector<std::string> items;
      for (const auto& [key, item] : entries)
        items.push_back(fmt::format("{}:{}", key, defaultText(*item)));
      return fmt::format("map[{}]", fmt::join(items, " "));
    }
  };
  return std::visit(Text{}, value.value());
}

// An optional record as text: `whenAbsent` for an absent record or a null value.
std::string text(const std::optional<AXValue>& value, std::string_view whenAbsent = "") {
  if (!value || value->value.isNull()) return std::string(whenAbsent);
  return defaultText(value->value);
}

// The word "unknown" stands only for a missing role or a null value; a role whose value is an
// empty string prints as empty.
std::string roleText(const std::optional<AXValue>& value) { return text(value, "unknown"); }

template <class R>
const std::vector<AXNode>& nodesOf(const R& result) {
  // One shared empty list lets callers treat "no list" like a list of zero nodes. Otherwise the
  // reference points into `result`, so the caller must keep that alive while it uses the nodes.
  static const std::vector<AXNode> none;
  return result.nodes ? *result.nodes : none;
}

void printUsage(std::FILE* to) {
  fmt::print(to,
             "usage: treewalk [url]\n"
             "Checks the daemon on {}:{} through the client library: loads url in a new tab\n"
             "and reports six accessibility-tree requests on it. Without url it loads\n"
             "{}\n",
             kHost, kPort, kTestPageURL);
}

}  // namespace

// The exit status is 2 for bad arguments, 1 when a set-up step fails through logFatal, and 0 for
// help or a finished run. A failure in one of the six requests or in the cleanup is only logged
// and does not change the status.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // Help is recognised only as the sole argument: "treewalk -h x" falls through to the next check
  // and exits with 2.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    printUsage(stdout);
    return 0;
  }
  // A URL never starts with a dash; such an argument is a mistyped option.
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0].starts_with('-')))) {
    printUsage(stderr);
    return 2;
  }
  const std::string pageURL(args.empty() ? kTestPageURL : args[0]);

  fmt::print("=== Brovik Accessibility Tree Test ===\n\n");

  const auto client = brovik::client::NewClient(kHost, kPort);

  fmt::print("Checking daemon status...\n");
  // Two outcomes end the run here: no usable answer, reported with the client's error, and an
  // answer that says the daemon is not running, reported as "<nil>" because there is no error to
  // show.
  if (auto running = client.CheckStatus(); !running || !*running) {
    logFatal(fmt::format("Daemon is not running or not accessible: {}",
                         running ? "<nil>" : running.error().message));
  }

  fmt::print("✓ Daemon is running\n");
  fmt::print("Opening new tab...\n");
  auto opened = client.OpenTab(5);
  if (!opened) logFatal(fmt::format("Failed to open tab: {}", opened.error().message));
  // Each later request names this ID, so the checks and the cleanup address the tab opened here
  // and not whichever tab is current.
  const std::string tabID = *opened;
  fmt::print("✓ Opened tab: {}\n", tabID);

  fmt::print("Navigating to test page...\n");
  if (auto loaded = client.LoadURL(tabID, pageURL, 10); !loaded) {
    logFatal(fmt::format("Failed to load URL: {}", loaded.error().message));
  }
  fmt::print("✓ Loaded: {}\n", pageURL);

  // LoadURL has already returned; whatever the page adds during these two seconds is part of the
  // trees read below.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  fmt::print("\n--- Test 1: Full Accessibility Tree ---\n");
  // std::nullopt leaves the depth out of the request, whereas a depth of 0 would be sent.
  if (auto tree = client.GetAccessibilityTree(tabID, std::nullopt, 10); !tree) {
    logLine(fmt::format("❌ Failed to get full accessibility tree: {}", tree.error().message));
  } else {
    const auto& nodes = nodesOf(*tree);
    fmt::print("✓ Retrieved full accessibility tree with {} nodes\n", nodes.size());
    fmt::print("First 3 nodes:\n");
    // Both bounds are needed: a tree with fewer than three nodes ends the loop early, and an empty
    // one prints no node lines.
    for (std::size_t i = 0; i < nodes.size() && i < 3; ++i) {
      fmt::print("  Node {}: ID={}, Role={}, Name={}, Ignored={}\n", i + 1, nodes[i].nodeId,
                 roleText(nodes[i].role), text(nodes[i].name), nodes[i].ignored);
    }
  }

  fmt::print("\n--- Test 2: Limited Depth Accessibility Tree ---\n");
  constexpr int kDepth = 2;
  if (auto tree = client.GetAccessibilityTree(tabID, kDepth, 10); !tree) {
    logLine(
        fmt::format("❌ Failed to get limited depth accessibility tree: {}", tree.error().message));
  } else {
    fmt::print("✓ Retrieved accessibility tree (depth={}) with {} nodes\n", kDepth,
               nodesOf(*tree).size());
  }

  fmt::print("\n--- Test 3: Partial Accessibility Tree ---\n");
  // The `true` asks for the relatives of the matched element as well, so the nodes listed need not
  // all be the form itself.
  if (auto tree = client.GetPartialAccessibilityTree(tabID, "form", true, 10); !tree) {
    logLine(fmt::format("❌ Failed to get partial accessibility tree: {}", tree.error().message));
  } else {
    const auto& nodes = nodesOf(*tree);
    fmt::print("✓ Retrieved partial accessibility tree for '{}' with {} nodes\n", "form",
               nodes.size());
    fmt::print("Form-related accessibility nodes:\n");
    for (std::size_t i = 0; i < nodes.size() && i < 5; ++i) {
      fmt::print("  Node {}: Role={}, Name={}, BackendNodeID={}\n", i + 1, roleText(nodes[i].role),
                 text(nodes[i].name), nodes[i].backendDOMNodeId);
    }
  }

  fmt::print("\n--- Test 4: Query by Role ---\n");
  // The arguments after the tab are selector, accessible name and role. An empty one is not sent
  // and so does not narrow the query.
  if (auto found = client.QueryAccessibilityTree(tabID, "", "", "textbox", 10); !found) {
    logLine(fmt::format("❌ Failed to query accessibility tree by role: {}", found.error().message));
  } else {
    const auto& nodes = nodesOf(*found);
    fmt::print("✓ Found {} textbox elements\n", nodes.size());
    for (std::size_t i = 0; i < nodes.size() && i < 3; ++i) {
      fmt::print("  Textbox {}: Name={}, Value={}\n", i + 1, text(nodes[i].name),
                 text(nodes[i].value));
    }
  }

  fmt::print("\n--- Test 5: Query by Accessible Name ---\n");
  if (auto found = client.QueryAccessibilityTree(tabID, "", "Submit", "", 10); !found) {
    logLine(fmt::format("❌ Failed to query accessibility tree by name: {}", found.error().message));
  } else {
    const auto& nodes = nodesOf(*found);
    fmt::print("✓ Found {} elements with accessible name 'Submit'\n", nodes.size());
    // Every match is printed here, with no cap as in the other listings.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      fmt::print("  Element {}: Role={}, Name={}\n", i + 1, roleText(nodes[i].role),
                 text(nodes[i].name));
    }
  }

  fmt::print("\n--- Test 6: Query with Selector Scope ---\n");
  // Selector and role are given together: the selector picks the part of the page and the role
  // filters within it.
  if (auto found = client.QueryAccessibilityTree(tabID, "form", "", "button", 10); !found) {
    logLine(fmt::format("❌ Failed to query accessibility tree with selector scope: {}",
                        found.error().message));
  } else {
    fmt::print("✓ Found {} button elements within form\n", nodesOf(*found).size());
  }

  fmt::print("\n--- Cleanup ---\n");
  // Reached even if requests above failed, since they only log, so the tab does not stay open
  // after a failed check.
  if (auto closed = client.CloseTab(tabID, 5); !closed) {
    logLine(fmt::format("❌ Failed to close tab: {}", closed.error().message));
  } else {
    fmt::print("✓ Tab closed\n");
  }

  fmt::print("\n=== Accessibility Tree Test Completed ===\n");
  return 0;
}
