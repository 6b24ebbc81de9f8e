#include "daemon/cdp/connection.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/url/parse.hpp>
#include <algorithm>
#include <charconv>
#include <future>
#include <set>
#include <system_error>

#include "daemon/base/json_writer.h"
#include "daemon/base/log.h"
#include "daemon/base/memory_release.h"
#include "daemon/base/text.h"
#include "daemon/cdp/client_watch.h"

namespace brovik::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

// ---- EventQueue ----------------------------------------------------------------------------

EventQueue::~EventQueue() {
  if (detach_) detach_();
}

Result<Event> EventQueue::next(const Deadline& deadline) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !events_.empty() || closed_.has_value(); };
  if (auto at = deadline.at()) {
    if (!ready_.wait_until(lock, *at, ready)) return fail(deadlineExceeded());
  } else {
    ready_.wait(lock, ready);
  }
  // Events queued before the close are still handed out; the reason comes only once the queue is
  // empty.
  if (events_.empty()) return fail(*closed_);
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventQueue::push(Event event) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
  ready_.notify_all();
}

void EventQueue::close(const Error& why) {
  std::lock_guard lock(mu_);
  if (!closed_) closed_ = why;
  ready_.notify_all();
}

// ---- Connection ----------------------------------------------------------------------------

struct PendingCall {
  explicit PendingCall(bool wantsText) : wantsText(wantsText) {}

  const bool wantsText;  // the caller takes the result unparsed when the message allows
  std::string session;   // set before it is registered, read under the connection's lock
  std::string method;
  std::mutex mu;
  std::condition_variable done;
  std::optional<Result<json::object>> reply;
  std::optional<ResultText> text;  // set instead of `reply` for a result handed over unparsed

  // One caller waits on `done`; it is woken after the lock is let go, so it does not wake
  // only to wait for the lock.
  void complete(Result<json::object> value) {
    {
      std::lock_guard lock(mu);
      if (!reply && !text) reply.emplace(std::move(value));
    }
    done.notify_one();
  }
  void completeText(ResultText value) {
    {
      std::lock_guard lock(mu);
      if (!reply && !text) text.emplace(std::move(value));
    }
    done.notify_one();
  }
  bool answered() const { return reply.has_value() || text.has_value(); }
};

namespace {

// The read buffer is kept between messages up to this size, and dropped when a larger message
// made it grow.
constexpr size_t kKeptReadBuffer = 1 << 20;

// Pieces of a message read at a time while it is parsed as it arrives.
constexpr size_t kReadPiece = 64 << 10;

// How the browser starts the events that carry a page's own text; these are parsed piece by
// piece with their long strings cut. Every other message is read whole.
constexpr std::string_view kClippedEvents[] = {
    R"({"method":"Runtime.consoleAPICalled")",
    R"({"method":"Runtime.exceptionThrown")",
};
constexpr size_t kClippedEventHead = 38;  // enough bytes to tell them apart from the rest

bool isClippedEvent(std::string_view head) {
  for (auto start : kClippedEvents)
    if (head.starts_with(start)) return true;
  return false;
}

// Builds the value tree of a message fed in pieces, as json::parse would, except that a string
// value keeps at most kEventStringBytes; `clipped` counts the bytes it left out.
struct ClippingHandler {
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string text;  // the current string, one byte past the cut at most
  size_t clipped = 0;

  ClippingHandler() { st.reset(); }

  void take(json::string_view part) {
    size_t room = kEventStringBytes + 1 - std::min(text.size(), kEventStringBytes + 1);
    text.append(part.data(), std::min(part.size(), room));
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(size_t n, json::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    take(s);
    return true;
  }
  bool on_string(json::string_view s, size_t whole, json::error_code&) {
    take(s);
    if (whole > kEventStringBytes) {
      text.resize(utf8PrefixLength(text, kEventStringBytes));
      clipped += whole - text.size();
    }
    st.push_string(text);
    text.clear();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view, json::error_code&) {
    st.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view, json::error_code&) {
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};
using ClippingParser = json::basic_parser<ClippingHandler>;

// The id of a reply laid out as the browser writes it, `{"id":<n>,"result":...`, and where its
// result starts; nothing for any other message.
struct ReplyHead {
  int64_t id = 0;
  size_t resultAt = 0;
};
// Reads just the fixed start of the message, without a JSON parse. In {"id":12,"result":{}} the
// number starts at offset 6 and ends at 8, the key takes 10 more characters, so resultAt is 18,
// the opening brace of the result.
std::optional<ReplyHead> replyHead(std::string_view text) {
  constexpr std::string_view kId = "{\"id\":";
  constexpr std::string_view kResult = ",\"result\":";
  if (!text.starts_with(kId)) return std::nullopt;
  const char* end = text.data() + text.size();
  ReplyHead head;
  auto [next, ec] = std::from_chars(text.data() + kId.size(), end, head.id);
  // An error reply has another key here and so goes on to the full parse, as does a number that
  // does not fit int64_t.
  if (ec != std::errc() || !std::string_view(next, end - next).starts_with(kResult))
    return std::nullopt;
  head.resultAt = (next - text.data()) + kResult.size();
  return head;
}

// What kind of failure the browser's message text reports; read once, here.
ErrorKind kindOf(std::string_view message) {
  auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };
  if (has("Not attached to an active page")) return ErrorKind::notAttached;
  if (has("uniqueContextId not found") || has("Cannot find context with specified id") ||
      has("Execution context was destroyed") || has("Inspected target navigated or closed"))
    return ErrorKind::contextLost;
  if (has("does not have a layout object") || has("Could not compute content quads"))
    return ErrorKind::noLayout;
  return ErrorKind::protocol;
}

Error connectionLost(const beast::error_code& ec) {
  return Error{fmt::format("browser connection closed: {}", ec.message()),
               ErrorKind::connectionClosed};
}

// The browser's error object as one line: its message, and its data when it has any.
Error protocolError(const json::value& error) {
  const json::object* object = error.if_object();
  if (!object) return Error{"protocol error", ErrorKind::protocol};
  std::string text;
  if (auto* message = object->if_contains("message"); message && message->is_string())
    text = message->get_string();
  else
    text = "protocol error";
  // A message "A" with data "B" becomes "A: B"; the kind is then read from the joined text, so a
  // phrase in either part counts.
  if (auto* data = object->if_contains("data");
      data && data->is_string() && !data->get_string().empty())
    text += fmt::format(": {}", std::string_view(data->get_string()));
  ErrorKind kind = kindOf(text);
  return Error{std::move(text), kind};
}

// One subscribed handler; `active` goes false when its Subscription is dropped.
struct Subscriber {
  EventHandler handler;
  std::function<void(const Error&)> onClosed;
  std::atomic<bool> active{true};
};

}  // namespace

Subscription::~Subscription() {
  if (cancel_) cancel_();
}

struct Connection::Impl {
  asio::io_context ioc{1};
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer readBuffer;
  std::deque<std::string> writeQueue;  // touched on the I/O thread only
  std::mutex outboxMu;
  std::vector<std::string> outbox;  // messages handed over, not yet taken by the I/O thread
  std::thread thread;

  std::atomic<int64_t> nextId{1};
  mutable std::mutex mu;  // guards pending, listeners, lost
  std::map<int64_t, std::shared_ptr<PendingCall>> pending;
  std::map<std::string, std::vector<std::weak_ptr<EventQueue>>, std::less<>> listeners;
  std::map<std::string, std::vector<std::shared_ptr<Subscriber>>, std::less<>> subscribers;
  std::optional<Error> lost;
  struct Block {
    Error why;
    std::vector<std::string> allowed;
    bool lets(std::string_view method) const {
      return std::find(allowed.begin(), allowed.end(), method) != allowed.end();
    }
  };
  std::map<std::string, Block, std::less<>> blocked;  // by session

  // Everything below runs on the I/O thread.

  // The message being read: not yet told apart, read whole, or parsed as it arrives.
  enum class Reading { start, whole, clipped } reading = Reading::start;
  std::unique_ptr<ClippingParser> clipping;  // while `reading` is clipped; null after a failure
  size_t messageBytes = 0;                   // of the current message so far

  void startReading() {
    size_t piece = reading == Reading::whole ? 0 : kReadPiece;  // 0: as large as beast likes
    ws.async_read_some(readBuffer, piece, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        shutDown(connectionLost(ec));
        return;
      }
      try {
        takePiece();
      } catch (const std::exception& failure) {
        // Out of memory for one message: it is dropped, the connection carries on.
        logf("dropped a browser message of {} bytes: {}", messageBytes, failure.what());
        endMessage();
      }
      startReading();
    });
  }

  std::string_view readText() const {
    auto data = readBuffer.cdata();
    return std::string_view(static_cast<const char*>(data.data()), data.size());
  }

  void takePiece() {
    bool done = ws.is_message_done();
    if (reading == Reading::start) {
      if (readBuffer.size() < kClippedEventHead && !done) return;  // too little to tell
      reading = isClippedEvent(readText()) ? Reading::clipped : Reading::whole;
      if (reading == Reading::clipped)
        clipping = std::make_unique<ClippingParser>(json::parse_options());
    }
    if (reading == Reading::clipped) {
      messageBytes += readBuffer.size();
      if (clipping) {
        json::error_code ec;
        std::string_view piece = readText();
        clipping->write_some(!done, piece.data(), piece.size(), ec);
        if (ec) clipping.reset();  // the rest of the message is read and dropped
      }
      readBuffer.consume(readBuffer.size());
      if (!done) return;
      if (clipping && clipping->done()) {
        size_t clipped = clipping->handler().clipped;
        dispatchParsed(clipping->handler().st.release(), clipped);
      }
      endMessage();
      return;
    }
    if (!done) return;
    messageBytes = readBuffer.size();
    dispatch(readText());
    endMessage();
  }

  void endMessage() {
    reading = Reading::start;
    clipping.reset();
    readBuffer.consume(readBuffer.size());
    // The buffer grows to the largest message; one large answer must not keep its size.
    if (readBuffer.capacity() > kKeptReadBuffer) readBuffer = beast::flat_buffer();
    noteLargeBuffer(messageBytes);
    messageBytes = 0;
  }

  // Hands the result of a reply to its caller unparsed when it asked for that and the message
  // has the browser's layout; the caller then owns the read buffer.
  bool handOverText(std::string_view text) {
    auto head = replyHead(text);
    if (!head) return false;
    std::shared_ptr<PendingCall> call;
    {
      std::lock_guard lock(mu);
      auto it = pending.find(head->id);
      // Leaves the entry in place, so that dispatch() finds it again on the parsing path.
      if (it == pending.end() || !it->second->wantsText) return false;
      call = std::move(it->second);
      pending.erase(it);
    }
    // Moving the buffer passes on its allocation, so text still points at the same bytes, now
    // owned by storage. The view handed over runs to the end of the message and includes the
    // envelope's closing brace.
    auto storage = std::make_shared<beast::flat_buffer>(std::move(readBuffer));
    call->completeText(ResultText(std::move(storage), text.substr(head->resultAt)));
    return true;
  }

  void dispatch(std::string_view text) {
    if (handOverText(text)) return;
    boost::system::error_code ec;
    json::value message = json::parse(text, ec);
    if (!ec) dispatchParsed(std::move(message), 0);
  }

  // A reply to its caller, an event to its session's listeners.
  void dispatchParsed(json::value message, size_t clippedBytes) {
    json::object* object = message.if_object();
    if (!object) return;  // nothing a caller could be waiting for

    if (auto* id = object->if_contains("id"); id && id->is_int64()) {
      std::shared_ptr<PendingCall> call;
      {
        std::lock_guard lock(mu);
        auto it = pending.find(id->get_int64());
        if (it == pending.end()) return;  // its caller gave up
        call = std::move(it->second);
        pending.erase(it);
      }
      if (auto* error = object->if_contains("error")) {
        call->complete(fail(protocolError(*error)));
      } else if (auto* result = object->if_contains("result"); result && result->is_object()) {
        call->complete(std::move(result->get_object()));
      } else {
        call->complete(json::object());
      }
      return;
    }

    auto* method = object->if_contains("method");
    if (!method || !method->is_string()) return;
    Event event;
    event.method = method->get_string();
    event.clippedBytes = clippedBytes;
    if (auto* session = object->if_contains("sessionId"); session && session->is_string())
      event.sessionId = session->get_string();
    if (auto* params = object->if_contains("params"); params && params->is_object())
      event.params = std::move(params->get_object());

    std::vector<std::shared_ptr<EventQueue>> targets;
    std::vector<std::shared_ptr<Subscriber>> handlers;
    {
      std::lock_guard lock(mu);
      if (auto it = subscribers.find(event.sessionId); it != subscribers.end())
        handlers = it->second;
      if (auto it = listeners.find(event.sessionId); it != listeners.end()) {
        auto& list = it->second;
        std::erase_if(list, [&](const std::weak_ptr<EventQueue>& weak) {
          auto queue = weak.lock();
          if (!queue) return true;
          targets.push_back(std::move(queue));
          return false;
        });
        if (list.empty()) listeners.erase(it);
      }
    }
    for (const auto& subscriber : handlers)
      if (subscriber->active) subscriber->handler(event);
    for (size_t i = 0; i + 1 < targets.size(); ++i) targets[i]->push(event);
    if (!targets.empty()) targets.back()->push(std::move(event));
  }

  // Any thread: registers `call` and sends the message; its id.
  Result<int64_t> start(const std::shared_ptr<PendingCall>& call, std::string_view sessionId,
                        std::string_view method, const ParamsWriter& writeParams,
                        const Deadline& deadline);
  // Any thread: waits for the answer of a started call or the deadline.
  Status wait(const std::shared_ptr<PendingCall>& call, int64_t id, const Deadline& deadline);
  // Both.
  Status await(const std::shared_ptr<PendingCall>& call, std::string_view sessionId,
               std::string_view method, const ParamsWriter& writeParams, const Deadline& deadline);

  // Any thread: hands a message to the I/O thread, which writes messages in order. Under load
  // many callers send at once: only the one that finds the outbox empty wakes the I/O thread,
  // which then takes everything queued by then in one go.
  void post(std::string message) {
    {
      std::lock_guard lock(outboxMu);
      outbox.push_back(std::move(message));
      if (outbox.size() > 1) return;  // a wake-up is on its way
    }
    asio::post(ioc, [this] { takeOutbox(); });
  }

  void takeOutbox() {
    bool idle = writeQueue.empty();
    {
      std::lock_guard lock(outboxMu);
      std::move(outbox.begin(), outbox.end(), std::back_inserter(writeQueue));
      outbox.clear();
    }
    if (idle && !writeQueue.empty()) writeNext();
  }

  void writeNext() {
    ws.async_write(asio::buffer(writeQueue.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        writeQueue.clear();
        shutDown(connectionLost(ec));
        return;
      }
      writeQueue.pop_front();
      if (writeQueue.empty())
        takeOutbox();  // what came in meanwhile, without waiting for its wake-up
      else
        writeNext();
    });
  }

  // Any thread. Fails every waiting call and closes every listener; later calls fail at once.
  void shutDown(const Error& why) {
    std::map<int64_t, std::shared_ptr<PendingCall>> waiting;
    std::map<std::string, std::vector<std::weak_ptr<EventQueue>>, std::less<>> subscribed;
    std::map<std::string, std::vector<std::shared_ptr<Subscriber>>, std::less<>> handlers;
    {
      std::lock_guard lock(mu);
      // A later call keeps the first reason and finds the maps empty, so a read error after
      // close() changes nothing.
      if (!lost) lost = why;
      waiting.swap(pending);
      subscribed.swap(listeners);
      handlers.swap(subscribers);
    }
    // Done outside mu, since closing a queue may drop its last reference and onClosed may call
    // back into the connection; both lock mu.
    for (auto& [id, call] : waiting) call->complete(fail(why));
    for (auto& [session, list] : subscribed)
      for (auto& weak : list)
        if (auto queue = weak.lock()) queue->close(why);
    for (auto& [session, list] : handlers)
      for (auto& subscriber : list)
        if (subscriber->active.exchange(false) && subscriber->onClosed) subscriber->onClosed(why);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Builds the envelope around parameters that writeParams appends as one JSON value. Id 7, no
// session and Page.enable with empty parameters give {"id":7,"method":"Page.enable","params":{}}.
std::string messageText(int64_t id, std::string_view sessionId, std::string_view method,
                        const Connection::ParamsWriter& writeParams) {
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":";
  appendJsonString(message, method);
  if (!sessionId.empty()) {
    message += ",\"sessionId\":";
    appendJsonString(message, sessionId);
  }
  message += ",\"params\":";
  writeParams(message);
  message += '}';
  return message;
}

}  // namespace

void Connection::send(std::string_view sessionId, std::string_view method,
                      const json::object& params) {
  // The id sent below is registered nowhere, so dispatch() drops the reply and the caller never
  // learns whether the command worked.
  if (isClosed()) return;
  impl_->post(messageText(impl_->nextId++, sessionId, method,
                          [&](std::string& out) { appendJson(out, params); }));
}

Connection::~Connection() {
  // Closing first makes the outstanding read fail and lets run() finish; otherwise the join could
  // wait without end.
  close();
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id())
      impl_->thread.detach();
    else
      impl_->thread.join();
  }
}

Result<std::shared_ptr<Connection>> Connection::open(std::string_view url,
                                                     const Deadline& deadline) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return failf("invalid WebSocket URL \"{}\": {}", url, parsed.error().message());
  std::string host(parsed->host_address());
  std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
  std::string target(parsed->encoded_target());
  if (target.empty()) target = "/";

  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  auto resolver = std::make_shared<tcp::resolver>(raw->ioc);
  auto outcome = std::make_shared<std::promise<beast::error_code>>();
  auto finished = outcome->get_future();

  resolver->async_resolve(
      host, port,
      [raw, resolver, outcome, host, port, target](beast::error_code ec,
                                                   tcp::resolver::results_type found) {
        if (ec) return outcome->set_value(ec);
        beast::get_lowest_layer(raw->ws).async_connect(found, [raw, outcome, host, port, target](
                                                                  beast::error_code ec,
                                                                  const tcp::endpoint&) {
          if (ec) return outcome->set_value(ec);
          // A client masks what it sends, so a message goes out in write-buffer pieces: without
          // no_delay the last piece of a large one (a long script) waits for the browser's
          // delayed acknowledgement of the ones before, some 40 ms.
          beast::error_code ignored;
          beast::get_lowest_layer(raw->ws).socket().set_option(tcp::no_delay(true), ignored);
          raw->ws.write_buffer_bytes(64 * 1024);
          raw->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
          raw->ws.read_message_max(std::size_t(1) << 30);
          raw->ws.async_handshake(host + ":" + port, target, [raw, outcome](beast::error_code ec) {
            if (!ec) {
              raw->ws.text(true);
              raw->startReading();
            }
            outcome->set_value(ec);
          });
        });
      });
  try {
    raw->thread = std::thread([raw] {
      for (;;) {
        try {
          raw->ioc.run();
          return;
        } catch (const std::exception& failure) {
          // Reading a message the process has no memory for: the connection ends, the
          // daemon does not.
          raw->shutDown(Error{fmt::format("browser connection closed: {}", failure.what()),
                              ErrorKind::connectionClosed});
          beast::error_code ignored;
          beast::get_lowest_layer(raw->ws).socket().close(ignored);
        }
      }
    });
  } catch (const std::system_error& refused) {
    return failf("cannot start the connection's thread: {}", refused.what());
  }

  auto wait = deadline.isSet() ? deadline.remaining() : std::chrono::seconds(30);
  if (finished.wait_for(wait) != std::future_status::ready) {
    asio::post(raw->ioc, [raw, resolver] {
      resolver->cancel();
      beast::get_lowest_layer(raw->ws).close();
    });
    finished.wait();
    raw->ioc.stop();
    raw->thread.join();
    return fail("WebSocket connection timed out");
  }
  if (auto ec = finished.get()) {
    raw->ioc.stop();
    raw->thread.join();
    return fail(ec.message());
  }
  return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

Result<json::object> Connection::call(std::string_view sessionId, std::string_view method,
                                      const json::object& params, const Deadline& deadline) {
  return callWriting(
      sessionId, method, [&](std::string& out) { appendJson(out, params); }, deadline);
}

Result<int64_t> Connection::Impl::start(const std::shared_ptr<PendingCall>& call,
                                        std::string_view sessionId, std::string_view method,
                                        const ParamsWriter& writeParams, const Deadline& deadline) {
  if (deadline.passed()) return fail(deadlineExceeded());
  if (auto here = checkClient(); !here) return fail(here.error());
  int64_t id = nextId++;
  call->session = sessionId;
  call->method = method;
  {
    std::lock_guard lock(mu);
    if (lost) return fail(*lost);
    if (auto it = blocked.find(sessionId); it != blocked.end() && !it->second.lets(method))
      return fail(it->second.why);
    pending.emplace(id, call);
  }
  post(messageText(id, sessionId, method, writeParams));
  return id;
}

Status Connection::Impl::wait(const std::shared_ptr<PendingCall>& call, int64_t id,
                              const Deadline& deadline) {
  std::unique_lock lock(call->mu);
  auto answered = [&] { return call->answered(); };
  if (auto at = deadline.at()) {
    if (!call->done.wait_until(lock, *at, answered)) {
      // Releases the call's lock before taking mu, so the two are not held together. Erasing may
      // find nothing when the reply has just come; otherwise dispatch() drops the late reply.
      lock.unlock();
      std::lock_guard guard(mu);
      pending.erase(id);
      return fail(deadlineExceeded());
    }
  } else {
    call->done.wait(lock, answered);
  }
  return {};
}

Status Connection::Impl::await(const std::shared_ptr<PendingCall>& call, std::string_view sessionId,
                               std::string_view method, const ParamsWriter& writeParams,
                               const Deadline& deadline) {
  auto id = start(call, sessionId, method, writeParams, deadline);
  if (!id) return fail(id.error());
  return wait(call, *id, deadline);
}

Result<json::object> Connection::callWriting(std::string_view sessionId, std::string_view method,
                                             const ParamsWriter& writeParams,
                                             const Deadline& deadline) {
  auto call = std::make_shared<PendingCall>(false);
  if (auto sent = impl_->await(call, sessionId, method, writeParams, deadline); !sent)
    return fail(sent.error());
  // Set for certain: with wantsText false, handOverText() refuses the call, so the answer comes as
  // a reply and not as text.
  return std::move(*call->reply);
}

Connection::Pending Connection::start(std::string_view sessionId, std::string_view method,
                                      const json::object& params, const Deadline& deadline) {
  return startWriting(
      sessionId, method, [&](std::string& out) { appendJson(out, params); }, deadline);
}

Connection::Pending Connection::startWriting(std::string_view sessionId, std::string_view method,
                                             const ParamsWriter& writeParams,
                                             const Deadline& deadline) {
  Pending pending;
  pending.deadline_ = deadline;
  auto call = std::make_shared<PendingCall>(false);
  auto id = impl_->start(call, sessionId, method, writeParams, deadline);
  if (!id) {
    pending.failed_ = id.error();
    return pending;
  }
  pending.connection_ = shared_from_this();
  pending.call_ = std::move(call);
  pending.id_ = *id;
  return pending;
}

Connection::Pending::~Pending() {
  // Still set only for a started call that was not waited for. Its message stays sent; removing
  // the entry just makes dispatch() ignore the reply.
  if (!call_) return;
  std::lock_guard guard(connection_->impl_->mu);
  connection_->impl_->pending.erase(id_);
}

Result<json::object> Connection::Pending::wait() {
  if (failed_) return fail(*failed_);
  if (!call_) return fail("the call's reply was already taken");
  // Taking call_ makes a second wait() fail and leaves the destructor nothing to do.
  auto call = std::move(call_);
  if (auto answered = connection_->impl_->wait(call, id_, deadline_); !answered)
    return fail(answered.error());
  return std::move(*call->reply);
}

namespace {

// The result of an answered call for text: as handed over, or written back from a reply in
// another layout that was parsed on the way.
Result<ResultText> textOf(PendingCall& call) {
  if (call.text) return std::move(*call.text);
  if (!*call.reply) return fail(call.reply->error());
  // The view points into the string, which stays where it is when the shared_ptr moves, so
  // ResultText owns what it shows.
  auto text = std::make_shared<std::string>(writeJson(**call.reply));
  std::string_view view = *text;
  return ResultText(std::move(text), view);
}

}  // namespace

Result<ResultText> Connection::callForText(std::string_view sessionId, std::string_view method,
                                           const json::object& params, const Deadline& deadline) {
  auto call = std::make_shared<PendingCall>(true);
  auto writeParams = [&](std::string& out) { appendJson(out, params); };
  if (auto sent = impl_->await(call, sessionId, method, writeParams, deadline); !sent)
    return fail(sent.error());
  return textOf(*call);
}

Connection::TextAfterCall Connection::callForTextAfter(
    std::string_view sessionId, std::string_view beforeMethod, const json::object& beforeParams,
    std::string_view method, const json::object& params, const Deadline& deadline) {
  // Both messages go out before either reply is awaited, which saves a round trip; post() keeps
  // their order, so the browser receives the first command first.
  auto first = std::make_shared<PendingCall>(false);
  auto second = std::make_shared<PendingCall>(true);
  auto writeFirst = [&](std::string& out) { appendJson(out, beforeParams); };
  auto writeSecond = [&](std::string& out) { appendJson(out, params); };
  auto firstId = impl_->start(first, sessionId, beforeMethod, writeFirst, deadline);
  if (!firstId) return {fail(firstId.error()), fail(firstId.error())};
  auto secondId = impl_->start(second, sessionId, method, writeSecond, deadline);
  TextAfterCall out{json::object(), ResultText()};
  if (auto answered = impl_->wait(first, *firstId, deadline); !answered)
    out.before = fail(answered.error());
  else
    out.before = std::move(*first->reply);
  if (!secondId)
    out.text = fail(secondId.error());
  else if (auto answered = impl_->wait(second, *secondId, deadline); !answered)
    out.text = fail(answered.error());
  else
    out.text = textOf(*second);
  return out;
}

std::shared_ptr<EventQueue> Connection::listen(const std::string& sessionId) {
  auto queue = std::make_shared<EventQueue>();
  // Taken before lost is read and held through registration, so shutDown() cannot slip between and
  // leave a queue that is never closed.
  std::lock_guard lock(impl_->mu);
  if (impl_->lost) {
    queue->close(*impl_->lost);
    return queue;
  }
  impl_->listeners[sessionId].push_back(queue);
  // A dropped queue takes its entry along, so an ended session leaves nothing behind.
  std::weak_ptr<Connection> self = weak_from_this();
  queue->detach_ = [self, sessionId] {
    // Declared before the lock, so mu is released first should this be the last reference:
    // ~Connection locks mu again.
    auto connection = self.lock();
    if (!connection) return;
    std::lock_guard lock(connection->impl_->mu);
    auto& map = connection->impl_->listeners;
    auto it = map.find(sessionId);
    if (it == map.end()) return;
    // By the time a queue's destructor runs, its weak references have expired, so this removes its
    // own entry without naming it.
    std::erase_if(it->second, [](const std::weak_ptr<EventQueue>& weak) { return weak.expired(); });
    if (it->second.empty()) map.erase(it);
  };
  return queue;
}

std::shared_ptr<Subscription> Connection::subscribe(const std::string& sessionId,
                                                    EventHandler handler,
                                                    std::function<void(const Error&)> onClosed) {
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->handler = std::move(handler);
  subscriber->onClosed = std::move(onClosed);
  std::shared_ptr<Subscription> subscription(new Subscription());
  std::optional<Error> closed;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->lost)
      closed = impl_->lost;
    else
      impl_->subscribers[sessionId].push_back(subscriber);
  }
  if (closed) {
    // Runs on the calling thread before subscribe() returns, with mu free so that onClosed may use
    // the connection.
    if (subscriber->active.exchange(false) && subscriber->onClosed) subscriber->onClosed(*closed);
    return subscription;
  }
  // Removes the entry itself, so an ended session leaves nothing behind.
  std::weak_ptr<Connection> self = weak_from_this();
  subscription->cancel_ = [self, sessionId, subscriber] {
    // Cleared first: a dispatch() that has already copied the list then skips this handler, and
    // shutDown() skips onClosed.
    subscriber->active = false;
    auto connection = self.lock();
    if (!connection) return;
    std::lock_guard lock(connection->impl_->mu);
    auto& map = connection->impl_->subscribers;
    auto it = map.find(sessionId);
    if (it == map.end()) return;
    std::erase(it->second, subscriber);
    if (it->second.empty()) map.erase(it);
  };
  return subscription;
}

Connection::Entries Connection::entries() const {
  std::lock_guard lock(impl_->mu);
  Entries entries;
  // Views into the maps' keys, valid while mu is held. A session with two queues and one handler
  // counts 2 listeners, 1 subscriber and 1 session; the empty browser-level key counts as a
  // session too.
  std::set<std::string_view> sessions;
  for (const auto& [session, list] : impl_->listeners) {
    entries.listeners += list.size();
    sessions.insert(session);
  }
  for (const auto& [session, list] : impl_->subscribers) {
    entries.subscribers += list.size();
    sessions.insert(session);
  }
  entries.sessions = sessions.size();
  entries.pending = impl_->pending.size();
  return entries;
}

void Connection::block(const std::string& sessionId, const Error& why,
                       std::vector<std::string> allowed) {
  std::vector<std::shared_ptr<PendingCall>> failed;
  {
    std::lock_guard lock(impl_->mu);
    Impl::Block& entry = impl_->blocked[sessionId] = Impl::Block{why, std::move(allowed)};
    std::erase_if(impl_->pending, [&](auto& item) {
      if (item.second->session != sessionId || entry.lets(item.second->method)) return false;
      failed.push_back(std::move(item.second));
      return true;
    });
  }
  for (auto& call : failed) call->complete(fail(why));
}

void Connection::unblock(const std::string& sessionId) {
  std::lock_guard lock(impl_->mu);
  impl_->blocked.erase(sessionId);
}

bool Connection::isClosed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lost.has_value();
}

std::optional<Error> Connection::lossReason() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lost;
}

void Connection::close() {
  // Posted, since the socket belongs to the I/O thread. It is closed without a WebSocket close
  // handshake.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
  });
  impl_->shutDown(Error{"browser connection closed", ErrorKind::connectionClosed});
}

}  // namespace brovik::cdp
