/*
 * Turns each published event into finished SSE text once and lets many streams read that same text
 * from one bounded buffer. publish numbers a record, appends it and evicts from the front; open
 * places a cursor, and each Stream::next moves its cursor forward and joins the texts that pass
 * its filter. One mutex guards the buffer, the counters and the cursors' reads of them, and a
 * single condition variable wakes all waiting streams. After close, publish drops what it is given
 * and next answers nullopt.
 */
#include "daemon/core/events.h"

#include <fmt/format.h>

#include <charconv>
#include <random>

#include "daemon/base/file_util.h"
#include "daemon/base/json_writer.h"

namespace brovik {

namespace {

// The types a list can name. networkUnredacted is left out because it shares the name "network":
// parseEventTypes keeps the last match, so listing it here would turn "network" into the
// unredacted bit.
constexpr EventType kTypes[] = {EventType::console, EventType::dialog, EventType::navigation,
                                EventType::load,    EventType::tab,    EventType::download,
                                EventType::network};

// A token of this run: ids of an earlier run of the daemon never read as ids of this one.
std::string runToken() {
  std::random_device random;
  return fmt::format("{:08x}", random());
}

// The record's keys after "id", as sent.
std::string recordBody(std::string_view type, std::string_view tab, std::string_view frame,
                       std::string_view data) {
  // Starts with a comma because the caller writes the "id" key first, and ends with the brace that
  // closes the record.
  std::string out = ",\"time\":";
  appendJsonString(out, formatTimeFraction(std::chrono::system_clock::now()));
  out += ",\"tab\":";
  appendJsonString(out, tab);
  out += ",\"frame\":";
  appendJsonString(out, frame);
  out += ",\"type\":";
  appendJsonString(out, type);
  out += ",\"data\":";
  // `data` goes in as it is, so it must already be JSON on one line: a line break would end the
  // SSE data field early.
  out += data.empty() ? "{}" : data;
  out += '}';
  return out;
}

}  // namespace

std::string_view eventTypeName(EventType type) {
  switch (type) {
    case EventType::console:
      return "console";
    case EventType::dialog:
      return "dialog";
    case EventType::navigation:
      return "navigation";
    case EventType::load:
      return "load";
    case EventType::tab:
      return "tab";
    case EventType::download:
      return "download";
    case EventType::network:
    case EventType::networkUnredacted:
      return "network";
  }
  return "";
}

Result<unsigned> parseEventTypes(std::string_view list) {
  if (list.empty()) return kAllEventTypes;
  unsigned mask = 0;
  while (!list.empty()) {
    std::string_view name = list.substr(0, list.find(','));
    // For "console,load" this drops 8 characters, the name and its comma. The last name has no
    // comma after it, so the count is capped at what is left.
    list.remove_prefix(std::min(list.size(), name.size() + 1));
    if (name.empty()) continue;
    unsigned bit = 0;
    for (EventType type : kTypes)
      if (eventTypeName(type) == name) bit = static_cast<unsigned>(type);
    if (bit == 0)
      return failf(ErrorKind::invalidArgument,
                   "unknown event type \"{}\" (known: console, dialog, navigation, load, tab, "
                   "download, network)",
                   name);
    mask |= bit;
  }
  // A list of nothing but commas names no type and counts as empty.
  return mask == 0 ? kAllEventTypes : mask;
}

bool EventFilter::matches(EventType type, const std::string& recordTab) const {
  // tabVisible is not asked here: next calls this with the hub's lock held and asks tabVisible
  // after letting it go.
  return (types & static_cast<unsigned>(type)) && (tab.empty() || tab == recordTab);
}

// ---- the hub -------------------------------------------------------------------------------

EventHub::EventHub(Limits limits, std::string start)
    : limits_(limits), start_(start.empty() ? runToken() : std::move(start)) {}

void EventHub::publish(EventType type, std::string_view tab, std::string_view frame,
                       std::string_view data) {
  // Built before the lock to keep the locked part short. The time is therefore taken before the
  // seq, and two publishers at once may get times and seqs in different orders.
  std::string body = recordBody(eventTypeName(type), tab, frame, data);
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Numbering and appending share one locked section, and a closed hub uses up no number; next
  // relies on the seqs in the buffer having no holes.
  uint64_t seq = nextSeq_++;
  std::string id = fmt::format("{}-{}", start_, seq);
  auto record = std::make_shared<Record>();
  record->seq = seq;
  record->type = type;
  record->tab = std::string(tab);
  record->text.reserve(body.size() + 2 * id.size() + 24);
  record->text = "id: " + id + "\ndata: {\"id\":\"" + id + "\"" + body + "\n\n";
  bytes_ += record->text.size();
  records_.push_back(std::move(record));
  // The newest record always stays, whatever its size.
  while (records_.size() > 1 && (records_.size() > limits_.records || bytes_ > limits_.bytes)) {
    bytes_ -= records_.front()->text.size();
    // A stream that took this record in next holds a shared_ptr of its own, so the text outlives
    // the eviction.
    records_.pop_front();
  }
  added_.notify_all();
}

Result<std::unique_ptr<EventHub::Stream>> EventHub::open(EventFilter filter,
                                                         std::string_view lastEventId) {
  std::lock_guard lock(mu_);
  if (streams_ >= limits_.streams)
    return failf("too many event streams: at most {} may be open at once (see -max-event-streams)",
                 limits_.streams);
  uint64_t after = nextSeq_ - 1;  // no id: only what comes from now on
  if (!lastEventId.empty()) {
    after = 0;  // an id of another run, or none at all: everything held
    // The last dash is the separator, since a `start` given by the caller may hold dashes itself:
    // "a-b-7" is run "a-b", seq 7.
    auto dash = lastEventId.rfind('-');
    uint64_t seq = 0;
    if (dash != std::string_view::npos && lastEventId.substr(0, dash) == start_) {
      auto digits = lastEventId.substr(dash + 1);
      // The digits must be read to their end, so "7x" leaves `after` at 0. A seq beyond the newest
      // is cut to it; otherwise the stream would skip new records until the numbers caught up.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
      if (ec == std::errc() && end == digits.data() + digits.size())
        after = std::min(seq, nextSeq_ - 1);
    }
  }
  // Given back by the stream's destructor, which uses the hub, so the hub must outlive its
  // streams.
  ++streams_;
  return std::unique_ptr<Stream>(new Stream(*this, std::move(filter), after));
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  added_.notify_all();
}

void EventHub::setStreamLimit(size_t streams) {
  std::lock_guard lock(mu_);
  // A lower limit closes no open stream; open refuses new ones until enough have gone.
  limits_.streams = streams;
}

size_t EventHub::streamLimit() const {
  std::lock_guard lock(mu_);
  return limits_.streams;
}

std::pair<size_t, size_t> EventHub::held() const {
  std::lock_guard lock(mu_);
  return {records_.size(), bytes_};
}

size_t EventHub::openStreams() const {
  std::lock_guard lock(mu_);
  return streams_;
}

uint64_t EventHub::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// ---- a stream ------------------------------------------------------------------------------

EventHub::Stream::Stream(EventHub& hub, EventFilter filter, uint64_t after)
    : hub_(hub), filter_(std::move(filter)), after_(after) {}

EventHub::Stream::~Stream() {
  std::lock_guard lock(hub_.mu_);
  --hub_.streams_;
}

std::optional<std::string> EventHub::Stream::next(std::chrono::milliseconds wait, size_t maxBytes) {
  uint64_t lost = 0;
  std::vector<std::shared_ptr<const Record>> taken;
  {
    std::unique_lock lock(hub_.mu_);
    // Looks at the newest seq only, not at the filter: a record the stream does not want also ends
    // the wait, and the call may then return "" before `wait` is over.
    auto ready = [&] {
      return hub_.closed_ || (!hub_.records_.empty() && hub_.records_.back()->seq > after_);
    };
    hub_.added_.wait_for(lock, wait, ready);
    // Closing comes before delivery: records still unread are not sent.
    if (hub_.closed_) return std::nullopt;
    auto& records = hub_.records_;
    if (records.empty() || records.back()->seq <= after_) return std::string();
    uint64_t first = records.front()->seq;
    // With after_ 5 and an oldest seq of 9, records 6 to 8 are gone: lost is 3, after_ becomes 8
    // and reading starts at index 0. The filter is not applied to the lost ones, so the count may
    // include records this stream would have skipped.
    if (first > after_ + 1) {
      lost = first - after_ - 1;
      after_ = first - 1;
      hub_.dropped_ += lost;
    }
    // The size is tested before a record is added, so the last one may go over maxBytes and a
    // large record is never split.
    size_t bytes = 0;
    // Seqs in the buffer are consecutive: the next one to read sits at a known index.
    for (size_t i = after_ + 1 - first; i < records.size() && bytes < maxBytes; ++i) {
      const auto& record = records[i];
      // Moved before the filter is asked, so a skipped record is not looked at again.
      after_ = record->seq;
      if (!filter_.matches(record->type, record->tab)) continue;
      bytes += record->text.size();
      taken.push_back(record);
    }
  }
  std::string out;
  if (lost > 0) {
    // The gap record has no "id:" line, so an SSE client keeps the id of the last real record to
    // resume from.
    out = "data: {\"id\":\"\"" + recordBody("gap", "", "", fmt::format("{{\"lost\":{}}}", lost)) +
          "\n\n";
  }
  // The session's view is asked outside the hub's lock: publishers never wait on it.
  for (const auto& record : taken)
    if (!filter_.tabVisible || filter_.tabVisible(record->tab)) out += record->text;
  return out;
}

}  // namespace brovik
