#pragma once

// The recent requests of one tab (its page and iframe sessions), fed by the Network events the
// tracker already receives. Bounded by count and by the bytes of what each entry keeps (URL and
// headers), dropping the oldest. A redirect ends one entry (with the 3xx response) and starts the
// next under the same request ID. Each event costs one map lookup and the copy of the fields
// kept; nothing is serialised until a client asks.

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daemon/base/error.h"

namespace brovik::cdp {

struct LoggedRequest {
  enum class State { pending, finished, failed };
  uint64_t seq = 0;  // the entry's place in the log: the paging cursor
  std::string id;    // the browser's request ID
  std::string session;
  std::string method;
  std::string url;
  std::string type;  // the browser's resource type: Document, Script, XHR, Fetch, ...
  State state = State::pending;
  int status = 0;  // 0 until a response came
  std::string statusText;
  std::string mimeType;
  std::string protocol;      // "http/1.1", "h2", ... as the browser reports it
  int64_t encodedBytes = 0;  // over the wire
  int64_t decodedBytes = 0;  // the body after decoding
  std::string failure;       // loadingFailed's errorText
  std::chrono::system_clock::time_point started;
  double startTs = 0, responseTs = 0, endTs = 0;  // the browser's monotonic seconds
  boost::json::object requestHeaders;
  boost::json::object responseHeaders;
  // The headers came from an ExtraInfo event: as on the wire, cookies included, so the
  // response's own (filtered) headers do not replace them.
  bool rawRequestHeaders = false, rawResponseHeaders = false;
  boost::json::object timing;  // the response's ResourceTiming, {} without one
  size_t bytes = 0;            // what the entry counts against the byte bound
};

// The filters of network-requests. The URL pattern is a glob over the whole URL: `*` any run
// of characters, `?` one character, everything else literal.
struct RequestFilter {
  std::string urlGlob;
  std::string type;  // case-insensitive; "" for any
  int status = 0;    // exact, or with statusClass the hundreds (4 for "4xx"); 0 for any
  bool statusClass = false;
};
// "404", "4xx" (1xx to 5xx), or "" for any; nullopt when it is neither.
std::optional<RequestFilter> parseStatusFilter(std::string_view text);

bool matches(const RequestFilter& filter, const LoggedRequest& request);

class RequestLog {
 public:
  struct Limits {
    size_t entries = 1000;
    size_t bytes = size_t{8} << 20;
  };
  RequestLog() = default;
  explicit RequestLog(Limits limits) : limits_(limits) {}

  // One Network event of `session`; other methods are ignored. Gives the entry when the event
  // ended it (finished or failed), for the event stream.
  std::optional<LoggedRequest> record(const std::string& session, std::string_view method,
                                      const boost::json::object& params);

  struct Page {
    std::vector<LoggedRequest> requests;
    uint64_t next = 0;  // the cursor of the page after this one; 0 when none follows
  };
  // Entries after the cursor `after` that pass `filter`, oldest first, at most `limit`.
  Page list(const RequestFilter& filter, uint64_t after, size_t limit) const;
  // The newest entry with the browser's request ID `id`.
  std::optional<LoggedRequest> find(std::string_view id) const;
  // Entries with seq >= `from`, and how many of those the bounds already dropped.
  std::pair<std::vector<LoggedRequest>, uint64_t> since(uint64_t from) const;
  uint64_t nextSeq() const;
  // A HAR recording: har-start marks where it begins (again restarts it); har-stop reads the
  // mark (nullopt when none is set) and ends the recording once its file is written, unless a
  // new one began meanwhile.
  void markHar();
  std::optional<uint64_t> harMark() const;
  void endHar(uint64_t mark);
  std::pair<size_t, size_t> held() const;  // entries and bytes

 private:
  LoggedRequest* current(const std::string& session, std::string_view id);
  void start(const std::string& session, const boost::json::object& params);
  void trim();

  Limits limits_{};
  mutable std::mutex mu_;
  std::deque<LoggedRequest> entries_;
  uint64_t nextSeq_ = 1;
  size_t bytes_ = 0;
  // (session + '\n' + request ID) to the seq of its newest entry
  std::unordered_map<std::string, uint64_t> open_;
  std::optional<uint64_t> harMark_;
};

std::string_view stateName(LoggedRequest::State state);
// The request's fields as network-requests lists them.
boost::json::object requestSummary(const LoggedRequest& request);
// Its headers as a map of strings; with `redact` the values of Cookie, Set-Cookie,
// Authorization and Proxy-Authorization (any case) read "[redacted]".
boost::json::object headerMap(const boost::json::object& headers, bool redact = false);
// The records of a request that ended, as the event stream sends it: with the sensitive
// headers redacted, and whole (the same text when it has none).
struct RequestEventRecords {
  std::string redacted;
  std::string whole;
};
RequestEventRecords requestEventRecords(const LoggedRequest& request);

}  // namespace brovik::cdp
