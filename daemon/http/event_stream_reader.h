#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brovik {

// One event of a text/event-stream body.
struct StreamEvent {
  std::string type;  // "event:" field; empty means "message"
  std::string data;  // the "data:" lines, joined by "\n"
  std::string id;    // "id:" field; empty when the event set none
};

// Splits a text/event-stream body, fed in pieces as they arrive, into events (the W3C rules:
// lines end in LF, CRLF or CR; a blank line ends an event; ':' starts a comment; one space after
// the field's colon is dropped; an event without data is not dispatched). Bounded: a line longer
// than `maxLine` is a failure, since a stream that never ends a line would grow without limit.
class EventStreamReader {
 public:
  using Sink = std::function<void(StreamEvent)>;
  explicit EventStreamReader(Sink sink, std::size_t maxLine = 16 << 20)
      : sink_(std::move(sink)), maxLine_(maxLine) {}

  // False once a line has passed the bound; the rest of the stream is then ignored.
  bool feed(std::string_view bytes);

  // The id of the last event that set one, for Last-Event-ID on a reconnect.
  const std::string& lastId() const { return lastId_; }

 private:
  void line(std::string_view text);

  Sink sink_;
  std::size_t maxLine_;
  std::string pending_;   // the unfinished line
  bool afterCr_ = false;  // the previous piece ended in CR: a leading LF belongs to it
  bool overflowed_ = false;
  StreamEvent event_;
  bool hasData_ = false;
  std::string lastId_;
};

}  // namespace brovik
