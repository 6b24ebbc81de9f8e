// Outlines of real pages: what they show and leave out, refs that stay with their elements,
// pieces within a budget, changes since a revision, find, and a page too large to outline.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// Reports a failed reply without stopping the test: EXPECT_EQ records the error text, and a reply
// with no data then gives "" instead of throwing, so the caller carries on with an empty outline.
std::string text(const json::object& reply) {
  EXPECT_EQ(errorOf(reply), "");
  if (!reply.contains("data")) return "";
  return std::string(reply.at("data").at("text").as_string());
}

// Returns a reference into `reply`, so the reply must outlive it: keep it in a variable, or finish
// with the result in the same expression. Unlike text(), this throws when the reply has no data.
const json::object& data(const json::object& reply) { return reply.at("data").as_object(); }

// The ref of the first line that holds `part`.
std::string refIn(const std::string& outline, const std::string& part) {
  // The search for a ref starts at `part`, not at the start of its line, so a ref further left is
  // passed over. For `- button "Later" [disabled] [ref=e7]` and the part `button "Later"` the
  // result is "e7"; a missing part or a line without a ref gives "".
  size_t at = outline.find(part);
  if (at == std::string::npos) return "";
  size_t end = outline.find('\n', at);
  // The last line has no newline after it; npos as the length then takes the rest of the string.
  std::string line = outline.substr(at, end == std::string::npos ? end : end - at);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(\[ref=(e\d+)\])"))) return "";
  return m[1];
}

// Counts matches that don't overlap. The iterators keep a pointer to `pattern`, which a temporary
// regex at the call site satisfies because it lives until the call's full expression ends.
size_t countOf(const std::string& text, const std::regex& pattern) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                           std::sregex_iterator()));
}

// A tab on snapshot.html with both its iframes loaded.
void openFixture(const Tab& tab) {
  tab.load(pages().url("/snapshot.html"));
  // The iframes may appear after the top page has loaded, so this polls until the outline holds
  // two "count" buttons, one from each frame. A failed ASSERT leaves only this helper; the calling
  // test still goes on.
  ASSERT_TRUE(eventually([&] {
    std::string outline = text(tab.run("snapshot", {{"max-chars", "0"}}));
    size_t first = outline.find("button \"count\"");
    // Searching from first + 1 keeps the first button from being counted as the second.
    return first != std::string::npos &&
           outline.find("button \"count\"", first + 1) != std::string::npos;
  }));
}

TEST(Snapshot, OutlinesWhatThePageShows) {
  Tab tab;
  openFixture(tab);
  json::object reply = tab.run("snapshot", {{"max-chars", "0"}});
  std::string outline = text(reply);
  // Ref numbers are not fixed, so the expected lines are cut around them: one part ends at
  // `[ref=`, and the value after the ref is looked for on its own from `]`.
  const char* shown[] = {
      "- banner [ref=e",
      "  - navigation \"Site\" [ref=e",
      "link \"Orders\" [ref=",
      "] /orders",
      "- heading \"Sign in\" [level=2]\n",
      "textbox \"Email\" [required] [ref=",
      "]: ann@example.org",
      "textbox \"Password\" [ref=",
      "]: \u2022\u2022\u2022\u2022",
      "checkbox \"Remember me\" [checked] [ref=",
      "combobox \"Size\" [ref=",
      "]: Large",
      "button \"Later\" [disabled] [ref=",
      "button \"More\" [ref=",
      "clickable \"A clickable card\" [ref=",
      "row: Item | Price",
      "row: Tea | 4",
      "button \"Shadow button\" [ref=",
      "word word\u2026",
      "paragraph: Nothing yet",
  };
  for (const char* part : shown) EXPECT_NE(outline.find(part), std::string::npos) << part;
  const char* hidden[] = {"hidden by", "folded away", "secret", "END"};
  for (const char* part : hidden) EXPECT_EQ(outline.find(part), std::string::npos) << part;
  // Both iframes, the same-origin one and the out-of-process one, inline below their lines.
  std::regex frame(
      R"(  - iframe \[ref=e\d+\]:\n    - text: inside the frame\n    - button "count" \[ref=e\d+\])");
  // The pattern fixes the indentation too: the frame's text and button must follow directly, one
  // level below an iframe line indented by two spaces.
  size_t frames = countOf(outline, frame);
  EXPECT_EQ(frames, 2u) << outline;

  const json::object& d = data(reply);
  EXPECT_EQ(d.at("title").as_string(), "Snapshot fixture");
  EXPECT_NE(std::string(d.at("url").as_string()).find("/snapshot.html"), std::string::npos);
  EXPECT_EQ(d.at("truncated").as_bool(), false);
  EXPECT_FALSE(d.contains("cursor"));
  // The reported number of refs must equal the refs printed in the text.
  EXPECT_EQ(static_cast<size_t>(d.at("refs").as_int64()),
            countOf(outline, std::regex(R"(\[ref=)")));

  // Only what can be acted on, under the same refs.
  std::string interactive =
      text(tab.run("snapshot", {{"mode", "interactive"}, {"max-chars", "0"}}));
  // The 200 bytes of slack keep the bound fair for a small page: an outline of 2000 bytes allows
  // an interactive one of up to 1199.
  EXPECT_LT(interactive.size(), outline.size() / 2 + 200);
  EXPECT_EQ(interactive.find("paragraph"), std::string::npos);
  EXPECT_EQ(interactive.find("row: Item"), std::string::npos);
  EXPECT_EQ(refIn(interactive, "button \"Sign in\""), refIn(outline, "button \"Sign in\""));
  EXPECT_EQ(refIn(interactive, "button \"Shadow button\""),
            refIn(outline, "button \"Shadow button\""));
}

TEST(Snapshot, RefsStayWithTheirElements) {
  Tab tab;
  openFixture(tab);
  std::string first = text(tab.run("snapshot", {{"max-chars", "0"}}));
  // Nothing changed in between, so the whole text must repeat, refs included.
  EXPECT_EQ(text(tab.run("snapshot", {{"max-chars", "0"}})), first);

  // New elements get new numbers; the ones that stayed keep theirs.
  tab.eval(
      "document.getElementById('login').insertAdjacentHTML('afterbegin', '<button>New</button>'), "
      "1");
  std::string after = text(tab.run("snapshot", {{"max-chars", "0"}}));
  EXPECT_EQ(refIn(after, "button \"Sign in\""), refIn(first, "button \"Sign in\""));
  std::string fresh = refIn(after, "button \"New\"");
  ASSERT_FALSE(fresh.empty());
  // The closing bracket matters: without it e1 would also be found inside e12.
  EXPECT_EQ(first.find("[ref=" + fresh + "]"), std::string::npos);

  // Boxes, in the tab's CSS pixels: the out-of-process iframe's button lies inside its iframe.
  std::string boxed = text(tab.run("snapshot", {{"boxes", "true"}, {"max-chars", "0"}}));
  std::smatch m;
  // The pattern takes digits only, so a negative or fractional box number would not match.
  ASSERT_TRUE(std::regex_search(
      boxed, m, std::regex(R"(button "Sign in" \[ref=e\d+\] \[box=(\d+),(\d+),(\d+),(\d+)\])")))
      << boxed;
  EXPECT_GT(std::stoi(m[3]), 0);
  // Boxes belong to the one call that asked for them; the next plain snapshot has none.
  EXPECT_EQ(text(tab.run("snapshot", {{"max-chars", "0"}})).find("[box="), std::string::npos);
}

TEST(Snapshot, PiecesWithinABudgetMakeTheWholeOutline) {
  Tab tab;
  openFixture(tab);
  std::string whole = text(tab.run("snapshot", {{"max-chars", "0"}}));
  // A budget of 1 is smaller than any line, so it shows that a piece still moves the cursor
  // forward.
  for (const char* budget : {"1", "90", "400"}) {
    SCOPED_TRACE(budget);
    json::object reply = tab.run("snapshot", {{"max-chars", budget}});
    std::string joined = text(reply);
    int pieces = 1;
    while (data(reply).contains("cursor")) {
      EXPECT_TRUE(data(reply).at("truncated").as_bool());
      std::string cursor(data(reply).at("cursor").as_string());
      reply = tab.run("snapshot", {{"cursor", cursor}, {"max-chars", budget}});
      // Pieces are cut between lines and come without the newline at the cut, so it is put back
      // before comparing with the whole.
      joined += "\n" + text(reply);
      // Ends the loop if the cursor never runs out; it also means the page must fit in fewer than
      // 200 pieces even at the smallest budget.
      ASSERT_LT(++pieces, 200);
    }
    EXPECT_FALSE(data(reply).at("truncated").as_bool());
    EXPECT_EQ(joined, whole);
    EXPECT_GT(pieces, 1);
  }
  // The default budget holds this page whole.
  EXPECT_EQ(text(tab.run("snapshot")), whole);
}

TEST(Snapshot, SinceGivesOnlyWhatChanged) {
  Tab tab;
  openFixture(tab);
  json::object before = tab.run("snapshot", {{"max-chars", "0"}});
  std::string outline = text(before);
  // Command parameters are strings, so the revision number is converted before it goes back as
  // `since`.
  std::string revision = std::to_string(data(before).at("revision").as_int64());
  std::string gone = refIn(outline, "button \"Later\"");
  ASSERT_EQ(errorOf(tab.run("fill-form", {{"selector", "#email"}, {"value", "bob@example.org"}})),
            "");
  // The comma operator makes 1 the value of the script.
  tab.eval("document.getElementById('off').remove(), 1");

  json::object reply = tab.run("snapshot", {{"since", revision}, {"max-chars", "0"}});
  std::string changes = text(reply);
  // The ref comes from the earlier outline, so this checks both the new value and that the field
  // kept its ref.
  EXPECT_NE(changes.find("textbox \"Email\" [required] [ref=" +
                         refIn(outline, "textbox \"Email\"") + "]: bob@example.org"),
            std::string::npos)
      << changes;
  EXPECT_NE(changes.find("- main [ref="), std::string::npos) << changes;
  // The changes must take less than a fifth of the full outline: for 2000 bytes, at most 399.
  EXPECT_LT(changes.size() * 5, outline.size()) << changes;
  // The array is compared whole, so any further removed ref would fail as well.
  EXPECT_EQ(data(reply).at("removed_refs"), (json::array{json::string(gone)}));

  // Nothing changed since that one: nothing to show.
  std::string latest = std::to_string(data(reply).at("revision").as_int64());
  // `latest` is the revision of the changes reply itself; asking since `revision` again would
  // bring the same edits back.
  EXPECT_EQ(text(tab.run("snapshot", {{"since", latest}})), "");
}

TEST(Snapshot, ScopeNarrowsToOneElement) {
  Tab tab;
  openFixture(tab);
  std::string outline = text(tab.run("snapshot", {{"max-chars", "0"}}));
  std::string form = text(tab.run("snapshot", {{"scope", "#login"}}));
  // The scoped element becomes the root, so its line starts without indentation.
  EXPECT_TRUE(form.starts_with("- form [ref=" + refIn(outline, "- form") + "]:")) << form;
  EXPECT_EQ(form.find("Orders"), std::string::npos);
  // A ref scopes the same way; depth keeps the top levels.
  EXPECT_EQ(text(tab.run("snapshot", {{"scope", refIn(outline, "- form")}})), form);
  // With depth 1 only the form's own line is left, and an ellipsis stands where the colon and the
  // children would be.
  EXPECT_EQ(text(tab.run("snapshot", {{"scope", "#login"}, {"depth", "1"}})),
            "- form [ref=" + refIn(outline, "- form") + "] \u2026");
}

TEST(Snapshot, FindSearchesThePageAsItIsNow) {
  Tab tab;
  openFixture(tab);
  // A name between slashes is a regular expression, here ignoring case. The role keeps out the
  // heading "Sign in", which has the same name.
  json::object reply = tab.run("find", {{"role", "button"}, {"name", "/^sign/i"}});
  ASSERT_EQ(errorOf(reply), "");
  const json::object& d = data(reply);
  ASSERT_EQ(d.at("count").as_int64(), 1);
  const json::object& match = d.at("matches").as_array()[0].as_object();
  std::string outline = text(tab.run("snapshot", {{"max-chars", "0"}}));
  EXPECT_EQ(match.at("ref").as_string(), refIn(outline, "button \"Sign in\""));
  // Ancestors run from the outermost inwards, so the last of the two is the form around the
  // button.
  EXPECT_EQ(match.at("ancestors").as_array().size(), 2u);
  EXPECT_TRUE(
      std::string(match.at("ancestors").as_array()[1].as_string()).starts_with("form [ref="));

  json::object counts = tab.run("find", {{"text", "inside the frame"}});
  // One match from each iframe: find looks into the out-of-process frame too.
  EXPECT_EQ(data(counts).at("count").as_int64(), 2);

  // A row of text cells and cells of one control each is one line, found by any cell, its ref
  // the control's; a cell that says more than its control keeps the row's lines.
  json::object row = tab.run("find", {{"text", "#1137"}});
  ASSERT_EQ(data(row).at("count").as_int64(), 1) << writeJson(row);
  const json::object& found = data(row).at("matches").as_array()[0].as_object();
  std::string ref(found.at("ref").as_string());
  EXPECT_EQ(found.at("line").as_string(),
            "row: #1137 | Ann | link \"Open\" [ref=" + ref + "] /orders/1137");
  std::string whole = text(tab.run("snapshot", {{"scope", "#orders"}, {"max-chars", "0"}}));
  EXPECT_NE(whole.find("    - cell \"#1138\""), std::string::npos) << whole;

  // The page as it is now, not as the last snapshot had it.
  tab.eval("document.querySelector('#orders td').textContent = '#2001', 1");
  // No snapshot is taken between the edit and these calls, so an answer from a stored outline
  // would still find #1137.
  EXPECT_EQ(data(tab.run("find", {{"text", "#1137"}})).at("count").as_int64(), 0);
  EXPECT_EQ(data(tab.run("find", {{"text", "#2001"}})).at("count").as_int64(), 1);
}

TEST(Snapshot, BadParametersAreRefused) {
  Tab tab;
  tab.load(pages().url("/snapshot.html"));
  struct Case {
    std::map<std::string, std::string> params;
    const char* error;
  };
  // The cases separate malformed values from well-formed ones that name nothing kept: cursor "x"
  // can't be read, while "999999:3" can but is not available.
  const Case cases[] = {
      {{{"mode", "all"}}, "unknown mode 'all': full or interactive"},
      {{{"max-chars", "-1"}}, "max-chars must be a whole number of 0 or more, not '-1'"},
      {{{"depth", "two"}}, "depth must be a whole number of 0 or more, not 'two'"},
      {{{"cursor", "x"}}, "invalid cursor 'x': pass the cursor of a cut snapshot as it came"},
      {{{"cursor", "999999:3"}}, "cursor 999999:3 is no longer available: take a new snapshot"},
      {{{"since", "999999"}},
       "revision 999999 of this tab is not kept: take a snapshot without since"},
      {{{"since", "1"}, {"cursor", "1:1"}}, "give cursor or since, not both"},
      {{{"scope", "e999999"}}, "ref e999999 is stale: no snapshot of this tab gave it"},
  };
  for (const auto& c : cases) {
    auto params = c.params;
    EXPECT_EQ(errorOf(tab.run("snapshot", params)), c.error);
  }
  EXPECT_EQ(errorOf(tab.run("find")), "give at least one of role, name and text");
  // Only the start of the message is compared, since the rest depends on the pattern's error;
  // rfind with position 0 gives 0 just when the text begins with the prefix.
  EXPECT_EQ(errorOf(tab.run("find", {{"name", "/(/"}})).rfind("invalid name pattern: ", 0), 0u);
}

TEST(Snapshot, AHugePageGivesACutOutlineInTime) {
  Tab tab;
  tab.load(pages().url("/snapshot.html"));
  // About 200,000 nodes: rows of a span, a link and a button, each with its text.
  tab.eval(R"(
    const rows = [];
    for (let i = 0; i < 33000; i++)
      rows.push('<div><span>Item ' + i + '</span><a href="/p/' + i + '">link</a><button>Buy</button></div>');
    document.body.insertAdjacentHTML('beforeend', rows.join('')), document.getElementsByTagName('*').length)");
  // The clock starts after the rows are in, so only the snapshot is timed. Each row adds four
  // elements and three texts, 231,000 nodes for 33,000 rows.
  auto start = std::chrono::steady_clock::now();
  json::object reply = tab.run("snapshot");  // within its default timeout of 10 s
  // Two seconds above the command's own timeout leave room for the reply to be made and sent.
  EXPECT_LT(secondsSince(start), 12.0);
  ASSERT_EQ(errorOf(reply), "");
  EXPECT_TRUE(data(reply).at("truncated").as_bool());
  // size() counts bytes, and a character such as the ellipsis takes three in UTF-8, hence the
  // factor on the limit.
  EXPECT_LE(data(reply).at("text").as_string().size(), 20000u * 3);
  // Within a timeout too short for the whole page, the outline goes as far as it got.
  json::object hurried = tab.run("snapshot", {{"timeout", "1"}, {"max-chars", "0"}});
  ASSERT_EQ(errorOf(hurried), "");
  std::string outline(data(hurried).at("text").as_string());
  // max-chars 0 lifts the budget, so here the cut comes from the time limit, and it is reported as
  // a truncated success, not an error.
  EXPECT_TRUE(data(hurried).at("truncated").as_bool());
  EXPECT_NE(outline.find("the outline stops here"), std::string::npos);
}

}  // namespace
}  // namespace brovik::e2e
