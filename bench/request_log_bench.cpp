// The request log's work for one page load of 200 subresources: the Network events of each
// request (sent, its ExtraInfo, the response, two data chunks, finished) recorded as the
// tracker records them on the reader thread, and the event-stream record of each that ended.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "daemon/cdp/request_log.h"

namespace {

namespace json = boost::json;

struct Event {
  std::string method;
  json::object params;
};

// The events of one load, with headers of a usual size.
std::vector<Event> pageLoad(int requests) {
  std::vector<Event> events;
  json::object requestHeaders{{"Accept", "*/*"},
                              {"Referer", "http://127.0.0.1:8000/page.html"},
                              {"User-Agent", std::string(120, 'u')},
                              {"sec-ch-ua", "\"Chromium\";v=\"156\""}};
  json::object responseHeaders{{"Content-Type", "image/svg+xml"},
                               {"Content-Length", "160"},
                               {"Date", "Sat, 02 Jan 2027 21:00:00 GMT"},
                               {"Server", "SimpleHTTP/0.6 Python/3.11"},
                               {"Last-Modified", "Sat, 02 Jan 2027 20:59:00 GMT"}};
  for (int i = 0; i < requests; ++i) {
    std::string id = fmt::format("1000.{}", i);
    events.push_back({"Network.requestWillBeSent",
                      {{"requestId", id},
                       {"loaderId", "L"},
                       {"type", "Image"},
                       {"timestamp", 1.0 + i * 0.001},
                       {"wallTime", 1800000000.0},
                       {"request",
                        {{"url", fmt::format("http://127.0.0.1:8000/i{}.svg?v=123", i)},
                         {"method", "GET"},
                         {"headers", requestHeaders}}}}});
    events.push_back(
        {"Network.requestWillBeSentExtraInfo", {{"requestId", id}, {"headers", requestHeaders}}});
    events.push_back({"Network.responseReceived",
                      {{"requestId", id},
                       {"timestamp", 1.01 + i * 0.001},
                       {"response",
                        {{"status", 200},
                         {"statusText", "OK"},
                         {"mimeType", "image/svg+xml"},
                         {"protocol", "http/1.0"},
                         {"headers", responseHeaders},
                         {"timing", {{"sendStart", 0.1}, {"sendEnd", 0.2}, {"receiveHeadersEnd", 1.5}}}}}}});
    for (int chunk = 0; chunk < 2; ++chunk)
      events.push_back({"Network.dataReceived", {{"requestId", id}, {"dataLength", 80}}});
    events.push_back({"Network.loadingFinished",
                      {{"requestId", id}, {"timestamp", 1.02 + i * 0.001}, {"encodedDataLength", 400}}});
  }
  return events;
}

void BM_RecordPageLoad(benchmark::State& state) {
  auto events = pageLoad(200);
  for (auto _ : state) {
    brovik::cdp::RequestLog log;
    for (const auto& event : events) benchmark::DoNotOptimize(log.record("s", event.method, event.params));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_RecordPageLoad)->Unit(benchmark::kMicrosecond);

// The same, with the two event-stream records (redacted and whole) of each request that ended,
// as the daemon publishes them.
void BM_RecordPageLoadWithEventRecords(benchmark::State& state) {
  auto events = pageLoad(200);
  for (auto _ : state) {
    brovik::cdp::RequestLog log;
    for (const auto& event : events)
      if (auto ended = log.record("s", event.method, event.params)) {
        auto records = brovik::cdp::requestEventRecords(*ended);
        benchmark::DoNotOptimize(records.whole.data());
      }
  }
}
BENCHMARK(BM_RecordPageLoadWithEventRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
