#pragma once

// The event hub: what happens in the tabs (console messages, navigations, loads, tabs opened
// and closed, dialogs) as records for GET /events. Sources publish; each stream reads the
// records from one shared buffer at a cursor of its own.
//
// Memory is bounded by the buffer alone (a count and a byte limit): a stream holds no copies,
// only its position. A stream that falls behind the buffer's start (a slow client, or a resume
// from an id the buffer no longer holds) is told how many records it lost with a `gap`
// record, and goes on from the oldest one held; no other stream notices.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

enum class EventType : unsigned {
  console = 1 << 0,
  dialog = 1 << 1,
  navigation = 1 << 2,
  load = 1 << 3,
  tab = 1 << 4,
  download = 1 << 5,  // a download started or ended (core/downloads)
  // Requests that ended, sent only to streams that name the type: `network` with sensitive
  // headers redacted, `networkUnredacted` the same records whole (redact=false).
  network = 1 << 6,
  networkUnredacted = 1 << 7,
};

// What an empty `types` means: every type but the network records.
inline constexpr unsigned kAllEventTypes = 0x3f;

std::string_view eventTypeName(EventType type);
// The mask of a `types` list ("console,load"); empty means all. Fails naming an unknown type.
Result<unsigned> parseEventTypes(std::string_view list);

// Which records a stream gets.
struct EventFilter {
  unsigned types = kAllEventTypes;
  std::string tab;  // "" for every tab
  // Further say over each record's tab (a client session's own tabs); unset lets all through.
  std::function<bool(const std::string& tab)> tabVisible;

  bool matches(EventType type, const std::string& tab) const;
};

struct EventLimits {
  size_t records = 10000;           // records the buffer holds
  size_t bytes = size_t{16} << 20;  // and their size as sent
  size_t streams = 32;              // open streams at once
};

class EventHub {
 public:
  using Limits = EventLimits;

  // `start` names this run of the daemon in every id ("<start>-<seq>"); empty makes one.
  explicit EventHub(Limits limits = {}, std::string start = {});

  // Adds a record; `data` is a JSON object's text. Never blocks on a stream.
  void publish(EventType type, std::string_view tab, std::string_view frame, std::string_view data);

  class Stream;
  // A new stream, after the record `lastEventId` names ("" for only records from now on; an
  // id of another run, or one that does not parse, counts as before everything held). Fails
  // when `Limits::streams` are already open.
  Result<std::unique_ptr<Stream>> open(EventFilter filter, std::string_view lastEventId);

  // Wakes every stream for good: their next() answers closed (the daemon is stopping).
  void close();

  void setStreamLimit(size_t streams);
  size_t streamLimit() const;
  const std::string& start() const { return start_; }
  // The records held now and their bytes (tests and the bench look at the bound).
  std::pair<size_t, size_t> held() const;
  // Streams open now.
  size_t openStreams() const;
  // Records that streams lost (the `lost` of their gap records, summed) since start.
  uint64_t dropped() const;

 private:
  struct Record {
    uint64_t seq;
    EventType type;
    std::string tab;
    std::string text;  // the whole SSE message: "id: ...\ndata: {...}\n\n"
  };

  Limits limits_;
  std::string start_;
  mutable std::mutex mu_;
  std::condition_variable added_;
  std::deque<std::shared_ptr<const Record>> records_;
  size_t bytes_ = 0;
  uint64_t nextSeq_ = 1;
  size_t streams_ = 0;
  uint64_t dropped_ = 0;
  bool closed_ = false;
};

// One reader of the hub. Not thread-safe itself: one stream, one thread.
class EventHub::Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The SSE text of the records that came since the last call (a gap record first when some
  // were lost), waiting up to `wait` for one; "" when none came. nullopt once the hub closed.
  // At most about `maxBytes` per call, so a long backlog goes out in pieces.
  std::optional<std::string> next(std::chrono::milliseconds wait, size_t maxBytes = 256 << 10);

 private:
  friend class EventHub;
  Stream(EventHub& hub, EventFilter filter, uint64_t after);

  EventHub& hub_;
  EventFilter filter_;
  uint64_t after_;  // the seq of the last record taken (or skipped)
};

}  // namespace brovik
