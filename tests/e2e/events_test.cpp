// GET /events against a real browser: the browser's own EventSource in a loopback page gets a
// tab's console messages and, after its connection is cut, resumes with Last-Event-ID without
// losing or doubling one; the stream's headers and its navigation, load and tab records; the
// C++ client; the heartbeat of a quiet stream; the origin rules; the stream limit, a stream
// freed by its client going away, and streams ended by the daemon stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brovik/client.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative arguments other than EOF, and plain char may be signed,
  // so the byte goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A plain SSE client on a socket: the reply's head, then the records of its `data:` lines.
class RawStream {
 public:
  // Sends the request and waits up to five seconds for the reply's head. A failed connect, a
  // failed send or a head that stays incomplete leaves status() at 0, so a test finds out by
  // checking the status before it reads records.
  RawStream(int port, const std::string& target, const std::string& extraHeaders = "") {
    fd_ = connectTo(port);
    if (fd_ < 0) return;
    // `extraHeaders` must hold whole header lines, each with its own "\r\n": the "\r\n" added
    // after them is the blank line that ends the request.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\n" + extraHeaders + "\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    auto until = Clock::now() + 5s;
    // The head may come in several pieces. The body is empty because fill() itself appends to
    // buffer_, which the condition then searches again.
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill(until)) {
    }
    auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    // The cut at end + 2 keeps the last field's own "\r\n", so header() finds an end for that
    // field too. Values are lowered along with names, so a test has to compare them with
    // lower-case text.
    head_ = lower(buffer_.substr(0, end + 2));
    // What follows the blank line already belongs to the body. It stays in buffer_, or the first
    // records of a fast stream would be lost.
    buffer_.erase(0, end + 4);
    // In "http/1.1 200 ok" the version takes eight characters and the space one, so the code is
    // the three characters from offset 9. The length test keeps a shorter status line away from
    // substr and stoi.
    if (head_.size() > 12) status_ = std::stoi(head_.substr(9, 3));
  }
  ~RawStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  unsigned status() const { return status_; }
  // The value of a header field ("" when absent); names in lower case.
  std::string header(const std::string& name) const {
    // The leading "\r\n" keeps a name from matching the tail of a longer one. The status line
    // comes before the fields, so the first field has that prefix as well.
    auto at = head_.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the "\r\n" and the ": " around the name: for "cache-control" that is 13 + 4 = 17
    // characters to the start of the value.
    at += name.size() + 4;
    return head_.substr(at, head_.find("\r\n", at) - at);
  }
  // The body bytes that readUntil() has not taken. For a refused request this is the error text so
  // far, perhaps not all of it, so the tests only print it with a failure.
  const std::string& body() const { return buffer_; }

  // Reads records until `done` holds for the ones read so far, or `limit` passes.
  bool readUntil(const std::function<bool(const std::vector<json::object>&)>& done,
                 std::chrono::milliseconds limit = 10s) {
    // One end time for the whole call: records that keep coming do not extend the limit.
    auto until = Clock::now() + limit;
    for (;;) {
      // A blank line ends an event. An event that has come only in part has no "\n\n" yet and
      // waits in buffer_ for the next fill().
      for (size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
        // Keeping one newline means that the block's last line ends in '\n' too, so the find below
        // succeeds for each line. For "id: 7\ndata: {}\n\n" end is 14: the block is 15 characters
        // and 16 are erased.
        std::string block = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + 2);
        for (size_t at = 0; at < block.size();) {
          size_t eol = block.find('\n', at);
          std::string line = block.substr(at, eol - at);
          at = eol + 1;
          // Comment, `id:` and `retry:` lines are passed over. Each `data:` line is parsed alone,
          // so a record has to fit on one line; invalid JSON makes parse throw.
          if (line.starts_with("data: "))
            records_.push_back(json::parse(line.substr(6)).as_object());
        }
      }
      // `done` sees the records of earlier calls as well, so a condition already met returns
      // without waiting. It runs after the buffered events are all parsed, so the list may reach
      // past the record it looks for.
      if (done(records_)) return true;
      if (!fill(until)) return done(records_);
    }
  }
  // A later readUntil() can grow this vector and so invalidate references to its elements; tests
  // take references after their last read.
  const std::vector<json::object>& records() const { return records_; }
  // Whether `text` comes in the stream's raw bytes within `limit` (records not read yet).
  bool sees(const std::string& text, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    // Takes nothing out of buffer_: text that came before the call counts, and the same bytes are
    // still there for readUntil().
    while (buffer_.find(text) == std::string::npos)
      if (!fill(until)) return false;
    return true;
  }
  // Whether the daemon closed the stream within `limit`.
  bool endsWithin(std::chrono::milliseconds limit) {
    // Bytes that still come are kept in buffer_. When time runs out with the connection open,
    // closed_ is still false and so is the result.
    auto until = Clock::now() + limit;
    while (fill(until)) {
    }
    return closed_;
  }

 private:
  // The one place that reads after connecting: waits for bytes until `until` and appends one
  // chunk. False means no socket, an ended stream or no time left, and closed_ tells the end from
  // the others. Callers pass a point in time, so a loop of calls shares one limit.
  bool fill(Clock::time_point until) {
    if (fd_ < 0 || closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // A negative timeout would make poll wait without end, so a time that has passed must return
    // here. Less than a millisecond left is cut to 0 and counts as passed.
    if (left <= 0ms) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // recv gives 0 when the peer closed in good order and a negative value on an error such as a
    // reset; both count as the end of the stream.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  // Set by fill() and not cleared again. Without it endsWithin() could not tell a closed stream
  // from a quiet one.
  bool closed_ = false;
  unsigned status_ = 0;
  std::string head_;
  std::string buffer_;
  std::vector<json::object> records_;
};

// A TCP forwarder to the daemon that the test can cut: the page's EventSource connects through
// it, so cutting it drops the stream as a network failure would. While paused, new connections
// wait before they reach the daemon. Keeps the request head of every connection.
class CuttingProxy {
 public:
  explicit CuttingProxy(int upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // sin_port was left 0, so the system picked a free port at bind. getsockname tells which one,
    // for the page's query string.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, because the new thread uses listener_ without a lock and it has to be set by
    // then.
    threads_.emplace_back([this] { acceptLoop(); });
  }
  ~CuttingProxy() {
    // The loops wait at most 50 ms at a time in poll, so they see stop_ soon. The listener is
    // closed after the joins, when the accept loop no longer polls it.
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // A forwarding thread remembers the generation it began with, so one increment ends the
  // connections being forwarded now, while those that begin later take the new number and live on.
  void cut() { ++generation_; }
  void pause(bool on) { paused_ = on; }
  // Returns a copy made under the lock, since forwarding threads may add a request while the test
  // looks at the result.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      // The short timeout brings the loop back to its test of stop_ even when nobody connects.
      if (::poll(&entry, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, client] { forward(client); });
    }
  }
  void forward(int client) {
    while (paused_ && !stop_) std::this_thread::sleep_for(20ms);
    // Read after the pause, not before it: a reconnection that waits out the pause takes the
    // generation of that moment, so a cut made meanwhile does not drop it.
    int generation = generation_;
    int server = connectTo(upstream_);
    std::string head;
    bool headDone = false;
    char chunk[16384];
    // If the daemon could not be reached, the loop is skipped and the client is simply closed.
    while (server >= 0 && !stop_ && generation == generation_) {
      pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // Wakes every 50 ms without traffic, so a cut or a stop also ends a quiet stream.
      if (::poll(entries, 2, 50) <= 0) continue;
      bool ended = false;
      // Entry 0 is the client and entry 1 the daemon, so 1 - i is the side the bytes go to. One
      // thread thus carries both directions.
      for (int i = 0; i < 2 && !ended; ++i) {
        // poll reports POLLHUP and POLLERR unasked. They are let through so that recv can tell the
        // end or the error, which closes both sides.
        if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(entries[i].fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        // Collects the client's bytes until the blank line and records them once per connection. A
        // second request on the same connection would be forwarded but not recorded.
        if (i == 0 && !headDone) {
          head.append(chunk, static_cast<size_t>(n));
          if (head.find("\r\n\r\n") != std::string::npos) {
            headDone = true;
            std::lock_guard lock(mu_);
            requests_.push_back(head);
          }
        }
        ::send(entries[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      if (ended) break;
    }
    ::close(client);
    if (server >= 0) ::close(server);
  }

  int upstream_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, paused_{false};
  std::atomic<int> generation_{0};
  std::mutex mu_;  // guards threads_ (after the start) and requests_
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
};

// A page whose EventSource keeps every record of one tab's console.
void serveListenerPage() {
  // The script leaves its results on `window`, where the test reads them with eval: how often the
  // stream opened and failed, and each record with the lastEventId the browser held for it.
  // Reconnecting is left to EventSource, which retries by itself after a lost connection.
  pages().handle("/events-client.html", [](const std::string&) {
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        R"html(<!DOCTYPE html>
<p>events</p>
<script>
const q = new URLSearchParams(location.search);
window.got = []; window.opens = 0; window.errors = 0;
const source = new EventSource(`http://127.0.0.1:${q.get("port")}/events?types=console&tab=${q.get("tab")}`);
source.onopen = () => { window.opens++; };
source.onerror = () => { window.errors++; };
source.onmessage = (e) => { window.got.push({last: e.lastEventId, record: JSON.parse(e.data)}); };
</script>)html",
                        {}};
  });
  pages().handle("/events-plain.html", [](const std::string&) {
    return FixtureReply{200, "text/html; charset=utf-8", "<!DOCTYPE html><p>plain</p>", {}};
  });
  // The "?inner" gives the iframe's document a URL of its own, so its records can be told from
  // those of a tab that shows the plain page.
  pages().handle("/events-framed.html", [](const std::string&) {
    return FixtureReply{200,
                        "text/html; charset=utf-8",
                        R"(<!DOCTYPE html><iframe src="/events-plain.html?inner"></iframe>)",
                        {}};
  });
}

// String() makes the page return text for std::stoi. A value that does not begin with a number,
// such as "undefined", makes stoi throw and so fails the test.
int intOf(const Tab& tab, const std::string& expression) {
  return std::stoi(tab.eval("String(" + expression + ")"));
}

TEST(Events, PageEventSourceGetsConsoleRecordsAndResumesAfterACutWithoutLossOrDoubles) {
  serveListenerPage();
  CuttingProxy proxy(daemonPort());
  Tab source;
  Tab listener;
  // The stream's port is the proxy's, so a cut reaches the page's EventSource and leaves the
  // commands to both tabs alone.
  listener.load(pages().url("/events-client.html?port=" + std::to_string(proxy.port()) +
                            "&tab=" + source.id()));
  ASSERT_TRUE(eventually([&] { return intOf(listener, "window.opens") == 1; }))
      << "the page's EventSource did not open";

  // Logs the half-open range [from, to): (0, 5) gives m0 to m4 and (5, 10) gives m5 to m9. With
  // nothing lost or doubled, a record's index in window.got is the number in its message.
  auto logged = [&](int from, int to) {
    for (int i = from; i < to; ++i) source.eval("console.log('m" + std::to_string(i) + "')");
  };
  auto received = [&] { return intOf(listener, "window.got.length"); };
  logged(0, 5);
  // All five must have come before the cut; otherwise the browser's last id would not be that of
  // m4, which the test looks for in the reconnection.
  ASSERT_TRUE(eventually([&] { return received() >= 5; })) << received();

  // Cut while nothing can reconnect yet; the messages logged meanwhile wait in the buffer.
  proxy.pause(true);
  proxy.cut();
  // Waits until the page has noticed the loss, so the next five messages are logged while it
  // surely has no stream.
  ASSERT_TRUE(eventually([&] { return intOf(listener, "window.errors") >= 1; }));
  logged(5, 10);
  proxy.pause(false);
  ASSERT_TRUE(eventually([&] { return received() >= 10; })) << received();
  std::this_thread::sleep_for(300ms);  // a doubled record would show up by now

  auto got = json::parse(listener.eval("JSON.stringify(window.got)")).as_array();
  // Fewer than ten would mean a lost record, more a doubled one. The message check in the loop
  // then also proves the order.
  ASSERT_EQ(got.size(), 10u);
  std::string idBeforeCut;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& record = got[i].at("record").as_object();
    EXPECT_EQ(record.at("type").as_string(), "console");
    EXPECT_EQ(record.at("tab").as_string(), source.id());
    EXPECT_EQ(record.at("data").at("level").as_string(), "log");
    EXPECT_EQ(record.at("data").at("message").as_string(), "m" + std::to_string(i));
    EXPECT_EQ(got[i].at("last").as_string(), record.at("id").as_string());
    // Index 4 is m4, the last record from before the cut.
    if (i == 4) idBeforeCut = std::string(record.at("id").as_string());
  }
  // At least two and not exactly two, as EventSource may need more than one try to get back.
  EXPECT_GE(intOf(listener, "window.opens"), 2);
  // The reconnection named the last record it had.
  auto requests = proxy.requests();
  ASSERT_GE(requests.size(), 2u);
  // Header names may come in either case, so the request is lowered, and the id with it to keep
  // the two comparable.
  EXPECT_NE(lower(requests.back()).find("last-event-id: " + lower(idBeforeCut)), std::string::npos)
      << requests.back();
  // Leaving the page ends its EventSource, which would otherwise go on reconnecting to a proxy
  // that is gone.
  listener.load("about:blank");
}

TEST(Events, StreamHeadersAndTheTabsNavigationLoadAndTabRecords) {
  serveListenerPage();
  // Opened before the tab exists, so that the tab's "opened" record can be in it.
  RawStream stream(daemonPort(), "/events?types=tab,navigation,load");
  ASSERT_EQ(stream.status(), 200u) << stream.body();
  EXPECT_EQ(stream.header("content-type"), "text/event-stream");
  EXPECT_EQ(stream.header("cache-control"), "no-cache");
  EXPECT_EQ(stream.header("x-accel-buffering"), "no");
  // header() gives "" for an absent field: a stream without a known end can announce no length.
  EXPECT_EQ(stream.header("content-length"), "");

  // Declared outside the block because the records are checked after the tab has closed at the
  // block's end.
  std::string id;
  const std::string url = pages().url("/events-plain.html");
  {
    Tab tab;
    id = tab.id();
    tab.load(url);
    // pushState changes the URL without loading a document, so it has to appear as a navigation to
    // "#moved" within the same document.
    tab.eval("history.pushState({}, '', '#moved'), 1");
    tab.load(pages().url("/events-framed.html"));
  }
  auto has = [&](const std::vector<json::object>& records, const std::string& type,
                 const std::function<bool(const json::object&)>& test) {
    // The id is part of the match because the stream is not limited to one tab and may carry
    // records of others.
    return std::any_of(records.begin(), records.end(), [&](const json::object& r) {
      return r.at("tab").as_string() == id && r.at("type").as_string() == type &&
             test(r.at("data").as_object());
    });
  };
  auto state = [](const char* s) {
    return [s](const json::object& d) { return d.at("state").as_string() == s; };
  };
  auto at = [&](bool sameDocument, const std::string& where) {
    // Captures by value: the returned function is used after at() has returned, when references to
    // its parameters could dangle.
    return [=](const json::object& d) {
      return d.at("url").as_string() == where && d.at("main").as_bool() &&
             (!d.contains("same_document") || d.at("same_document").as_bool() == sameDocument);
    };
  };
  // "closed" is the tab's last record, so once it is here the earlier ones have been read too.
  EXPECT_TRUE(stream.readUntil([&](const auto& records) {
    return has(records, "tab", state("closed"));
  })) << stream.records().size();
  const auto& records = stream.records();
  EXPECT_TRUE(has(records, "tab", state("opened")));
  EXPECT_TRUE(has(records, "navigation", at(false, url)));
  EXPECT_TRUE(has(records, "load", at(false, url)));
  EXPECT_TRUE(has(records, "navigation", at(true, url + "#moved")));
  // An iframe's own navigation and load name its frame, not the tab's.
  for (const char* type : {"navigation", "load"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const json::object& r) {
      const auto& d = r.at("data").as_object();
      return r.at("tab").as_string() == id && r.at("type").as_string() == type &&
             d.at("url").as_string() == url + "?inner" && !d.at("main").as_bool() &&
             r.at("frame").as_string() != id && !r.at("frame").as_string().empty();
    }));
  }
  // In the order they happened, each one's frame the tab's own.
  std::vector<std::string> order;
  // Turns each of the tab's records into a text such as "tab:opened" or "navigation:" and its URL,
  // so that order can be checked by position.
  for (const auto& r : records) {
    if (r.at("tab").as_string() != id) continue;
    EXPECT_NE(r.at("type").as_string(), "console");
    if (r.at("type").as_string() != "tab" && r.at("data").at("main").as_bool()) {
      EXPECT_EQ(r.at("frame").as_string(), id);
    }
    std::string what(r.at("type").as_string());
    if (what == "tab") what += ":" + std::string(r.at("data").at("state").as_string());
    if (auto* u = r.at("data").as_object().if_contains("url"))
      what += ":" + std::string(u->as_string());
    order.push_back(what);
  }
  // The first place of an entry, or order.size() when it is missing. A missing right-hand entry
  // would pass EXPECT_LT, which is why the has() checks above come first.
  auto position = [&](const std::string& what) {
    return std::find(order.begin(), order.end(), what) - order.begin();
  };
  EXPECT_LT(position("tab:opened"), position("navigation:" + url));
  EXPECT_LT(position("navigation:" + url), position("load:" + url));
  EXPECT_LT(position("load:" + url), position("tab:closed"));
}

TEST(Events, TheClientFollowsTheStreamAndResumesAfterAnId) {
  auto client = brovik::client::NewClient("127.0.0.1", daemonPort()).WithTimeout(20s);
  std::mutex mu;
  std::string id;  // set once the tab is open, before it closes
  struct Seen {
    std::string tab, state, id;
  };
  std::vector<Seen> all;
  // FollowEvents returns when the callback gives false, so it needs a thread of its own while this
  // one opens and closes the tab.
  std::thread follower([&] {
    auto followed = client.FollowEvents({.types = "tab"}, [&](const brovik::client::Json& r) {
      Seen seen{*r.find("tab")->get<std::string>(),
                *r.find("data")->find("state")->get<std::string>(),
                *r.find("id")->get<std::string>()};
      // `all` and `id` are shared with the test's thread. Until `id` is set it is empty and no
      // "closed" record can match it.
      std::lock_guard lock(mu);
      all.push_back(seen);
      return !(seen.state == "closed" && seen.tab == id);
    });
    EXPECT_TRUE(followed) << followed.error().message;
  });
  std::this_thread::sleep_for(300ms);  // the stream is open before the tab is
  {
    Tab tab;
    // Declared after `tab` and so released before the tab closes at the end of the block: the id
    // is in place by then, and the callback can take the mutex for the "closed" record.
    std::lock_guard lock(mu);
    id = tab.id();
  }
  follower.join();
  std::vector<std::string> states, ids;
  for (const auto& seen : all)
    if (seen.tab == id) {
      states.push_back(seen.state);
      ids.push_back(seen.id);
    }
  // An ASSERT, because ids[0] and ids[1] are used below and exist only if both records came.
  ASSERT_EQ(states, (std::vector<std::string>{"opened", "closed"}));
  // Resuming after the first record gives the second next, and nothing before it.
  std::vector<std::string> again;
  auto resumed = client.FollowEvents({.types = "tab", .tab = id, .lastEventId = ids[0]},
                                     [&](const brovik::client::Json& r) {
                                       again.push_back(*r.find("id")->get<std::string>());
                                       // Ends the stream at its first record, so `again` holds
                                       // exactly the id that follows ids[0].
                                       return false;
                                     });
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(again, (std::vector<std::string>{ids[1]}));
}

TEST(Events, AQuietStreamGetsAHeartbeat) {
  RawStream stream(daemonPort(), "/events?types=download");  // nothing publishes these yet
  ASSERT_EQ(stream.status(), 200u);
  // By the SSE standard this line sets how long EventSource waits before it reconnects, here 1000
  // ms.
  EXPECT_TRUE(stream.sees("retry: 1000\n\n", 1s));
  auto opened = Clock::now();
  // A line that begins with a colon is an SSE comment: it keeps the connection busy without giving
  // the page a message. It has to come between 14 and 17 seconds after the stream's start.
  EXPECT_TRUE(stream.sees(": heartbeat\n\n", 17s));
  EXPECT_GE(secondsSince(opened), 14.0);
}

TEST(Events, OriginRulesAndBadTypes) {
  struct Case {
    std::string headers;
    unsigned status;
    std::string allowOrigin;
  };
  const Case cases[] = {
      {"Origin: http://evil.example\r\n", 403, ""},
      {"Host: evil.example\r\n", 400, ""},  // two Host fields
      {"Origin: http://127.0.0.1:1234\r\n", 200, "http://127.0.0.1:1234"},
      {"", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    RawStream stream(daemonPort(), "/events", c.headers);
    EXPECT_EQ(stream.status(), c.status) << stream.body();
    // An expected "" means that the field must be absent, as it must for a request that names no
    // origin.
    EXPECT_EQ(stream.header("access-control-allow-origin"), c.allowOrigin);
  }
  // One foreign Host field is refused with 403, while the doubled field above is a malformed
  // request and gets 400.
  auto rebound = http("GET", "/events", "", {{"Host", "evil.example"}});
  EXPECT_EQ(rebound.status, 403u) << rebound.body;
  // One unknown name refuses the whole request, though "console" beside it is known, and the reply
  // names the one at fault.
  auto bad = http("GET", "/events?types=console,clicks");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body,
            "unknown event type \"clicks\" (known: console, dialog, navigation, load, tab, "
            "download, network)\n");
  EXPECT_EQ(http("POST", "/events").status, 405u);
}

TEST(Events, StreamLimitFreedByAClientThatLeavesAndStreamsEndWithTheDaemon) {
  // A daemon of its own, so that the limit of 2 and the stop at the end do not touch the one the
  // other tests share.
  DaemonProcess own = startDaemon({"-max-event-streams", "2"});
  ASSERT_GT(own.pid, 0);
  ASSERT_TRUE(eventually([&] { return http("GET", "/status", "", {}, own.port).status == 200; }))
      << own.err();
  // Held by pointer so that it can be closed in the middle of the test while `second` stays open.
  auto first = std::make_unique<RawStream>(own.port, "/events");
  RawStream second(own.port, "/events");
  EXPECT_EQ(first->status(), 200u);
  EXPECT_EQ(second.status(), 200u);
  auto refused = http("GET", "/events", "", {}, own.port);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body,
            "too many event streams: at most 2 may be open at once (see -max-event-streams)\n");
  first.reset();  // the client goes away: its place is free again soon
  auto gone = Clock::now();
  std::unique_ptr<RawStream> third;
  EXPECT_TRUE(eventually(
      [&] {
        // Each try is a new connection; one that was refused is dropped when the next takes its
        // place.
        third = std::make_unique<RawStream>(own.port, "/events");
        return third->status() == 200;
      },
      5s));
  // Two seconds is far less than the time to a heartbeat, so the place must be freed by the closed
  // connection and not by a later failed write.
  EXPECT_LT(secondsSince(gone), 2.0);

  // Stopping the daemon ends the open streams, and it exits at once.
  kill(own.pid, SIGTERM);
  EXPECT_TRUE(second.endsWithin(5s));
  EXPECT_EQ(own.waitExit(5s), 0) << own.err();
}

// A stream in a client session sees the tabs that session opened, not the others'.
TEST(Events, ASessionsStreamSeesItsOwnTabs) {
  // Runs a command under the named session, or under none when the name is empty. `params` is
  // pasted in as it is and so must be valid JSON text.
  auto commandIn = [](const std::string& session, const std::string& action,
                      const std::string& params) {
    std::map<std::string, std::string> headers;
    if (!session.empty()) headers["X-Brovik-Session"] = session;
    auto result = http("POST", "/command",
                       R"({"action":")" + action + R"(","params":)" + params + "}", headers);
    EXPECT_EQ(result.status, 200u) << result.body;
    return json::parse(result.body).as_object();
  };
  RawStream stream(daemonPort(), "/events?types=tab", "X-Brovik-Session: watcher\r\n");
  ASSERT_EQ(stream.status(), 200u) << stream.body();
  std::string other;
  {
    // A tab outside the session, opened and closed before the session's own. Were its records let
    // through, they would come ahead of the ones awaited below.
    Tab shared;
    other = shared.id();
  }
  json::object opened = commandIn("watcher", "open-tab", "{}");
  ASSERT_TRUE(opened.at("success").as_bool()) << opened;
  std::string own(opened.at("data").as_string());
  commandIn("watcher", "close-tab", R"({"tab":")" + own + R"("})");
  EXPECT_TRUE(stream.readUntil([&](const auto& records) {
    return std::any_of(records.begin(), records.end(), [&](const json::object& r) {
      return r.at("tab").as_string() == own && r.at("data").at("state").as_string() == "closed";
    });
  }));
  for (const auto& r : stream.records()) EXPECT_NE(r.at("tab").as_string(), other) << r;

  RawStream bad(daemonPort(), "/events", "X-Brovik-Session: no spaces\r\n");
  EXPECT_EQ(bad.status(), 400u);
}

// A dialog's opening and its answer come as dialog records, with the records get-dialogs gives.
TEST(Events, DialogsOpenAndCloseInTheStream) {
  RawStream stream(daemonPort(), "/events?types=dialog");
  ASSERT_EQ(stream.status(), 200u) << stream.body();
  Tab tab;
  tab.load(pages().url("/events-plain.html"));
  // An alert blocks its page until it is answered. With this policy it is accepted without a
  // further command, so the eval below can return.
  ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}})), "");
  tab.eval("alert('hello there'), 1");
  ASSERT_TRUE(stream.readUntil([&](const auto& records) { return records.size() >= 2; }));
  const auto& opened = stream.records()[0];
  const auto& closed = stream.records()[1];
  for (const auto* r : {&opened, &closed}) {
    EXPECT_EQ(r->at("type").as_string(), "dialog");
    EXPECT_EQ(r->at("tab").as_string(), tab.id());
    EXPECT_EQ(r->at("data").at("type").as_string(), "alert");
    EXPECT_EQ(r->at("data").at("message").as_string(), "hello there");
  }
  EXPECT_EQ(opened.at("data").at("state").as_string(), "opened");
  EXPECT_EQ(closed.at("data").at("state").as_string(), "closed");
  EXPECT_EQ(closed.at("data").at("handled_by").as_string(), "policy");
  EXPECT_TRUE(closed.at("data").at("accepted").as_bool());
}

// Requests that ended come as network records only to streams that ask for them, with the
// sensitive headers redacted unless redact=false.
TEST(Events, NetworkRecordsComeWhenAskedWithSensitiveHeadersRedacted) {
  pages().handle("/evnet/page.html", [](const std::string&) {
    // The fetch sends one secret in Authorization and the reply below brings another in
    // Set-Cookie, so both directions are covered. X-Plain shows that an ordinary header passes
    // unchanged.
    return FixtureReply{.body = R"html(<!doctype html><script>
fetch('/evnet/api', {headers: {Authorization: 'Bearer s3cret'}}).then(r => r.text());
</script>)html"};
  });
  pages().handle("/evnet/api", [](const std::string&) {
    return FixtureReply{.contentType = "application/json",
                        .body = "{}",
                        .headers = {{"Set-Cookie", "token=abc"}, {"X-Plain", "ok"}}};
  });
  RawStream redacted(daemonPort(), "/events?types=network");
  RawStream whole(daemonPort(), "/events?types=network&redact=false");
  RawStream all(daemonPort(), "/events");
  for (auto* stream : {&redacted, &whole, &all}) ASSERT_EQ(stream->status(), 200u);
  Tab tab;
  tab.load(pages().url("/evnet/page.html"));

  // Waits for the record of the API request, picked by its URL because the page's own request is
  // recorded too. Returns an empty object if none comes within readUntil's ten seconds.
  auto apiRecord = [](RawStream& stream) -> json::object {
    json::object found;
    stream.readUntil([&](const auto& records) {
      for (const auto& r : records)
        if (r.at("type").as_string() == "network" &&
            std::string(r.at("data").at("url").as_string()).ends_with("/evnet/api"))
          found = r;
      return !found.empty();
    });
    return found;
  };
  struct Case {
    RawStream* stream;
    std::string authorization, cookie;
  };
  for (const Case& c : {Case{&redacted, "[redacted]", "[redacted]"},
                        Case{&whole, "Bearer s3cret", "token=abc"}}) {
    json::object record = apiRecord(*c.stream);
    ASSERT_FALSE(record.empty()) << c.authorization;
    EXPECT_EQ(record.at("tab").as_string(), tab.id());
    const auto& data = record.at("data").as_object();
    EXPECT_EQ(data.at("state").as_string(), "finished");
    EXPECT_EQ(data.at("status").as_int64(), 200);
    const auto& sent = data.at("request_headers").as_object();
    const auto& got = data.at("response_headers").as_object();
    ASSERT_TRUE(sent.contains("Authorization")) << json::serialize(sent);
    EXPECT_EQ(sent.at("Authorization").as_string(), c.authorization);
    // The browser reports Set-Cookie only in its raw headers, which may come after the end.
    if (got.contains("Set-Cookie")) {
      EXPECT_EQ(got.at("Set-Cookie").as_string(), c.cookie);
    }
    ASSERT_TRUE(got.contains("X-Plain")) << json::serialize(got);
    EXPECT_EQ(got.at("X-Plain").as_string(), "ok");
  }
  // Nothing of the secrets anywhere in the redacted stream.
  for (const auto& r : redacted.records()) {
    // Searches the whole record as text, so a secret counts in whatever field it might turn up.
    std::string text = json::serialize(r);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("token=abc"), std::string::npos) << text;
  }
  // A stream of every type gets the page's records, but no network ones.
  all.readUntil([](const auto&) { return false; }, 1s);
  // Shows that the stream did carry the page's records; an empty one would pass the check for
  // network records too.
  bool sawLoad = false;
  for (const auto& r : all.records()) {
    EXPECT_NE(r.at("type").as_string(), "network");
    if (r.at("type").as_string() == "load") sawLoad = true;
  }
  EXPECT_TRUE(sawLoad);
}

// A tab's "closed" record comes once for a tab that had its "opened" one, also when the tab
// closes outside the daemon; a tab that was never registered has neither.
TEST(Events, TabRecordsComeOnceAlsoForATabClosedOutsideTheDaemon) {
  RawStream stream(daemonPort(), "/events?types=tab");
  ASSERT_EQ(stream.status(), 200u) << stream.body();
  std::string outside = dataString(command("open-tab"));
  ASSERT_FALSE(outside.empty());
  // Made through the browser's DevTools endpoint and not by a daemon command, so the daemon does
  // not register it as opened.
  auto made = http("PUT", "/json/new?about:blank", "", {}, 9222);
  ASSERT_EQ(made.status, 200u) << made.body;
  std::string unregistered(json::parse(made.body).as_object().at("id").as_string());

  http("GET", "/json/close/" + outside, "", {}, 9222);
  // Exactly one: a second "closed" record would make this false again. Doubles that come later are
  // caught by the comparison of the full list below.
  auto closedOnce = [&](const std::vector<json::object>& records, const std::string& tab) {
    return std::count_if(records.begin(), records.end(), [&](const json::object& r) {
             return r.at("tab").as_string() == tab &&
                    r.at("data").at("state").as_string() == "closed";
           }) == 1;
  };
  EXPECT_TRUE(stream.readUntil([&](const auto& records) { return closedOnce(records, outside); }));
  // The registry still holds the closed tab; taking it out says nothing more.
  command("close-tab", {{"tab", outside}});
  EXPECT_EQ(errorOf(command("close-tab", {{"tab", unregistered}})), "");
  // A tab opened and closed last marks the end of what the others could have published.
  std::string last;
  {
    Tab tab;
    last = tab.id();
  }
  EXPECT_TRUE(stream.readUntil([&](const auto& records) { return closedOnce(records, last); }));
  std::vector<std::string> seen;
  for (const auto& r : stream.records())
    if (r.at("tab").as_string() != last)
      seen.push_back(std::string(r.at("tab").as_string()) + ":" +
                     std::string(r.at("data").at("state").as_string()));
  // The exact list also proves that the unregistered tab has no record, though close-tab accepted
  // its id.
  EXPECT_EQ(seen, (std::vector<std::string>{outside + ":opened", outside + ":closed"}));
}

TEST(Events, ADownloadIsRecordedAsItStartsAndAsItEnds) {
  pages().handle("/events-download", [](const std::string&) {
    // An attachment disposition makes the browser save the reply under the suggested name instead
    // of showing it.
    return FixtureReply{200, "application/octet-stream", "downloaded bytes",
                        {{"Content-Disposition", "attachment; filename=\"events.bin\""}}};
  });
  RawStream stream(daemonPort(), "/events?types=download");
  ASSERT_EQ(stream.status(), 200u) << stream.body();
  Tab tab;
  tab.load(pages().url("/events-plain.html"));
  tab.eval("const a = document.createElement('a'); a.href = '/events-download'; "
           "document.body.appendChild(a); a.click(); 1");
  auto ended = [&](const json::object& r) {
    return r.at("tab").as_string() == tab.id() && r.at("data").at("state") == "completed";
  };
  ASSERT_TRUE(stream.readUntil([&](const auto& records) {
    return std::any_of(records.begin(), records.end(), ended);
  })) << stream.records().size();
  std::vector<std::string> states;
  for (const auto& r : stream.records()) {
    if (r.at("tab").as_string() != tab.id()) continue;
    EXPECT_EQ(r.at("type").as_string(), "download");
    const auto& d = r.at("data").as_object();
    EXPECT_EQ(d.at("suggested_name").as_string(), "events.bin");
    EXPECT_EQ(d.at("url").as_string(), pages().url("/events-download"));
    states.push_back(std::string(d.at("state").as_string()));
    if (states.back() == "completed") {
      // "downloaded bytes" is 10 + 1 + 5 = 16 characters.
      EXPECT_EQ(d.at("received_bytes").as_int64(), 16);
      std::string path(d.at("path").as_string());
      // Tests just the start of the file's name, so a name made unique, such as "events (1).bin",
      // passes as well as "events.bin".
      EXPECT_EQ(path.substr(path.rfind('/') + 1).rfind("events", 0), 0u) << path;
    }
  }
  // One record at the start and one at the end: progress in between must add none.
  EXPECT_EQ(states, (std::vector<std::string>{"in-progress", "completed"}));
}

}  // namespace
}  // namespace brovik::e2e
