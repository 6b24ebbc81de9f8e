// Pieces, changes and searches over outline text.
#include "daemon/actions/outline_view.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

// Checks the functions that cut, read, compare and search outline text, nearly all of them on this
// one sample. Each line is one node, two spaces of indentation make one level, and a ref in
// brackets identifies an element. The sample has 11 lines and 8 refs, and the expectations below
// count on both, as well as on its escaped quotes, its non-ASCII text and the missing newline at
// the end.
constexpr std::string_view kOutline = R"(- banner [ref=e1]:
  - navigation "Site" [ref=e2]:
    - link "Orders" [ref=e3] /orders
- main [ref=e5]:
  - heading "Sign in" [level=2]
  - form [ref=e6]:
    - textbox "Email" [required] [ref=e7]: ann@example.org
    - checkbox "Remember \"me\"" [checked] [ref=e9]
    - button "Sign in" [ref=e11]
  - text: Größe ✓
  - paragraph: Nothing yet)";

TEST(OutlineView, PiecesCoverTheOutlineOnceWithinTheirBudget) {
  // Ranges from a budget smaller than any line, which forces one line per piece, to one that takes
  // the whole outline at once.
  for (size_t budget : {1, 20, 60, 150, 100000}) {
    SCOPED_TRACE(budget);
    std::string joined;
    size_t from = 0, pieces = 0;
    // The test comes at the end because 0 has two meanings: as from it is the start, and as next
    // it says that nothing is left.
    do {
      OutlinePiece piece = outlinePiece(kOutline, from, budget);
      ASSERT_FALSE(piece.text.empty());
      // Whole lines within the budget, or one line when a line alone is larger.
      if (piece.text.find('\n') != std::string_view::npos)
        EXPECT_LE(countChars(piece.text), budget);
      // The newline between two pieces belongs to neither, so it is put back before comparing with
      // the original.
      if (!joined.empty()) joined += '\n';
      joined += piece.text;
      // A next that did not move forward would give the same piece again and never end.
      ASSERT_TRUE(piece.next == 0 || piece.next > from);
      from = piece.next;
      ASSERT_LT(++pieces, 100u);
    } while (from != 0);
    EXPECT_EQ(joined, kOutline);
  }
  // A budget of 0 means no limit.
  EXPECT_EQ(outlinePiece(kOutline, 0, 0).text, kOutline);
  EXPECT_EQ(outlinePiece(kOutline, 0, 0).next, 0u);
  EXPECT_EQ(outlinePiece("", 0, 10).text, "");
  // The start counts lines and not characters: 99 is past the 11 lines though well within the
  // text, and gives an empty piece instead of an error.
  EXPECT_EQ(outlinePiece(kOutline, 99, 10).text, "");
}

TEST(OutlineView, CharactersAreCodePoints) {
  // The text takes 11 bytes in UTF-8 but has 7 code points, so a count of bytes would fail here.
  EXPECT_EQ(countChars("Größe ✓"), 7u);
  EXPECT_EQ(countChars(""), 0u);
  // Counts the refs present, which is not the highest number: they run up to e11 with gaps.
  EXPECT_EQ(countRefs(kOutline), 8u);
}

TEST(OutlineView, ReadsRoleNameAndRef) {
  OutlineLine line = readLine(R"(    - checkbox "Remember \"me\"" [checked] [ref=e9])");
  // Four spaces of indentation make depth 2.
  EXPECT_EQ(line.depth, 2);
  EXPECT_EQ(line.role, "checkbox");
  // The name comes back without its outer quotes and with the escaped ones resolved.
  EXPECT_EQ(line.name, "Remember \"me\"");
  EXPECT_EQ(line.ref, 9u);
  OutlineLine text = readLine("  - text: Tea");
  EXPECT_EQ(text.role, "text");
  // The text after the colon is content and not a name, and a ref of 0 means that the line has
  // none.
  EXPECT_EQ(text.name, "");
  EXPECT_EQ(text.ref, 0u);
  EXPECT_EQ(outlineLines(kOutline).size(), 11u);
}

TEST(OutlineView, ChangesAreTheNewLinesWithTheirPath) {
  struct Case {
    const char* name;
    std::string now;
    std::string changes;
    std::vector<uint64_t> removed;
  };
  std::string outline(kOutline);
  // Replaces the first occurrence of from, which must be in the outline: otherwise find returns
  // npos and replace throws.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = outline;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A changed line is shown below its ancestors, whose own lines did not change, so that its place
  // is clear. An element that is gone adds no text and shows up just as its ref in removed.
  const Case cases[] = {
      {"unchanged", outline, "", {}},
      {"a value",
       replaced("ann@example.org", "bob@example.org"),
       "- main [ref=e5]:\n  - form [ref=e6]:\n    - textbox \"Email\" [required] [ref=e7]: "
       "bob@example.org",
       {}},
      {"a text without a ref of its own",
       replaced("Nothing yet", "Signed in"),
       "- main [ref=e5]:\n  - paragraph: Signed in",
       {}},
      {"an element gone", replaced("    - button \"Sign in\" [ref=e11]\n", ""), "", {11}},
      {"a new element with its content",
       replaced("  - text: Größe",
                "  - dialog [ref=e12]:\n    - button \"OK\" [ref=e13]\n  - text: Größe"),
       "- main [ref=e5]:\n  - dialog [ref=e12]:\n    - button \"OK\" [ref=e13]",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutlineChanges changes = outlineChanges(kOutline, c.now);
    EXPECT_EQ(changes.text, c.changes);
    EXPECT_EQ(changes.removedRefs, c.removed);
  }
}

TEST(OutlineView, ChangesCountRepeatedLinesUnderTheSameParent) {
  std::string before = "- list [ref=e1]:\n  - text: Add\n  - text: Add";
  std::string now = "- list [ref=e1]:\n  - text: Add\n  - text: Add\n  - text: Add";
  // Lines are compared by number and not just by presence: two equal lines before and three now
  // leave one new one.
  EXPECT_EQ(outlineChanges(before, now).text, "- list [ref=e1]:\n  - text: Add");
  // The same text under another parent is a change there.
  std::string moved = "- list [ref=e1]:\n  - text: Add\n- list [ref=e2]:\n  - text: Add";
  EXPECT_EQ(outlineChanges(before, moved).text, "- list [ref=e2]:\n  - text: Add");
}

TEST(OutlineView, TextMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
    bool whole;
  };
  // A plain pattern is looked for anywhere and ignores case. Between slashes it is a regular
  // expression, which respects case unless i follows. matchesWhole asks a plain pattern to equal
  // the full text, but leaves a regular expression to its own anchors, so /^Sign/ counts as whole.
  // A single slash is plain text.
  const Case cases[] = {
      {"sign", "Sign in", true, false},    {"Sign in", "sign in", true, true},
      {"/^Sign/", "Sign in", true, true},  {"/^sign/", "Sign in", false, false},
      {"/^sign/i", "Sign in", true, true}, {"/in$/", "Sign in", true, true},
      {"button", "buttons", true, false},  {"/", "a/b", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto match = TextMatch::parse("name", c.pattern);
    ASSERT_TRUE(match) << match.error().message;
    EXPECT_EQ(match->matches(c.text), c.matches);
    EXPECT_EQ(match->matchesWhole(c.text), c.whole);
  }
  // The group is never closed, so the expression is invalid. The first argument serves to name the
  // field in the message.
  auto bad = TextMatch::parse("name", "/(/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::invalidArgument);
  EXPECT_TRUE(bad.error().message.starts_with("invalid name pattern: ")) << bad.error().message;
}

TEST(OutlineView, FindGivesMatchingLinesWithTheirAncestors) {
  auto query = [](const char* role, const char* name, const char* text) {
    OutlineQuery q;
    // Dereferenced without a check, so patterns given to this helper must be valid ones.
    q.role = std::move(*TextMatch::parse("role", role));
    q.name = std::move(*TextMatch::parse("name", name));
    q.text = std::move(*TextMatch::parse("text", text));
    return q;
  };
  auto buttons = findInOutline(kOutline, query("button", "", ""));
  ASSERT_EQ(buttons.size(), 1u);
  // The line comes without its indentation and leading dash, and the ancestors also without their
  // closing colon, outermost first.
  EXPECT_EQ(buttons[0].line, "button \"Sign in\" [ref=e11]");
  EXPECT_EQ(buttons[0].ref, 11u);
  EXPECT_EQ(buttons[0].ancestors, (std::vector<std::string>{"main [ref=e5]", "form [ref=e6]"}));

  // A name matches headings and buttons alike; role narrows it.
  EXPECT_EQ(findInOutline(kOutline, query("", "/^sign in$/i", "")).size(), 2u);
  // A role has to match as a whole, so "head" does not find the heading.
  EXPECT_EQ(findInOutline(kOutline, query("head", "", "")).size(), 0u);
  // The text condition also reaches the value after the colon, here the content of the Email
  // field.
  auto values = findInOutline(kOutline, query("", "", "example.org"));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].ref, 7u);

  // A row on one line is found by its cells and by the controls in it, the match's ref the
  // control's that matched (or the first control's for a match of the row's text).
  constexpr std::string_view kRows = R"(- table [ref=e20]:
  - row: Order | Customer | 
  - row: checkbox "Select 1137" [ref=e21] | #1137 | Ann | link "Open order 1137" [ref=e22] /o/1137
  - row: checkbox "Select 1138" [ref=e23] | #1138 | Bo | link "Open order 1138" [ref=e24] /o/1138)";
  struct Case {
    const char *role, *name, *text;
    std::vector<uint64_t> refs;
  };
  // All conditions must hold for the same row, and the ref tells which control is meant: "Ann"
  // with role link gives 22, the row's link, while with role row it gives 21, its first control.
  // Cells are not nodes of their own, so the role cell finds nothing.
  const Case cases[] = {
      {"link", "Open order 1138", "", {24}},
      {"checkbox", "", "", {21, 23}},
      {"", "", "#1137", {21}},
      {"link", "", "Ann", {22}},
      {"row", "", "Ann", {21}},
      {"cell", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + "/" + c.name + "/" + c.text);
    std::vector<uint64_t> refs;
    for (const auto& match : findInOutline(kRows, query(c.role, c.name, c.text)))
      refs.push_back(match.ref);
    // The order counts as well: matches come in the order of the outline.
    EXPECT_EQ(refs, c.refs);
  }
}

}  // namespace
}  // namespace brovik
