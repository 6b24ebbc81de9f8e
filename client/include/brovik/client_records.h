#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brovik/client_json.h"

// The records of the daemon's replies, one field per JSON key (snake_case keys in lowerCamelCase).
// A key the daemon leaves out reads as empty, 0 or false.
namespace brovik::client {

// GET /status.
struct StatusReport {
  std::string currentTab = {};
  std::string status = {};
  std::int64_t tabCount = 0;
  std::vector<std::string> tabHistory = {};
  // Iterates in order of tab ID, not in the order the tabs were opened.
  std::map<std::string, std::string> tabs = {};  // tab ID to URL
};

// POST /upload.
struct UploadResult {
  std::string filename = {};
  std::int64_t size = 0;
  std::string targetPath = {};
};

struct ConsoleLog {
  std::string level = {};
  std::string message = {};
  std::string timestamp = {};
  std::string source = {};
};

struct ElementCheckResult {
  bool exists = false;
  bool visible = false;
  bool enabled = false;
  bool focused = false;
  bool selected = false;
  std::int64_t count = 0;
};

struct TextExtractionResult {
  std::string text = {};
  std::vector<std::string> matches = {};
  std::int64_t count = 0;
};

struct LinkInfo {
  std::string href = {};
  std::string text = {};
  std::string title = {};
  std::string target = {};
};

struct LinksExtractionResult {
  std::vector<LinkInfo> links = {};
  std::int64_t count = 0;
};

struct TableExtractionResult {
  std::vector<std::string> headers = {};
  std::vector<std::vector<std::string>> rows = {};
  // A map keeps one entry per header text and sorts by it, so two columns both headed "Price"
  // share one entry; `headers` with `rows` keeps every column and its position. With headers
  // included, a table of 1 heading row and 3 more has 3 entries in `rows`, otherwise 4.
  std::vector<std::map<std::string, std::string>> data = {};  // one map per row, with headers
  std::int64_t count = 0;
};

struct MultipleExtractionResult {
  // Json because the shape of a result is open; test it with get<T>() before use.
  std::map<std::string, Json> results = {};
  std::map<std::string, std::string> errors = {};
};

struct FormFieldOption {
  std::string value = {};
  std::string text = {};
  bool selected = false;
};

struct FormField {
  std::string name = {};
  std::string type = {};
  std::string value = {};
  std::string placeholder = {};
  bool required = false;
  bool disabled = false;
  bool readonly = false;
  std::string selector = {};
  std::string label = {};
  std::vector<FormFieldOption> options = {};
};

struct FormAnalysisResult {
  std::string action = {};
  std::string method = {};
  std::vector<FormField> fields = {};
  std::int64_t fieldCount = 0;
  bool canSubmit = false;
  std::string submitText = {};
};

// One step of `interact-multiple`; `action` is "click", "fill", "select", "check" or "uncheck".
struct InteractionItem {
  std::string selector = {};
  std::string action = {};
  std::string value = {};  // sent only when not empty
};

// Also the entry type of FormBulkFillResult, so a change here affects both actions.
struct InteractionResult {
  std::string selector = {};
  std::string action = {};
  bool success = false;
  std::string error = {};
};

// A call that returns this record can still contain failed steps: look at `errorCount` or at each
// `success`, not only at the Result around it.
struct MultipleInteractionResult {
  std::vector<InteractionResult> results = {};
  std::int64_t successCount = 0;
  std::int64_t errorCount = 0;
  std::int64_t totalCount = 0;
};

struct FormBulkFillResult {
  std::vector<InteractionResult> filledFields = {};
  std::int64_t successCount = 0;
  std::int64_t errorCount = 0;
  std::int64_t totalCount = 0;
};

struct PageInfo {
  std::string title = {};
  std::string url = {};
  std::string loadingState = {};
  std::string readyState = {};
  std::string referrer = {};
  std::string domain = {};
  std::string protocol = {};
  std::string charset = {};
  std::string contentType = {};
  std::string lastModified = {};
  bool cookieEnabled = false;
  bool onlineStatus = false;
};

struct ViewportInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t scrollX = 0;
  std::int64_t scrollY = 0;
  std::int64_t scrollWidth = 0;
  std::int64_t scrollHeight = 0;
  std::int64_t clientWidth = 0;
  std::int64_t clientHeight = 0;
  // Floating point because the ratio can be fractional, such as 1.5.
  double devicePixelRatio = 0;
  std::string orientation = {};
};

// A metric missing from the reply reads as 0, so 0 cannot be told apart from a metric that was not
// reported.
struct PerformanceMetrics {
  std::int64_t navigationStart = 0;
  std::int64_t loadEventEnd = 0;
  std::int64_t domContentLoaded = 0;
  std::int64_t firstPaint = 0;
  std::int64_t firstContentfulPaint = 0;
  std::int64_t loadTime = 0;
  std::int64_t domLoadTime = 0;
  std::int64_t resourceCount = 0;
  std::int64_t jsHeapSizeLimit = 0;
  std::int64_t jsHeapSizeTotal = 0;
  std::int64_t jsHeapSizeUsed = 0;
};

// One record serves whatever type `check-content` is asked for; 0 of 0 images can therefore mean
// that images were not reported.
struct ContentCheck {
  std::string type = {};
  std::int64_t imagesLoaded = 0;
  std::int64_t imagesTotal = 0;
  std::int64_t scriptsLoaded = 0;
  std::int64_t scriptsTotal = 0;
  std::int64_t stylesLoaded = 0;
  std::int64_t stylesTotal = 0;
  std::int64_t formsPresent = 0;
  std::int64_t linksPresent = 0;
  std::int64_t iframesPresent = 0;
  bool hasErrors = false;
  std::int64_t errorCount = 0;
  std::vector<std::string> errorMessages = {};
};

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Describes the image only; the pixels are not part of the reply.
struct ScreenshotMetadata {
  std::string timestamp = {};
  std::string url = {};
  std::string title = {};
  Size viewportSize = {};
  bool fullPage = false;
  std::string filePath = {};
  std::int64_t fileSize = 0;
  Size resolution = {};
};

// One copy of `bulk-files`; `operation` (sent only when not empty) overrides the command's.
struct FileOperation {
  std::string localPath = {};
  std::string containerPath = {};
  std::string operation = {};
};

struct FileOperationResult {
  std::string localPath = {};
  std::string containerPath = {};
  std::string operation = {};
  std::int64_t size = 0;
};

struct FileOperationError {
  std::string localPath = {};
  std::string containerPath = {};
  std::string operation = {};
  std::string error = {};
};

struct BulkFileSummary {
  std::int64_t total = 0;
  std::int64_t successful = 0;
  std::int64_t failed = 0;
};

// As with the multiple interactions, a decoded reply may list failures: check `failed` even when
// the call itself succeeded.
struct BulkFileResult {
  std::vector<FileOperationResult> successful = {};
  std::vector<FileOperationError> failed = {};
  BulkFileSummary summary = {};
};

struct FileInfo {
  std::string path = {};
  std::int64_t size = 0;
  std::string modTime = {};
  bool isDir = false;
  std::string permissions = {};
};

// The same record is decoded for every `manage-files` operation, so a list the reply leaves out is
// simply empty.
struct FileManagementResult {
  std::string operation = {};
  std::vector<FileInfo> files = {};
  std::vector<std::string> cleaned = {};
  std::map<std::string, Json> summary = {};
};

// A JavaScript dialog open on a tab (get-dialogs' `open`).
struct Dialog {
  std::string type = {};  // "alert", "confirm", "prompt" or "beforeunload"
  std::string message = {};
  std::string url = {};
  std::string defaultPrompt = {};
  std::string frame = {};
  std::string opened = {};  // RFC 3339
};

// A dialog after it closed: handle-dialog's reply, get-dialogs' `closed`.
struct ClosedDialog {
  std::string type = {};
  std::string message = {};
  std::string url = {};
  std::string defaultPrompt = {};
  std::string frame = {};
  std::string opened = {};
  bool accepted = false;
  std::string promptText = {};
  std::string handledBy = {};  // "policy", "client" or "browser"
  std::string closed = {};
};

// A cookie: get-cookies' items and set-cookies' input. To set one give `url`, or `domain` (with
// `path`, "/" when empty); `expires` is seconds since 1970, -1 for a session cookie; an empty
// `sameSite` leaves the browser's default.
struct Cookie {
  std::string name = {};
  std::string value = {};
  std::string url = {};  // set-cookies only
  std::string domain = {};
  std::string path = {};
  double expires = -1;
  bool httpOnly = false;
  bool secure = false;
  std::string sameSite = {};  // "Strict", "Lax" or "None"
};

// save-state.
struct SavedState {
  std::string path = {};
  std::int64_t cookies = 0;
  std::int64_t origins = 0;
  std::int64_t bytes = 0;
};

// load-state.
struct LoadedState {
  std::int64_t cookies = 0;
  std::int64_t origins = 0;
};

// get-dialogs.
struct TabDialogs {
  std::string policy = {};  // "keep", "accept" or "dismiss"
  std::string promptText = {};
  std::optional<Dialog> open = {};
  std::vector<ClosedDialog> closed = {};
};

// print-pdf: the file written on the daemon's host.
struct PdfFile {
  std::string path = {};
  std::int64_t size = 0;  // bytes
  std::int64_t pages = 0;
};

// An emulated position.
struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;  // metres
};

// emulate and reset-emulation: what the tab emulates ("" and -1 mean no override).
struct Emulation {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double deviceScale = 0;
  bool mobile = false;
  bool touch = false;
  std::string userAgent = {};
  std::string locale = {};
  std::string timeZone = {};
  std::optional<Geolocation> geolocation = {};
  std::string media = {};
  std::string colorScheme = {};
  std::string reducedMotion = {};
  bool offline = false;
  double latencyMs = 0;
  double downloadBytesPerSecond = 0;
  double uploadBytesPerSecond = 0;
  double cpuRate = 0;
};

// reload, go-back, go-forward: the entry the tab shows afterwards.
struct HistoryEntry {
  std::string url = {};
  std::string title = {};
};

// route-add's reply and route-list's items: one route of a tab.
struct Route {
  std::string id = {};
  std::string url = {};    // the glob, or "" for a regex route
  std::string regex = {};  // the RE2 expression, or "" for a glob route
  std::string kind = {};   // "abort", "fulfill" or "continue"
  std::int64_t hits = 0;
  std::string errorReason = {};
  std::int64_t status = 0;
  std::map<std::string, std::string> headers = {};
  std::int64_t bodySize = 0;
  std::string bodySource = {};
  std::string method = {};
  std::string newUrl = {};
  std::string postData = {};
};

// downloads' items and wait-download's reply (which alone sets sha256).
struct DownloadRecord {
  std::string guid = {};
  std::string url = {};
  std::string suggestedName = {};
  std::string tab = {};
  std::string state = {};  // "in-progress", "completed" or "canceled"
  std::string path = {};   // on the daemon's host; fetch it with Download()
  std::int64_t size = 0;
  std::int64_t totalBytes = 0;
  std::string started = {};
  std::string finished = {};
  std::string error = {};
  std::string sha256 = {};
};

// snapshot: a tab's outline, or one piece of it.
struct SnapshotResult {
  std::int64_t revision = 0;
  std::string url = {};
  std::string title = {};
  std::string text = {};
  bool truncated = false;
  std::string cursor = {};  // empty on the last piece
  std::int64_t chars = 0;
  std::int64_t refs = 0;
  std::vector<std::string> removedRefs = {};  // with `since`
};

struct FoundLine {
  std::string line = {};
  std::string ref = {};  // empty when the line has none
  std::vector<std::string> ancestors = {};
};

struct FindResult {
  std::int64_t revision = 0;
  std::vector<FoundLine> matches = {};
  std::int64_t count = 0;
  bool truncated = false;
};

// network-requests, network-request: a request of a tab's log.
struct NetworkRequest {
  std::string id = {};
  std::int64_t seq = 0;
  std::string method = {};
  std::string url = {};
  std::string type = {};
  std::string state = {};  // "pending", "finished" or "failed"
  std::int64_t status = 0;
  std::string statusText = {};
  std::string mimeType = {};
  std::string protocol = {};
  std::int64_t encodedBytes = 0;
  std::int64_t decodedBytes = 0;
  std::string started = {};
  std::optional<double> durationMs = {};  // unset while pending
  std::string failure = {};
};

struct NetworkRequestPage {
  std::vector<NetworkRequest> requests = {};
  std::optional<std::int64_t> next = {};  // the `after` of the next page; unset on the last
};

struct NetworkRequestDetail {
  NetworkRequest request = {};
  std::map<std::string, std::string> requestHeaders = {};
  std::map<std::string, std::string> responseHeaders = {};
  std::optional<std::int64_t> bodySize = {};  // with a body or output
  std::string body = {};                      // base64 when bodyBase64
  bool bodyBase64 = false;
  bool bodyTruncated = false;
  std::string output = {};
};

// har-stop.
struct HarWritten {
  std::string path = {};
  std::int64_t entries = 0;
  std::int64_t dropped = 0;
};

}  // namespace brovik::client
