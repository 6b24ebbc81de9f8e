// The pure rules of the page-reading actions: trimming, pattern matches, attribute lists, table
// maps, the reports' key copying and the records' omissions.
#include "daemon/actions/page_reads.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>

#include "daemon/base/json_writer.h"

namespace brovik {
namespace {

namespace json = boost::json;

// White space is cut as whole UTF-8 sequences from both ends only, so the inner space of "  a b  "
// stays. Text that is nothing but white space becomes empty.
TEST(PageReadRules, TrimSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},          // U+00A0
      {"\xE3\x80\x80wide\xE2\x80\x83", "wide"},  // U+3000, U+2003
      {"\xC2\x85nel\xE2\x80\xA8", "nel"},        // U+0085, U+2028
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"},                               // U+FEFF is no white space
      {"\xE2\x80\x8Bzw", "\xE2\x80\x8Bzw"},  // nor U+200B
      {"   ", ""},
      {"", ""},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},  // an invalid byte stays
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(PageReadRules, FindAllMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<std::string> matches;
  };
  const Case cases[] = {
      {"\\d+", "Order 12 shipped\nTotal 345 of 6789", {"12", "345", "6789"}},
      {"\\d+", "no digits", {}},
      {"a*", "baaac", {"", "aaa", ""}},  // none right after a match
      {"", "ab", {"", "", ""}},
      {"x*", "\xC3\xA9", {"", ""}},  // one step per character, not per byte
      {"^\\w+", "one two", {"one"}},
      {"(?m)^\\w+", "one\ntwo", {"one", "two"}},
      {"a|ab", "ab", {"a"}},  // leftmost first, not longest
  };
  for (const auto& c : cases) {
    RE2 pattern(c.pattern);
    ASSERT_TRUE(pattern.ok());
    EXPECT_EQ(findAllMatches(pattern, c.text).matches, c.matches) << c.pattern << " in " << c.text;
  }
}

TEST(PageReadRules, FindAllMatchesStopsAtItsBounds) {
  const std::string ys(5'000'000, 'y');
  const std::string big(kMaxMatchBytes + 1024, 'b');
  struct Case {
    const char* name;
    const char* pattern;
    std::string_view text;
    cdp::Deadline deadline;
    size_t matches;
    bool cut;
  };
  const Case cases[] = {
      {"an empty match at every character", "x*", ys, {}, kMaxMatches, true},
      {"one match larger than the byte bound", "b+", big, {}, 0, true},
      {"matches up to the byte bound", "b{1000}", big, {}, kMaxMatchBytes / 1000, true},
      {"the deadline passed", "y", ys, cdp::Deadline::in(-std::chrono::seconds(1)), 0, true},
      {"within every bound", "y{1000}", std::string_view(ys).substr(0, 1'000'000),
       cdp::Deadline::seconds(60), 1000, false},
  };
  for (const auto& c : cases) {
    RE2 pattern(c.pattern);
    auto found = findAllMatches(pattern, c.text, c.deadline);
    EXPECT_EQ(found.matches.size(), c.matches) << c.name;
    EXPECT_EQ(found.cut, c.cut) << c.name;
  }
  TextExtractionResult cut;
  cut.matchesTruncated = true;
  EXPECT_EQ(writeJson(cut.toJson()), R"({"text":"","count":0,"matches_truncated":true})");
}

// The list is split at commas and each item is trimmed. Empty items are kept, so "a,,b," gives
// four. Only the empty string gives no items: "  " is not empty before trimming and yields one
// empty item.
TEST(PageReadRules, AttributeItems) {
  EXPECT_EQ(attributeItems(""), std::vector<std::string>{});
  EXPECT_EQ(attributeItems(" id , class ,title"),
            (std::vector<std::string>{"id", "class", "title"}));
  EXPECT_EQ(attributeItems("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(attributeItems("  "), std::vector<std::string>{""});
}

// Each row becomes a map from header to cell, filled in column order, so with a repeated header
// the last column wins.
TEST(PageReadRules, TableData) {
  auto data =
      tableData({"Name", "Age", "Name"}, {{"Ann", "31", "A."}, {"Bob"}, {"1", "2", "3", "4"}});
  // The indexing below needs three rows, hence ASSERT.
  ASSERT_EQ(data.size(), 3u);
  // "Ann" from column 0 is replaced by "A." from column 2.
  EXPECT_EQ(data[0], (std::map<std::string, std::string>{{"Name", "A."}, {"Age", "31"}}));
  // Missing cells count as empty, so the absent third cell replaces even "Bob" under "Name".
  EXPECT_EQ(data[1], (std::map<std::string, std::string>{{"Name", ""}, {"Age", ""}}));
  // The fourth cell has no header and is dropped.
  EXPECT_EQ(data[2], (std::map<std::string, std::string>{{"Name", "3"}, {"Age", "2"}}));
}

TEST(PageReadRules, ReportsCopyKeysByType) {
  // A value of the wrong type is treated like a missing key: the number in referrer gives "", the
  // string "true" gives false, not true.
  auto page = pageInfoFrom(json::parse(
      R"({"title":"","url":"u","readyState":"interactive","referrer":7,"cookieEnabled":"true",)"
      R"("onlineStatus":true,"charset":null})"));
  EXPECT_EQ(writeJson(page.toJson()),
            R"({"title":"","url":"u","loading_state":"interactive","ready_state":"interactive",)"
            R"("referrer":"","domain":"","protocol":"","charset":"","content_type":"",)"
            R"("last_modified":"","cookie_enabled":false,"online_status":true})");
  // The state is compared with case, and an unknown one falls back to "loading".
  EXPECT_EQ(pageInfoFrom(json::parse(R"({"readyState":"Complete"})")).loadingState, "loading");
  EXPECT_EQ(pageInfoFrom(json::parse(R"({"readyState":"complete"})")).loadingState, "complete");
  EXPECT_EQ(pageInfoFrom(json::parse("[1]")).loadingState, "loading");

  // Integer fields are cut toward zero, so -3.7 becomes -3 where rounding down would give -4. The
  // pixel ratio keeps its fraction, and the string "12" is not converted but gives 0.
  auto viewport = viewportInfoFrom(json::parse(
      R"({"width":1280,"height":799.9,"scrollX":-3.7,"scrollY":10.5,"devicePixelRatio":1.25,)"
      R"("scrollWidth":"12","orientation":"landscape-primary"})"));
  EXPECT_EQ(writeJson(viewport.toJson()),
            R"({"width":1280,"height":799,"scroll_x":-3,"scroll_y":10,"scroll_width":0,)"
            R"("scroll_height":0,"client_width":0,"client_height":0,"device_pixel_ratio":1.25,)"
            R"("orientation":"landscape-primary"})");

  auto timing = performanceFrom(
      json::parse(R"({"navigationStart":1700000000123,"loadEventEnd":0,"loadTime":-1700000000123,)"
                  R"("firstPaint":12.9,"jsHeapSizeUsed":"NaN","resourceCount":1e300})"));
  // A negative time passes through unclamped.
  EXPECT_EQ(timing.loadTime, -1700000000123);
  EXPECT_EQ(timing.firstPaint, 12);
  EXPECT_EQ(timing.jsHeapSizeUsed, 0);
  // 1e300 does not fit in 64 bits and is held at the maximum; a plain cast would be undefined
  // behaviour.
  EXPECT_EQ(timing.resourceCount, INT64_MAX);

  // Only non-empty strings survive in the messages, so "" and 3 are dropped.
  auto content = contentCheckFrom(
      "errors", json::parse(R"({"hasErrors":1,"errorCount":2,"errorMessages":["a","",3,"b"]})"));
  EXPECT_EQ(writeJson(content.toJson()),
            R"({"type":"errors","error_count":2,"error_messages":["a","b"]})");
  // Values the page did not report leave no key behind, not even a zero.
  EXPECT_EQ(writeJson(contentCheckFrom("images", json::parse("{}")).toJson()),
            R"({"type":"images"})");
}

TEST(PageReadRules, RecordOmissions) {
  EXPECT_EQ(writeJson(ElementCheckResult{}.toJson()), R"({"exists":false})");
  EXPECT_EQ(writeJson(MultipleExtractionResult{}.toJson()), R"({"results":{}})");
  MultipleExtractionResult multiple;
  // A null result still keeps its key, unlike an empty error map, which is left out altogether.
  // Keys are written in sorted order, though "b" is set first.
  multiple.results["b"] = nullptr;
  multiple.results["a"] = "x";
  multiple.errors["c"] = "bad";
  EXPECT_EQ(writeJson(multiple.toJson()), R"({"results":{"a":"x","b":null},"errors":{"c":"bad"}})");
  // Empty lists and zero counts are written, so a reader finds these keys even when nothing was
  // extracted.
  EXPECT_EQ(writeJson(LinksExtractionResult{}.toJson()), R"({"links":[],"count":0})");
  EXPECT_EQ(writeJson(TableExtractionResult{}.toJson()), R"({"rows":[],"count":0})");
  EXPECT_EQ(writeJson(TextExtractionResult{}.toJson()), R"({"text":"","count":0})");
}

// Only the shape is checked, so the test depends on neither clock nor time zone. The whole string
// must match, which rules out fractions of a second.
TEST(PageReadRules, LocalTimestamp) {
  EXPECT_TRUE(std::regex_match(localTimestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << localTimestamp();
}

}  // namespace
}  // namespace brovik
