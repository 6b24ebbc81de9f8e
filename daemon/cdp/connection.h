#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

// An event that carries a page's own text (console messages, uncaught exceptions) is parsed
// as it arrives, and each of its string values longer than this keeps only its first bytes
// (cut at a character boundary): the page decides their size, so neither the message nor its
// value tree is ever held whole.
inline constexpr size_t kEventStringBytes = size_t(1) << 20;

// One protocol event as the browser sent it.
struct Event {
  std::string method;
  boost::json::object params;
  std::string sessionId;
  size_t clippedBytes = 0;  // bytes cut from its strings by the rule above
};

// The events of one session, in the order the browser sent them, for one consumer. The
// connection's reader appends; the consumer pulls with a deadline. Dropping the last
// shared_ptr unsubscribes.
class EventQueue {
 public:
  EventQueue() = default;
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // The next event; "context deadline exceeded" at the deadline; the connection's loss error
  // once it is gone and every queued event was taken.
  Result<Event> next(const Deadline& deadline);

 private:
  friend class Connection;
  void push(Event event);
  void close(const Error& why);

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  std::optional<Error> closed_;
  std::function<void()> detach_;  // removes the connection's entry for this queue
};

// A reply's `result` as the browser wrote it, unparsed: one JSON value at the start of `text()`,
// which may go on with the rest of the message. For answers too large to build a value tree of;
// the message's memory lives as long as this does.
class ResultText {
 public:
  ResultText() = default;
  ResultText(std::shared_ptr<const void> storage, std::string_view text)
      : storage_(std::move(storage)), text_(text) {}
  std::string_view text() const { return text_; }

 private:
  std::shared_ptr<const void> storage_;
  std::string_view text_;
};

// Receives the events of one session on the connection's reader thread, in order. It must be
// quick and must not call the browser (the reader would wait for its own reply).
using EventHandler = std::function<void(const Event&)>;

// A handler's registration; dropping the last shared_ptr unsubscribes. A handler may still be
// running on the reader thread while it is dropped, so it holds what it uses.
class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  friend class Connection;
  Subscription() = default;
  std::function<void()> cancel_;
};

struct PendingCall;

// The WebSocket to the browser: numbered calls, replies matched to their waiting caller,
// events routed to the listeners of their session. Its socket lives on one I/O thread; any
// thread may call. When the socket closes every waiting and later call fails at once.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Connects to a ws:// URL (host, port and path), bounded by `deadline`.
  static Result<std::shared_ptr<Connection>> open(std::string_view url, const Deadline& deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `method` with `params` to `sessionId` ("" for the browser) and waits for its reply
  // until `deadline`. A reply that comes later is dropped. Nothing is sent once the calling
  // thread's client went away (see client_watch.h).
  Result<boost::json::object> call(std::string_view sessionId, std::string_view method,
                                   const boost::json::object& params, const Deadline& deadline);
  // The same with the params object written by `writeParams` straight into the outgoing
  // message (by writeJson's rules), so a large script is never held as a value tree first.
  using ParamsWriter = std::function<void(std::string& out)>;
  Result<boost::json::object> callWriting(std::string_view sessionId, std::string_view method,
                                          const ParamsWriter& writeParams,
                                          const Deadline& deadline);

  // The same with the reply's `result` handed over as text, for a caller that reads it in one
  // pass without a value tree.
  Result<ResultText> callForText(std::string_view sessionId, std::string_view method,
                                 const boost::json::object& params, const Deadline& deadline);

  // Sends a call (`before`) and, without waiting for its answer, a call for text: the browser
  // answers a session's calls in order, so the two cost one round trip. Both answers are waited
  // for; the text is what the caller uses when `before` succeeded.
  struct TextAfterCall {
    Result<boost::json::object> before;
    Result<ResultText> text;
  };
  TextAfterCall callForTextAfter(std::string_view sessionId, std::string_view beforeMethod,
                                 const boost::json::object& beforeParams, std::string_view method,
                                 const boost::json::object& params, const Deadline& deadline);

  // A call on its way: `start` sends it and returns at once, `wait` gives its reply (once).
  // Calls to one session run in the order they were sent, so a few independent reads can go
  // out together and cost one round trip instead of several.
  class Pending {
   public:
    Pending() = default;
    Pending(Pending&&) = default;
    Pending& operator=(Pending&&) = default;
    ~Pending();  // one never waited for leaves no entry behind
    Result<boost::json::object> wait();

   private:
    friend class Connection;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<PendingCall> call_;
    int64_t id_ = 0;
    Deadline deadline_;
    std::optional<Error> failed_;  // failed before it was sent
  };
  Pending start(std::string_view sessionId, std::string_view method,
                const boost::json::object& params, const Deadline& deadline);
  Pending startWriting(std::string_view sessionId, std::string_view method,
                       const ParamsWriter& writeParams, const Deadline& deadline);

  // Sends a call whose answer nobody waits for (giving back a remote object); its reply is
  // dropped when it comes. Never blocks, also on the reader thread.
  void send(std::string_view sessionId, std::string_view method, const boost::json::object& params);

  // Starts collecting the events of `sessionId` ("" for browser-level events).
  std::shared_ptr<EventQueue> listen(const std::string& sessionId);
  // Hands every later event of `sessionId` to `handler` on the reader thread. `onClosed` (if
  // set) runs once when the connection is lost.
  std::shared_ptr<Subscription> subscribe(const std::string& sessionId, EventHandler handler,
                                          std::function<void(const Error&)> onClosed = {});

  // Fails every call to `sessionId` that waits for its reply, and every later one, at once with
  // `why`, until `unblock`; calls of a method in `allowed` still go through. For a page that
  // cannot answer (a JavaScript dialog holds its renderer).
  void block(const std::string& sessionId, const Error& why, std::vector<std::string> allowed);
  void unblock(const std::string& sessionId);

  bool isClosed() const;
  // Why the connection was lost ("browser connection closed: ..."); empty while it is up.
  std::optional<Error> lossReason() const;

  // What the connection keeps per session and call, for tests that check nothing is left over.
  struct Entries {
    size_t listeners = 0;    // event queues, over all sessions
    size_t subscribers = 0;  // subscriptions, over all sessions
    size_t sessions = 0;     // sessions with a queue or a subscription
    size_t pending = 0;      // calls waiting for their reply
  };
  Entries entries() const;
  // Closes the socket; every waiting call fails.
  void close();

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brovik::cdp
