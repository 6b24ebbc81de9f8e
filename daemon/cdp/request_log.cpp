/*
 * Builds a bounded log of a tab's requests out of Network events and renders its entries as JSON.
 * Events enter through record, which appends an entry with start or finds a running one with
 * current, updates it, and calls trim where the log may have grown. Two rules tie these together:
 * entries_ holds consecutive seq values, so a seq converts to an index by subtraction, and bytes_
 * equals the sum of the entries' own byte counts. The public methods of the log take mu_ and hand
 * out copies, while the private helpers expect it to be held already.
 */
#include "daemon/cdp/request_log.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "daemon/base/file_util.h"
#include "daemon/base/glob.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/json_writer.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// The parser may store a JSON number as a double or as either integer kind, so all three are read.
// A missing or non-numeric field gives 0.
double number(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) return 0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return 0;
}

json::object objectOr(const json::object& object, std::string_view key) {
  const json::object* found = objectAt(object, key);
  return found ? *found : json::object();
}

// The same estimate is used when headers are added and when they are taken out, so the totals
// cancel exactly. {"Host": "a.com"} counts 4 + 5 = 9; a value that is not a string counts a flat
// 8.
size_t headerBytes(const json::object& headers) {
  size_t bytes = 0;
  for (const auto& [name, value] : headers)
    bytes += name.size() + (value.is_string() ? value.get_string().size() : 8);
  return bytes;
}

// A fixed share for the fields beside the URL and headers.
constexpr size_t kEntryOverhead = 256;

void applyResponse(LoggedRequest& entry, const json::object& response) {
  entry.status = static_cast<int>(number(response, "status"));
  entry.statusText = stringAt(response, "statusText");
  entry.mimeType = stringAt(response, "mimeType");
  entry.protocol = stringAt(response, "protocol");
  entry.encodedBytes = static_cast<int64_t>(number(response, "encodedDataLength"));
  if (!entry.rawResponseHeaders) {
    entry.bytes -= headerBytes(entry.responseHeaders);
    entry.responseHeaders = objectOr(response, "headers");
    entry.bytes += headerBytes(entry.responseHeaders);
  }
  entry.timing = objectOr(response, "timing");
}

bool equalFold(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from `b` as `a` has. The casts keep tolower from receiving a negative char, which is
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The separator keeps different pairs apart: without it, session "a" with ID "bc" and session "ab"
// with ID "c" would share a key.
std::string key(const std::string& session, std::string_view id) {
  std::string k = session;
  k += '\n';
  k += id;
  return k;
}

// The one list of header names to hide, shared by headerMap, appendHeaders and anySensitive so
// that they agree.
bool sensitiveHeader(std::string_view name) {
  return equalFold(name, "cookie") || equalFold(name, "set-cookie") ||
         equalFold(name, "authorization") || equalFold(name, "proxy-authorization");
}

// Rounds to whole microseconds before scaling: 0.0123456 s becomes 12346 µs and then 12.346 ms.
double milliseconds(double seconds) { return std::round(seconds * 1e6) / 1e3; }

}  // namespace

json::object headerMap(const json::object& headers, bool redact) {
  json::object out;
  for (const auto& [name, value] : headers) {
    // A value that is not a string is stored as its JSON text, so the number 5 becomes "5" and the
    // map holds strings throughout.
    if (redact && sensitiveHeader(name))
      out[name] = "[redacted]";
    else
      out[name] = value.is_string() ? value : json::value(writeJson(value));
  }
  return out;
}

json::object requestSummary(const LoggedRequest& r) {
  json::object out{{"id", r.id},
                   {"seq", r.seq},
                   {"method", r.method},
                   {"url", r.url},
                   {"type", r.type},
                   {"state", stateName(r.state)},
                   {"status", r.status},
                   {"status_text", r.statusText},
                   {"mime_type", r.mimeType},
                   {"protocol", r.protocol},
                   {"encoded_bytes", r.encodedBytes},
                   {"decoded_bytes", r.decodedBytes},
                   {"started", formatTimeFraction(r.started)}};
  // A pending entry has no end time yet, so it gets no duration. The clamp gives 0 when the end
  // lies before the start, as when the ending event had no timestamp and endTs was read as 0.
  if (r.state != LoggedRequest::State::pending)
    out["duration_ms"] = milliseconds(std::max(0.0, r.endTs - r.startTs));
  if (!r.failure.empty()) out["failure"] = r.failure;
  return out;
}

namespace {

// Follows the same rules as headerMap, but writes straight into the output text without building a
// second JSON object.
void appendHeaders(std::string& out, const json::object& headers, bool redact) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
    if (redact && sensitiveHeader(name))
      out += "\"[redacted]\"";
    else if (value.is_string())
      appendJsonString(out, value.get_string());
    else
      appendJsonString(out, writeJson(value));
  }
  out += '}';
}

bool anySensitive(const json::object& headers) {
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto& header) { return sensitiveHeader(header.key()); });
}

}  // namespace

RequestEventRecords requestEventRecords(const LoggedRequest& request) {
  // The summary is written once; only the headers differ between the two.
  std::string head = writeJson(requestSummary(request));
  // The summary always has members, so the text left open here can be continued with a comma;
  // `with` appends both header maps and closes the object again.
  head.pop_back();  // its closing brace
  auto with = [&](bool redact) {
    std::string out = head;
    out += ",\"request_headers\":";
    appendHeaders(out, request.requestHeaders, redact);
    out += ",\"response_headers\":";
    appendHeaders(out, request.responseHeaders, redact);
    out += '}';
    return out;
  };
  RequestEventRecords records{with(true), {}};
  bool sensitive = anySensitive(request.requestHeaders) || anySensitive(request.responseHeaders);
  // The second rendering is made only when some header would differ; otherwise the redacted text
  // is copied.
  records.whole = sensitive ? with(false) : records.redacted;
  return records;
}

std::string_view stateName(LoggedRequest::State state) {
  switch (state) {
    case LoggedRequest::State::pending:
      return "pending";
    case LoggedRequest::State::finished:
      return "finished";
    case LoggedRequest::State::failed:
      return "failed";
  }
  return "pending";
}

std::optional<RequestFilter> parseStatusFilter(std::string_view text) {
  RequestFilter filter;
  if (text.empty()) return filter;
  // Classes are tried before numbers: "4xx" gives status 4 with statusClass set, while "404" falls
  // through and gives 404. "6xx" is no class and fails below, as from_chars stops at the x.
  if (text.size() == 3 && text[0] >= '1' && text[0] <= '5' && (text[1] == 'x' || text[1] == 'X') &&
      (text[2] == 'x' || text[2] == 'X')) {
    filter.status = text[0] - '0';
    filter.statusClass = true;
    return filter;
  }
  int status = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (ec != std::errc() || end != text.data() + text.size() || status < 100 || status > 599)
    return std::nullopt;
  filter.status = status;
  return filter;
}

bool matches(const RequestFilter& filter, const LoggedRequest& request) {
  if (!filter.type.empty() && !equalFold(filter.type, request.type)) return false;
  // An entry without a response has status 0, so it fails any status filter, exact or by class.
  // For the class 4, 404 / 100 = 4 matches.
  if (filter.status != 0) {
    if (filter.statusClass ? request.status / 100 != filter.status
                           : request.status != filter.status)
      return false;
  }
  return filter.urlGlob.empty() || globMatch(filter.urlGlob, request.url);
}

LoggedRequest* RequestLog::current(const std::string& session, std::string_view id) {
  auto it = open_.find(key(session, id));
  // A seq below the front would make the unsigned subtraction below wrap, so it is rejected before
  // indexing.
  if (it == open_.end() || entries_.empty() || it->second < entries_.front().seq) return nullptr;
  // This works because start numbers entries without gaps and trim removes them from the front
  // only: with 41 in front, seq 43 is at index 2. The pointer must not be used after trim, which
  // may drop the entry.
  return &entries_[it->second - entries_.front().seq];
}

void RequestLog::start(const std::string& session, const json::object& params) {
  const json::object* request = objectAt(params, "request");
  // Returns before a seq is taken, so an event without a request leaves no gap in the numbering.
  if (!request) return;
  LoggedRequest entry;
  entry.seq = nextSeq_++;
  entry.id = stringAt(params, "requestId");
  entry.session = session;
  entry.method = stringAt(*request, "method");
  // The browser reports the fragment apart from the URL, so the two are joined again here.
  entry.url = stringAt(*request, "url") + stringAt(*request, "urlFragment");
  entry.type = stringAt(params, "type");
  entry.requestHeaders = objectOr(*request, "headers");
  entry.startTs = number(params, "timestamp");
  // wallTime counts seconds since the epoch, unlike the monotonic timestamp, which serves for
  // durations. Without a usable one the current time stands in.
  double wall = number(params, "wallTime");
  entry.started = wall > 0 ? std::chrono::system_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double>(wall)))
                           : std::chrono::system_clock::now();
  entry.bytes = kEntryOverhead + entry.url.size() + headerBytes(entry.requestHeaders);
  bytes_ += entry.bytes;
  // Replaces the mapping of an earlier entry with the same ID, so after a redirect later events
  // reach the new entry.
  open_[key(session, entry.id)] = entry.seq;
  entries_.push_back(std::move(entry));
  trim();
}

void RequestLog::trim() {
  // Both bounds must hold before the loop ends. An entry that exceeds the byte bound by itself is
  // removed too, even if it was just added.
  while (!entries_.empty() && (entries_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    const LoggedRequest& oldest = entries_.front();
    // The mapping is erased only while it still points at this entry; after a redirect it may
    // belong to a newer one with the same ID, which must stay reachable.
    if (auto it = open_.find(key(oldest.session, oldest.id));
        it != open_.end() && it->second == oldest.seq)
      open_.erase(it);
    // `oldest` refers into the deque, so its size has to be read before pop_front destroys it.
    bytes_ -= oldest.bytes;
    entries_.pop_front();
  }
}

std::optional<LoggedRequest> RequestLog::record(const std::string& session, std::string_view method,
                                                const json::object& params) {
  // Held for the whole event. std::mutex is not recursive, so current, start and trim must not
  // lock it themselves.
  std::lock_guard lock(mu_);
  if (method == "Network.requestWillBeSent") {
    // A redirect arrives as a new request that carries the previous response. The previous entry
    // has to be closed before start, which points the ID at the next one.
    if (const json::object* redirect = objectAt(params, "redirectResponse"))
      if (LoggedRequest* entry = current(session, stringAt(params, "requestId"))) {
        bytes_ -= entry->bytes;
        applyResponse(*entry, *redirect);
        bytes_ += entry->bytes;
        entry->responseTs = entry->endTs = number(params, "timestamp");
        entry->state = LoggedRequest::State::finished;
      }
    start(session, params);
    return std::nullopt;
  }
  LoggedRequest* entry = nullptr;
  if (method == "Network.requestWillBeSentExtraInfo" ||
      method == "Network.responseReceivedExtraInfo") {
    // Raw headers; one that comes before its request is not kept.
    entry = current(session, stringAt(params, "requestId"));
    if (!entry) return std::nullopt;
    bool request = method == "Network.requestWillBeSentExtraInfo";
    json::object& headers = request ? entry->requestHeaders : entry->responseHeaders;
    // The entry's old size leaves the total before its headers change and the new size is added
    // afterwards, which keeps bytes_ equal to the sum that trim relies on.
    bytes_ -= entry->bytes;
    entry->bytes -= headerBytes(headers);
    headers = objectOr(params, "headers");
    entry->bytes += headerBytes(headers);
    bytes_ += entry->bytes;
    (request ? entry->rawRequestHeaders : entry->rawResponseHeaders) = true;
    // Raw headers can be larger than those they replace, so the bounds are checked again. `entry`
    // may be gone after this call.
    trim();
    return std::nullopt;
  }
  if (method == "Network.responseReceived" || method == "Network.dataReceived" ||
      method == "Network.loadingFinished" || method == "Network.loadingFailed")
    entry = current(session, stringAt(params, "requestId"));
  // Covers methods the log does not handle as well as events whose request was dropped or has
  // already ended.
  if (!entry) return std::nullopt;
  if (method == "Network.responseReceived") {
    if (const json::object* response = objectAt(params, "response")) {
      bytes_ -= entry->bytes;
      applyResponse(*entry, *response);
      bytes_ += entry->bytes;
      entry->responseTs = number(params, "timestamp");
    }
    trim();
    return std::nullopt;
  }
  if (method == "Network.dataReceived") {
    // The body arrives in pieces, so their lengths are added up: events of 1000 and 500 bytes give
    // 1500.
    entry->decodedBytes += static_cast<int64_t>(number(params, "dataLength"));
    return std::nullopt;
  }
  entry->endTs = number(params, "timestamp");
  if (method == "Network.loadingFinished") {
    entry->state = LoggedRequest::State::finished;
    // Replaces the count taken from the response event with the one reported at the end of
    // loading.
    entry->encodedBytes = static_cast<int64_t>(number(params, "encodedDataLength"));
  } else {
    entry->state = LoggedRequest::State::failed;
    entry->failure = stringAt(params, "errorText");
  }
  // The entry stays in the log for list and find, but later events with this ID no longer reach
  // it.
  open_.erase(key(session, entry->id));
  return *entry;
}

RequestLog::Page RequestLog::list(const RequestFilter& filter, uint64_t after, size_t limit) const {
  std::lock_guard lock(mu_);
  Page page;
  for (const auto& entry : entries_) {
    if (entry.seq <= after || !matches(filter, entry)) continue;
    // Tested only once a further match has turned up, so `next` stays 0 on the last page. With
    // limit 2 and matches 3, 5 and 9, the page holds 3 and 5, and `next` is 5; passing that as
    // `after` resumes at 9.
    if (page.requests.size() == limit) {
      page.next = page.requests.back().seq;
      break;
    }
    page.requests.push_back(entry);
  }
  return page;
}

std::optional<LoggedRequest> RequestLog::find(std::string_view id) const {
  std::lock_guard lock(mu_);
  // Searches from the back because redirects leave several entries with one ID. open_ would not do
  // here, as it forgets entries that have ended.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->id == id) return *it;
  return std::nullopt;
}

std::pair<std::vector<LoggedRequest>, uint64_t> RequestLog::since(uint64_t from) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& entry : entries_)
    if (entry.seq >= from) out.push_back(entry);
  // An empty log uses nextSeq_, so entries that were all dropped are still counted. With `from` 10
  // and the oldest held entry 14, four are reported missing.
  uint64_t first = entries_.empty() ? nextSeq_ : entries_.front().seq;
  return {std::move(out), first > from ? first - from : 0};
}

uint64_t RequestLog::nextSeq() const {
  std::lock_guard lock(mu_);
  return nextSeq_;
}

void RequestLog::markHar() {
  std::lock_guard lock(mu_);
  // Stores the seq the next request will get, so entries already in the log fall before the mark.
  harMark_ = nextSeq_;
}

std::optional<uint64_t> RequestLog::harMark() const {
  std::lock_guard lock(mu_);
  return harMark_;
}

void RequestLog::endHar(uint64_t mark) {
  std::lock_guard lock(mu_);
  // An unset harMark_ compares unequal to every mark, so the call then changes nothing.
  if (harMark_ == mark) harMark_.reset();
}

std::pair<size_t, size_t> RequestLog::held() const {
  // One lock covers both figures, so they describe the same moment.
  std::lock_guard lock(mu_);
  return {entries_.size(), bytes_};
}

}  // namespace brovik::cdp
