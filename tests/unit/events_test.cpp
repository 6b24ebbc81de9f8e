// The event hub behind GET /events: ids, resuming after an id, the buffer's bounds, gaps for a
// stream that fell behind, filters and the stream limit.
#include "daemon/core/events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brovik {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// One SSE message as a client reads it.
struct Message {
  std::string id;  // the `id:` line; "" without one
  json::object record;
};

// Splits SSE text into its messages (comment and retry lines skipped).
std::vector<Message> parse(const std::string& text) {
  std::vector<Message> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "an unterminated message: " << text.substr(at);
      break;
    }
    std::string_view block(text.data() + at, end - at);
    at = end + 2;
    Message message;
    bool hasData = false;
    while (!block.empty()) {
      std::string_view line = block.substr(0, block.find('\n'));
      block.remove_prefix(std::min(block.size(), line.size() + 1));
      if (line.starts_with("id: ")) message.id = std::string(line.substr(4));
      if (line.starts_with("data: ")) {
        EXPECT_FALSE(hasData) << "one data line per message";
        message.record = json::parse(line.substr(6)).as_object();
        hasData = true;
      }
    }
    if (hasData) out.push_back(std::move(message));
  }
  return out;
}

std::vector<Message> drain(EventHub::Stream& stream) {
  std::vector<Message> all;
  for (;;) {
    auto text = stream.next(0ms);
    EXPECT_TRUE(text.has_value());
    if (!text || text->empty()) return all;
    for (auto& message : parse(*text)) all.push_back(std::move(message));
  }
}

// The seqs of the records, -N for a gap of N.
std::vector<long long> seqs(const std::vector<Message>& messages) {
  std::vector<long long> out;
  for (const auto& m : messages) {
    if (m.record.at("type").as_string() == "gap") {
      out.push_back(-m.record.at("data").at("lost").as_int64());
      continue;
    }
    std::string id(m.record.at("id").as_string());
    out.push_back(std::stoll(id.substr(id.rfind('-') + 1)));
  }
  return out;
}

void publishConsole(EventHub& hub, int n, std::string_view tab = "T1") {
  for (int i = 0; i < n; ++i)
    hub.publish(EventType::console, tab, "", R"({"level":"log","message":"m"})");
}

TEST(EventHub, RecordCarriesItsIdTimeTabFrameTypeAndData) {
  EventHub hub({}, "run1");
  auto stream = hub.open({}, "");
  ASSERT_TRUE(stream);
  hub.publish(EventType::navigation, "TAB", "FRAME", R"({"url":"http://a/","main":true})");
  hub.publish(EventType::tab, "TAB", "", "");
  auto got = drain(**stream);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "run1-1");
  const auto& r = got[0].record;
  EXPECT_EQ(r.at("id").as_string(), "run1-1");
  EXPECT_EQ(r.at("tab").as_string(), "TAB");
  EXPECT_EQ(r.at("frame").as_string(), "FRAME");
  EXPECT_EQ(r.at("type").as_string(), "navigation");
  EXPECT_EQ(r.at("data").at("url").as_string(), "http://a/");
  std::string time(r.at("time").as_string());
  EXPECT_EQ(time.size() > 20 && time[4] == '-' && time[10] == 'T', true) << time;
  EXPECT_EQ(got[1].id, "run1-2");
  EXPECT_TRUE(got[1].record.at("data").as_object().empty());  // no data is {}
  // Every run has its own start token.
  EXPECT_NE(EventHub().start(), EventHub().start());
}

TEST(EventHub, ResumesAfterTheNamedIdWithoutLosingOrDoubling) {
  struct Case {
    const char* lastEventId;
    std::vector<long long> expected;
  };
  const Case cases[] = {
      {"", {}},               // no id: only what comes from now on
      {"run1-2", {3, 4, 5}},  // the records after it
      {"run1-5", {}},         // already has all
      {"run1-0", {1, 2, 3, 4, 5}},
      {"run1-99", {}},               // an id past the end reads as the end
      {"other-2", {1, 2, 3, 4, 5}},  // another run's id: everything held
      {"run1-x", {1, 2, 3, 4, 5}},   // no number: everything held
  };
  EventHub hub({}, "run1");
  publishConsole(hub, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastEventId);
    auto stream = hub.open({}, c.lastEventId);
    ASSERT_TRUE(stream);
    EXPECT_EQ(seqs(drain(**stream)), c.expected);
    publishConsole(hub, 0);
  }
  // A stream that resumes goes on with the new records after the held ones.
  auto stream = hub.open({}, "run1-4");
  ASSERT_TRUE(stream);
  publishConsole(hub, 1);
  EXPECT_EQ(seqs(drain(**stream)), (std::vector<long long>{5, 6}));
}

TEST(EventHub, BufferKeepsTheNewestWithinItsCountAndBytes) {
  EventHub counted({.records = 3}, "r");
  publishConsole(counted, 5);
  EXPECT_EQ(counted.held().first, 3u);
  auto stream = counted.open({}, "r-1");
  ASSERT_TRUE(stream);
  // Record 2 is gone: the stream is told, then gets what is held.
  EXPECT_EQ(seqs(drain(**stream)), (std::vector<long long>{-1, 3, 4, 5}));

  EventHub sized({.bytes = 2000}, "r");
  std::string big = R"({"message":")" + std::string(600, 'x') + R"("})";
  for (int i = 0; i < 10; ++i) sized.publish(EventType::console, "T", "", big);
  auto [records, bytes] = sized.held();
  EXPECT_LE(bytes, 2000u);
  EXPECT_GE(records, 2u);
  // A record larger than the whole buffer still stays, as the only one.
  sized.publish(EventType::console, "T", "", R"({"m":")" + std::string(5000, 'y') + R"("})");
  EXPECT_EQ(sized.held().first, 1u);
}

TEST(EventHub, SlowStreamLosesOnlyItsOwnRecordsWithAGap) {
  EventHub hub({.records = 4}, "r");
  auto fast = hub.open({}, "");
  auto slow = hub.open({}, "");
  ASSERT_TRUE(fast && slow);
  std::vector<long long> fastSeqs;
  for (int i = 0; i < 10; ++i) {
    publishConsole(hub, 1);
    for (long long s : seqs(drain(**fast))) fastSeqs.push_back(s);
  }
  EXPECT_EQ(fastSeqs, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(seqs(drain(**slow)), (std::vector<long long>{-6, 7, 8, 9, 10}));
  // Caught up, it goes on without a gap.
  publishConsole(hub, 1);
  EXPECT_EQ(seqs(drain(**slow)), (std::vector<long long>{11}));
  EXPECT_EQ(hub.held().first, 4u);  // the streams hold no records of their own
}

TEST(EventHub, LongBacklogComesInPiecesWithNothingLostOrDoubled) {
  EventHub hub({}, "r");
  publishConsole(hub, 200);
  auto stream = hub.open({}, "r-0");
  ASSERT_TRUE(stream);
  std::vector<long long> all;
  int calls = 0;
  for (;; ++calls) {
    auto text = (*stream)->next(0ms, 1000);
    ASSERT_TRUE(text);
    if (text->empty()) break;
    for (long long s : seqs(parse(*text))) all.push_back(s);
  }
  EXPECT_GT(calls, 10);
  ASSERT_EQ(all.size(), 200u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<long long>(i + 1));
}

TEST(EventHub, FiltersByTypeTabAndTheTabHook) {
  EventHub hub({}, "r");
  auto types = parseEventTypes("console,load");
  ASSERT_TRUE(types);
  auto byType = hub.open({.types = *types}, "");
  auto byTab = hub.open({.tab = "B"}, "");
  auto byHook = hub.open({.tabVisible = [](const std::string& tab) { return tab != "A"; }}, "");
  ASSERT_TRUE(byType && byTab && byHook);
  hub.publish(EventType::console, "A", "", "{}");      // 1
  hub.publish(EventType::navigation, "B", "B", "{}");  // 2
  hub.publish(EventType::load, "B", "B", "{}");        // 3
  hub.publish(EventType::tab, "C", "", "{}");          // 4
  EXPECT_EQ(seqs(drain(**byType)), (std::vector<long long>{1, 3}));
  EXPECT_EQ(seqs(drain(**byTab)), (std::vector<long long>{2, 3}));
  EXPECT_EQ(seqs(drain(**byHook)), (std::vector<long long>{2, 3, 4}));
}

TEST(EventHub, TypeListsParse) {
  struct Case {
    const char* list;
    unsigned mask;  // 0: fails
  };
  const Case cases[] = {
      {"", kAllEventTypes},
      {"console", unsigned(EventType::console)},
      {"tab,download", unsigned(EventType::tab) | unsigned(EventType::download)},
      {"dialog,,navigation,", unsigned(EventType::dialog) | unsigned(EventType::navigation)},
      {",", kAllEventTypes},
      {"console,clicks", 0},
      {"Console", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto mask = parseEventTypes(c.list);
    if (c.mask == 0) {
      ASSERT_FALSE(mask);
      EXPECT_NE(mask.error().message.find("unknown event type"), std::string::npos);
    } else {
      ASSERT_TRUE(mask);
      EXPECT_EQ(*mask, c.mask);
    }
  }
}

TEST(EventHub, OpenStreamsAreBounded) {
  EventHub hub({.streams = 2}, "r");
  auto a = hub.open({}, "");
  auto b = hub.open({}, "");
  ASSERT_TRUE(a && b);
  auto c = hub.open({}, "");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message,
            "too many event streams: at most 2 may be open at once (see -max-event-streams)");
  a->reset();  // a stream that ends frees its place
  EXPECT_TRUE(hub.open({}, ""));
  hub.setStreamLimit(5);
  EXPECT_TRUE(hub.open({}, ""));
}

TEST(EventHub, WaitingStreamWakesForARecordAndForClose) {
  EventHub hub({}, "r");
  auto stream = hub.open({}, "");
  ASSERT_TRUE(stream);
  auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return (*stream)->next(5s); });
  std::this_thread::sleep_for(50ms);
  publishConsole(hub, 1);
  auto text = waiting.get();
  ASSERT_TRUE(text);
  EXPECT_EQ(seqs(parse(*text)), (std::vector<long long>{1}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  EXPECT_EQ((*stream)->next(20ms), std::optional<std::string>(""));  // nothing new: ""
  waiting = std::async(std::launch::async, [&] { return (*stream)->next(5s); });
  std::this_thread::sleep_for(50ms);
  hub.close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace brovik
