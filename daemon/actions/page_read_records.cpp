// The page-reading records as JSON, the key copying of the page reports, and the text rules the
// page-reading actions share.
#include <fmt/format.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "daemon/actions/page_reads.h"

namespace brovik {

namespace json = boost::json;

namespace {

// An empty vector gives [], not a missing key. Callers that want the key left out test for
// emptiness first; table rows do not, so an empty row stays in its place.
json::array stringArray(const std::vector<std::string>& items) {
  json::array out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

// The source map is sorted, so the keys are inserted, and come out, in key order.
json::object stringMap(const std::map<std::string, std::string>& map) {
  json::object out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

json::object sizeJson(const ScreenshotSize& size) {
  return {{"width", size.width}, {"height", size.height}};
}

// ---- key copying ----

const json::value* member(const json::value& value, std::string_view key) {
  // A value that is no object and a key that is absent both give null, so the readers below need
  // one check for either case. A key holding JSON null gives a non-null pointer and is turned away
  // by their type tests.
  return value.is_object() ? value.get_object().if_contains(key) : nullptr;
}

// No conversion takes place: a number 5 under the key gives "", not "5".
std::string textOf(const json::value& value, std::string_view key) {
  auto* item = member(value, key);
  return item && item->is_string() ? std::string(item->get_string()) : std::string();
}

// Only a JSON true counts; 1 and "true" give false.
bool flagOf(const json::value& value, std::string_view key) {
  auto* item = member(value, key);
  return item && item->is_bool() && item->get_bool();
}

// Type checks are left to truncatedInteger, which gives 0 for non-numbers; 1024.7 becomes 1024.
int64_t integerOf(const json::value& value, std::string_view key) {
  auto* item = member(value, key);
  return item ? truncatedInteger(*item) : 0;
}

// The is_number test has to come first, because to_number throws on other kinds. Fractions survive
// here, unlike in integerOf.
double numberOf(const json::value& value, std::string_view key) {
  auto* item = member(value, key);
  return item && item->is_number() ? item->to_number<double>() : 0;
}

// ---- white space ----

// The code point at the front of `text` and its length in bytes; a byte that starts no valid
// sequence counts as one character of its own.
std::pair<char32_t, size_t> frontCodePoint(std::string_view text) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and break
  // the comparisons and shifts below. `text` must not be empty, since byte 0 is read unchecked.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  // The high bits of the first byte give the sequence length: 0xE2 >> 4 is 0xE, so 3 bytes. A
  // continuation byte (0x80 to 0xBF) matches no case and gives 0.
  size_t length = first < 0x80           ? 1
                  : (first >> 5) == 0x6  ? 2
                  : (first >> 4) == 0xE  ? 3
                  : (first >> 3) == 0x1E ? 4
                                         : 0;
  // The size check keeps the loop below from reading past a sequence cut off at the end. 0xFFFD is
  // not white space, so trimming stops at such a byte.
  if (length == 0 || length > text.size()) return {0xFFFD, 1};
  // The shifted mask drops the length bits of the first byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  char32_t point = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits. For E2 80 83 the value goes from 0x2 to 0x80 to
    // 0x2003, which isWhiteSpace accepts.
    point = (point << 6) | (byte(i) & 0x3F);
  }
  return {point, length};
}

// The start of the last code point of `text` (one byte back for an invalid tail).
size_t backCodePointStart(std::string_view text) {
  // `text` must not be empty, or the subtraction wraps around.
  size_t start = text.size() - 1;
  // Three steps back are enough, as a sequence has at most four bytes.
  for (size_t back = 0;
       back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
    --start;
  // The sequence found must end exactly at the end of the text. In "a" followed by a lone 0x80 the
  // walk reaches 'a', whose length 1 is not 2, so the stray byte is taken by itself.
  if (frontCodePoint(text.substr(start)).second != text.size() - start) return text.size() - 1;
  return start;
}

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
  }
  // The run of fixed-width spaces; the zero-width space 0x200B lies just outside it and is not
  // trimmed.
  return c >= 0x2000 && c <= 0x200A;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

json::value ElementCheckResult::toJson() const {
  // `exists` is written even when false. The other keys appear only when true or nonzero, so a
  // reader has to take a missing key as false or 0.
  json::object out{{"exists", exists}};
  if (visible) out["visible"] = true;
  if (enabled) out["enabled"] = true;
  if (focused) out["focused"] = true;
  if (selected) out["selected"] = true;
  if (count != 0) out["count"] = count;
  return out;
}

// `results` is present even when empty, while `errors` appears only if something failed, so its
// presence alone signals a partial failure.
json::value MultipleExtractionResult::toJson() const {
  json::object values;
  values.reserve(results.size());
  for (const auto& [key, value] : results) values[key] = value;
  json::object out{{"results", std::move(values)}};
  if (!errors.empty()) out["errors"] = stringMap(errors);
  return out;
}

// `count` is written from its own field, not from links.size(), so whoever fills the record has to
// keep the two in step. The same holds for the table and text records below.
json::value LinksExtractionResult::toJson() const {
  json::array list;
  list.reserve(links.size());
  for (const auto& link : links) {
    json::object item{{"href", link.href}, {"text", link.text}};
    // An empty title or target is left out, whereas href and text are written even when empty.
    if (!link.title.empty()) item["title"] = link.title;
    if (!link.target.empty()) item["target"] = link.target;
    list.push_back(std::move(item));
  }
  return json::object{{"links", std::move(list)}, {"count", count}};
}

// Only `rows` and `count` are certain to be present; a table without headers or data maps lacks
// those keys.
json::value TableExtractionResult::toJson() const {
  json::object out;
  if (!headers.empty()) out["headers"] = stringArray(headers);
  json::array rowList;
  rowList.reserve(rows.size());
  for (const auto& row : rows) rowList.push_back(stringArray(row));
  out["rows"] = std::move(rowList);
  if (!data.empty()) {
    json::array maps;
    maps.reserve(data.size());
    for (const auto& map : data) maps.push_back(stringMap(map));
    out["data"] = std::move(maps);
  }
  out["count"] = count;
  return out;
}

json::value TextExtractionResult::toJson() const {
  json::object out{{"text", text}};
  if (!matches.empty()) out["matches"] = stringArray(matches);
  out["count"] = count;
  if (matchesTruncated) out["matches_truncated"] = true;
  return out;
}

// Every key is written, including empty strings and false flags. The output names are snake_case,
// while pageInfoFrom reads camelCase ones, so a new field needs both spellings.
json::value PageInfo::toJson() const {
  return json::object{{"title", title},
                      {"url", url},
                      {"loading_state", loadingState},
                      {"ready_state", readyState},
                      {"referrer", referrer},
                      {"domain", domain},
                      {"protocol", protocol},
                      {"charset", charset},
                      {"content_type", contentType},
                      {"last_modified", lastModified},
                      {"cookie_enabled", cookieEnabled},
                      {"online_status", onlineStatus}};
}

json::value ViewportInfo::toJson() const {
  return json::object{{"width", width},
                      {"height", height},
                      {"scroll_x", scrollX},
                      {"scroll_y", scrollY},
                      {"scroll_width", scrollWidth},
                      {"scroll_height", scrollHeight},
                      {"client_width", clientWidth},
                      {"client_height", clientHeight},
                      {"device_pixel_ratio", devicePixelRatio},
                      {"orientation", orientation}};
}

json::value PerformanceMetrics::toJson() const {
  return json::object{{"navigation_start", navigationStart},
                      {"load_event_end", loadEventEnd},
                      {"dom_content_loaded", domContentLoaded},
                      {"first_paint", firstPaint},
                      {"first_contentful_paint", firstContentfulPaint},
                      {"load_time", loadTime},
                      {"dom_load_time", domLoadTime},
                      {"resource_count", resourceCount},
                      {"js_heap_size_limit", jsHeapSizeLimit},
                      {"js_heap_size_total", jsHeapSizeTotal},
                      {"js_heap_size_used", jsHeapSizeUsed}};
}

json::value ContentCheck::toJson() const {
  json::object out{{"type", type}};
  // Zero counts are dropped, so the output holds just the counts that apply to the checked type. A
  // total of 0 and a total never measured look alike.
  auto count = [&](std::string_view key, int64_t value) {
    if (value != 0) out[key] = value;
  };
  count("images_loaded", imagesLoaded);
  count("images_total", imagesTotal);
  count("scripts_loaded", scriptsLoaded);
  count("scripts_total", scriptsTotal);
  count("styles_loaded", stylesLoaded);
  count("styles_total", stylesTotal);
  count("forms_present", formsPresent);
  count("links_present", linksPresent);
  count("iframes_present", iframesPresent);
  // Taken from its own flag, not derived from error_count or the messages, so the three can appear
  // independently.
  if (hasErrors) out["has_errors"] = true;
  count("error_count", errorCount);
  if (!errorMessages.empty()) out["error_messages"] = stringArray(errorMessages);
  return out;
}

json::value ScreenshotMetadata::toJson() const {
  return json::object{{"timestamp", timestamp}, {"url", url},
                      {"title", title},         {"viewport_size", sizeJson(viewportSize)},
                      {"full_page", fullPage},  {"file_path", filePath},
                      {"file_size", fileSize},  {"resolution", sizeJson(resolution)}};
}

// ---- key copying ---------------------------------------------------------------------------

int64_t truncatedInteger(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  // The cast is only valid up to INT64_MAX, so larger unsigned values are held there instead of
  // turning negative.
  if (value.is_uint64())
    return value.get_uint64() > static_cast<uint64_t>(INT64_MAX)
               ? INT64_MAX
               : static_cast<int64_t>(value.get_uint64());
  // NaN has to be caught before the cast, since converting it to an integer is undefined and it
  // would pass both range tests below.
  if (!value.is_double() || std::isnan(value.get_double())) return 0;
  double number = std::trunc(value.get_double());
  // The literal is 2^63, the nearest double to INT64_MAX, which a double cannot hold exactly.
  // Hence >=: 2^63 itself no longer fits. Infinities end at the limits too, and ordinary values
  // just lose their fraction, so -2.9 gives -2.
  if (number >= 9.2233720368547758e18) return INT64_MAX;
  if (number <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(number);
}

PageInfo pageInfoFrom(const json::value& value) {
  PageInfo info;
  info.title = textOf(value, "title");
  info.url = textOf(value, "url");
  info.readyState = textOf(value, "readyState");
  info.referrer = textOf(value, "referrer");
  info.domain = textOf(value, "domain");
  info.protocol = textOf(value, "protocol");
  info.charset = textOf(value, "charset");
  info.contentType = textOf(value, "contentType");
  info.lastModified = textOf(value, "lastModified");
  info.cookieEnabled = flagOf(value, "cookieEnabled");
  info.onlineStatus = flagOf(value, "onlineStatus");
  // Derived here, not read from the script. Any readyState other than these two gives "loading",
  // including the empty one left by a missing key or a value that is no object; readyState itself
  // keeps the raw text.
  info.loadingState = info.readyState == "complete" || info.readyState == "interactive"
                          ? info.readyState
                          : "loading";
  return info;
}

ViewportInfo viewportInfoFrom(const json::value& value) {
  ViewportInfo info;
  info.width = integerOf(value, "width");
  info.height = integerOf(value, "height");
  info.scrollX = integerOf(value, "scrollX");
  info.scrollY = integerOf(value, "scrollY");
  info.scrollWidth = integerOf(value, "scrollWidth");
  info.scrollHeight = integerOf(value, "scrollHeight");
  info.clientWidth = integerOf(value, "clientWidth");
  info.clientHeight = integerOf(value, "clientHeight");
  // Read as a double because ratios such as 1.5 are common and integerOf would cut that to 1.
  info.devicePixelRatio = numberOf(value, "devicePixelRatio");
  info.orientation = textOf(value, "orientation");
  return info;
}

// Fractions of the timings are dropped, so 123.9 is stored as 123. A metric the script left out
// reads as 0, the same as a measured 0.
PerformanceMetrics performanceFrom(const json::value& value) {
  PerformanceMetrics metrics;
  metrics.navigationStart = integerOf(value, "navigationStart");
  metrics.loadEventEnd = integerOf(value, "loadEventEnd");
  metrics.domContentLoaded = integerOf(value, "domContentLoaded");
  metrics.firstPaint = integerOf(value, "firstPaint");
  metrics.firstContentfulPaint = integerOf(value, "firstContentfulPaint");
  metrics.loadTime = integerOf(value, "loadTime");
  metrics.domLoadTime = integerOf(value, "domLoadTime");
  metrics.resourceCount = integerOf(value, "resourceCount");
  metrics.jsHeapSizeLimit = integerOf(value, "jsHeapSizeLimit");
  metrics.jsHeapSizeTotal = integerOf(value, "jsHeapSizeTotal");
  metrics.jsHeapSizeUsed = integerOf(value, "jsHeapSizeUsed");
  return metrics;
}

// `type` comes from the caller, not from the script's value. Keys the script did not set stay 0,
// and toJson then leaves them out.
ContentCheck contentCheckFrom(std::string type, const json::value& value) {
  ContentCheck check;
  check.type = std::move(type);
  check.imagesLoaded = integerOf(value, "imagesLoaded");
  check.imagesTotal = integerOf(value, "imagesTotal");
  check.scriptsLoaded = integerOf(value, "scriptsLoaded");
  check.scriptsTotal = integerOf(value, "scriptsTotal");
  check.stylesLoaded = integerOf(value, "stylesLoaded");
  check.stylesTotal = integerOf(value, "stylesTotal");
  check.formsPresent = integerOf(value, "formsPresent");
  check.linksPresent = integerOf(value, "linksPresent");
  check.iframesPresent = integerOf(value, "iframesPresent");
  check.hasErrors = flagOf(value, "hasErrors");
  check.errorCount = integerOf(value, "errorCount");
  // Entries that are empty or not strings are skipped, while errorCount comes from its own key, so
  // it can exceed the length of this list.
  if (auto* messages = member(value, "errorMessages"); messages && messages->is_array())
    for (const auto& message : messages->get_array())
      if (message.is_string() && !message.get_string().empty())
        check.errorMessages.emplace_back(message.get_string());
  return check;
}

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local struct, whereas plain localtime returns shared static storage that
  // another thread could overwrite.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // Seconds east of UTC, negative to the west; daylight saving time is already included.
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed separately, so the division needs a positive number. An offset of -12600
  // gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, thus "-03:30".
  offset = std::labs(offset);
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, offset / 3600, offset % 3600 / 60);
}

// ---- shared rules --------------------------------------------------------------------------

std::string trimSpace(std::string_view text) {
  // Both loops only narrow the view; the one copy is made at the end. Text that is all white space
  // is used up here, so the second loop does not run and the result is "".
  while (!text.empty()) {
    auto [point, length] = frontCodePoint(text);
    if (!isWhiteSpace(point)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Looks for the start of the last character, because its final byte alone does not tell
    // whether a multi-byte sequence is white space.
    size_t start = backCodePointStart(text);
    if (!isWhiteSpace(frontCodePoint(text.substr(start)).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return std::string(text);
}

MatchList findAllMatches(const RE2& pattern, std::string_view text, const cdp::Deadline& deadline) {
  MatchList found;
  std::vector<std::string>& matches = found.matches;
  size_t bytes = 0;
  size_t position = 0;
  std::optional<size_t> previousEnd;
  while (position <= text.size()) {
    if (deadline.passed()) {
      found.cut = true;
      break;
    }
    re2::StringPiece match;
    if (!pattern.Match(re2::StringPiece(text.data(), text.size()), position, text.size(),
                       RE2::UNANCHORED, &match, 1))
      break;
    size_t start = static_cast<size_t>(match.data() - text.data());
    size_t end = start + match.size();
    bool accept = true;
    if (match.empty()) {
      if (previousEnd && start == *previousEnd) accept = false;
      position = end < text.size() ? end + frontCodePoint(text.substr(end)).second : end + 1;
    } else {
      position = end;
    }
    previousEnd = end;
    if (!accept) continue;
    if (matches.size() == kMaxMatches || bytes + match.size() > kMaxMatchBytes) {
      found.cut = true;
      break;
    }
    bytes += match.size();
    matches.emplace_back(match.data(), match.size());
  }
  return found;
}

std::vector<std::string> attributeItems(std::string_view list) {
  std::vector<std::string> items;
  // Without this return the loop below would give one empty item for "".
  if (list.empty()) return items;
  for (;;) {
    size_t comma = list.find(',');
    // With no comma left, the npos length takes the whole rest. Empty items are kept: "a,,b" gives
    // "a", "", "b", and "a," gives "a", "".
    items.push_back(trimSpace(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

std::vector<std::map<std::string, std::string>> tableData(
    const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::map<std::string, std::string>> data;
  data.reserve(rows.size());
  for (const auto& row : rows) {
    std::map<std::string, std::string> map;
    // Assignment in column order makes the last equal header win, even with a missing cell:
    // headers A, B, A give A = "3" for the row 1, 2, 3, but A = "" for the row 1.
    for (size_t i = 0; i < headers.size(); ++i) map[headers[i]] = i < row.size() ? row[i] : "";
    data.push_back(std::move(map));
  }
  return data;
}

}  // namespace brovik
