#include "daemon/http/event_stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brovik {
namespace {

struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> data;  // each dispatched event's data, in order
};

std::vector<StreamEvent> read(const std::string& body, std::size_t pieceSize) {
  std::vector<StreamEvent> events;
  EventStreamReader reader([&](StreamEvent event) { events.push_back(std::move(event)); });
  for (std::size_t at = 0; at < body.size(); at += pieceSize)
    EXPECT_TRUE(reader.feed(std::string_view(body).substr(at, pieceSize)));
  return events;
}

TEST(EventStreamReader, SplitsEventsWhateverThePieces) {
  const Case cases[] = {
      {"one event", "data: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"two events", "data: x\n\ndata: y\n\n", {"x", "y"}},
      {"lines joined by LF", "data: a\ndata: b\n\n", {"a\nb"}},
      {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"CR line ends", "data: a\r\rdata: b\r\r", {"a", "b"}},
      {"comments are skipped", ": keep-alive\n\ndata: a\n: note\n\n", {"a"}},
      {"only one space is dropped", "data:  two\ndata:none\n\n", {" two\nnone"}},
      {"an event without data is not dispatched", "id: 7\n\nevent: message\n\n", {}},
      {"an unfinished event is held back", "data: a\n\ndata: b\n", {"a"}},
      {"a field without colon", "data\n\n", {""}},
  };
  for (const auto& c : cases) {
    // Every piece size, down to a byte at a time, splits CRLF and fields in all places.
    for (std::size_t piece : {c.body.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      auto events = read(c.body, piece);
      std::vector<std::string> data;
      for (const auto& event : events) data.push_back(event.data);
      EXPECT_EQ(data, c.data) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(EventStreamReader, KeepsTypeAndTheLastId) {
  std::vector<StreamEvent> events;
  EventStreamReader reader([&](StreamEvent event) { events.push_back(std::move(event)); });
  reader.feed("id: 1\nevent: ping\ndata: a\n\ndata: b\n\nid: 3\n\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, "ping");
  EXPECT_EQ(events[0].id, "1");
  // The id carries over to a later event that sets none, and the type does not.
  EXPECT_EQ(events[1].type, "");
  EXPECT_EQ(events[1].id, "1");
  // An id on an event without data still counts for a reconnect.
  EXPECT_EQ(reader.lastId(), "3");
}

TEST(EventStreamReader, RefusesAnEndlessLine) {
  int dispatched = 0;
  EventStreamReader reader([&](StreamEvent) { ++dispatched; }, 8);
  EXPECT_TRUE(reader.feed("data: 1\n\n"));
  EXPECT_FALSE(reader.feed("data: 123456789"));
  EXPECT_FALSE(reader.feed("\n\n"));
  EXPECT_EQ(dispatched, 1);
}

}  // namespace
}  // namespace brovik
