#pragma once

// The records of the page-reading actions (element state, extraction, page reports, element and
// enhanced screenshots) and the pure rules they share.

#include <re2/re2.h>

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/cdp/deadline.h"

namespace brovik {

// ---- element state (element_state.cpp) ----

struct ElementCheckResult {
  bool exists = false;
  bool visible = false;
  bool enabled = false;
  bool focused = false;
  bool selected = false;
  int64_t count = 0;
  boost::json::value toJson() const;
};

// ---- extraction (extraction.cpp) ----

struct MultipleExtractionResult {
  std::map<std::string, boost::json::value> results;
  std::map<std::string, std::string> errors;
  boost::json::value toJson() const;
};

struct LinkInfo {
  std::string href;
  std::string text;
  std::string title;
  std::string target;
};

struct LinksExtractionResult {
  std::vector<LinkInfo> links;
  int64_t count = 0;
  boost::json::value toJson() const;
};

struct TableExtractionResult {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::map<std::string, std::string>> data;
  int64_t count = 0;
  boost::json::value toJson() const;
};

struct TextExtractionResult {
  std::string text;
  std::vector<std::string> matches;
  int64_t count = 0;
  bool matchesTruncated = false;  // the matches stop early (see findAllMatches)
  boost::json::value toJson() const;
};

// ---- page reports (reports.cpp) ----

struct PageInfo {
  std::string title;
  std::string url;
  std::string loadingState;
  std::string readyState;
  std::string referrer;
  std::string domain;
  std::string protocol;
  std::string charset;
  std::string contentType;
  std::string lastModified;
  bool cookieEnabled = false;
  bool onlineStatus = false;
  boost::json::value toJson() const;
};

struct ViewportInfo {
  int64_t width = 0;
  int64_t height = 0;
  int64_t scrollX = 0;
  int64_t scrollY = 0;
  int64_t scrollWidth = 0;
  int64_t scrollHeight = 0;
  int64_t clientWidth = 0;
  int64_t clientHeight = 0;
  double devicePixelRatio = 0;
  std::string orientation;
  boost::json::value toJson() const;
};

struct PerformanceMetrics {
  int64_t navigationStart = 0;
  int64_t loadEventEnd = 0;
  int64_t domContentLoaded = 0;
  int64_t firstPaint = 0;
  int64_t firstContentfulPaint = 0;
  int64_t loadTime = 0;
  int64_t domLoadTime = 0;
  int64_t resourceCount = 0;
  int64_t jsHeapSizeLimit = 0;
  int64_t jsHeapSizeTotal = 0;
  int64_t jsHeapSizeUsed = 0;
  boost::json::value toJson() const;
};

struct ContentCheck {
  std::string type;
  int64_t imagesLoaded = 0;
  int64_t imagesTotal = 0;
  int64_t scriptsLoaded = 0;
  int64_t scriptsTotal = 0;
  int64_t stylesLoaded = 0;
  int64_t stylesTotal = 0;
  int64_t formsPresent = 0;
  int64_t linksPresent = 0;
  int64_t iframesPresent = 0;
  bool hasErrors = false;
  int64_t errorCount = 0;
  std::vector<std::string> errorMessages;
  boost::json::value toJson() const;
};

// The records of the reports from the value their script gave: keys copied by their type
// (text only when a non-empty string, flags only when JSON booleans, integers truncated toward
// zero); anything but an object leaves the record at its zero values.
PageInfo pageInfoFrom(const boost::json::value& value);
ViewportInfo viewportInfoFrom(const boost::json::value& value);
PerformanceMetrics performanceFrom(const boost::json::value& value);
ContentCheck contentCheckFrom(std::string type, const boost::json::value& value);

// ---- screenshots (screenshots.cpp) ----

struct ScreenshotSize {
  int64_t width = 0;
  int64_t height = 0;
};

struct ScreenshotMetadata {
  std::string timestamp;
  std::string url;
  std::string title;
  ScreenshotSize viewportSize;
  bool fullPage = false;
  std::string filePath;
  int64_t fileSize = 0;
  ScreenshotSize resolution;
  boost::json::value toJson() const;
};

// The host's local time now, RFC 3339 in whole seconds with the local offset ("Z" for UTC).
std::string localTimestamp();

// ---- shared rules ----

// `text` without the white space around it: the Unicode White_Space characters (ASCII blanks
// and control spaces, NEL, no-break space and the other space separators, line and paragraph
// separators). Every trimmed text of these actions goes through here.
std::string trimSpace(std::string_view text);

// Every successive non-overlapping match of `pattern` in `text`, leftmost first; an empty match
// right after the previous match is not counted, and after an empty match the search moves on
// by one character. The list stops early, and says so, at `deadline` (between two matches) and
// before the match that would make it longer than kMaxMatches entries or kMaxMatchBytes bytes
// of match text: some patterns match at every character, or look to the end of the text for
// each match.
inline constexpr size_t kMaxMatches = 100'000;
inline constexpr size_t kMaxMatchBytes = size_t{4} << 20;
struct MatchList {
  std::vector<std::string> matches;
  bool cut = false;
};
MatchList findAllMatches(const RE2& pattern, std::string_view text,
                         const cdp::Deadline& deadline = {});

// The items of an attribute list: split at every comma and trimmed; "" has no items.
std::vector<std::string> attributeItems(std::string_view list);

// One map per row from header text to cell text: "" for a missing cell, cells beyond the
// headers left out, the later of two equal headers winning.
std::vector<std::map<std::string, std::string>> tableData(
    const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// A JSON integer from a number, truncated toward zero (and held to the int64 range); 0 for
// anything else.
int64_t truncatedInteger(const boost::json::value& value);

}  // namespace brovik
