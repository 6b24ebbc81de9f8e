#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The optional parameters of the typed action methods. A field left as it is is not sent, so the
// daemon applies its own default (written next to each field). Durations are whole seconds (or
// hours), as the daemon reads them; a value below 1 is not sent either.
namespace brovik::client {

using Seconds = std::chrono::seconds;

// Actions whose only optional parameter is `timeout` (default 5 seconds; 30 for bulk-files).
struct TimeoutOptions {
  std::optional<Seconds> timeout = {};
};

// get-element.
struct SelectionOptions {
  std::optional<Seconds> selectionTimeout = {};  // 5
};

// fill-form, select-element, upload-file, submit-form.
struct ElementActionOptions {
  std::optional<Seconds> selectionTimeout = {};  // 5
  std::optional<Seconds> actionTimeout = {};     // 5
};

// click-element.
struct ClickOptions {
  std::optional<Seconds> selectionTimeout = {};  // 5
  std::optional<Seconds> actionTimeout = {};     // 5
  bool skipWait = false;                         // true: do not wait for the page after the click
};

// console-logs.
struct ConsoleLogsOptions {
  bool clear = false;  // empty the tab's log after reading it
};

// handle-dialog.
struct HandleDialogOptions {
  bool dismiss = false;         // true: Cancel instead of OK
  std::string promptText = {};  // an accepted prompt's text; empty: the prompt's default
  std::optional<Seconds> timeout = {};
};

// dialog-policy.
struct DialogPolicyOptions {
  bool allTabs = false;         // every tab, now and later (then `tab` must be empty)
  std::string promptText = {};  // what an accepted prompt returns; empty: its default
};

// check-element.
struct CheckElementOptions {
  std::string type = {};  // "exists", "visible", "enabled", "focused", "selected" or "all"
  std::optional<Seconds> timeout = {};
};

// extract-text.
struct ExtractTextOptions {
  std::string pattern = {};  // a regular expression; its matches come back in `matches`
  std::string type = {};     // "textContent" (default), "innerText", else the rendered text
  std::optional<Seconds> timeout = {};
};

// extract-links.
struct ExtractLinksOptions {
  std::string selector = {};     // where to look; default the whole document
  std::string hrefPattern = {};  // regular expressions the href and the text must match
  std::string textPattern = {};
  std::optional<Seconds> timeout = {};
};

// extract-table.
struct ExtractTableOptions {
  bool includeHeaders = false;  // the first row becomes `headers` (not in `rows`) and keys `data`
  std::optional<Seconds> timeout = {};
};

// fill-form-bulk.
struct FillFormBulkOptions {
  std::string formSelector = {};  // the form whose fields are meant; default the whole document
  std::optional<Seconds> timeout = {};
};

// screenshot, screenshot-enhanced.
struct ScreenshotOptions {
  bool fullPage = false;  // the whole page instead of the viewport
  std::optional<Seconds> timeout = {};
};

// print-pdf. Unset numbers leave the daemon's defaults.
struct PrintPdfOptions {
  std::string paper = {};  // "letter" (default), "legal", "tabloid", "ledger", "a0".."a6"
  std::optional<double> paperWidth = {};  // inches, with paperHeight; replaces `paper`
  std::optional<double> paperHeight = {};
  bool landscape = false;
  bool printBackground = false;
  std::optional<double> marginTop = {};  // inches
  std::optional<double> marginBottom = {};
  std::optional<double> marginLeft = {};
  std::optional<double> marginRight = {};
  std::string pageRanges = {};  // "1-3, 5, 8-"; empty: every page
  std::optional<double> scale = {};
  std::optional<Seconds> timeout = {};  // 30
};

// emulate: only the settings given change.
struct EmulateOptions {
  std::optional<std::int64_t> width = {};  // CSS pixels
  std::optional<std::int64_t> height = {};
  std::optional<double> deviceScale = {};
  std::optional<bool> mobile = {};
  std::optional<bool> touch = {};
  std::string userAgent = {};
  std::string locale = {};              // "de-DE"
  std::string timeZone = {};            // "Asia/Tokyo"
  std::optional<double> latitude = {};  // with longitude
  std::optional<double> longitude = {};
  std::optional<double> accuracy = {};  // metres
  std::string media = {};               // "screen", "print", "none"
  std::string colorScheme = {};         // "light", "dark", "no-preference", "none"
  std::string reducedMotion = {};       // "reduce", "no-preference", "none"
  std::optional<bool> offline = {};
  std::optional<double> latencyMs = {};
  std::optional<double> downloadKbps = {};  // 0 lifts the bound
  std::optional<double> uploadKbps = {};
  std::optional<double> cpuRate = {};  // 1 lifts the throttling
  std::optional<Seconds> timeout = {};
};

// reload.
struct ReloadOptions {
  bool ignoreCache = false;
  std::optional<Seconds> timeout = {};
};

// manage-files.
struct ManageFilesOptions {
  std::string pattern = {};                       // see the operation
  std::optional<std::chrono::hours> maxAge = {};  // "cleanup": 24 hours
};

// snapshot.
struct SnapshotOptions {
  std::string scope = {};  // a ref or a CSS selector: only that element and what is inside it
  std::string mode = {};   // "full" (default) or "interactive"
  std::optional<std::int64_t> depth = {};     // levels of lines at most; 0: all (default)
  std::optional<std::int64_t> maxChars = {};  // characters of `text` at most: 20000; 0: no budget
  std::string cursor = {};                    // the `cursor` of the piece before
  std::optional<std::int64_t> since = {};     // the `revision` of an earlier snapshot of the tab
  bool boxes = false;                         // each element's line gets its border box
  std::optional<Seconds> timeout = {};        // 10
};

// find. `role`, `name` and `text` are plain text or "/pattern/" ("/pattern/i").
struct FindOptions {
  std::string role = {};
  std::string name = {};
  std::string text = {};
  std::optional<std::int64_t> maxChars = {};  // 20000; 0: no budget
  std::optional<Seconds> timeout = {};        // 10
};

// route-add: the requests `url` (a glob) or `regex` (RE2) matches, and how they are answered.
struct RouteOptions {
  std::string url = {};
  std::string regex = {};
  std::string kind = {};         // "fulfill" (default), "abort" or "continue"
  std::string errorReason = {};  // abort: "Failed" (default), "Aborted", "AccessDenied", ...
  std::optional<std::int64_t> status = {};          // fulfill: 200
  std::map<std::string, std::string> headers = {};  // fulfill: response; continue: request
  std::string body = {};                            // fulfill: one of body, bodyBase64, bodyFile
  std::string bodyBase64 = {};
  std::string bodyFile = {};  // a file on the daemon's host
  std::string method = {};    // continue
  std::string newUrl = {};    // continue
  std::string postData = {};  // continue
  std::optional<Seconds> timeout = {};
};

// wait-download.
struct WaitDownloadOptions {
  std::string name = {};  // a GUID or suggested file name; empty: the next download to start
  std::optional<Seconds> timeout = {};  // 30
};

// GET /events.
struct EventStreamOptions {
  std::string types = {};        // "console,load": the types to get; empty for all
  std::string tab = {};          // one tab's records; empty for every tab
  std::string lastEventId = {};  // resume after this record's id; empty for new records only
};

// network-requests: filters and paging (see the daemon's reference for the glob).
struct NetworkRequestsOptions {
  std::string url = {};     // a glob over the whole URL
  std::string type = {};    // a resource type, any case
  std::string status = {};  // "404" or "4xx"
  std::optional<std::int64_t> after = {};
  std::optional<std::int64_t> limit = {};  // 100, at most 1000
};

// network-request.
struct NetworkRequestOptions {
  bool body = false;        // the body inline (its first 1 MiB)
  std::string output = {};  // or whole to this file on the daemon's host
  std::optional<Seconds> timeout = {};
};

// wait-network-idle.
struct WaitNetworkIdleOptions {
  std::optional<std::chrono::milliseconds> idle = {};  // 500 ms
  std::optional<Seconds> timeout = {};
};

}  // namespace brovik::client
