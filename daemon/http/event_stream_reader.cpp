/*
 * Turns the bytes of an event stream into events: feed cuts them into lines, whatever pieces they
 * arrive in, and line gathers fields in event_ until a blank line hands it to the sink.
 */
#include "daemon/http/event_stream_reader.h"

namespace brovik {

bool EventStreamReader::feed(std::string_view bytes) {
  if (overflowed_) return false;
  for (char c : bytes) {
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      // A CR ends the line at once, without waiting for a possible LF; the next byte, even in a
      // later call, is dropped if it is that LF, which would otherwise read as a blank line.
      afterCr_ = c == '\r';
      line(pending_);
      pending_.clear();
      continue;
    }
    if (pending_.size() >= maxLine_) {
      overflowed_ = true;
      return false;
    }
    pending_ += c;
  }
  return true;
}

void EventStreamReader::line(std::string_view text) {
  if (text.empty()) {
    if (hasData_) sink_(std::move(event_));
    // An event that sets no id of its own carries the last one seen.
    event_ = {.id = lastId_};
    hasData_ = false;
    return;
  }
  if (text.front() == ':') return;
  auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    if (hasData_) event_.data += '\n';
    event_.data += value;
    hasData_ = true;
  } else if (field == "event") {
    event_.type = value;
  } else if (field == "id") {
    // An id with a NUL is ignored, as browsers do.
    if (value.find('\0') == std::string_view::npos) event_.id = lastId_ = value;
  }
  // "retry" and unknown fields: the reconnect delay is the reader's caller's own choice.
}

}  // namespace brovik
