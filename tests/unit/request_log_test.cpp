// The per-tab request log: entries from the Network events, redirects, failures, the count and
// byte bounds, the filters (glob, type, status) and paging; the base64 writer of bodies.
#include "daemon/cdp/request_log.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "daemon/base/base64.h"
#include "daemon/base/glob.h"

namespace brovik::cdp {
namespace {

namespace json = boost::json;

// Logs one request start for session s1. A redirectResponse key goes in only when redirect is
// non-empty; with it, a repeated id means that the earlier hop has ended and the next one begins.
void sent(RequestLog& log, const std::string& id, const std::string& url,
          const std::string& type = "Script", double ts = 1.0, json::object redirect = {}) {
  json::object params{{"requestId", id},
                      {"type", type},
                      {"timestamp", ts},
                      {"wallTime", 1800000000.5},
                      {"request", {{"url", url}, {"method", "GET"}, {"headers", {{"A", "b"}}}}}};
  if (!redirect.empty()) params["redirectResponse"] = redirect;
  log.record("s1", "Network.requestWillBeSent", params);
}

// The headers are fixed to a lone Content-Type, so a test can tell from that key whether the
// headers of this event were taken or passed over.
void answered(RequestLog& log, const std::string& id, int status, double ts = 1.5) {
  log.record("s1", "Network.responseReceived",
             {{"requestId", id},
              {"timestamp", ts},
              {"response",
               {{"status", status},
                {"statusText", "X"},
                {"mimeType", "text/plain"},
                {"headers", {{"Content-Type", "text/plain"}}}}}});
}

// Sends the body as two chunks, 10 and 5, so a log that kept only the last chunk would show 5 and
// not 15. The 120 encoded bytes come from the end event alone.
void finished(RequestLog& log, const std::string& id, double ts = 2.0) {
  log.record("s1", "Network.dataReceived", {{"requestId", id}, {"dataLength", 10}});
  log.record("s1", "Network.dataReceived", {{"requestId", id}, {"dataLength", 5}});
  log.record("s1", "Network.loadingFinished",
             {{"requestId", id}, {"timestamp", ts}, {"encodedDataLength", 120}});
}

TEST(RequestLog, FollowsARequestFromSendingToItsEnd) {
  RequestLog log;
  sent(log, "1", "http://a/x.js");
  EXPECT_EQ(log.find("1")->state, LoggedRequest::State::pending);
  answered(log, "1", 200);
  finished(log, "1");
  // A copy, so r keeps the finished state while the log takes further events below.
  auto r = *log.find("1");
  EXPECT_EQ(r.state, LoggedRequest::State::finished);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mimeType, "text/plain");
  EXPECT_EQ(r.decodedBytes, 15);
  EXPECT_EQ(r.encodedBytes, 120);
  // The span runs from the sending at 1.0 to loadingFinished at 2.0; the response at 1.5 must not
  // count as the end.
  EXPECT_DOUBLE_EQ(r.endTs - r.startTs, 1.0);
  EXPECT_EQ(r.requestHeaders.at("A"), "b");
  EXPECT_EQ(r.responseHeaders.at("Content-Type"), "text/plain");

  // This request fails without ever getting a response, so the failed state has to come from
  // loadingFailed alone.
  sent(log, "2", "http://127.0.0.1:1/");
  log.record(
      "s1", "Network.loadingFailed",
      {{"requestId", "2"}, {"timestamp", 3.0}, {"errorText", "net::ERR_CONNECTION_REFUSED"}});
  EXPECT_EQ(log.find("2")->state, LoggedRequest::State::failed);
  EXPECT_EQ(log.find("2")->failure, "net::ERR_CONNECTION_REFUSED");
  // Events of another session with the same ID touch nothing here.
  log.record("s2", "Network.loadingFailed", {{"requestId", "1"}, {"errorText", "no"}});
  EXPECT_EQ(log.find("1")->failure, "");
}

TEST(RequestLog, ARedirectEndsOneHopAndStartsTheNext) {
  RequestLog log;
  sent(log, "7", "http://a/old");
  // Same id as the line before: the 302 carried here belongs to the old URL, not to the new one
  // that this event announces.
  sent(log, "7", "http://a/new", "Document", 1.2,
       {{"status", 302}, {"statusText", "Found"}, {"headers", {{"Location", "/new"}}}});
  answered(log, "7", 200);
  finished(log, "7");
  // An empty filter, after 0 (from the start) and at most 10 entries; the oldest comes first.
  auto all = log.list({}, 0, 10).requests;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].url, "http://a/old");
  // The first hop got no response event of its own, so its status can only come from
  // redirectResponse. The later 200 must reach the second hop alone.
  EXPECT_EQ(all[0].status, 302);
  EXPECT_EQ(all[0].state, LoggedRequest::State::finished);
  EXPECT_EQ(all[1].url, "http://a/new");
  EXPECT_EQ(all[1].status, 200);
  EXPECT_EQ(log.find("7")->url, "http://a/new");  // the newest hop
}

TEST(RequestLog, RawHeadersOfTheExtraInfoEventsWinWhicheverComesFirst) {
  RequestLog log;
  sent(log, "1", "http://a/");
  // Both orders are covered: the request's raw headers arrive after its plain ones, the response's
  // raw headers before theirs.
  log.record("s1", "Network.requestWillBeSentExtraInfo",
             {{"requestId", "1"}, {"headers", {{"A", "b"}, {"Cookie", "c=1"}}}});
  log.record("s1", "Network.responseReceivedExtraInfo",
             {{"requestId", "1"}, {"headers", {{"Set-Cookie", "t=2"}}}});
  answered(log, "1", 200);  // its own headers lack the cookie: they do not replace the raw ones
  auto r = *log.find("1");
  EXPECT_EQ(r.requestHeaders.at("Cookie"), "c=1");
  EXPECT_EQ(r.responseHeaders.at("Set-Cookie"), "t=2");
  // Content-Type came only with the plain response, so its absence shows that the two header sets
  // are not merged.
  EXPECT_FALSE(r.responseHeaders.contains("Content-Type"));

  json::object redacted = headerMap(r.responseHeaders, true);
  EXPECT_EQ(redacted.at("Set-Cookie"), "[redacted]");
  // Redaction finds a header by name whatever its case and keeps the name as sent, replacing only
  // the value. X-Auth shows that other headers pass through.
  json::object mixed = headerMap(
      {{"cookie", "x"}, {"AUTHORIZATION", "y"}, {"Proxy-Authorization", "z"}, {"X-Auth", "kept"}},
      true);
  EXPECT_EQ(mixed.at("cookie"), "[redacted]");
  EXPECT_EQ(mixed.at("AUTHORIZATION"), "[redacted]");
  EXPECT_EQ(mixed.at("Proxy-Authorization"), "[redacted]");
  EXPECT_EQ(mixed.at("X-Auth"), "kept");
  EXPECT_EQ(headerMap(r.requestHeaders, false).at("Cookie"), "c=1");

  // The stream's two records of it: parsed, each holds the summary and its headers.
  auto records = requestEventRecords(r);
  json::value redactedRecord = json::parse(records.redacted);
  json::value wholeRecord = json::parse(records.whole);
  EXPECT_EQ(redactedRecord.at("url"), "http://a/");
  EXPECT_EQ(redactedRecord.at("request_headers").at("Cookie"), "[redacted]");
  EXPECT_EQ(redactedRecord.at("request_headers").at("A"), "b");
  EXPECT_EQ(redactedRecord.at("response_headers").at("Set-Cookie"), "[redacted]");
  EXPECT_EQ(wholeRecord.at("request_headers").at("Cookie"), "c=1");
  EXPECT_EQ(wholeRecord.at("response_headers").at("Set-Cookie"), "t=2");
  // Both texts describe the same entry, so the sequence number has to agree.
  EXPECT_EQ(wholeRecord.at("seq"), redactedRecord.at("seq"));
  sent(log, "2", "http://a/plain");
  auto plain = requestEventRecords(*log.find("2"));
  // With no header to redact, the two texts must be equal byte for byte.
  EXPECT_EQ(plain.whole, plain.redacted);
  EXPECT_EQ(json::parse(plain.whole).at("request_headers").at("A"), "b");
}

TEST(RequestLog, KeepsTheNewestWithinItsCountAndBytes) {
  // The byte bound of 1 MiB is far out of reach here, so only the count of 3 evicts: of requests 1
  // to 5, 3 to 5 stay.
  RequestLog byCount({.entries = 3, .bytes = size_t{1} << 20});
  for (int i = 1; i <= 5; ++i) sent(byCount, std::to_string(i), "http://a/" + std::to_string(i));
  auto kept = byCount.list({}, 0, 10).requests;
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().id, "3");
  // An evicted request's later events are ignored, not applied to another entry.
  answered(byCount, "1", 500);
  // Status 0 is what an entry without a response holds, so a stray 500 on any survivor would show.
  for (const auto& r : byCount.list({}, 0, 10).requests) EXPECT_EQ(r.status, 0);

  // Now only the bytes evict: each URL is 509 characters, so twenty of them need at least 10180
  // bytes against a bound of 4096.
  RequestLog byBytes({.entries = 1000, .bytes = 4096});
  for (int i = 0; i < 20; ++i)
    sent(byBytes, std::to_string(i), "http://a/" + std::string(500, 'x'));
  auto [entries, bytes] = byBytes.held();
  // How many entries fit depends on how the log counts an entry's size, so the test fixes only the
  // limits, and below that the newest entry is still held.
  EXPECT_LE(bytes, 4096u);
  EXPECT_GE(entries, 1u);
  EXPECT_LT(entries, 20u);
  EXPECT_EQ(byBytes.find("19")->id, "19");
}

TEST(RequestLog, FiltersByGlobTypeAndStatusAndPages) {
  RequestLog log;
  struct Seed {
    const char* id;
    const char* url;
    const char* type;
    int status;
  };
  // Ids are single digits, so joining them in listed order checks both the selection and its order
  // in one string, such as "24" for the two API URLs.
  for (const Seed& s : {Seed{"1", "http://a/index.html", "Document", 200},
                        Seed{"2", "http://a/api/users?id=1", "XHR", 200},
                        Seed{"3", "http://a/missing.js", "Script", 404},
                        Seed{"4", "http://a/api/fail", "Fetch", 503},
                        Seed{"5", "http://a/style.css", "Stylesheet", 410}}) {
    sent(log, s.id, s.url, s.type);
    answered(log, s.id, s.status);
  }
  struct Case {
    const char* glob;
    const char* type;
    const char* status;
    std::string ids;
  };
  for (const Case& c :
       {Case{"", "", "", "12345"}, Case{"*/api/*", "", "", "24"},
        Case{"http://a/*.js", "", "", "3"}, Case{"*users?id=?", "", "", "2"},
        Case{"*index", "", "", ""},  // the glob covers the whole URL
        Case{"", "xhr", "", "2"}, Case{"", "", "4xx", "35"}, Case{"", "", "404", "3"},
        Case{"", "", "5XX", "4"}, Case{"*/api/*", "", "2xx", "2"}}) {
    auto filter = parseStatusFilter(c.status);
    ASSERT_TRUE(filter) << c.status;
    filter->urlGlob = c.glob;
    filter->type = c.type;
    std::string ids;
    for (const auto& r : log.list(*filter, 0, 100).requests) ids += r.id;
    EXPECT_EQ(ids, c.ids) << c.glob << " " << c.type << " " << c.status;
  }
  // 99 and 600, like 0xx and 6xx, probe the edges of the accepted range; 4x and 40a are neither a
  // full code nor a class.
  for (const char* bad : {"4x", "600", "99", "abc", "40a", "6xx", "0xx", "-200"})
    EXPECT_FALSE(parseStatusFilter(bad)) << bad;

  // Two at a time: each page's `next` is the next page's `after`.
  std::string paged;
  uint64_t after = 0;
  int pages = 0;
  // Zero means both "from the start" and "no more pages", hence a do-while: a loop testing first
  // would never run. Five entries in twos give pages of 2, 2 and 1, and the last returns 0.
  do {
    auto page = log.list({}, after, 2);
    for (const auto& r : page.requests) paged += r.id;
    after = page.next;
    ++pages;
  } while (after != 0);
  EXPECT_EQ(paged, "12345");
  EXPECT_EQ(pages, 3);
}

// The pattern must cover the whole text, so "a*c" fails on "abcd". A star may take nothing, while
// a question mark needs exactly one character. For "*b*b*" on "abab" the stars take "a", "a" and
// nothing.
TEST(RequestLog, GlobMatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"*", "", true},         {"*", "abc", true},           {"a*c", "abbbc", true},
               {"a*c", "abcd", false},  {"a?c", "abc", true},         {"a?c", "ac", false},
               {"*b*b*", "abab", true}, {"*.png", "x.png.js", false}, {"", "", true},
               {"abc", "abc", true},    {"abc", "abd", false},        {"**x", "yx", true}};
  for (const auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern;
}

// Two entries fit. Request 0 precedes the mark and 1 to 3 follow it, so 0 and 1 are evicted and 2
// and 3 stay. The dropped count is 1, since 0 was never part of the recording.
TEST(RequestLog, HarMarkCountsWhatTheBoundsDropped) {
  RequestLog log({.entries = 2, .bytes = size_t{1} << 20});
  EXPECT_FALSE(log.harMark());
  sent(log, "0", "http://a/before");
  log.markHar();
  for (int i = 1; i <= 3; ++i) sent(log, std::to_string(i), "http://a/" + std::to_string(i));
  auto mark = log.harMark();
  ASSERT_TRUE(mark);
  // No request is logged between the two marks, yet ending with the older one must not end the
  // newer.
  log.markHar();  // a new recording: ending the old one leaves it
  log.endHar(*mark);
  EXPECT_TRUE(log.harMark());
  log.endHar(*log.harMark());
  EXPECT_FALSE(log.harMark());
  // The copied mark still works after the recording has ended, so entries can be collected
  // afterwards.
  auto [entries, dropped] = log.since(*mark);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "2");
  EXPECT_EQ(dropped, 1u);
}

TEST(Base64, EncodesWhatDecodeReadsBack) {
  // Lengths 0 to 4 go through each padding case. The last text needs its explicit length of 3,
  // because it starts with a NUL that would otherwise end it.
  for (std::string text : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                           std::string("foob"), std::string("\0\xff\x10", 3)}) {
    auto back = decodeBase64(encodeBase64(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
  }
  // Six bytes fill two groups of three and need no padding; five leave one "=", four leave two.
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encodeBase64("foob"), "Zm9vYg==");
}

}  // namespace
}  // namespace brovik::cdp
