// Requests: network-requests lists a tab's recent requests (cdp/request_log), network-request
// shows one with its headers and body, wait-network-idle waits for quiet, har-start and har-stop
// write the tab's traffic as a HAR 1.2 file.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "daemon/base/base64.h"
#include "daemon/base/file_util.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/json_writer.h"
#include "daemon/base/write_file.h"
#include "daemon/cdp/request_log.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/version.h"

namespace brovik {

namespace json = boost::json;

namespace {

// 1,048,576 bytes, counted on the decoded body. A binary body cut to this size grows to 1,398,104
// characters once it is base64 text.
constexpr size_t kInlineBodyCap = size_t{1} << 20;
// A larger `limit` is lowered to this and not refused, so a client that asks for 5000 gets at most
// 1000 and goes on with `next`.
constexpr int kPageLimit = 1000;

// Gives the caller a share in the tracker, so it stays alive during a long wait even if the tab's
// state lets go of it. A tab without a tracker is an error here, which spares the callers a null
// check.
Result<std::shared_ptr<cdp::PageTracker>> trackerOf(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  if (!page->state()->tracker) return failf("tab {} is not followed", page->targetId());
  return page->state()->tracker;
}

// Rounds to whole microseconds and then scales, which keeps three decimals: 0.0032004 s becomes
// 3200 and then 3.2 ms.
double milliseconds(double seconds) { return std::round(seconds * 1e6) / 1e3; }

using cdp::headerMap;

// Both the list and the detail reply start from this object, so a request has the same basic
// fields in either. kRequestFields documents them.
json::object summary(const cdp::LoggedRequest& r) { return cdp::requestSummary(r); }

Result<Data> networkRequests(Daemon& d, const Params& p) {
  // The status filter is parsed before the tab is looked up, so a malformed one is reported
  // whatever the state of the tab. The same object then takes the URL and type conditions.
  auto filter = cdp::parseStatusFilter(p.str("status"));
  if (!filter)
    return failf(ErrorKind::invalidArgument,
                 "invalid status \"{}\": a code from 100 to 599 or a class like 4xx",
                 p.str("status"));
  filter->urlGlob = p.str("url");
  filter->type = p.str("type");
  int limit = std::min(p.integer("limit"), kPageLimit);
  // Without `after` the listing starts at 0, the beginning of the log.
  uint64_t after = static_cast<uint64_t>(p.optionalCount("after").value_or(0));
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  // `page` is a slice of the log here, not a browser page. It carries the matching requests and
  // the `next` position.
  auto page = (*tracker)->requestLog().list(*filter, after, static_cast<size_t>(limit));
  json::array requests;
  for (const auto& r : page.requests) requests.push_back(summary(r));
  json::object out{{"requests", std::move(requests)}};
  // Zero stands for no further page, and the key is then left out. A client can loop until `next`
  // is missing, passing each value back as `after`.
  if (page.next) out["next"] = page.next;
  return Data(json::value(std::move(out)));
}

// The summary and headers come from the log alone. Only the body needs a call to the browser, so
// that part alone runs under the timeout.
Result<Data> networkRequest(Daemon& d, const Params& p) {
  auto id = p.required("id");
  if (!id) return fail(id.error());
  const std::string& output = p.str("output");
  // Naming a file is a request for the body in itself, so `output` works without `body`.
  bool wantBody = p.flag("body") || !output.empty();
  // The tab is resolved here and not through trackerOf, because the page itself is needed later to
  // reach the session that holds the body.
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  if (!page->state()->tracker) return failf("tab {} is not followed", page->targetId());
  auto entry = page->state()->tracker->requestLog().find(*id);
  if (!entry) return failf(ErrorKind::invalidArgument, "no request {} in the tab's log", *id);
  // The action below adds the body fields to this object by reference. If it fails, the error is
  // returned instead, so a half-filled reply is not sent.
  json::object out = summary(*entry);
  out["request_headers"] = headerMap(entry->requestHeaders);
  out["response_headers"] = headerMap(entry->responseHeaders);
  if (!wantBody) return Data(json::value(std::move(out)));

  auto done = runAction(p.integer("timeout"), "reading the response body",
                        [&](const cdp::Deadline& deadline) -> Status {
    // Request IDs are known to the session that reported them, and an iframe can have a session of
    // its own. The call therefore goes to the session stored with the entry.
    auto got = page->sessionOf(entry->session)
                   .call("Network.getResponseBody", {{"requestId", entry->id}}, deadline);
    if (!got) return fail(wrap("reading the response body", got.error()));
    std::string body = stringAt(*got, "body");
    // A missing flag, or one that is not a boolean, means the body is plain text and is used as it
    // came.
    const json::value* encoded = got->if_contains("base64Encoded");
    bool binary = encoded && encoded->is_bool() && encoded->get_bool();
    if (binary) {
      // Decoding comes before measuring, saving and cutting, so all three work on the real bytes.
      // The text "AAEC" counts as 3 bytes, not 4.
      auto decoded = decodeBase64(body);
      if (!decoded) return fail(wrap("reading the response body", decoded.error()));
      body = std::move(*decoded);
    }
    // Set before any cut, so it tells the full size. A 3 MiB body reports 3145728 here although
    // only its first 1 MiB is sent inline.
    out["body_size"] = body.size();
    // A file takes precedence over the inline reply. With both `body` and `output` given, the body
    // goes to the file uncut and the reply holds only its size and path.
    if (!output.empty()) {
      // Saving shares the deadline with the fetch, so a slow answer from the browser leaves less
      // time for writing.
      if (auto saved = writeWholeFile(output, body, kScreenshotFileMode, deadline); !saved)
        return fail(wrap(fmt::format("failed to save the body to {}", output), saved.error()));
      out["output"] = output;
      return {};
    }
    bool truncated = body.size() > kInlineBodyCap;
    // The cut is made on the raw bytes, before encoding, so the base64 text is complete and
    // decodes without its missing rest.
    if (truncated) body.resize(kInlineBodyCap);
    out["body_base64"] = binary;
    out["body_truncated"] = truncated;
    // Binary data goes back to base64 because a JSON string cannot carry arbitrary bytes.
    // `body_base64` tells the client which form it got.
    out["body"] = binary ? encodeBase64(body) : body;
    return {};
  });
  if (!done) return fail(done.error());
  return Data(json::value(std::move(out)));
}

Result<Data> waitNetworkIdle(Daemon& d, const Params& p) {
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  // Milliseconds, while `timeout` is in seconds. An idle time longer than the timeout cannot be
  // reached: 5000 ms with a timeout of 2 seconds ends in the timeout error.
  auto idle = std::chrono::milliseconds(p.integer("idle-ms"));
  return reply(runAction(p.integer("timeout"), "waiting for network idle",
                         [&](const cdp::Deadline& deadline) {
                           // The present time is taken as the wait begins, so earlier quiet earns
                           // nothing. A tab that has been silent for a minute still needs the full
                           // `idle-ms` from here.
                           return (*tracker)->waitNetworkIdle(idle, "", deadline,
                                                              cdp::Clock::now());
                         }));
}

// Nothing is copied or written at this point. The log goes on collecting as before, and harStop
// later asks it for what came after the mark.
Result<Data> harStart(Daemon& d, const Params& p) {
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  (*tracker)->requestLog().markHar();
  return Data();
}

// HAR wants headers as a list of name and value objects, not as one object keyed by name. An empty
// header object gives an empty list.
json::array nameValues(const json::object& headers) {
  json::array out;
  for (const auto& [name, value] : headerMap(headers))
    out.push_back(json::object{{"name", name}, {"value", value}});
  return out;
}

// Splits the text after the first `?` into pairs and leaves percent escapes as they are. For
// "/p?a=1&b#x" the result is a with "1" and b with an empty value.
json::array queryString(const std::string& url) {
  json::array out;
  auto q = url.find('?');
  if (q == std::string::npos) return out;
  std::string_view query(url);
  // Cuts off the fragment. In "/p?a=1#x" the `?` is at 2 and the `#` at 6, so 6 - 2 - 1 = 3
  // characters are kept: "a=1". Without a fragment the rest of the URL is taken.
  query = query.substr(q + 1, query.find('#', q) == std::string_view::npos
                                  ? std::string_view::npos
                                  : query.find('#', q) - q - 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Only the first `=` separates, so "a=b=c" gives the name a and the value "b=c". A pair
    // without one becomes a name with an empty value.
    auto eq = pair.find('=');
    // Skips the empty pieces that doubled or trailing ampersands leave, as in "a=1&&b=2".
    if (!pair.empty())
      out.push_back(json::object{{"name", pair.substr(0, eq)},
                                 {"value", eq == std::string_view::npos ? "" : pair.substr(eq + 1)}});
    // Must come before the prefix is removed. For the last pair `amp` is npos, and npos + 1 wraps
    // to 0, which would remove nothing and repeat the loop without end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Puts the browser's lower-case names into capitals: "http/1.1" becomes "HTTP/1.1" and "h2"
// becomes "H2". An empty protocol is written as HTTP/1.1, so the field is not blank.
std::string httpVersion(const std::string& protocol) {
  if (protocol.empty()) return "HTTP/1.1";
  std::string out = protocol;
  std::transform(out.begin(), out.end(), out.begin(), ::toupper);
  return out;
}

// Splits the request's duration into send, wait and receive. With a total of 250 ms, sendStart 1,
// sendEnd 2 and receiveHeadersEnd 180, send is 1, wait is 178 and receive is the remaining 71.
json::object harEntry(const cdp::LoggedRequest& r) {
  // A pending request has no end yet, so its total is 0. If its response has begun, `wait` still
  // holds the time up to that, and `receive` stays 0.
  double total = r.state == cdp::LoggedRequest::State::pending
                     ? 0
                     : milliseconds(std::max(0.0, r.endTs - r.startTs));
  // The phases from the response's timing when it has one (milliseconds after requestTime).
  double send = 0, wait = r.responseTs > 0 ? milliseconds(std::max(0.0, r.responseTs - r.startTs))
                                           : total;
  // Missing and non-numeric entries both give no value. Integers are accepted too and converted,
  // since JSON numbers may arrive in either form.
  auto num = [&](std::string_view key) -> std::optional<double> {
    const json::value* v = r.timing.if_contains(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
  };
  // All three marks are needed, and sendStart must not be negative. Otherwise the coarse split
  // stays: send 0, and wait up to the response or, without one, the whole total.
  if (auto sendStart = num("sendStart"), sendEnd = num("sendEnd"),
      headersEnd = num("receiveHeadersEnd");
      sendStart && sendEnd && headersEnd && *sendStart >= 0) {
    send = std::max(0.0, *sendEnd - *sendStart);
    wait = std::max(0.0, *headersEnd - *sendEnd);
  }
  // Receive is what the other two leave, and not less than 0. The two sources can disagree: with a
  // total of 100, send 1 and wait 120, it is 0.
  double receive = std::max(0.0, total - send - wait);
  // The keys of a JSON object are case-sensitive and servers differ in spelling, so two forms are
  // tried. Without a usable header this stays empty, which is how HAR writes "no redirect".
  std::string redirect;
  if (const json::value* location = r.responseHeaders.if_contains("location");
      location && location->is_string())
    redirect = location->get_string();
  else if (const json::value* location = r.responseHeaders.if_contains("Location");
           location && location->is_string())
    redirect = location->get_string();
  // `time` is the sum of the three phases, not `total`, so that it agrees with `timings` even
  // where receive was raised to 0. Sizes that are not known are -1, as is a response body size
  // when no encoded bytes were counted.
  json::object entry{
      {"startedDateTime", formatTimeFraction(r.started)},
      {"time", send + wait + receive},
      {"request",
       {{"method", r.method},
        {"url", r.url},
        {"httpVersion", httpVersion(r.protocol)},
        {"cookies", json::array()},
        {"headers", nameValues(r.requestHeaders)},
        {"queryString", queryString(r.url)},
        {"headersSize", -1},
        {"bodySize", -1}}},
      {"response",
       {{"status", r.status},
        {"statusText", r.statusText},
        {"httpVersion", httpVersion(r.protocol)},
        {"cookies", json::array()},
        {"headers", nameValues(r.responseHeaders)},
        {"content", {{"size", r.decodedBytes}, {"mimeType", r.mimeType}}},
        {"redirectURL", redirect},
        {"headersSize", -1},
        {"bodySize", r.encodedBytes > 0 ? r.encodedBytes : -1}}},
      {"cache", json::object()},
      {"timings", {{"send", send}, {"wait", wait}, {"receive", receive}}},
      {"_resourceType", r.type}};
  // The leading underscore marks a field outside the HAR standard, which readers may ignore. It is
  // present only when there is a failure text.
  if (!r.failure.empty()) entry["_failure"] = r.failure;
  return entry;
}

// Collects and converts the requests first, then writes, and ends the recording last. Requests
// still pending are not waited for.
Result<Data> harStop(Daemon& d, const Params& p) {
  auto output = p.required("output");
  if (!output) return fail(output.error());
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  cdp::RequestLog& log = (*tracker)->requestLog();
  // The mark says where the recording began. Having none means that no recording is under way,
  // which is an error and not an empty file.
  auto mark = log.harMark();
  if (!mark)
    return fail(ErrorKind::invalidArgument,
                "no HAR recording on the tab (start one with har-start)");
  // `entries` are the requests from the mark on that the log still holds, and `dropped` counts
  // those it had to let go. The count is passed on so that a gap in the file can be noticed.
  auto [entries, dropped] = log.since(*mark);
  json::array har;
  for (const auto& r : entries) har.push_back(harEntry(r));
  // Boost.JSON turns a braced list of pairs that each start with a string into an object. The
  // empty `pages` is spelled out as an array so that it does not depend on that rule.
  json::object doc{
      {"log",
       {{"version", "1.2"},
        {"creator", {{"name", "brovik"}, {"version", std::string(kVersion)}}},
        {"pages", json::array()},
        {"entries", std::move(har)}}}};
  auto saved = runAction(p.integer("timeout"), "writing the HAR file",
                         [&](const cdp::Deadline& deadline) {
                           return writeWholeFile(*output, writeJson(doc), kScreenshotFileMode,
                                                 deadline);
                         });
  // Returning here leaves the mark in place, so a har-stop with a better path can still write the
  // same recording.
  if (!saved) return fail(wrap(fmt::format("failed to save the HAR to {}", *output), saved.error()));
  log.endHar(*mark);
  // The count comes from `entries`, because `har` was moved into the document and can no longer be
  // asked for its size.
  return Data(json::value(
      json::object{{"path", *output}, {"entries", entries.size()}, {"dropped", dropped}}));
}

// Describes the object that `summary` returns, so the two must stay in step. The third value is
// true for fields that can be left out, here `duration_ms` and `failure`.
const std::vector<FieldDecl> kRequestFields = {
    {"id", "string", false, "the browser's request ID (a redirect keeps it: each hop is a request)"},
    {"seq", "integer", false, "the request's place in the tab's log; `after` pages by it"},
    {"method", "string", false, R"md("GET", "POST", ...)md"},
    {"url", "string", false, "the address requested"},
    {"type", "string", false,
     R"md(the browser's resource type: "Document", "Stylesheet", "Image", "Script", "XHR", "Fetch", "Font", "Other", ...)md"},
    {"state", "string", false, R"md("pending", "finished" or "failed")md"},
    {"status", "integer", false, "the HTTP status; 0 before a response, and for a failed request"},
    {"status_text", "string", false, "the status line's reason"},
    {"mime_type", "string", false, "the response's MIME type"},
    {"protocol", "string", false, R"md("http/1.1", "h2", ... as the browser reports it)md"},
    {"encoded_bytes", "integer", false, "bytes received over the wire (headers included)"},
    {"decoded_bytes", "integer", false, "the body's bytes after decoding"},
    {"started", "string", false, "when it was sent: RFC 3339 with a fraction"},
    {"duration_ms", "number", true, "from sending to its end; left out while pending"},
    {"failure", "string", true, R"md(why it failed ("net::ERR_CONNECTION_REFUSED"); left out otherwise)md"}};

// Starts from a copy of the summary fields, so a field added there appears in the detail record as
// well.
std::vector<FieldDecl> detailFields() {
  std::vector<FieldDecl> fields = kRequestFields;
  // Both header maps are marked as present in each reply, since networkRequest sets them before it
  // decides about the body. The body fields below are marked as optional.
  fields.push_back({"request_headers", "map<string,string>", false, "as the browser sent them"});
  fields.push_back({"response_headers", "map<string,string>", false,
                    "as they came; {} before a response"});
  fields.push_back({"body_size", "integer", true, "the body's size; only with `body` or `output`"});
  fields.push_back({"body", "string", true,
                    "the body, its first 1 MiB; base64 when `body_base64`; only with `body`"});
  fields.push_back({"body_base64", "boolean", true, "the body is binary, sent as base64"});
  fields.push_back({"body_truncated", "boolean", true, "the body was longer than 1 MiB"});
  fields.push_back({"output", "string", true, "the file the body went to; only with `output`"});
  return fields;
}

const std::vector<ErrorDecl> kTabErrors = {
    {"no tab specified and no current tab available", ErrorKind::noSuchTab},
    {"tab not found: <tab>", ErrorKind::noSuchTab}};

// Puts the tab errors ahead of the action's own, so that actions which resolve a tab list them in
// the same words and order.
std::vector<ErrorDecl> withTabErrors(std::vector<ErrorDecl> more) {
  std::vector<ErrorDecl> errors = kTabErrors;
  errors.insert(errors.end(), more.begin(), more.end());
  return errors;
}

}  // namespace

// Declares the reply records and then the actions. An action refers to a record by name in its
// `type` and `records`, so renaming one means changing those strings too.
void registerNetworkActions(ActionTable& table) {
  table.addRecord({.name = "NetworkRequest",
                   .description = "A request of the tab's log.",
                   .fields = kRequestFields});
  table.addRecord({.name = "NetworkRequestPage",
                   .description = "A page of the tab's request log.",
                   .fields = {{"requests", "list<NetworkRequest>", false, "oldest first"},
                              {"next", "integer", true,
                               "the `after` of the next page; left out on the last"}}});
  // The fields come from detailFields, which repeats the summary fields, because the reply is one
  // flat object and not a summary nested in a detail.
  table.addRecord({.name = "NetworkRequestDetail",
                   .description = "A request with its headers and, when asked, its body.",
                   .fields = detailFields()});
  table.addRecord({.name = "HarWritten",
                   .description = "What `har-stop` wrote.",
                   .fields = {{"path", "string", false, "`output` as sent"},
                              {"entries", "integer", false, "the requests in the file"},
                              {"dropped", "integer", false,
                               "requests of the recording the log no longer held"}}});
  table.add(
      {.name = "network-requests",
       .area = "network",
       .summary = "The tab's recent requests, oldest first, filtered and paged.",
       .description =
           R"md(Each tab keeps its newest 1,000 requests (and at most 8 MiB of their URLs and headers), its iframes' included, from the moment the daemon follows it. A redirect is a request of its own with the 3xx status, and the next hop keeps the request ID. `url` is a glob over the whole URL: `*` is any run of characters, `?` one character, everything else literal (`*/api/*`). Filters combine. Pages: pass the reply's `next` as `after` for the page after.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "url", .description = "a glob the whole URL matches; empty for any"},
                  {.name = "type",
                   .description = R"md(the resource type, any case ("xhr", "Document"); empty for any)md"},
                  {.name = "status",
                   .description = R"md(a status code ("404") or class ("4xx"); empty for any)md"},
                  {.name = "after",
                   .kind = ParamKind::integer,
                   .description = "only requests after this `seq` (a reply's `next`); 0 from the start"},
                  {.name = "limit",
                   .kind = ParamKind::integer,
                   .defaultValue = "100",
                   .description = "the most requests in the reply, up to 1000"}},
       .reply = {.type = "NetworkRequestPage",
                 .note = "A [`NetworkRequestPage`](#record-networkrequestpage).",
                 .records = {"NetworkRequestPage", "NetworkRequest"}},
       .errors = withTabErrors(
           {{"invalid status \"<status>\": a code from 100 to 599 or a class like 4xx",
             ErrorKind::invalidArgument}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"network-requests","params":{"status":"4xx"}}'
# {"success":true,"data":{"requests":[{"id":"1234.5","seq":5,"method":"GET","url":"http://127.0.0.1:8000/missing.js","type":"Script","state":"finished","status":404,"status_text":"Not Found","mime_type":"text/plain","protocol":"http/1.1","encoded_bytes":187,"decoded_bytes":9,"started":"2027-01-02T19:00:01.120Z","duration_ms":3.2}]}})md"},
      networkRequests);
  // `timeout` matters only when a body is asked for. Without `body` or `output` the handler
  // answers from the log before any timed work begins.
  table.add(
      {.name = "network-request",
       .area = "network",
       .summary = "One request of the tab's log with its headers and, when asked, its body.",
       .description =
           R"md(The newest request of the log with the ID. The headers are those on the wire when the browser reports them (cookies included), else those of its request and response events. With `body` "true" the response body comes inline, its first 1 MiB, base64 when binary; with `output` it goes whole to that file on the daemon's host instead, under the same rule as screenshots. The browser keeps bodies for a while only: one it dropped, or a request that had none, fails.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "id",
                   .required = true,
                   .description = "the request's `id`",
                   .missing = "id is required"},
                  {.name = "body",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" adds the response body)md"},
                  {.name = "output",
                   .description = "path of a file on the daemon's host for the body"},
                  timeoutParam("seconds allowed for reading the body")},
       .reply = {.type = "NetworkRequestDetail",
                 .note = "A [`NetworkRequestDetail`](#record-networkrequestdetail).",
                 .records = {"NetworkRequestDetail"}},
       .errors = withTabErrors(
           {{"no request <id> in the tab's log", ErrorKind::invalidArgument},
            {"reading the response body: <cause>", ErrorKind::protocol},
            {"reading the response body timed out after <n> seconds", ErrorKind::timedOut},
            {"failed to save the body to <output>: <cause>", ErrorKind::other}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"network-request","params":{"id":"1234.7","body":"true"}}'
# {"success":true,"data":{"id":"1234.7","seq":7,"method":"GET","url":"http://127.0.0.1:8000/data.json","type":"Fetch","state":"finished","status":200,...,"request_headers":{"Accept":"*/*"},"response_headers":{"Content-Type":"application/json"},"body_size":11,"body_base64":false,"body_truncated":false,"body":"{\"ok\":true}"}})md"},
      networkRequest);
  table.add(
      {.name = "wait-network-idle",
       .area = "network",
       .summary = "Waits until the tab has had no request in flight for `idle-ms`.",
       .description =
           R"md(Counts the requests of the page and its iframes, but WebSockets, event streams, media, images and fonts, which a page may keep open for good. The quiet time is counted from the command at the earliest.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "idle-ms",
                   .kind = ParamKind::integer,
                   .defaultValue = "500",
                   .unit = Unit::milliseconds,
                   .description = "how long no request may be in flight"},
                  timeoutParam("seconds allowed for the wait")},
       .reply = {.type = "none", .note = "None."},
       .errors = withTabErrors(
           {{"waiting for network idle timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"wait-network-idle","params":{"idle-ms":"250","timeout":"10"}}'
# {"success":true})md"},
      waitNetworkIdle);
  // There is no `timeout` parameter, as the handler only sets a mark in the daemon's own log and
  // does not wait for the browser.
  table.add(
      {.name = "har-start",
       .area = "network",
       .summary = "Starts recording the tab's traffic for `har-stop`.",
       .description =
           "Marks the tab's request log: `har-stop` writes the requests from here on. Again "
           "restarts the recording; a `har-stop` that fails to write its file leaves it going. What the log drops (beyond its bounds) is not in the file; "
           "`har-stop` says how many.",
       .tab = TabUse::registeredOnly,
       .params = {tabParam()},
       .reply = {.type = "none", .note = "None."},
       .errors = kTabErrors,
       .example = R"md(curl -s localhost:8989/command -d '{"action":"har-start"}'
# {"success":true})md"},
      harStart);
  // `timeout` covers building the JSON text and writing the file. The requests have been taken
  // from the log by then, so traffic during a slow write is not added.
  table.add(
      {.name = "har-stop",
       .area = "network",
       .summary = "Ends the tab's recording and writes it as a HAR 1.2 file.",
       .description =
           R"md(Writes the requests since `har-start` to `output` on the daemon's host (the rule of screenshots), a request still in flight with what is known of it. Timings are `send`, `wait` and `receive`; the sizes of headers are not known (-1). The resource type and a failure go in `_resourceType` and `_failure`.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "output",
                   .required = true,
                   .description = "path of the HAR file on the daemon's host",
                   .missing = "output is required"},
                  timeoutParam("seconds allowed for writing the file")},
       .reply = {.type = "HarWritten",
                 .note = "A [`HarWritten`](#record-harwritten).",
                 .records = {"HarWritten"}},
       .errors = withTabErrors(
           {{"no HAR recording on the tab (start one with har-start)", ErrorKind::invalidArgument},
            {"failed to save the HAR to <output>: <cause>", ErrorKind::other}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"har-stop","params":{"output":"/tmp/page.har"}}'
# {"success":true,"data":{"path":"/tmp/page.har","entries":42,"dropped":0}})md"},
      harStop);
}

}  // namespace brovik
