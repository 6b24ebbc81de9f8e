// The page-reading actions against real Chromium: element state, extraction, page reports and
// element and enhanced screenshots, on fixture pages, in long lists, under a deadline that
// passes mid-read, and inside both kinds of iframe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/connection.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The `data` of a reply as JSON text, or "error: <text>" for a failed one.
std::string outcome(const json::object& reply) {
  // The error is looked at first, so a failed reply reads as its error text even if it also
  // carries data. One string per case can then stand for either outcome.
  std::string error = errorOf(reply);
  if (!error.empty()) return "error: " + error;
  auto* data = reply.if_contains("data");
  // The marker for missing data equals no expectation in the tables, so a reply with neither error
  // nor data fails its case with a readable text.
  return data ? writeJson(*data) : "<no data>";
}

// A failed reply is recorded as a non-fatal failure and gives an empty object, so the test goes
// on. Later lookups with operator[] on that object insert null, and a typed access such as
// as_int64() on that null throws, which ends the test.
json::object dataObject(const json::object& reply) {
  EXPECT_EQ(errorOf(reply), "");
  auto* data = reply.if_contains("data");
  if (!data || !data->is_object()) return {};
  return data->get_object();
}

// ---- element state -------------------------------------------------------------------------

class ElementState : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test gets its own tab and
  // freshly loaded document. Elements that one test adds to the page are not seen by the next.
  void SetUp() override { tab.load(pages().url("/reads-state.html")); }
  Tab tab;
};

TEST_F(ElementState, CheckElementByType) {
  struct Case {
    const char* selector;
    const char* type;
    const char* result;
  };
  // The selector is resolved before the type is judged: with no match, or with an invalid
  // selector, even the type "bogus" yields just exists:false. Type names are case-sensitive. A
  // state that does not hold is left out instead of being reported as false, so "#off" with "all"
  // shows visible but neither enabled nor selected. The count is the number of matches of the
  // selector, 3 for ".many".
  const Case cases[] = {
      {"#nothing", "visible", R"({"exists":false})"},
      {"#nothing", "bogus", R"({"exists":false})"},
      {"p[", "all", R"({"exists":false})"},
      {"#ticked", "bogus", "error: unknown check type: bogus"},
      {"#ticked", "", "error: unknown check type: "},
      {"#ticked", "Visible", "error: unknown check type: Visible"},
      {"#ticked", "all",
       R"({"exists":true,"visible":true,"enabled":true,"selected":true,"count":1})"},
      {".many", "exists", R"({"exists":true,"count":3})"},
      {"#off", "enabled", R"({"exists":true,"count":1})"},
      {"#off", "all", R"({"exists":true,"visible":true,"count":1})"},
      // Ticked and disabled only through properties: the attributes decide.
      {"#plain", "selected", R"({"exists":true,"count":1})"},
      {"#focus", "enabled", R"({"exists":true,"enabled":true,"count":1})"},
      {"#focus", "focused", R"({"exists":true,"focused":true,"count":1})"},
      {"#ticked", "focused", R"({"exists":true,"count":1})"},
      {"#chosen", "selected", R"({"exists":true,"selected":true,"count":1})"},
      {"#hidden", "visible", R"({"exists":true,"count":1})"},
      {"#invisible", "visible", R"({"exists":true,"count":1})"},
      {"#styled", "visible", R"({"exists":true,"visible":true,"count":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(tab.run("check-element", {{"selector", c.selector}, {"type", c.type}})),
              c.result)
        << c.selector << " " << c.type;
}

TEST_F(ElementState, AttributesByList) {
  struct Case {
    const char* selector;
    const char* attributes;
    const char* result;
  };
  // Names are split at commas and trimmed, and repeated names collapse into one key. Keys come
  // back in sorted order, not in the order asked: " id , class ,missing" gives class before id.
  // What is not there differs by kind: a missing attribute is dropped, an undefined property is
  // null and an unknown style is an empty string. The raw string with the x delimiter is needed
  // because the colour text contains a parenthesis followed by a quote, which would end a plain
  // one.
  const Case cases[] = {
      {"#focus", " id , class ,missing", R"({"class":"a b","id":"focus"})"},
      {"#focus", "", "{}"},
      {"#off", "disabled,value", R"({"disabled":"","value":"v"})"},
      {"#styled", "style_background-color, style_color",
       R"x({"style_background-color":"rgb(1, 2, 3)","style_color":"rgb(4, 5, 6)"})x"},
      {"#plain", "prop_checked,prop_checked", R"({"prop_checked":true})"},
      {"#ticked", "prop_nothingHere", R"({"prop_nothingHere":null})"},
      {"#styled", "prop_childElementCount,prop_tagName",
       R"({"prop_childElementCount":1,"prop_tagName":"DIV"})"},
      {"#styled", "style_no-such-property", R"({"style_no-such-property":""})"},
      // Read on its own: a value JSON cannot hold as it is.
      {"#styled", "prop_dataset", R"({"prop_dataset":{}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(tab.run("get-element-attributes",
                              {{"selector", c.selector}, {"attributes", c.attributes}})),
              c.result)
        << c.selector << " " << c.attributes;

  // An element that appears while the search waits: found, then read.
  tab.eval(
      "setTimeout(() => { const d = document.createElement('div'); d.id = 'late'; "
      "document.body.append(d); }, 300); 1");
  // The element is added after 300 ms, so the search has to keep looking instead of failing on its
  // first miss. The property that is read on its own must also work for an element found this way.
  EXPECT_EQ(
      outcome(tab.run("get-element-attributes",
                      {{"selector", "#late"}, {"attributes", "id,prop_tagName,prop_dataset"}})),
      R"({"id":"late","prop_dataset":{},"prop_tagName":"DIV"})");

  // With an element that never appears, the search must use up its whole timeout. The time is
  // measured because the error text alone would not show whether the action really waited.
  auto start = Clock::now();
  EXPECT_EQ(outcome(tab.run("get-element-attributes",
                            {{"selector", "#nothing"}, {"attributes", "id"}, {"timeout", "1"}})),
            "error: element not found: context deadline exceeded");
  // The bound lies a little under the one second asked for, to leave room for timer and clock
  // differences.
  EXPECT_GE(secondsSince(start), 0.9);
}

// The word "all" in place of a list returns the element's own attributes together with a fixed set
// of properties and computed styles. Properties have plain names here, such as tagName, while a
// list asks for them as prop_tagName. Styles keep their style_ prefix.
TEST_F(ElementState, AllAttributes) {
  json::object ticked = dataObject(
      tab.run("get-element-attributes", {{"selector", "#ticked"}, {"attributes", "all"}}));
  // A boolean attribute that is present without a value reads as an empty string, which is how it
  // differs from an absent one, whose key is left out.
  EXPECT_EQ(writeJson(ticked["checked"]), R"("")");
  EXPECT_EQ(writeJson(ticked["type"]), R"("checkbox")");
  // These are looked up with contains() because operator[] on a non-const object would insert the
  // missing key with a null value.
  for (const char* absent : {"data-kind", "aria-label", "class", "disabled", "value"})
    EXPECT_FALSE(ticked.contains(absent)) << absent;

  json::object off =
      dataObject(tab.run("get-element-attributes", {{"selector", "#off"}, {"attributes", "all"}}));
  EXPECT_EQ(writeJson(off["disabled"]), R"("")");
  EXPECT_EQ(writeJson(off["placeholder"]), R"("p")");
  EXPECT_EQ(writeJson(off["tagName"]), R"("INPUT")");

  // The ten properties and fifteen styles are what the page itself says.
  json::object styled = dataObject(
      tab.run("get-element-attributes", {{"selector", "#styled"}, {"attributes", "all"}}));
  // The expected record is built by the page in a single evaluation and passed back as JSON text.
  // It has 10 properties, 15 styles and the id, the one attribute expected of this element: 26
  // keys in all.
  std::string page = tab.eval(R"(JSON.stringify((() => {
    const e = document.getElementById('styled'), s = getComputedStyle(e), out = {};
    for (const k of ['tagName', 'textContent', 'innerHTML', 'outerHTML', 'offsetWidth',
                     'offsetHeight', 'scrollWidth', 'scrollHeight', 'clientWidth', 'clientHeight'])
      out[k] = e[k];
    for (const k of ['display', 'visibility', 'opacity', 'position', 'top', 'left', 'width',
                     'height', 'margin', 'padding', 'border', 'background-color', 'color',
                     'font-size', 'font-family'])
      out['style_' + k] = s.getPropertyValue(k);
    out.id = 'styled';
    return out;
  })()))");
  json::object expected = json::parse(page).as_object();
  // The sizes must be compared before the loop, because styled[key] inserts a null for a missing
  // key and would change the size. Equal sizes plus equal values for every expected key mean that
  // the reply holds no extra keys.
  EXPECT_EQ(styled.size(), expected.size());
  for (const auto& [key, value] : expected)
    EXPECT_EQ(writeJson(styled[key]), writeJson(value)) << std::string_view(key);
}

// The data of this reply is a bare number, so the test compares its text through outcome() rather
// than going through dataObject(), which expects an object.
TEST_F(ElementState, CountElements) {
  EXPECT_EQ(outcome(tab.run("count-elements", {{"selector", ".many"}})), "3");
  EXPECT_EQ(outcome(tab.run("count-elements", {{"selector", "#nothing"}})), "0");
  // An invalid selector counts as no match here, as it does in check-element. The link and text
  // extractions report it as a SyntaxError instead.
  EXPECT_EQ(outcome(tab.run("count-elements", {{"selector", "p["}})), "0");
}

// The tab is made through the browser's own HTTP endpoint, behind the daemon's back. The element
// and extraction actions must refuse such a tab, while get-viewport-info still finds it.
TEST(ElementStateTabs, OnlyRegisteredTabs) {
  // A tab of the browser that the daemon never opened or found.
  auto made = http("PUT", "/json/new?about:blank", "", {}, 9222);
  // A fatal check, since the next line parses the body as JSON and takes the id from it.
  ASSERT_EQ(made.status, 200u) << made.body;
  std::string id(json::parse(made.body).as_object()["id"].as_string());
  // One set of parameters serves all seven actions, so that the unknown tab is the only thing
  // wrong with each request. The short timeout keeps the test quick if an action should start
  // waiting for an element.
  for (const char* action : {"check-element", "get-element-attributes", "count-elements",
                             "extract-text", "extract-links", "extract-table", "extract-multiple"})
    EXPECT_EQ(errorOf(command(action, {{"tab", id},
                                       {"selector", "body"},
                                       {"type", "exists"},
                                       {"selectors", "{}"},
                                       {"timeout", "1"}})),
              "tab " + id + " not found")
        << action;
  // The reports resolve their tab through the browser's list.
  EXPECT_EQ(errorOf(command("get-viewport-info", {{"tab", id}})), "");
  // No Tab object owns this tab, so it has to be closed by hand.
  command("close-tab", {{"tab", id}});
}

// ---- extraction ----------------------------------------------------------------------------

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override { tab.load(pages().url("/reads-extract.html")); }
  Tab tab;
};

// Several named selectors are read in one request. The shape of each result depends on the number
// of matches, and a selector that fails does not spoil the others.
TEST_F(Extraction, Multiple) {
  auto reply =
      tab.run("extract-multiple",
              {{"selectors",
                R"({"heading":"#title","items":"#items li","none":"#nothing","empty":"#empty",)"
                R"("filled":"#filled","pick":"#pick","notes":"#notes","bad":"p["})"}});
  json::object data = dataObject(reply);
  // One match gives a string, several give an array and none gives null. Form fields give what
  // they show: "typed" for the filled one, the placeholder "type here" for the empty one. The
  // invalid selector has no entry among the results, since it is listed under errors.
  EXPECT_EQ(writeJson(data["results"]),
            R"({"empty":"type here","filled":"typed","heading":"Main heading",)"
            R"("items":["first","second","third"],"none":null,"notes":"","pick":"b"})");
  std::string bad(data["errors"].as_object()["bad"].as_string());
  // Just the start is compared, because the rest of the message is the browser's own wording.
  EXPECT_TRUE(bad.starts_with("SyntaxError: ")) << bad;
  EXPECT_EQ(data["errors"].as_object().size(), 1u);

  // When no selector fails, the errors key is left out altogether instead of being an empty
  // object.
  EXPECT_EQ(outcome(tab.run("extract-multiple", {{"selectors", R"({"h":"#title"})"}})),
            R"({"results":{"h":"Main heading"}})");
  // A JSON null is accepted as an empty set of selectors. Leaving the parameter out is different:
  // the empty text is parsed and fails as incomplete JSON.
  EXPECT_EQ(outcome(tab.run("extract-multiple", {{"selectors", "null"}})), R"({"results":{}})");
  EXPECT_EQ(outcome(tab.run("extract-multiple")), "error: invalid selectors JSON: incomplete JSON");
  // A selector must be a string, so the number 1 is refused as part of reading the JSON.
  EXPECT_TRUE(outcome(tab.run("extract-multiple", {{"selectors", R"({"a":1})"}}))
                  .starts_with("error: invalid selectors JSON: "));
}

TEST_F(Extraction, Links) {
  struct Case {
    std::map<std::string, std::string> params;
    const char* result;
  };
  // The href is given as it is written in the attribute, not resolved against the page's address.
  // Title and target appear just for links that have them, so the other expected entries are
  // shorter.
  const std::string doc =
      R"({"href":"/doc.pdf","text":"Document","title":"The doc","target":"_blank"})";
  const std::string relative = R"({"href":"relative/page.html","text":"Relative page"})";
  const std::string report =
      R"({"href":"https://example.test/report.pdf","text":"Annual report 2024"})";
  const std::string outside = R"({"href":"/outside.html","text":"Outside"})";
  // Links come in document order. When both patterns are given a link has to match both: "^/" fits
  // /doc.pdf and /outside.html, and "(?i)outside" then leaves one. An empty result is a normal
  // reply with count 0. When both patterns are invalid, the error names the href pattern, so that
  // one is compiled first.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{},
       R"({"links":[)" + doc + "," + relative + "," + report + "," + outside + R"(],"count":4})"},
      {{{"selector", "#links"}},
       R"({"links":[)" + doc + "," + relative + "," + report + R"(],"count":3})"},
      // The descendant part binds to the last member of a list.
      {{{"selector", "#nothing, #links"}},
       R"({"links":[)" + doc + "," + relative + "," + report + R"(],"count":3})"},
      {{{"href-pattern", "\\.pdf$"}}, R"({"links":[)" + doc + "," + report + R"(],"count":2})"},
      {{{"text-pattern", "\\d{4}"}}, R"({"links":[)" + report + R"(],"count":1})"},
      {{{"href-pattern", "^/"}, {"text-pattern", "(?i)outside"}},
       R"({"links":[)" + outside + R"(],"count":1})"},
      {{{"selector", "#nothing"}}, R"({"links":[],"count":0})"},
      {{{"text-pattern", "("}}, "error: invalid text pattern: missing ): ("},
      {{{"href-pattern", "a)"}, {"text-pattern", "("}},
       "error: invalid href pattern: unexpected ): a)"},
  };
  for (const auto& [params, result] : cases)
    EXPECT_EQ(outcome(tab.run("extract-links", params)), result)
        << writeJson(json::value_from(params));
  // The lookup comes before the patterns.
  std::string error =
      errorOf(tab.run("extract-links", {{"selector", "p["}, {"text-pattern", "("}}));
  // Both the selector and the pattern of this request are invalid, so the error shows which of
  // them is handled first.
  EXPECT_TRUE(error.starts_with("failed to find links: SyntaxError: ")) << error;
}

// A table is returned as rows of cell texts and, when headers are asked for, also as one record
// per row under the header names.
TEST_F(Extraction, Table) {
  struct Case {
    const char* selector;
    const char* includeHeaders;
    const char* result;
  };
  // In "#people" the header "Name" occurs twice. The rows keep every cell, but in a record the
  // later column wins, so Ann's Name is "A.". Bob's row has a single cell: the missing ones count
  // as empty, so the second Name column replaces "Bob" with an empty string. The option is on for
  // the exact text "true" and for neither "True" nor an empty value. When it is off, the header
  // row is an ordinary row and the count is 3 instead of 2.
  const Case cases[] = {
      {"#people", "true",
       R"({"headers":["Name","Age","Name"],"rows":[["Ann","31","A."],["Bob"]],)"
       R"("data":[{"Age":"31","Name":"A."},{"Age":"","Name":""}],"count":2})"},
      {"#people", "True",
       R"({"rows":[["Name","Age","Name"],["Ann","31","A."],["Bob"]],"count":3})"},
      {"#people", "", R"({"rows":[["Name","Age","Name"],["Ann","31","A."],["Bob"]],"count":3})"},
      {"#plain", "true",
       R"({"headers":["x","y"],"rows":[["1","2"]],"data":[{"x":"1","y":"2"}],"count":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(tab.run("extract-table",
                              {{"selector", c.selector}, {"include-headers", c.includeHeaders}})),
              c.result)
        << c.selector << " " << c.includeHeaders;
  // A missing table is waited for until the deadline and is then an error, whereas the link and
  // text extractions answer with a count of 0.
  auto start = Clock::now();
  EXPECT_EQ(outcome(tab.run("extract-table", {{"selector", "#nothing"}, {"timeout", "1"}})),
            "error: failed to find table: context deadline exceeded");
  EXPECT_GE(secondsSince(start), 0.9);
}

TEST_F(Extraction, Text) {
  struct Case {
    std::map<std::string, std::string> params;
    std::string result;
  };
  // The texts of all matches are joined with newlines. By default white space stays as it is in
  // the document, so "  spaced   " keeps its blanks, while "innerText" and "text" give "spaced".
  // When a pattern finds nothing the matches key is left out, as for ".none". An unknown type such
  // as "other" is no error.
  const Case cases[] = {
      {{{"selector", ".para"}},
       R"({"text":"Order 12 shipped\n  spaced   \nTotal 345 of 6789","count":3})"},
      {{{"selector", ".para"}, {"pattern", "\\d+"}},
       R"({"text":"Order 12 shipped\n  spaced   \nTotal 345 of 6789","matches":["12","345","6789"],"count":3})"},
      {{{"selector", ".para"}, {"type", "innerText"}},
       R"({"text":"Order 12 shipped\nspaced\nTotal 345 of 6789","count":3})"},
      {{{"selector", ".para"}, {"type", "text"}},
       R"({"text":"Order 12 shipped\nspaced\nTotal 345 of 6789","count":3})"},
      {{{"selector", ".none"}, {"pattern", "\\d+"}}, R"({"text":"no digits","count":1})"},
      {{{"selector", "#nothing"}}, R"({"text":"","count":0})"},
      // No text of its own: the element's text, the placeholder here.
      {{{"selector", "#empty"}}, R"({"text":"type here","count":1})"},
      {{{"selector", "#pick"}, {"type", "other"}}, R"({"text":"b","count":1})"},
      {{{"selector", "#hiddenText"}, {"type", "textContent"}},
       R"({"text":"secret inner","count":1})"},
      {{{"selector", ".para"}, {"pattern", "("}}, "error: invalid text pattern: missing ): ("},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(tab.run("extract-text", c.params)), c.result)
        << writeJson(json::value_from(c.params));
  // As with links, the selector is used before the pattern is compiled, so its error is the one
  // reported when both are invalid.
  std::string error = errorOf(tab.run("extract-text", {{"selector", "p["}, {"pattern", "("}}));
  EXPECT_TRUE(error.starts_with("failed to find elements: SyntaxError: ")) << error;
}

// ---- long lists and deadlines ----------------------------------------------------------------

// A table of `rows` rows of five cells, `links` links and `paragraphs` paragraphs.
std::string bigPage(int rows, int links, int paragraphs) {
  // Everything is numbered from zero, so a caller can work out any entry: with 200 rows the last
  // one holds r199c0 to r199c4. These numbers are written into the expectations of the tests
  // below.
  std::string html = "<!DOCTYPE html><html><body>";
  html += "<table id=\"big\"><thead><tr>";
  for (int c = 0; c < 5; ++c) html += "<th>h" + std::to_string(c) + "</th>";
  html += "</tr></thead><tbody>";
  for (int r = 0; r < rows; ++r) {
    html += "<tr>";
    // The blanks around each cell text are there on purpose: they show that the extraction trims
    // cells.
    for (int c = 0; c < 5; ++c)
      html += "<td> r" + std::to_string(r) + "c" + std::to_string(c) + " </td>";
    html += "</tr>";
  }
  html += "</tbody></table><div id=\"links\">";
  // Links with an odd number get a title and the even ones do not, so both shapes of a link's
  // record turn up in a long list.
  for (int i = 0; i < links; ++i)
    html += "<a href=\"/l" + std::to_string(i) + "\"" + (i % 2 ? " title=\"t\"" : "") + ">link " +
            std::to_string(i) + "</a>";
  html += "</div>";
  for (int i = 0; i < paragraphs; ++i) html += "<p>paragraph " + std::to_string(i) + "</p>";
  return html + "</body></html>";
}

// Long lists must arrive complete and in order. The rows and the text are compared with what the
// page computes itself, while the links are checked by their count and their two ends.
TEST(ExtractionLists, LongListsComeWholeAndAsThePageHasThem) {
  pages().handle("/reads-big.html", [](const std::string&) {
    return FixtureReply{200, "text/html; charset=utf-8", bigPage(200, 500, 1000), {}};
  });
  Tab tab;
  tab.load(pages().url("/reads-big.html"));

  json::object table =
      dataObject(tab.run("extract-table", {{"selector", "#big"}, {"include-headers", "true"}}));
  EXPECT_EQ(writeJson(table["headers"]), R"(["h0","h1","h2","h3","h4"])");
  // The header row is in the table's thead and is not counted, since headers were asked for.
  EXPECT_EQ(writeJson(table["count"]), "200");
  // The same record computed by the page.
  std::string rows = tab.eval(
      "JSON.stringify(Array.from(document.querySelectorAll('#big tbody tr'), (r) => "
      "Array.from(r.cells, (c) => c.innerText.trim())))");
  EXPECT_EQ(writeJson(table["rows"]), rows);
  // Index 199 is the last of the 200 records, so a list cut at its end would be noticed here.
  EXPECT_EQ(writeJson(table["data"].as_array()[199]),
            R"({"h0":"r199c0","h1":"r199c1","h2":"r199c2","h3":"r199c3","h4":"r199c4"})");

  json::object links = dataObject(tab.run("extract-links", {{"selector", "#links"}}));
  EXPECT_EQ(writeJson(links["count"]), "500");
  EXPECT_EQ(writeJson(links["links"].as_array()[0]), R"({"href":"/l0","text":"link 0"})");
  // The link at index 499 is odd and carries a title, whereas /l0 above has none.
  EXPECT_EQ(writeJson(links["links"].as_array()[499]),
            R"({"href":"/l499","text":"link 499","title":"t"})");

  json::object text = dataObject(tab.run("extract-text", {{"selector", "p"}}));
  EXPECT_EQ(writeJson(text["count"]), "1000");
  // No type is given, so the texts are read through textContent. String.fromCharCode(10) spells
  // the newline without a backslash that would have to survive both the C++ and the JavaScript
  // literal.
  EXPECT_EQ(std::string(text["text"].as_string()),
            tab.eval("Array.from(document.querySelectorAll('p'), (p) => "
                     "p.textContent).join(String.fromCharCode(10))"));
}

// Makes reading any element's rendered text take 50 ms for the daemon's scripts in `tab`'s
// document. The page's own scripts cannot reach the world those run in, so this goes through a
// DevTools session of the test's own, which is told of every world of the page.
void slowTheDaemonsReads(const Tab& tab) {
  // The function has to be called after the page is loaded, because the change it makes lives in
  // the current document's world and a new document would get new worlds. It returns void because
  // the ASSERT macros need that. A failed one ends this function and not the calling test.
  ASSERT_EQ(errorOf(tab.run("count-elements", {{"selector", "p"}})), "");  // its world is made
  auto connection = cdp::Connection::open(browserWebSocketUrl(), cdp::Deadline::seconds(10));
  ASSERT_TRUE(connection) << connection.error().message;
  auto call = [&](const std::string& session, std::string_view method, const json::object& params) {
    return (*connection)->call(session, method, params, cdp::Deadline::seconds(10));
  };
  // With flatten set, the commands and events of the attached tab travel over this same connection
  // and are told apart by the session id.
  auto attached = call("", "Target.attachToTarget", {{"targetId", tab.id()}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error().message;
  std::string session(attached->at("sessionId").as_string());
  // The listener must exist before Runtime.enable is sent, since enabling it makes the browser
  // announce the contexts that already exist. Those events could otherwise be missed, and the loop
  // below would wait in vain.
  auto events = (*connection)->listen(session);
  ASSERT_TRUE(call(session, "Runtime.enable", {}));
  // Zero means that the world is not found yet. The loop passes over all other events and
  // contexts, and ends with a failure if no event comes for ten seconds.
  int64_t world = 0;
  while (world == 0) {
    auto event = events->next(cdp::Deadline::seconds(10));
    ASSERT_TRUE(event) << event.error().message;
    if (event->method != "Runtime.executionContextCreated") continue;
    const json::object& context = event->params.at("context").as_object();
    // The name alone is not enough, as a page with iframes could have such a world in each frame.
    // In Chromium the target id of a page is also the id of its main frame, so this comparison
    // picks the top document.
    if (context.at("name") == "__brovik_daemon__" &&
        context.at("auxData").as_object().at("frameId") == json::value(tab.id()))
      world = context.at("id").as_int64();
  }
  // The contextId makes the script run in the daemon's world, and as each world has its own
  // prototypes the page's innerText stays fast. The getter spins instead of using a timer because
  // a property read is synchronous. After 50 ms it returns the real text, so results are slow but
  // still correct.
  auto slowed = call(session, "Runtime.evaluate", {{"contextId", world}, {"expression", R"(
      const real = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'innerText');
      Object.defineProperty(HTMLElement.prototype, 'innerText', {
        get() { const end = performance.now() + 50; while (performance.now() < end) {}
                return real.get.call(this); } });)"}});
  ASSERT_TRUE(slowed) << slowed.error().message;
  // Detaching ends the test's session but leaves the changed getter in place, since that belongs
  // to the document and not to the session.
  call("", "Target.detachFromTarget", {{"sessionId", session}});
}

// Each extraction gets two seconds for work that would take much longer. It has to answer soon
// after its deadline, with what it has read by then and not with a bare error.
TEST(ExtractionLists, ADeadlineMidReadCutsTheResultShort) {
  pages().handle("/reads-slow.html", [](const std::string&) {
    return FixtureReply{200, "text/html; charset=utf-8", bigPage(100, 100, 100), {}};
  });
  Tab tab;
  tab.load(pages().url("/reads-slow.html"));
  // This comes after the load, since loading a page again would bring back the fast getter.
  slowTheDaemonsReads(tab);

  // 50 ms per read, far more reads than two seconds allow.
  auto start = Clock::now();
  // The table has 101 rows of 5 cells, 505 reads or about 25 seconds at 50 ms each, while two
  // seconds allow about 40 reads.
  json::object table =
      dataObject(tab.run("extract-table", {{"selector", "#big"}, {"timeout", "2"}}));
  // The limit is the two-second timeout plus some slack, still far below the time a full read
  // would need.
  EXPECT_LT(secondsSince(start), 3.5);
  int64_t count = table["count"].as_int64();
  EXPECT_GT(count, 0);
  // Headers were not asked for, so the header row counts as a row and a complete result would have
  // 101 of them.
  EXPECT_LT(count, 101);
  // The rows that were listed in time: full rows first, then a row whose late cells are empty.
  const auto& first = table["rows"].as_array()[0].as_array();
  EXPECT_EQ(first.size(), 5u);
  // The header row is read first and is therefore complete, with "h0" in its first cell.
  EXPECT_EQ(writeJson(first[0]), R"("h0")");

  start = Clock::now();
  json::object links =
      dataObject(tab.run("extract-links", {{"selector", "#links"}, {"timeout", "2"}}));
  EXPECT_LT(secondsSince(start), 3.5);
  EXPECT_GT(links["count"].as_int64(), 0);
  // At 50 ms or more for each of the 100 links, a full list would take at least five seconds, so a
  // complete one here would mean that the deadline was ignored.
  EXPECT_LT(links["count"].as_int64(), 100);

  start = Clock::now();
  // The type must be innerText, because that is the property that was slowed down. The default
  // reads textContent and would finish in time.
  json::object text = dataObject(
      tab.run("extract-text", {{"selector", "p"}, {"type", "innerText"}, {"timeout", "2"}}));
  EXPECT_LT(secondsSince(start), 3.5);
  EXPECT_EQ(writeJson(text["count"]), "100");  // every match counts, read or not
  EXPECT_TRUE(std::string(text["text"].as_string()).starts_with("paragraph 0\nparagraph 1"));

  start = Clock::now();
  json::object multiple =
      dataObject(tab.run("extract-multiple", {{"selectors", R"({"p":"p"})"}, {"timeout", "2"}}));
  EXPECT_LT(secondsSince(start), 3.5);
  // The same name appears in both parts of the reply: the errors say that the deadline passed, and
  // the results keep the texts read before it.
  EXPECT_EQ(writeJson(multiple["errors"]),
            R"({"p":"failed to get content: context deadline exceeded"})");
  EXPECT_GT(multiple["results"].as_object()["p"].as_array().size(), 1u);
}

// A pattern that looks to the end of the text for every match, and one that matches at every
// character: the matching keeps to the extraction's deadline and the list to its size bounds.
TEST(ExtractionLists, PatternMatchingIsBoundedInTimeAndSize) {
  Tab tab;
  tab.load(pages().url("/reads-extract.html"));
  // The page gets 100,000 letters "a" and 5,000,000 letters "y" from a script. The closing 1 gives
  // the evaluation a plain value as its result.
  tab.eval(
      "for (const [id, text] of [['as', 'a'.repeat(100000)], ['ys', 'y'.repeat(5000000)]]) {"
      " const pre = document.createElement('pre'); pre.id = id; pre.textContent = text;"
      " document.body.append(pre); } 1");

  auto start = Clock::now();
  // There is no "b" in the text, so at every "a" the optional part scans to the end, fails, and
  // leaves a match of one letter. For 100,000 letters that is about 100,000 x 100,000 / 2 = 5
  // billion steps, too many for the two seconds.
  json::object slow = dataObject(
      tab.run("extract-text", {{"selector", "#as"}, {"pattern", "a(?:.*b)?"}, {"timeout", "2"}}));
  EXPECT_LT(secondsSince(start), 4.0);
  // The count is the number of matched elements, not of pattern matches, so it stays 1.
  EXPECT_EQ(writeJson(slow["count"]), "1");
  EXPECT_EQ(slow["text"].as_string().size(), 100000u);
  EXPECT_EQ(writeJson(slow["matches_truncated"]), "true");
  EXPECT_GT(slow["matches"].as_array().size(), 0u);
  // Without a cut there would be 100,000 matches, one for each letter. A smaller number together
  // with the flag shows that the deadline ended the matching.
  EXPECT_LT(slow["matches"].as_array().size(), 100000u);
  EXPECT_EQ(writeJson(slow["matches"].as_array()[0]), R"("a")");

  // "x*" matches the empty string at every position of the 5,000,000 letters. The long timeout
  // leaves the size of the list, not the time, as the reason for the cut.
  auto every = tab.run("extract-text", {{"selector", "#ys"}, {"pattern", "x*"}, {"timeout", "20"}});
  json::object many = dataObject(every);
  EXPECT_EQ(writeJson(many["matches_truncated"]), "true");
  EXPECT_EQ(many["matches"].as_array().size(), 100000u);
  // The bound applies to the list of matches. The text itself comes back in full.
  EXPECT_EQ(many["text"].as_string().size(), 5000000u);

  // Within the bounds nothing is cut and the key is left out.
  json::object whole =
      dataObject(tab.run("extract-text", {{"selector", "#as"}, {"pattern", "a{1000}"}}));
  // Matches do not overlap: 100,000 letters in runs of 1,000 give exactly 100.
  EXPECT_EQ(whole["matches"].as_array().size(), 100u);
  EXPECT_FALSE(whole.contains("matches_truncated"));
}

// ---- page reports --------------------------------------------------------------------------

TEST(Reports, PageInfoThroughTheLoad) {
  pages().handle("/reads-slow-script.js", [](const std::string&) {
    std::this_thread::sleep_for(2500ms);
    return FixtureReply{200, "text/javascript", "window.ran = true;", {}};
  });
  pages().handle("/reads-slow-image.png", [](const std::string&) {
    std::this_thread::sleep_for(2500ms);
    return FixtureReply{404, "text/plain", "", {}};
  });
  // A classic script without async or defer stops the parser until it arrives, so the document
  // stays in the state "loading".
  pages().handle("/reads-parsing.html", [](const std::string&) {
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        "<title>parsing</title><script src=\"/reads-slow-script.js\"></script>"
                        "<p>after</p>",
                        {}};
  });
  // An image does not stop the parser but does delay the load event, so this document stays
  // "interactive" until the image request ends, even though that ends with a 404.
  pages().handle("/reads-loading.html", [](const std::string&) {
    return FixtureReply{
        200, "text/html; charset=utf-8", "<title></title><img src=\"/reads-slow-image.png\">", {}};
  });
  struct Case {
    const char* path;
    const char* state;
  };
  for (const Case& c :
       {Case{"/reads-parsing.html", "loading"}, Case{"/reads-loading.html", "interactive"},
        Case{"/reads-state.html", "complete"}}) {
    SCOPED_TRACE(c.path);
    Tab tab;
    std::string url = pages().url(c.path);
    // The navigation starts from a timer, so the evaluation can reply before its document goes
    // away, and the test can then poll the new page while it loads.
    tab.eval("setTimeout(() => { location.href = '" + url + "'; }, 0); 1");
    json::object info;
    // The address is compared along with the state, because the document that was in the tab
    // before may be "complete" as well. Every poll goes through dataObject(), so an error reply
    // during the navigation fails the test even if a later poll succeeds.
    EXPECT_TRUE(eventually([&] {
      info = dataObject(tab.run("get-page-info"));
      return info["url"] == json::value(url) && info["ready_state"] == json::value(c.state);
    }));
    EXPECT_EQ(info["loading_state"], json::value(c.state));
    if (std::string_view(c.state) == "interactive") {
      EXPECT_EQ(info["title"], json::value(""));
      json::object timing = dataObject(tab.run("get-performance"));
      // Until the load event has ended its time is 0. The load time is still the plain difference,
      // 0 minus the navigation start, and so comes out negative.
      EXPECT_EQ(timing["load_event_end"], json::value(0));
      EXPECT_LT(timing["load_time"].as_int64(), 0);
      EXPECT_EQ(timing["load_time"].as_int64(), -timing["navigation_start"].as_int64());
    }
  }

  Tab tab;
  tab.load(pages().url("/reads-state.html"));
  std::string info = outcome(tab.run("get-page-info"));
  // The whole reply is matched, which also fixes the set of keys and their order. Only the port,
  // the modification time and the online status are left open, as they change from run to run.
  std::regex shape(
      R"(\{"title":"state","url":"http://127\.0\.0\.1:\d+/reads-state\.html",)"
      R"("loading_state":"complete","ready_state":"complete","referrer":"","domain":"127\.0\.0\.1",)"
      R"("protocol":"http:","charset":"UTF-8","content_type":"text/html","last_modified":"[^"]+",)"
      R"("cookie_enabled":true,"online_status":(true|false)\})");
  EXPECT_TRUE(std::regex_match(info, shape)) << info;
}

TEST(Reports, ViewportAndPerformance) {
  Tab tab;
  tab.load(pages().url("/shot-tall.html"));
  // Scrolling first gives scroll_y a value that a report of a page at rest would not have.
  tab.eval("window.scrollTo(0, 300); 1");
  json::object viewport = dataObject(tab.run("get-viewport-info"));
  EXPECT_EQ(viewport["width"], json::value(1280));
  EXPECT_EQ(viewport["height"], json::value(800));
  EXPECT_EQ(viewport["scroll_x"], json::value(0));
  EXPECT_EQ(viewport["scroll_y"], json::value(300));
  EXPECT_EQ(viewport["device_pixel_ratio"], json::value(1));
  EXPECT_EQ(viewport["orientation"], json::value("landscape-primary"));
  EXPECT_GT(viewport["scroll_height"].as_int64(), 800);

  json::object timing = dataObject(tab.run("get-performance"));
  // The bound is 1.6 trillion milliseconds, a moment in 2020, so the value has to be a time since
  // the Unix epoch and not one relative to the page's start.
  EXPECT_GT(timing["navigation_start"].as_int64(), 1'600'000'000'000);
  EXPECT_GE(timing["load_time"].as_int64(), 0);
  EXPECT_EQ(timing["load_time"].as_int64(),
            timing["load_event_end"].as_int64() - timing["navigation_start"].as_int64());
  EXPECT_GT(timing["js_heap_size_used"].as_int64(), 0);
  // The exact number of keys is checked so that an added or dropped metric is noticed, including
  // those not compared above.
  EXPECT_EQ(timing.size(), 11u);
}

// Each content type has its own small report. The pages are built so that present, absent and
// broken content all occur.
TEST(Reports, CheckContent) {
  pages().handle("/reads-content.html", [](const std::string&) {
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        "<link rel=\"stylesheet\" href=\"/reads-style.css\">"
                        "<form></form><a href=\"/x\">x</a><a>y</a>"
                        "<img src=\"/missing-1.png\"><img src=\"/missing-2.png\">"
                        "<script src=\"/reads-script.js\"></script>",
                        {}};
  });
  pages().handle("/reads-style.css", [](const std::string&) {
    return FixtureReply{200, "text/css", "p {}", {}};
  });
  pages().handle("/reads-script.js", [](const std::string&) {
    return FixtureReply{200, "text/javascript", "1;", {}};
  });
  // The browser does not apply a stylesheet whose link declares a type it does not know. The link
  // is in the document but has no sheet, which makes it a missing stylesheet.
  pages().handle("/reads-missing-style.html", [](const std::string&) {
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        "<link rel=\"stylesheet\" type=\"text/unknown\" href=\"/reads-style.css\">",
                        {}};
  });
  Tab tab;
  tab.load(pages().url("/reads-content.html"));
  struct Case {
    const char* type;
    const char* result;
  };
  // Counts of zero are left out: "iframes" returns just its type, and the two broken images give a
  // total but no loaded count. An anchor without an href is not a link, so the two anchors count
  // as 1. The error_count is the number of messages and not of broken items, so one message about
  // 2 images counts as 1.
  const Case cases[] = {
      {"forms", R"({"type":"forms","forms_present":1})"},
      {"links", R"({"type":"links","links_present":1})"},
      {"iframes", R"({"type":"iframes"})"},
      {"images", R"({"type":"images","images_total":2})"},
      {"styles", R"({"type":"styles","styles_loaded":1,"styles_total":1})"},
      {"scripts", R"({"type":"scripts","scripts_loaded":1,"scripts_total":1})"},
      {"errors",
       R"({"type":"errors","has_errors":true,"error_count":1,"error_messages":["Broken images detected: 2"]})"},
      {"Forms", "error: unknown content type: Forms"},
      {"", "error: unknown content type: "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(tab.run("check-content", {{"type", c.type}})), c.result) << c.type;

  tab.load(pages().url("/reads-missing-style.html"));
  EXPECT_EQ(
      outcome(tab.run("check-content", {{"type", "errors"}})),
      R"({"type":"errors","has_errors":true,"error_count":1,"error_messages":["Missing stylesheets detected: 1"]})");
  EXPECT_EQ(outcome(tab.run("check-content", {{"type", "images"}})), R"({"type":"images"})");
  // The type "Forms" is wrong as well, yet the error is about the tab, so the tab is resolved
  // before the type is checked.
  EXPECT_EQ(outcome(command("check-content", {{"tab", "no-such-tab"}, {"type", "Forms"}})),
            "error: failed to get page: tab not found: no-such-tab");
}

TEST(Reports, ABusyOrBlockedPageCannotHoldTheRequest) {
  struct Case {
    const char* hold;
    const char* action;
    const char* error;
  };
  // The busy loop runs for 3 seconds, longer than the request's timeout of 1 second, so a reply
  // that waited for the page would come too late. Both holds start from a timer, which lets the
  // evaluation that sets them return first.
  const Case cases[] = {
      {"setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 0); 1",
       "get-page-info", "getting page info timed out after 1 seconds"},
      // An open dialog fails the request at once, naming it, instead of at the timeout.
      {"setTimeout(() => alert('held'), 0); 1", "get-viewport-info",
       "an alert dialog is open on the tab: \"held\" (answer it with handle-dialog)"},
  };
  for (const auto& c : cases) {
    Tab tab;
    tab.eval(c.hold);
    // The pause lets the timer fire, so that the page is already held when the request arrives.
    std::this_thread::sleep_for(200ms);
    auto start = Clock::now();
    EXPECT_EQ(errorOf(tab.run(c.action, {{"timeout", "1"}})), c.error);
    // The bound is under the 3 seconds of the busy loop, so the reply must have come while the
    // page was still stuck.
    EXPECT_LT(secondsSince(start), 2.0);
    // The reply is not checked, because in the busy case there is no dialog to answer.
    tab.run("handle-dialog");  // so that the tab can close
  }
  Tab tab;
  tab.eval(
      "setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 0); 1");
  std::this_thread::sleep_for(200ms);
  // Both requests fit into one hold: 0.2 seconds of pause and two timeouts of 1 second make about
  // 2.2 of the 3 seconds, so the page is still busy when the second one gives up.
  EXPECT_EQ(errorOf(tab.run("get-performance", {{"timeout", "1"}})),
            "getting performance metrics timed out after 1 seconds");
  EXPECT_EQ(errorOf(tab.run("check-content", {{"type", "forms"}, {"timeout", "1"}})),
            "checking content timed out after 1 seconds");
}

// ---- screenshots ---------------------------------------------------------------------------

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time apart. Tests
    // within one process run one after another, and each removes the directory at its end.
    dir = fs::temp_directory_path() / ("brovik-reads-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  static std::pair<uint32_t, uint32_t> pngSize(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A PNG starts with 8 signature bytes, then 4 bytes of length and 4 of type for the header
    // chunk. The width follows at byte 16 and the height at byte 20, which is why 24 bytes are
    // needed. A file that is missing, too short or no PNG gives 0 by 0.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    // The numbers are big-endian: the bytes 0, 0, 5, 0 give 5 x 256 = 1280. The casts to unsigned
    // char keep bytes above 127 from being sign-extended and spoiling the higher bits.
    auto word = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                   static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                   static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                   static_cast<unsigned char>(bytes[at + 3]));
    };
    return {word(16), word(20)};
  }

  // The colours ("r,g,b") of a PNG at `points`, decoded by the browser in `tab`.
  static std::string colours(const Tab& tab, const std::string& file,
                             const std::vector<std::pair<int, int>>& points) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    namespace base64 = boost::beast::detail::base64;
    // The buffer is made with room for the encoded text first and then set to the length that
    // encode() reports.
    std::string encoded(base64::encoded_size(bytes.size()), '\0');
    encoded.resize(base64::encode(encoded.data(), bytes.data(), bytes.size()));
    json::array where;
    for (auto [x, y] : points) where.push_back(json::array{x, y});
    // Decoding is asynchronous, so the script leaves its result in window.colours. That is reset
    // to null first, since otherwise a second call on the same tab could read the colours of the
    // image before. A data URL does not taint the canvas, so getImageData() may read it. The slice
    // drops the alpha value.
    tab.eval(
        "window.colours = null; (async () => { const img = new Image(); img.src = "
        "'data:image/png;base64," +
        encoded +
        "'; await img.decode(); const c = "
        "document.createElement('canvas'); c.width = img.width; c.height = img.height; "
        "const g = c.getContext('2d'); g.drawImage(img, 0, 0); window.colours = " +
        writeJson(where) +
        ".map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, "
        "3)).join(',')).join(' '); })(); 1");
    std::string result;
    // The string "null" means not decoded yet. If the image never decodes, that string is returned
    // and the caller's comparison fails.
    eventually([&] {
      result = tab.eval("String(window.colours)");
      return result != "null";
    });
    return result;
  }

  fs::path dir;
};

using Size = std::pair<uint32_t, uint32_t>;

TEST_F(Screenshots, ElementBoxes) {
  struct Case {
    const char* selector;
    Size size;
    const char* colour;
  };
  const Case cases[] = {
      {"#red", {300, 200}, "255,0,0"},    // partly below the fold
      {"#tall", {200, 2000}, "0,0,255"},  // taller than the viewport
      {"#wide", {2000, 100}, "0,128,0"},  // wider than it
  };
  Tab tab;
  tab.load(pages().url("/reads-shot.html"));
  // Images are decoded in a tab of their own, so that the page being captured is not changed
  // between the shots.
  Tab painter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    // Adding 1 skips the "#" of the selector, so "#red" is saved as red.png.
    std::string file = path(std::string(c.selector + 1) + ".png");
    EXPECT_EQ(errorOf(tab.run("screenshot-element", {{"selector", c.selector}, {"output", file}})),
              "");
    EXPECT_EQ(pngSize(file), c.size);
    int w = static_cast<int>(c.size.first), h = static_cast<int>(c.size.second);
    std::string all =
        std::string(c.colour) + " " + c.colour + " " + c.colour + " " + c.colour + " " + c.colour;
    // The four corners and the centre are sampled. For the 300 by 200 box these are (0,0),
    // (299,0), (150,100), (0,199) and (299,199). One colour at all five shows that the box was
    // caught whole and in place.
    EXPECT_EQ(
        colours(painter, file, {{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}, {w - 1, h - 1}}),
        all);
    // The expected mode is 0644. Masking with perms::all leaves just the read, write and execute
    // bits for the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
}

TEST_F(Screenshots, ElementAtFractionalOffsetsKeepsItsEdges) {
  Tab tab;
  tab.load(pages().url("/shot-fraction.html"));
  // The browser paints the box from 20 to 73 across and from 31 to 53 down: each edge on the
  // nearest pixel line.
  EXPECT_EQ(tab.eval("const r = document.getElementById('frame').getBoundingClientRect(); "
                     "[r.left, r.top, r.width, r.height].map(v => v % 1 > 0.2 && v % 1 < 0.8)"
                     " + ' ' + [r.left, r.right, r.top, r.bottom].map(Math.round)"),
            "true,true,true,true 20,73,31,53");
  std::string file = path("frame.png");
  EXPECT_EQ(errorOf(tab.run("screenshot-element", {{"selector", "#frame"}, {"output", file}})), "");
  // The size follows from the rounded edges: 73 - 20 = 53 across and 53 - 31 = 22 down. Rounding
  // the fractional width and height on their own could give another result.
  EXPECT_EQ(pngSize(file), Size(53, 22));
  // The border all round at the image's edges: its last column and row are in, and no row or
  // column of the page behind it.
  Tab painter;
  // The samples lie in the first and last column (0 and 52), the first and last row (0 and 21) and
  // the centre. An image shifted or cut by one pixel would lose the blue border on some side.
  EXPECT_EQ(colours(painter, file, {{0, 11}, {52, 11}, {26, 0}, {26, 21}, {26, 11}}),
            "0,0,255 0,0,255 0,0,255 0,0,255 255,255,0");
}

TEST_F(Screenshots, ElementFailures) {
  Tab tab;
  tab.load(pages().url("/reads-shot.html"));
  auto start = Clock::now();
  // The element is found here, but the capture does not succeed before the deadline. The error
  // names the capture and the whole timeout has to pass.
  EXPECT_EQ(
      errorOf(tab.run("screenshot-element",
                      {{"selector", "#moving"}, {"output", path("moving.png")}, {"timeout", "2"}})),
      "failed to capture element screenshot: context deadline exceeded");
  EXPECT_GE(secondsSince(start), 1.9);
  EXPECT_LT(secondsSince(start), 3.0);
  // A failed capture must not leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(path("moving.png")));

  // A missing element fails at an earlier step than the capture above, with a message of its own
  // that names the timeout.
  EXPECT_EQ(
      errorOf(tab.run("screenshot-element",
                      {{"selector", "#none"}, {"output", path("none.png")}, {"timeout", "1"}})),
      "failed to find element (timeout after 1s): context deadline exceeded");
  // A missing parent directory is not created. The capture itself works, and saving it then fails
  // with the system's reason.
  EXPECT_EQ(errorOf(tab.run("screenshot-element",
                            {{"selector", "#red"}, {"output", path("no/dir.png")}})),
            "failed to save element screenshot to " + path("no/dir.png") + ": open " +
                path("no/dir.png") + ": no such file or directory");
}

TEST_F(Screenshots, Enhanced) {
  Tab tab;
  tab.load(pages().url("/shot-tall.html"));
  // The page has no title: the browser names its target by the address.
  std::string title = pages().url("/shot-tall.html").substr(std::string("http://").size());
  // Only the exact text "true" asks for the full page. The value "yes" is no error but gives the
  // plain viewport shot.
  for (const char* fullPage : {"true", "yes"}) {
    SCOPED_TRACE(fullPage);
    std::string file = path(std::string("enhanced-") + fullPage + ".png");
    json::object meta =
        dataObject(tab.run("screenshot-enhanced", {{"output", file}, {"full-page", fullPage}}));
    bool full = std::string_view(fullPage) == "true";
    // The timestamp has whole seconds and ends in either "Z" or a numeric offset, so the test
    // holds in any time zone.
    EXPECT_TRUE(std::regex_match(std::string(meta["timestamp"].as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << meta["timestamp"];
    EXPECT_EQ(meta["url"], json::value(pages().url("/shot-tall.html")));
    EXPECT_EQ(meta["title"], json::value(title));
    EXPECT_EQ(writeJson(meta["viewport_size"]), R"({"width":1280,"height":800})");
    // The resolution stays at the viewport's 1280 by 800 even for a full-page shot, so it does not
    // tell the image's real height.
    EXPECT_EQ(writeJson(meta["resolution"]), R"({"width":1280,"height":800})");
    EXPECT_EQ(meta["full_page"], json::value(full));
    EXPECT_EQ(meta["file_path"], json::value(file));
    // The reported size is compared with the file on disk, which shows that it belongs to the file
    // as finally written.
    EXPECT_EQ(meta["file_size"].as_int64(), static_cast<int64_t>(fs::file_size(file)));
    auto [width, height] = pngSize(file);
    if (full) {
      EXPECT_GT(height, 800u);
    } else {
      EXPECT_EQ(Size(width, height), Size(1280, 800));
    }
  }
  // An empty output gets no default name. It is passed on as the path and fails, which leaves a
  // gap in the message where the path would be.
  EXPECT_EQ(errorOf(tab.run("screenshot-enhanced", {{"output", ""}})),
            "failed to save screenshot to : open : no such file or directory");
}

// Outputs that are no regular file, or a path the system would cut short: each of the three
// actions refuses them at once, within its timeout, and writes nothing anywhere.
TEST_F(Screenshots, OutputsThatAreNoRegularFileAreRefused) {
  // Opening a named pipe for writing normally blocks until somebody reads from it, which makes it
  // the one output here that could hang the daemon.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  // copy() adds no terminating zero. The zero-initialised address and the one byte kept free at
  // the end of sun_path provide it.
  address.sun_family = AF_UNIX;
  path("socket").copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding creates the socket's entry in the directory, which is what the case needs. Nothing
  // ever listens on it.
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The length 6 covers the NUL and ".evil". Without it the string constructor would stop at the
  // NUL and add nothing. A system call given this path would see just the part up to shot.png.
  const std::string nul = path("shot.png") + std::string("\0.evil", 6);
  struct Output {
    std::string path, cause;
  };
  const Output outputs[] = {
      {path("fifo"), "open " + path("fifo") + ": is a named pipe, not a regular file"},
      {nul, "\"" + path("shot.png") + "\\0.evil\" holds a NUL byte"},
      {path("sub"), "open " + path("sub") + ": is a directory"},
      {"/dev/null", "open /dev/null: is a character device, not a regular file"},
      {path("socket"), "open " + path("socket") + ": is a socket, not a regular file"},
  };
  struct Action {
    std::string name, prefix;
    std::map<std::string, std::string> params;
  };
  const Action actions[] = {
      {"screenshot", "failed to save screenshot: failed to save screenshot to ", {}},
      {"screenshot-element", "failed to save element screenshot to ", {{"selector", "#red"}}},
      {"screenshot-enhanced", "failed to save screenshot to ", {}},
  };
  Tab tab;
  tab.load(pages().url("/reads-shot.html"));
  for (const Action& action : actions) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(action.name + " " + output.cause);
      // Should the daemon block on the pipe, a reader comes after a while to let it go.
      std::atomic<bool> replied{false};
      // The helper waits up to 100 x 100 ms = 10 seconds, longer than the 5-second timeout and the
      // 6-second limit checked below. It therefore never hides a late reply and just keeps the
      // test from hanging for good. Opening with O_NONBLOCK returns at once even when the pipe has
      // no writer.
      std::thread rescue([&] {
        for (int i = 0; i < 100 && !replied; ++i) std::this_thread::sleep_for(100ms);
        if (replied) return;
        int fd = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        char sink[65536];
        // The pipe is drained until the reply is there, since a writer would block again once the
        // pipe is full. A read that gives nothing means no data or no writer yet, so it is tried
        // again after 10 ms.
        while (fd >= 0 && !replied) {
          if (::read(fd, sink, sizeof sink) <= 0) std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0) ::close(fd);
      });
      auto params = action.params;
      params["output"] = output.path;
      params["timeout"] = "5";
      auto start = Clock::now();
      std::string error = errorOf(tab.run(action.name, params));
      double took = secondsSince(start);
      // The flag has to be set before the join, which would otherwise wait until the helper's 10
      // seconds are over.
      replied = true;
      rescue.join();
      // The strings are joined as std::string, so the NUL inside the second output is part of the
      // comparison. The message repeats the path as given and then shows it once more in escaped
      // form.
      EXPECT_EQ(error, action.prefix + output.path + ": " + output.cause);
      EXPECT_LT(took, 6.0) << "the reply is due within the timeout";
    }
  }
  ::close(socket);
  // This is the file that a path cut off at the NUL would have created.
  EXPECT_FALSE(fs::exists(path("shot.png")));
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  // The full listing is compared, so a temporary file left beside the outputs would be found too.
  EXPECT_EQ(names, (std::set<std::string>{"fifo", "socket", "sub"}));
}

// ---- iframes -------------------------------------------------------------------------------

TEST_F(Screenshots, EveryPartReadsTheSwitchedIframe) {
  // Both iframes go through the same steps in a new tab each, so the switch made for one cannot
  // affect the other.
  for (const char* frame : {"#same", "#cross"}) {
    SCOPED_TRACE(frame);
    Tab tab;
    tab.load(pages().url("/reads-frame-top.html"));
    // The iframe may still be loading when the switch is first tried, so the switch is repeated
    // until it succeeds and the document inside is complete and has the child's title. After the
    // switch, evaluations run in the iframe, which is why the title tells the two documents apart.
    ASSERT_TRUE(eventually([&] {
      return errorOf(tab.run("switch-iframe", {{"selector", frame}})) == "" &&
             tab.eval("document.readyState") == "complete" &&
             tab.eval("document.title") == "frame child";
    }));
    EXPECT_EQ(outcome(tab.run("check-element", {{"selector", "#box"}, {"type", "all"}})),
              R"({"exists":true,"visible":true,"enabled":true,"selected":true,"count":1})");
    EXPECT_EQ(outcome(tab.run("extract-text", {{"selector", "#head"}})),
              R"({"text":"child heading","count":1})");
    EXPECT_EQ(outcome(tab.run("extract-table", {{"selector", "#t"}, {"include-headers", "true"}})),
              R"({"headers":["k"],"rows":[["v"]],"data":[{"k":"v"}],"count":1})");
    json::object info = dataObject(tab.run("get-page-info"));
    EXPECT_EQ(info["title"], json::value("frame child"));
    // Adding 1 skips the "#", so the address of the child must end in "?same" or "?cross". That
    // also shows that the report comes from the intended iframe, as both have the same title.
    EXPECT_TRUE(std::string(info["url"].as_string()).ends_with(std::string("?") + (frame + 1)));
    std::string file = path(std::string("frame-") + (frame + 1) + ".png");
    EXPECT_EQ(errorOf(tab.run("screenshot-element", {{"selector", "#red"}, {"output", file}})), "");
    // The box has its own size of 120 by 80, whatever the size of the iframe around it.
    EXPECT_EQ(pngSize(file), Size(120, 80));
    Tab painter;
    // The corners are sampled up to the last pixel (119,79). If the iframe's position in the page
    // were not taken into account, the captured area would miss the red box.
    EXPECT_EQ(colours(painter, file, {{0, 0}, {119, 0}, {60, 40}, {0, 79}, {119, 79}}),
              "255,0,0 255,0,0 255,0,0 255,0,0 255,0,0");
  }
}

}  // namespace
}  // namespace brovik::e2e
