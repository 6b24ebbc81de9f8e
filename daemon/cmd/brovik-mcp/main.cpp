// brovik-mcp: MCP over standard input and output for agent hosts that start a command. Each
// JSON-RPC message read from stdin (one a line) is posted to a running brovikd's /mcp; its JSON
// reply, or every message of its event-stream reply, goes to stdout as one line, and so do the
// messages of the daemon's server stream (GET /mcp). Logs go to stderr only.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/version.h"
#include "daemon/http/access_token.h"
#include "daemon/http/event_stream_reader.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A daemon that does not take the connection in this time is taken as absent.
constexpr auto kConnectLimit = 3s;
// A tool call ends by its own timeout; this only keeps a lost reply from hanging the host.
constexpr auto kReplyLimit = 10min;
// Silence on the server stream after which it is opened again (a half-open connection).
constexpr auto kStreamIdleLimit = 10min;
constexpr std::size_t kMaxReplyBytes = 64 << 20;
// The server stream is opened again after a failure, waiting twice as long each time, and
// given up after this many failures in a row (until a new MCP session opens).
constexpr int kStreamAttempts = 8;
constexpr auto kStreamFirstBackoff = 500ms;
constexpr auto kStreamMaxBackoff = 30s;

constexpr std::string_view kUsage =
    R"(usage: brovik-mcp [--url URL] [--token-file FILE] [--profile LIST] [--session NAME]

Speaks MCP (JSON-RPC, one message a line) on standard input and output and forwards each
message to a running brovik daemon's /mcp endpoint. Logs go to standard error.

  --url URL        the daemon (default http://127.0.0.1:8989)
  --token-file FILE  the daemon's access token (its -token-file), sent with every request
  --profile LIST   the tool profiles, comma-separated: core, all, or areas such as files,
                   forms, extract, state, network (default: the daemon's -mcp-profile flag,
                   itself core by default)
  --session NAME   share the brovik client session NAME (its current tab) with other clients;
                   without it this agent gets a session of its own
  --help           this text
  --version        the version
)";

void logLine(std::string_view text) {
  std::string line = fmt::format("brovik-mcp: {}\n", text);
  [[maybe_unused]] auto ignored = ::write(2, line.data(), line.size());
}

struct Options {
  std::string url = "http://127.0.0.1:8989";
  std::string profile;
  std::string session;
  std::string tokenFile;
};

// The daemon's address and the request target of its /mcp.
struct Target {
  std::string url;   // as the user wrote it, for messages
  std::string host;  // for the resolver
  std::string port;
  std::string hostHeader;
  std::string path;           // ends in /mcp
  std::string authorization;  // "Bearer <token>", or "" without --token-file
};

std::optional<Target> parseTarget(const std::string& text, std::string& why) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) {
    why = fmt::format("--url {}: not a URL ({})", text, parsed.error().message());
    return std::nullopt;
  }
  if (parsed->scheme_id() != urls::scheme::http) {
    why = fmt::format("--url {}: only http:// is served by the daemon", text);
    return std::nullopt;
  }
  if (parsed->host_address().empty()) {
    why = fmt::format("--url {}: no host", text);
    return std::nullopt;
  }
  Target target{.url = text, .host = parsed->host_address()};
  target.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  target.hostHeader = fmt::format("{}:{}", std::string(parsed->encoded_host()), target.port);
  std::string path = parsed->path();
  while (path.ends_with('/')) path.pop_back();
  // Both the daemon's address and the endpoint itself are accepted.
  target.path = path.ends_with("/mcp") ? path : path + "/mcp";
  return target;
}

// One HTTP exchange on a connection of its own. Every step runs on a private io_context with
// a deadline, so nothing blocks past its bound.
class Exchange {
 public:
  // Why an exchange failed, and whether a connection had been made by then.
  struct Failure {
    std::string why;
    bool connected = false;
  };

  // Connects, sends the request and reads the reply's header.
  std::optional<Failure> open(const Target& target, http::request<http::string_body>& request,
                              Clock::duration replyLimit) {
    auto connectBy = Clock::now() + kConnectLimit;
    tcp::resolver::results_type found;
    auto ec = step(
        [&](auto done) {
          resolver_.async_resolve(target.host, target.port,
                                  [&found, done](beast::error_code ec, auto results) {
                                    found = results;
                                    done(ec);
                                  });
        },
        connectBy);
    if (ec) return Failure{describe(ec, "could not resolve the host")};
    ec = step([&](auto done) { asio::async_connect(socket_, found, done); }, connectBy);
    if (ec) return Failure{describe(ec, "no connection within 3 s")};
    request.prepare_payload();
    auto replyBy = Clock::now() + replyLimit;
    ec = step([&](auto done) { http::async_write(socket_, request, done); }, replyBy);
    if (ec) return Failure{describe(ec, "sending timed out"), true};
    parser_.body_limit(boost::none);
    ec =
        step([&](auto done) { http::async_read_header(socket_, buffer_, parser_, done); }, replyBy);
    if (ec) return Failure{describe(ec, "no reply in time"), true};
    return std::nullopt;
  }

  unsigned status() const { return parser_.get().result_int(); }
  std::string header(std::string_view name) const {
    auto it = parser_.get().find(name);
    return it == parser_.get().end() ? std::string() : std::string(it->value());
  }
  bool isEventStream() const { return header("Content-Type").starts_with("text/event-stream"); }

  // Reads the body, handing each piece to `piece` (which returns false to stop), each read
  // bounded by `idle`.
  std::optional<std::string> readBody(const std::function<bool(std::string_view)>& piece,
                                      Clock::duration idle) {
    char chunk[16 * 1024];
    while (!parser_.is_done()) {
      parser_.get().body().data = chunk;
      parser_.get().body().size = sizeof chunk;
      auto ec = step([&](auto done) { http::async_read_some(socket_, buffer_, parser_, done); },
                     Clock::now() + idle);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return describe(ec, "the reply stalled");
      std::size_t got = sizeof chunk - parser_.get().body().size;
      if (got > 0 && !piece(std::string_view(chunk, got))) return std::nullopt;
    }
    return std::nullopt;
  }

  // The whole body, up to kMaxReplyBytes.
  std::optional<std::string> readAll(std::string& body, Clock::duration limit) {
    auto by = Clock::now() + limit;
    bool tooLarge = false;
    bool late = false;
    auto failed = readBody(
        [&](std::string_view bytes) {
          body.append(bytes);
          tooLarge = body.size() > kMaxReplyBytes;
          late = Clock::now() >= by;
          return !tooLarge && !late;
        },
        limit);
    if (tooLarge) return fmt::format("the reply is larger than {} bytes", kMaxReplyBytes);
    if (late) return std::string("no complete reply in time");
    return failed;
  }

 private:
  using Done = std::function<void(beast::error_code)>;

  // Runs one asynchronous operation to its end or to `deadline`, when it is cancelled.
  template <class Start>
  beast::error_code step(Start start, Clock::time_point deadline) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run_until(deadline);
    if (result) return *result;
    resolver_.cancel();
    beast::error_code ignored;
    socket_.close(ignored);
    ioc_.restart();
    ioc_.run_for(100ms);
    return asio::error::timed_out;
  }

  static std::string describe(beast::error_code ec, std::string_view timeout) {
    if (ec == asio::error::timed_out) return std::string(timeout);
    return ec.message();
  }

  asio::io_context ioc_;
  tcp::resolver resolver_{ioc_};
  tcp::socket socket_{ioc_};
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
};

// Standard output: one thread writes whole lines, in the order they were queued.
class Output {
 public:
  Output() : writer_([this] { run(); }) { writer_.detach(); }

  void line(std::string text) {
    text += '\n';
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
    changed_.notify_all();
  }

  // Waits until everything queued is written (or stdout is gone), at most `limit`.
  void drain(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return (queue_.empty() && !writing_) || gone_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      bool ok = writeAll(text);
      lock.lock();
      writing_ = false;
      if (!ok) gone_ = true;
      changed_.notify_all();
    }
  }

  static bool writeAll(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(1, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool gone_ = false;
  std::thread writer_;
};

// The ids of the requests in a message (an object or a batch), as compact JSON.
std::vector<std::string> requestIds(const json::value& message) {
  std::vector<std::string> ids;
  auto add = [&](const json::value& one) {
    const auto* object = one.if_object();
    if (object && object->contains("method") && object->contains("id"))
      ids.push_back(json::serialize(object->at("id")));
  };
  if (const auto* batch = message.if_array()) {
    for (const auto& one : *batch) add(one);
  } else {
    add(message);
  }
  return ids;
}

bool isInitialize(const json::value& message) {
  const auto* object = message.if_object();
  if (!object) return false;
  const auto* method = object->if_contains("method");
  return method && method->is_string() && method->as_string() == "initialize";
}

// A JSON text as one line, as it came: a line end can only be whitespace between its tokens.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string errorReply(const std::string& id, int code, std::string_view message) {
  json::object reply{{"jsonrpc", "2.0"}, {"id", json::parse(id)}};
  reply["error"] = json::object{{"code", code}, {"message", message}};
  return json::serialize(reply);
}

// The JSON-RPC error code of replies that brovik-mcp makes itself because the daemon gave none.
constexpr int kNoDaemonCode = -32000;

class Bridge {
 public:
  Bridge(Target target, Options options)
      : target_(std::move(target)), options_(std::move(options)) {}

  // Forwards one line read from stdin. Requests other than initialize run on threads of their
  // own, so a long tool call does not hold up a cancellation or a ping behind it; initialize
  // and notifications go in order, before whatever the client sends next.
  void handle(const std::string& line) {
    boost::system::error_code ec;
    json::value message = json::parse(line, ec);
    if (ec) {
      json::object reply{{"jsonrpc", "2.0"}, {"id", nullptr}};
      reply["error"] =
          json::object{{"code", -32700}, {"message", fmt::format("Parse error: {}", ec.message())}};
      output_.line(json::serialize(reply));
      return;
    }
    auto ids = requestIds(message);
    if (ids.empty() || isInitialize(message)) {
      forward(line, message, ids);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++inFlight_;
    }
    std::thread([this, line, message = std::move(message), ids = std::move(ids)] {
      forward(line, message, ids);
      std::lock_guard lock(mutex_);
      --inFlight_;
      idle_.notify_all();
    }).detach();
  }

  // Stdin ended: waits for the replies still due, then ends the MCP session.
  void finish() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return inFlight_ == 0; });
    }
    endSession();
  }

  void endSession() {
    Session now = session();
    if (!now.id.empty()) {
      http::request<http::string_body> request{http::verb::delete_, target_.path, 11};
      addHeaders(request, now);
      Exchange exchange;
      if (!exchange.open(target_, request, 3s)) {
        std::string ignored;
        exchange.readAll(ignored, 3s);
      }
    }
    output_.drain(5s);
  }

 private:
  struct Session {
    std::string id;
    std::string version;
  };

  Session session() {
    std::lock_guard lock(mutex_);
    return session_;
  }

  void addHeaders(http::request<http::string_body>& request, const Session& session) {
    request.set(http::field::host, target_.hostHeader);
    request.set(http::field::user_agent, fmt::format("brovik-mcp/{}", brovik::kVersion));
    if (!target_.authorization.empty())
      request.set(http::field::authorization, target_.authorization);
    if (!session.id.empty()) request.set("Mcp-Session-Id", session.id);
    if (!session.version.empty()) request.set("MCP-Protocol-Version", session.version);
  }

  // The initialize request goes to /mcp with the profile and session of the flags.
  std::string initializeTarget() const {
    urls::url url;
    url.set_path(target_.path);
    if (!options_.profile.empty()) url.params().append({"profile", options_.profile});
    if (!options_.session.empty()) url.params().append({"session", options_.session});
    return std::string(url.encoded_target());
  }

  struct Posted {
    std::optional<Exchange::Failure> failure;
    unsigned status = 0;
    std::string sessionId;
    std::vector<json::value> messages;  // the reply's messages, in order
    std::string body;                   // a failed reply's body, for its message
    bool initialize = false;
  };

  // Posts one message. The reply's messages go to stdout as they come (progress must not wait
  // for the end) unless `relay` is false.
  Posted post(const std::string& body, bool initialize, const Session& session, bool relay = true) {
    Posted posted{.initialize = initialize};
    http::request<http::string_body> request{http::verb::post,
                                             initialize ? initializeTarget() : target_.path, 11};
    addHeaders(request, initialize ? Session{} : session);
    request.set(http::field::accept, "application/json, text/event-stream");
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    Exchange exchange;
    if ((posted.failure = exchange.open(target_, request, kReplyLimit))) return posted;
    posted.status = exchange.status();
    posted.sessionId = exchange.header("Mcp-Session-Id");
    bool ok = posted.status / 100 == 2;
    // Known before the reply is passed on: a client may end at once (SIGTERM), and the session's
    // DELETE needs the id.
    if (initialize && ok && !posted.sessionId.empty()) {
      std::lock_guard lock(mutex_);
      session_ = Session{.id = posted.sessionId};
    }
    std::optional<std::string> failed;
    if (ok && exchange.isEventStream()) {
      brovik::EventStreamReader reader(
          [&](brovik::StreamEvent event) {
            if (auto message = parseMessage(event)) {
              if (relay) output_.line(oneLine(std::move(event.data)));
              posted.messages.push_back(std::move(*message));
            }
          },
          kMaxReplyBytes);
      bool tooLarge = false;
      failed = exchange.readBody(
          [&](std::string_view bytes) {
            tooLarge = !reader.feed(bytes);
            return !tooLarge;
          },
          kReplyLimit);
      if (tooLarge)
        failed = fmt::format("a message of the reply is larger than {} bytes", kMaxReplyBytes);
    } else {
      failed = exchange.readAll(posted.body, kReplyLimit);
      if (ok && !failed && !posted.body.empty()) {
        boost::system::error_code ec;
        auto message = json::parse(posted.body, ec);
        if (ec) {
          failed = "the reply is not JSON";
        } else {
          if (relay) output_.line(oneLine(posted.body));
          posted.messages.push_back(std::move(message));
        }
      }
    }
    if (failed) posted.failure = Exchange::Failure{*failed, true};
    return posted;
  }

  static std::optional<json::value> parseMessage(const brovik::StreamEvent& event) {
    if (!event.type.empty() && event.type != "message") return std::nullopt;
    if (event.data.empty()) return std::nullopt;  // a priming event carries only an id
    boost::system::error_code ec;
    auto message = json::parse(event.data, ec);
    if (ec) {
      logLine(fmt::format("dropped an event that is not JSON: {}", event.data.substr(0, 200)));
      return std::nullopt;
    }
    return message;
  }

  void forward(const std::string& body, const json::value& message,
               const std::vector<std::string>& ids) {
    bool initialize = isInitialize(message);
    Session used = session();
    Posted posted = post(body, initialize, used);
    // The daemon forgot the session (it restarted, or the session idled out): open a new one
    // and send the message again, once.
    if (!initialize && posted.status == 404 && !used.id.empty() && reopen(used))
      posted = post(body, false, session());
    if (posted.failure && !posted.failure->connected) {
      reportAbsent(posted.failure->why);
    } else {
      absentReported_ = false;
    }
    if (initialize && posted.status / 100 == 2) {
      remember(posted, message);
      initializeBody_ = body;
    }
    answerTheRest(posted, ids);
  }

  void remember(const Posted& posted, const json::value& request) {
    Session session{.id = posted.sessionId};
    for (const auto& reply : posted.messages) {
      const auto* object = reply.if_object();
      if (!object || !object->contains("result") ||
          object->at("id") != request.as_object().at("id"))
        continue;
      if (const auto* version = object->at("result").as_object().if_contains("protocolVersion"))
        if (version->is_string()) session.version = version->as_string();
    }
    {
      std::lock_guard lock(mutex_);
      session_ = session;
    }
    if (!session.id.empty()) startStream();
  }

  // Opens a new MCP session with the client's own initialize, unless another thread already
  // did since `used` was read.
  bool reopen(const Session& used) {
    std::lock_guard reopening(reopenMutex_);
    {
      std::lock_guard lock(mutex_);
      if (session_.id != used.id) return true;
    }
    if (initializeBody_.empty()) return false;
    logLine("the daemon no longer knows this MCP session (did it restart?); opening a new one");
    // The client had its reply to initialize long ago: this one stays here.
    Posted posted = post(initializeBody_, true, {}, false);
    if (posted.status / 100 != 2 || posted.sessionId.empty()) return false;
    remember(posted, json::parse(initializeBody_));
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false, session(), false);
    return true;
  }

  // Every request of the message that the reply did not answer gets an error reply here, so the
  // client never waits for an answer that will not come.
  void answerTheRest(const Posted& posted, const std::vector<std::string>& ids) {
    std::set<std::string> answered;
    for (const auto& reply : posted.messages) {
      auto note = [&](const json::value& one) {
        const auto* object = one.if_object();
        if (object && !object->contains("method") && object->contains("id"))
          answered.insert(json::serialize(object->at("id")));
      };
      if (const auto* batch = reply.if_array()) {
        for (const auto& one : *batch) note(one);
      } else {
        note(reply);
      }
    }
    std::string why = failureText(posted);
    for (const auto& id : ids)
      if (!answered.contains(id)) output_.line(errorReply(id, kNoDaemonCode, why));
  }

  std::string failureText(const Posted& posted) const {
    if (posted.failure && !posted.failure->connected) return absentText(posted.failure->why);
    if (posted.failure)
      return fmt::format("the brovik daemon at {} gave no complete reply: {}", target_.url,
                         posted.failure->why);
    if (posted.initialize && posted.status == 404)
      return fmt::format(
          "the brovik daemon at {} has no {} (HTTP 404): is it older than brovik-mcp?", target_.url,
          target_.path);
    if (posted.status / 100 != 2) {
      // The daemon's own JSON-RPC error says it best; otherwise the status and the body.
      boost::system::error_code ec;
      auto body = json::parse(posted.body, ec);
      if (!ec && body.is_object())
        if (const auto* error = body.as_object().if_contains("error"); error && error->is_object())
          if (const auto* text = error->as_object().if_contains("message");
              text && text->is_string())
            return fmt::format("the brovik daemon answered HTTP {}: {}", posted.status,
                               std::string_view(text->as_string()));
      return fmt::format("the brovik daemon answered HTTP {}: {}", posted.status,
                         posted.body.substr(0, 500));
    }
    return fmt::format("the brovik daemon at {} sent no reply to this request", target_.url);
  }

  std::string absentText(std::string_view why) const {
    return fmt::format("no brovik daemon answers at {}: {} (start brovikd)", target_.url, why);
  }

  void reportAbsent(std::string_view why) {
    if (!absentReported_.exchange(true)) logLine(absentText(why));
  }

  void startStream() {
    if (streaming_.exchange(true)) return;
    std::thread([this] {
      serverStream();
      streaming_ = false;
    }).detach();
  }

  // GET /mcp: the daemon's own messages (log notifications). Opened again after a drop.
  void serverStream() {
    std::string lastEventId;
    int failures = 0;
    Clock::duration backoff = kStreamFirstBackoff;
    while (failures < kStreamAttempts) {
      Session now = session();
      http::request<http::string_body> request{http::verb::get, target_.path, 11};
      addHeaders(request, now);
      request.set(http::field::accept, "text/event-stream");
      if (!lastEventId.empty()) request.set("Last-Event-ID", lastEventId);
      Exchange exchange;
      auto failure = exchange.open(target_, request, kStreamIdleLimit);
      if (!failure && exchange.status() == 405) return;  // the daemon offers no server stream
      bool lasted = false;
      if (!failure && exchange.status() == 200 && exchange.isEventStream()) {
        auto opened = Clock::now();
        brovik::EventStreamReader reader(
            [&](brovik::StreamEvent event) {
              if (!parseMessage(event)) return;
              output_.line(oneLine(std::move(event.data)));
              lasted = true;
            },
            kMaxReplyBytes);
        exchange.readBody([&](std::string_view bytes) { return reader.feed(bytes); },
                          kStreamIdleLimit);
        if (!reader.lastId().empty()) lastEventId = reader.lastId();
        // A stream that is closed as soon as it opens counts as a failure, or this would retry
        // without end.
        lasted = lasted || Clock::now() - opened >= kStreamMaxBackoff;
      }
      if (lasted) {
        failures = 0;
        backoff = kStreamFirstBackoff;
      } else {
        ++failures;
      }
      std::this_thread::sleep_for(backoff);
      backoff = std::min<Clock::duration>(backoff * 2, kStreamMaxBackoff);
    }
    logLine(fmt::format("gave up on the daemon's server stream after {} failed attempts",
                        kStreamAttempts));
  }

  Target target_;
  Options options_;
  Output output_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  Session session_;
  std::mutex reopenMutex_;
  std::string initializeBody_;  // written by the reading thread before any worker reads it
  std::atomic<bool> absentReported_ = false;
  std::atomic<bool> streaming_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s\n", std::string(brovik::kVersion).c_str());
      return 0;
    }
    std::string* field = arg == "--url"          ? &options.url
                         : arg == "--profile"    ? &options.profile
                         : arg == "--session"    ? &options.session
                         : arg == "--token-file" ? &options.tokenFile
                                                 : nullptr;
    if (!field) {
      std::fprintf(stderr, "brovik-mcp: unknown flag %s\n%s", arg.c_str(), kUsage.data());
      return 2;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "brovik-mcp: %s needs a value\n%s", arg.c_str(), kUsage.data());
        return 2;
      }
      value = args[++i];
    }
    *field = *value;
  }
  std::string why;
  auto target = parseTarget(options.url, why);
  if (!target) {
    std::fprintf(stderr, "brovik-mcp: %s\n", why.c_str());
    return 2;
  }
  if (!options.tokenFile.empty()) {
    auto token = brovik::readTokenFile(options.tokenFile);
    if (!token) {
      std::fprintf(stderr, "brovik-mcp: %s\n", token.error().message.c_str());
      return 2;
    }
    target->authorization = "Bearer " + *token;
  }

  // SIGINT and SIGTERM (how hosts stop a server) end the MCP session too; they are taken by one
  // thread, outside any signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  static Bridge bridge(*target, options);
  std::thread([stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    bridge.endSession();
    std::_Exit(0);
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    bridge.handle(line);
  }
  bridge.finish();
  std::_Exit(0);
}
