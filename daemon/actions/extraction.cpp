// Content extraction: extract-multiple, extract-links, extract-table and extract-text. Each
// lists its elements and reads all of them in one page function, so a long list costs one
// round trip instead of one per read. The function stops reading when the handle's deadline
// is about to pass and says so; the reads it did not make count as failed, exactly as reads
// made one by one after the deadline would.
#include <boost/json.hpp>

#include "daemon/actions/page_reads.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/element_text.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// `body` as a page function with `elementText` and `late()` in scope: late() tells when the
// time the caller gave (`budget` ms, the last argument) has run out.
std::string gatheredScript(std::string_view parameters, std::string_view body) {
  return fmt::format(
      "({}, budget) => {{\n  const elementText = {};\n  const end = performance.now() + budget;\n"
      "  const late = () => performance.now() > end;\n{}\n}}",
      parameters, cdp::kElementTextFunction, body);
}

const std::string& multipleScript() {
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
  auto left = page.bound().remaining();
  auto margin = std::min<cdp::Clock::duration>(left / 10, 250ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(left - margin).count();
}

cdp::Page bounded(const cdp::Page& page, int timeout) {
  return timeout >= 1 ? page.withTimeout(timeout) : page;
}

const json::array& arrayIn(const json::value& value, std::string_view key) {
  static const json::array kNone;
  if (!value.is_object()) return kNone;
  auto* item = value.get_object().if_contains(key);
  return item && item->is_array() ? item->get_array() : kNone;
}

bool flagIn(const json::value& value, std::string_view key) {
  if (!value.is_object()) return false;
  auto* item = value.get_object().if_contains(key);
  return item && item->is_bool() && item->get_bool();
}

std::string textAt(const json::array& items, size_t i) {
  return i < items.size() && items[i].is_string() ? std::string(items[i].get_string()) : "";
}

// A client's pattern, compiled; an empty pointer when there is none.
Result<std::unique_ptr<RE2>> compile(const std::string& pattern, std::string_view what) {
  if (pattern.empty()) return std::unique_ptr<RE2>();
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_unique<RE2>(pattern, options);
  if (!compiled->ok())
    return fail(wrap(what, Error{compiled->error(), ErrorKind::invalidArgument}));
  return compiled;
}

}  // namespace

Result<MultipleExtractionResult> Daemon::extractMultiple(const std::string& tabID,
                                                         const std::string& selectorsJSON,
                                                         int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());

  boost::system::error_code ec;
  json::value parsed = json::parse(selectorsJSON, ec);
  if (ec)
    return fail(wrap("invalid selectors JSON", Error{ec.message(), ErrorKind::invalidArgument}));
  if (!parsed.is_null() && !parsed.is_object())
    return fail(wrap("invalid selectors JSON",
                     Error{"the selectors are not a JSON object", ErrorKind::invalidArgument}));
  std::vector<std::pair<std::string, std::string>> selectors;
  if (parsed.is_object())
    for (const auto& [key, value] : parsed.get_object()) {
      if (!value.is_string())
        return fail(
            wrap("invalid selectors JSON",
                 Error{fmt::format("the selector of \"{}\" is not a string", std::string_view(key)),
                       ErrorKind::invalidArgument}));
      selectors.emplace_back(key, value.get_string());
    }

  MultipleExtractionResult result;
  for (const auto& [key, selector] : selectors) {
    cdp::Page keyPage = bounded(*page, timeout);
    auto read = keyPage.callFunction(multipleScript(), {selector, budgetOf(keyPage)});
    if (!read) {
      result.errors[key] = read.error().message;
      continue;
    }
    // A read cut short by the deadline keeps what came before it.
    if (flagIn(*read, "cut"))
      result.errors[key] = fmt::format("failed to get content: {}", cdp::kDeadlineExceeded);
    const json::array& contents = arrayIn(*read, "contents");
    if (contents.size() == 1)
      result.results[key] = contents[0];
    else if (contents.empty())
      result.results[key] = nullptr;
    else
      result.results[key] = contents;
  }
  return result;
}

Result<LinksExtractionResult> Daemon::extractLinks(const std::string& tabID,
                                                   const std::string& selector,
                                                   const std::string& hrefPattern,
                                                   const std::string& textPattern, int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  std::string linkSelector = selector.empty() ? "a[href]" : selector + " a[href]";
  cdp::Page linkPage = bounded(*page, timeout);
  auto read = linkPage.callFunction(linksScript(), {linkSelector, budgetOf(linkPage)});
  if (!read) return fail(wrap("failed to find links", read.error()));
  auto hrefFilter = compile(hrefPattern, "invalid href pattern");
  if (!hrefFilter) return fail(hrefFilter.error());
  auto textFilter = compile(textPattern, "invalid text pattern");
  if (!textFilter) return fail(textFilter.error());

  LinksExtractionResult result;
  if (read->is_array())
    for (const auto& entry : read->get_array()) {
      if (!entry.is_array()) continue;
      const json::array& reads = entry.get_array();
      if (reads.empty() || !reads[0].is_string()) continue;  // no href
      LinkInfo link{textAt(reads, 0), textAt(reads, 1), textAt(reads, 2), textAt(reads, 3)};
      if (*hrefFilter && !RE2::PartialMatch(link.href, **hrefFilter)) continue;
      if (*textFilter && !RE2::PartialMatch(link.text, **textFilter)) continue;
      result.links.push_back(std::move(link));
    }
  result.count = static_cast<int64_t>(result.links.size());
  return result;
}

Result<TableExtractionResult> Daemon::extractTable(const std::string& tabID,
                                                   const std::string& selector, bool includeHeaders,
                                                   int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  auto table = bounded(*page, timeout).find(selector);
  if (!table) return fail(wrap("failed to find table", table.error()));
  auto read = table->callFunction(tableScript(), {includeHeaders, budgetOf(table->page())});
  if (!read) return fail(wrap("failed to find table rows", read.error()));

  TableExtractionResult result;
  for (const auto& cell : arrayIn(*read, "headers"))
    result.headers.push_back(
        trimSpace(cell.is_string() ? std::string_view(cell.get_string()) : ""));
  if (!flagIn(*read, "rowsListed"))
    return fail(wrap("failed to find table rows", cdp::deadlineExceeded()));
  for (const auto& row : arrayIn(*read, "rows")) {
    if (!row.is_array() || row.get_array().empty()) continue;
    std::vector<std::string> cells;
    cells.reserve(row.get_array().size());
    for (const auto& cell : row.get_array())
      cells.push_back(trimSpace(cell.is_string() ? std::string_view(cell.get_string()) : ""));
    result.rows.push_back(std::move(cells));
  }
  if (!result.headers.empty()) result.data = tableData(result.headers, result.rows);
  result.count = static_cast<int64_t>(result.rows.size());
  return result;
}

Result<TextExtractionResult> Daemon::extractText(const std::string& tabID,
                                                 const std::string& selector,
                                                 const std::string& pattern,
                                                 const std::string& extractType, int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  cdp::Page textPage = bounded(*page, timeout);
  std::string type = extractType.empty() ? "textContent" : extractType;
  auto read = textPage.callFunction(textScript(), {selector, type, budgetOf(textPage)});
  if (!read) return fail(wrap("failed to find elements", read.error()));
  auto compiled = compile(pattern, "invalid text pattern");
  if (!compiled) return fail(compiled.error());

  TextExtractionResult result;
  if (auto* count = read->is_object() ? read->get_object().if_contains("count") : nullptr)
    result.count = truncatedInteger(*count);
  if (auto* text = read->is_object() ? read->get_object().if_contains("text") : nullptr;
      text && text->is_string())
    result.text = text->get_string();
  if (*compiled) {
    // The matching shares the extraction's deadline.
    auto found = findAllMatches(**compiled, result.text, textPage.deadline());
    result.matches = std::move(found.matches);
    result.matchesTruncated = found.cut;
  }
  return result;
}

void registerExtractionActions(ActionTable& table) {
  table.add("extract-multiple", {"tab", "selectors", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.extractMultiple(p.str("tab"), p.str("selectors"), p.integer("timeout")));
  });
  table.add("extract-links", {"tab", "selector", "href-pattern", "text-pattern", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.extractLinks(p.str("tab"), p.str("selector"), p.str("href-pattern"),
                                          p.str("text-pattern"), p.integer("timeout")));
            });
  table.add("extract-table", {"tab", "selector", "include-headers", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.extractTable(p.str("tab"), p.str("selector"),
                                          p.flag("include-headers"), p.integer("timeout")));
            });
  table.add("extract-text", {"tab", "selector", "pattern", "type", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.extractText(p.str("tab"), p.str("selector"), p.str("pattern"),
                                         p.str("type"), p.integer("timeout")));
            });
}

}  // namespace brovik
