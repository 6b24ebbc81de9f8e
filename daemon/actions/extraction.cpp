// Content extraction: extract-multiple, extract-links, extract-table and extract-text. Each
// lists its elements and reads all of them in one page function, so a long list costs one
// round trip instead of one per read. The function stops reading when the handle's deadline
// is about to pass and says so; the reads it did not make count as failed, exactly as reads
// made one by one after the deadline would.
#include <boost/json.hpp>

#include "daemon/actions/page_reads.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/element_text.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// `body` as a page function with `elementText` and `late()` in scope: late() tells when the
// time the caller gave (`budget` ms, the last argument) has run out.
std::string gatheredScript(std::string_view parameters, std::string_view body) {
  // Doubled braces are fmt's escape for literal ones; the body is passed in as an argument, so its
  // own braces stay single. With "selector" as parameters the result starts with "(selector,
  // budget) => {", and so each caller must pass the budget last. The budget is a length of time
  // added to the page's own clock, so the daemon's clock and the page's are never compared.
  return fmt::format(
      "({}, budget) => {{\n  const elementText = {};\n  const end = performance.now() + budget;\n"
      "  const late = () => performance.now() > end;\n{}\n}}",
      parameters, cdp::kElementTextFunction, body);
}

// Gives the contents in document order. A form control yields its live value, or elementText when
// that value is empty or not a string. The clock is looked at before each element and not during a
// read: if time runs out after two of five elements, the answer holds those two with cut set to
// true. No match gives an empty list with cut false.
const std::string& multipleScript() {
  // Built at the first call and kept for the life of the process, so the returned reference stays
  // valid and later calls do no formatting. The other script functions here do the same.
  static const std::string script = gatheredScript("selector", R"(
  const elements = document.querySelectorAll(selector);
  const contents = [];
  for (const element of elements) {
    if (late()) return { contents, cut: true };
    const tag = element.tagName.toLowerCase();
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const value = element.value;
      contents.push(typeof value === 'string' && value !== '' ? value : elementText(element));
    } else {
      contents.push(elementText(element));
    }
  }
  return { contents, cut: false };)");
  return script;
}

// Each link is an array of four in a fixed order: href, text, title, target. extractLinks picks
// them out by position, so the two must change together. A missing attribute arrives as null. When
// time runs out the links gathered so far are returned, with no mark that the list is short.
const std::string& linksScript() {
  static const std::string script = gatheredScript("selector", R"(
  const links = [];
  for (const element of document.querySelectorAll(selector)) {
    if (late()) break;
    links.push([element.getAttribute('href'), elementText(element),
                element.getAttribute('title'), element.getAttribute('target')]);
  }
  return links;)");
  return script;
}

// Runs on the table element. A row whose cells were listed in time gets '' for the cells read
// too late; rows listed too late are left out. Time running out before the rows are listed
// fails the row listing.
const std::string& tableScript() {
  // Headers come from the first row in document order that either header selector matches, and a
  // row matching both is listed once. The rows are then listed afresh, which is why the first one
  // is skipped once headers were found. For rows Item/Price, Tea/4 and Cake/7 this gives the
  // headers Item and Price and two rows. A first row without cells yields no headers, so nothing
  // is skipped. The script reads the table through `this`, so it must be called on the element and
  // not on the page.
  static const std::string script = gatheredScript("includeHeaders", R"(
  const read = (cells) => Array.from(cells, (cell) => late() ? '' : elementText(cell));
  let headers = [];
  if (includeHeaders && !late()) {
    const headerRows = this.querySelectorAll('thead tr, tr:first-child');
    if (headerRows.length > 0 && !late()) headers = read(headerRows[0].querySelectorAll('th, td'));
  }
  if (late()) return { headers, rowsListed: false };
  const rows = [];
  let skip = includeHeaders && headers.length > 0;
  for (const row of this.querySelectorAll('tbody tr, tr')) {
    if (skip) { skip = false; continue; }
    if (late()) break;
    rows.push(read(row.querySelectorAll('td, th')));
  }
  return { headers, rows, rowsListed: true };)");
  return script;
}

// The count is the number of elements matched, not of texts read, so it stays complete when the
// loop stops early. A type other than the two named leaves the text empty and so falls through to
// elementText. The same fallback covers elements without an innerText, such as SVG ones, where the
// property is undefined.
const std::string& textScript() {
  static const std::string script = gatheredScript("selector, type", R"(
  const elements = document.querySelectorAll(selector);
  const texts = [];
  for (const element of elements) {
    if (late()) break;
    let text = '';
    if (type === 'textContent') text = element.textContent;
    else if (type === 'innerText') text = element.innerText;
    if (typeof text !== 'string' || text === '') text = elementText(element);
    texts.push(text);
  }
  return { text: texts.join('\n'), count: elements.length };)");
  return script;
}

// The page-side time for a gathered read: what is left of the handle's deadline, less a
// margin for the answer's way back.
int64_t budgetOf(const cdp::Page& page) {
  // A tenth of the time left is held back, but no more than 250 ms: 30 s left gives the page 29750
  // ms, and 1 s left gives it 900 ms. If the deadline has passed and the time left is negative, so
  // is the result; the page's end time then lies in the past and late() is true from the start.
  // The result is a snapshot, so take it right before the call it is meant for.
  auto left = page.bound().remaining();
  auto margin = std::min<cdp::Clock::duration>(left / 10, 250ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(left - margin).count();
}

// Returns a reference into the value it is given, so that value must outlive the use of the
// result; do not pass a temporary. A missing key, another kind of value or an answer that isn't an
// object all give the shared empty array, which lets callers loop without checking.
const json::array& arrayIn(const json::value& value, std::string_view key) {
  static const json::array kNone;
  if (!value.is_object()) return kNone;
  auto* item = value.get_object().if_contains(key);
  return item && item->is_array() ? item->get_array() : kNone;
}

// Anything but a real boolean true counts as false. An answer without "cut" is therefore taken as
// complete, while one without "rowsListed" is taken as a failed listing.
bool flagIn(const json::value& value, std::string_view key) {
  if (!value.is_object()) return false;
  auto* item = value.get_object().if_contains(key);
  return item && item->is_bool() && item->get_bool();
}

// Null, a value of another kind and an index past the end all become the empty string. After this
// an absent title and an empty one can't be told apart.
std::string textAt(const json::array& items, size_t i) {
  return i < items.size() && items[i].is_string() ? std::string(items[i].get_string()) : "";
}

// A client's pattern, compiled; an empty pointer when there is none.
Result<std::unique_ptr<RE2>> compile(const std::string& pattern, std::string_view what) {
  // Success has two forms, so callers test twice: first the result for an error, then the pointer
  // for whether there is a filter at all. An empty pattern would match every text, so leaving the
  // filter out selects the same links; in extractText it means that no match list is made.
  if (pattern.empty()) return std::unique_ptr<RE2>();
  RE2::Options options;
  // RE2 logs a pattern it can't parse unless told otherwise. The pattern comes from the client,
  // and the client gets the message in the reply.
  options.set_log_errors(false);
  auto compiled = std::make_unique<RE2>(pattern, options);
  // RE2 doesn't throw on a bad pattern; the object is built all the same and must not be used for
  // matching unless ok() holds.
  if (!compiled->ok())
    return fail(wrap(what, Error{compiled->error(), ErrorKind::invalidArgument}));
  return compiled;
}

// The handle a read goes through: bounded by the action's `timeout`.
cdp::Page readHandle(const cdp::Page& page, const Params& p) {
  // The time starts to run at this call, and the handle passed in is left as it was. Call it once
  // for each span that should share a timeout and keep the handle: a second call would start a
  // fresh one.
  return page.withDeadline(actionDeadline(p.integer("timeout")));
}

// The key-to-selector pairs of `selectors`, in the object's order; null reads as none.
Result<std::vector<std::pair<std::string, std::string>>> selectorsOf(const std::string& text) {
  // Gives all three kinds of bad input, broken JSON, a value that isn't an object and a selector
  // that isn't a string, the same prefix and the same error kind.
  auto invalid = [](std::string why) {
    return fail(wrap("invalid selectors JSON", Error{std::move(why), ErrorKind::invalidArgument}));
  };
  // With an error code the parser reports bad text instead of throwing. Empty text is not valid
  // JSON and fails here, which is how a missing `selectors` parameter is answered.
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  if (ec) return invalid(ec.message());
  if (!parsed.is_null() && !parsed.is_object())
    return invalid("the selectors are not a JSON object");
  std::vector<std::pair<std::string, std::string>> selectors;
  if (parsed.is_object())
    for (const auto& [key, value] : parsed.get_object()) {
      // One bad entry fails the whole request, even when the entries before it were fine. For
      // {"title":"h1","n":3} the answer is that the selector of "n" is not a string, and nothing
      // is read from the page.
      if (!value.is_string())
        return invalid(
            fmt::format("the selector of \"{}\" is not a string", std::string_view(key)));
      selectors.emplace_back(key, value.get_string());
    }
  return selectors;
}

// The tab and the full list of selectors are checked before the first read, and only those checks
// fail the action. From then on a failure belongs to its key and the loop goes on. The keys are
// read one after another, so the action can take as long as the timeout times the number of keys.
Result<Data> extractMultiple(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto selectors = selectorsOf(p.str("selectors"));
  if (!selectors) return fail(selectors.error());

  MultipleExtractionResult result;
  for (const auto& [key, selector] : *selectors) {
    // Each key has the whole timeout to itself.
    cdp::Page keyPage = readHandle(*page, p);
    // The budget is taken from the same handle that makes the call, so the page's loop stops
    // shortly before the daemon would give up waiting for the answer.
    auto read = keyPage.callFunction(multipleScript(), {selector, budgetOf(keyPage)});
    if (!read) {
      // A failed call leaves the key with an error and no result. A read that was cut short is
      // different: its key appears under both errors and results.
      result.errors[key] = read.error().message;
      continue;
    }
    // A read cut short by the deadline keeps what came before it.
    if (flagIn(*read, "cut"))
      result.errors[key] = fmt::format("failed to get content: {}", cdp::kDeadlineExceeded);
    // The shape follows the number of contents read, not the number of elements matched. One
    // "Shop" becomes a plain string, three items become a list and none becomes null. A read cut
    // after the first of three elements therefore gives a plain string next to its error.
    const json::array& contents = arrayIn(*read, "contents");
    if (contents.size() == 1)
      result.results[key] = contents[0];
    else if (contents.empty())
      result.results[key] = nullptr;
    else
      result.results[key] = contents;
  }
  return reply<MultipleExtractionResult>(std::move(result));
}

// The page function only lists and reads the links; both patterns are applied here, so they follow
// RE2's syntax and not the browser's. The script's budget and the call share one handle and so one
// deadline.
Result<Data> extractLinks(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  const std::string& selector = p.str("selector");
  // With "#menu" the page is searched for "#menu a[href]", the links at any depth below that
  // element. Without a container the plain "a[href]" searches the whole document.
  std::string linkSelector = selector.empty() ? "a[href]" : selector + " a[href]";
  cdp::Page linkPage = readHandle(*page, p);
  auto read = linkPage.callFunction(linksScript(), {linkSelector, budgetOf(linkPage)});
  if (!read) return fail(wrap("failed to find links", read.error()));
  // The patterns are compiled after the read, so when both the selector and a pattern are bad, the
  // client hears about the selector. A bad pattern is reported even when the page has no links.
  auto hrefFilter = compile(p.str("href-pattern"), "invalid href pattern");
  if (!hrefFilter) return fail(hrefFilter.error());
  auto textFilter = compile(p.str("text-pattern"), "invalid text pattern");
  if (!textFilter) return fail(textFilter.error());

  LinksExtractionResult result;
  if (read->is_array())
    for (const auto& entry : read->get_array()) {
      if (!entry.is_array()) continue;
      const json::array& reads = entry.get_array();
      // The href is the one part a link must have. The other three may be null and then turn into
      // empty strings in textAt.
      if (reads.empty() || !reads[0].is_string()) continue;  // no href
      LinkInfo link{textAt(reads, 0), textAt(reads, 1), textAt(reads, 2), textAt(reads, 3)};
      // Both filters must pass, and an absent one passes everything. A match anywhere in the text
      // is enough unless the pattern has anchors: \.pdf$ keeps /files/report.pdf but drops
      // /files/report.pdf?v=2. The href is tested as written in the page, so a pattern that names
      // a host doesn't match a relative link.
      if (*hrefFilter && !RE2::PartialMatch(link.href, **hrefFilter)) continue;
      if (*textFilter && !RE2::PartialMatch(link.text, **textFilter)) continue;
      result.links.push_back(std::move(link));
    }
  // Counted after filtering, so it equals the length of the list in the reply and not the number
  // of links on the page.
  result.count = static_cast<int64_t>(result.links.size());
  return reply<LinksExtractionResult>(std::move(result));
}

// Finds the table first, by selector or ref, and then reads it with one call on that element. The
// script returns raw cell texts; trimming, dropping empty rows and pairing cells with headers
// happen here.
Result<Data> extractTable(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  // Unlike the other extractions, this one waits for its element. The wait uses up the action's
  // timeout, so the budget for the cells is taken only after the table is found: if 2 s are left
  // by then, the script gets 1800 ms.
  auto table = lookUp(searchHandle(*page, p.integer("timeout")), *target);
  if (!table) return fail(searchFailure(*target, "failed to find table", table.error()));
  auto read =
      table->callFunction(tableScript(), {p.flag("include-headers"), budgetOf(table->page())});
  if (!read) return fail(wrap("failed to find table rows", read.error()));

  TableExtractionResult result;
  for (const auto& cell : arrayIn(*read, "headers"))
    result.headers.push_back(
        trimSpace(cell.is_string() ? std::string_view(cell.get_string()) : ""));
  // Tested before the rows are used, because an answer without a row listing would otherwise look
  // like an empty table. The action then fails with the deadline error, and any headers already
  // read are dropped.
  if (!flagIn(*read, "rowsListed"))
    return fail(wrap("failed to find table rows", cdp::deadlineExceeded()));
  // Only a row without any cells is left out, such as a bare tr. A row whose cells are all blank
  // stays, as a list of empty strings, so the columns keep their places.
  for (const auto& row : arrayIn(*read, "rows")) {
    if (!row.is_array() || row.get_array().empty()) continue;
    std::vector<std::string> cells;
    cells.reserve(row.get_array().size());
    for (const auto& cell : row.get_array())
      cells.push_back(trimSpace(cell.is_string() ? std::string_view(cell.get_string()) : ""));
    result.rows.push_back(std::move(cells));
  }
  // Made from the trimmed headers and cells, so the keys in `data` are the same texts as in
  // `headers`. Without headers there is nothing to use as keys and the field stays empty.
  if (!result.headers.empty()) result.data = tableData(result.headers, result.rows);
  result.count = static_cast<int64_t>(result.rows.size());
  return reply<TableExtractionResult>(std::move(result));
}

// Reads all the texts in one call and then searches the joined text in the daemon. Both steps use
// textPage and so one deadline: a slow read leaves less time for the matching.
Result<Data> extractText(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  cdp::Page textPage = readHandle(*page, p);
  // An empty type counts as textContent. Any other text is passed on unchecked, since the script
  // reads the rendered text for types it doesn't know.
  std::string type = p.str("type").empty() ? "textContent" : p.str("type");
  auto read = textPage.callFunction(textScript(), {p.str("selector"), type, budgetOf(textPage)});
  if (!read) return fail(wrap("failed to find elements", read.error()));
  auto compiled = compile(p.str("pattern"), "invalid text pattern");
  if (!compiled) return fail(compiled.error());

  TextExtractionResult result;
  // An answer that isn't an object, or lacks a field, leaves that field of the result at its
  // default instead of failing the action.
  if (auto* count = read->is_object() ? read->get_object().if_contains("count") : nullptr)
    result.count = truncatedInteger(*count);
  if (auto* text = read->is_object() ? read->get_object().if_contains("text") : nullptr;
      text && text->is_string())
    result.text = text->get_string();
  // The search runs over the joined text and not element by element: in "Tea 4\nCake 7" the
  // pattern [0-9]+ finds 4 and 7, and a pattern that accepts a newline can match across two
  // elements. Without a pattern the match fields are left alone.
  if (*compiled) {
    // The matching shares the extraction's deadline.
    auto found = findAllMatches(**compiled, result.text, textPage.deadline());
    result.matches = std::move(found.matches);
    result.matchesTruncated = found.cut;
  }
  return reply<TextExtractionResult>(std::move(result));
}

}  // namespace

// Each reply record is described before the actions that name it under `records`, and its name is
// that of the type the handler passes to reply. Parameter names appear here and again in the
// handlers' p.str, p.flag and p.integer calls, so renaming one means changing both.
void registerExtractionActions(ActionTable& table) {
  // In these field lists the third value marks a field that a reply may leave out. `text` and
  // `count` are present even when nothing matched, while `matches` can be missing.
  table.addRecord(
      {.name = "TextExtractionResult",
       .description = "The `data` of `extract-text`.",
       .fields = {
           {"text", "string", false, R"md(the texts of the matched elements joined with "\n")md"},
           {"matches", "list<string>", true, "every match of `pattern` in `text`"},
           {"count", "integer", false, "number of elements that matched the selector"},
           {"matches_truncated", "boolean", true,
            "true when `matches` stopped early, at the deadline or at 100,000 matches or "
            "4 MiB of match text"}}});
  table.addRecord(
      {.name = "LinksExtractionResult",
       .description = "The `data` of `extract-links`.",
       .fields = {{"links", "list<LinkInfo>", false,
                   "the links that passed the filters, in document order; [] when none"},
                  {"count", "integer", false, "number of entries in `links`"}}});
  // A missing attribute reads as an empty string, so `title` and `target` are optional here: the
  // sample reply of extract-links shows a link with neither.
  table.addRecord(
      {.name = "LinkInfo",
       .description = "One link.",
       .fields = {{"href", "string", false,
                   "the `href` attribute as written (a relative address stays relative)"},
                  {"text", "string", false, "the link's rendered text"},
                  {"title", "string", true, "the `title` attribute"},
                  {"target", "string", true, "the `target` attribute"}}});
  table.addRecord({.name = "TableExtractionResult",
                   .description = "The `data` of `extract-table`.",
                   .fields = {{"headers", "list<string>", true,
                               "header cell texts, trimmed (only with `include-headers`)"},
                              {"rows", "list<list<string>>", false,
                               "each data row's cell texts, trimmed; [] when none"},
                              {"data", "list<map<string,string>>", true,
                               "one object per row keyed by header text (only with headers)"},
                              {"count", "integer", false, "number of entries in `rows`"}}});
  table.addRecord(
      {.name = "MultipleExtractionResult",
       .description = "The `data` of `extract-multiple`.",
       .fields = {
           {"results", "map<string,any>", false,
            "per key: a string (one element), a list of strings (several), or null (no "
            "match)"},
           {"errors", "map<string,string>", true, "per key that failed: the failure text"}}});

  // The default given for `type` agrees with the one extractText falls back to when the value is
  // empty; keep the two the same. No list of choices is declared, because unknown values are
  // accepted and have a meaning of their own.
  table.add(
      {.name = "extract-text",
       .area = "extraction",
       .summary = "The texts of the matching elements, and the matches of a pattern in them.",
       .description =
           R"md(The texts of all elements matching `selector` (no waiting), joined with "\n", and optionally every match of a regular expression in that text. With `type` "textContent" (the default) or "innerText" the element's property of that name is read, falling back to its rendered text when empty; any other `type` reads the rendered text (for inputs their value, or the placeholder when empty). A selector that matches nothing gives `text` "" and `count` 0.

The matching shares the extraction's `timeout`, and the list of matches is bounded: it holds at most 100,000 matches and 4 MiB of match text, and stops before the match that would go past either bound (an empty match counts as one entry). A list cut short by the deadline or by these bounds keeps the matches found before that point and carries `matches_truncated` true.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the elements"},
                  {.name = "pattern",
                   .description = "regular expression (RE2 syntax, unanchored) searched in the "
                                  "joined text"},
                  {.name = "type",
                   .defaultValue = "textContent",
                   .description =
                       R"md("textContent", "innerText", or anything else for the rendered text)md"},
                  timeoutParam("seconds allowed for the whole extraction, pattern matching "
                               "included; reads and matches after it are cut short")},
       .reply = {.type = "TextExtractionResult",
                 .note = "A [`TextExtractionResult`](#record-textextractionresult).",
                 .records = {"TextExtractionResult"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"failed to find elements: <cause>", ErrorKind::javascriptError},
                  {"invalid text pattern: <cause>", ErrorKind::invalidArgument}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"extract-text","params":{"selector":"p.price","pattern":"[0-9]+"}}'
# {"success":true,"data":{"text":"Tea 4\nCake 7","matches":["4","7"],"count":2}})md"},
      extractText);

  table.add(
      {.name = "extract-links",
       .area = "extraction",
       .summary = "The links of the page or of a container, filtered by patterns.",
       .description =
           R"md(The links (`a[href]`) of the page, or of the elements matching `selector` (the container and " a[href]" form one descendant selector), filtered by regular expressions on the `href` attribute and on the link text.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selector",
                   .description = "container selector; empty means the whole document"},
                  {.name = "href-pattern",
                   .description = "regular expression the `href` must match"},
                  {.name = "text-pattern",
                   .description = "regular expression the link text must match"},
                  timeoutParam("seconds allowed for the whole extraction")},
       .reply = {.type = "LinksExtractionResult",
                 .note = "A [`LinksExtractionResult`](#record-linksextractionresult).",
                 .records = {"LinksExtractionResult", "LinkInfo"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"failed to find links: <cause>", ErrorKind::javascriptError},
                  {"invalid href pattern: <cause>", ErrorKind::invalidArgument},
                  {"invalid text pattern: <cause>", ErrorKind::invalidArgument}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"extract-links","params":{"href-pattern":"\\.pdf$"}}'
# {"success":true,"data":{"links":[{"href":"/files/report.pdf","text":"Annual report"}],"count":1}})md"},
      extractLinks);

  // The selector is required but may be replaced by `ref`, the pair that readTarget reads. This is
  // the only action here that accepts a ref, and the only one whose timeout also covers waiting
  // for the element.
  table.add(
      {.name = "extract-table",
       .area = "extraction",
       .summary = "The cells of a table, waiting for it up to `timeout`.",
       .description =
           R"md(The cells of the table matching `selector`, waiting for it up to `timeout`. Every `tr` under the table counts as a row (header, footer and nested rows included) and rows without cells are dropped. With `include-headers` "true" the first row's cells become `headers`, that row is left out of `rows`, and `data` maps each header to the row's cell ("" when the row is short).)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the table",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "include-headers",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" to read the first row as headers)md"},
                  timeoutParam("seconds allowed for the whole extraction")},
       .reply = {.type = "TableExtractionResult",
                 .note = "A [`TableExtractionResult`](#record-tableextractionresult).",
                 .records = {"TableExtractionResult"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"failed to find table: context deadline exceeded", ErrorKind::noSuchElement},
                  {"failed to find table rows: <cause>", ErrorKind::deadline}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"extract-table","params":{"selector":"#prices","include-headers":"true"}}'
# {"success":true,"data":{"headers":["Item","Price"],"rows":[["Tea","4"],["Cake","7"]],"data":[{"Item":"Tea","Price":"4"},{"Item":"Cake","Price":"7"}],"count":2}})md"},
      extractTable);

  // The selectors travel as JSON text inside a JSON string, hence the escaped quotes in the
  // sample, and selectorsOf parses them a second time. The timeout is described as per key because
  // the handler takes a new handle for each one.
  table.add(
      {.name = "extract-multiple",
       .area = "extraction",
       .summary = "Several selectors at once.",
       .description = "Several selectors at once. `selectors` is a JSON object (sent as a string) "
                      "from result keys to CSS selectors. For form controls the live value is "
                      "read (an empty value falls back to the placeholder); for other elements "
                      "the rendered text. Each key gets its own `timeout`. A key whose selector "
                      "the browser rejects is reported under `errors` and the others are still "
                      "extracted.",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selectors",
                   .kind = ParamKind::jsonObject,
                   .required = true,
                   .description = "JSON object of result keys to CSS selectors, as a string",
                   .shape = "map<string,string>"},
                  timeoutParam("seconds allowed per key")},
       .reply = {.type = "MultipleExtractionResult",
                 .note = "A [`MultipleExtractionResult`](#record-multipleextractionresult).",
                 .records = {"MultipleExtractionResult"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"invalid selectors JSON: <parser's message>", ErrorKind::invalidArgument,
                   "(also when `selectors` is missing)"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"extract-multiple","params":{"selectors":"{\"title\":\"h1\",\"items\":\"li\",\"missing\":\".none\"}"}}'
# {"success":true,"data":{"results":{"items":["One","Two","Three"],"missing":null,"title":"Shop"}}})md"},
      extractMultiple);
}

}  // namespace brovik
