// /mcp: JSON-RPC over Streamable HTTP, the MCP sessions, and tool calls run as commands.
#include "daemon/mcp/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "daemon/actions/session_events.h"
#include "daemon/base/base64.h"
#include "daemon/base/json_writer.h"
#include "daemon/core/client_sessions.h"
#include "daemon/core/daemon.h"
#include "daemon/core/version.h"
#include "daemon/http/query.h"
#include "daemon/mcp/tools.h"

namespace brovik {

namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;

// JSON-RPC messages are small; this stops a runaway client.
constexpr size_t kBodyLimit = 4 * 1024 * 1024;
// A screenshot larger than this is named, not attached.
constexpr off_t kImageLimit = 8 * 1024 * 1024;
// The longest single wait of streamCall() for its worker: each time it runs out, one progress
// message goes out. A call that ends sooner gets its result with no progress before it.
constexpr auto kProgressEvery = std::chrono::seconds(1);
// How often a quiet notification stream looks whether its client or session is still there.
constexpr auto kPoll = std::chrono::milliseconds(250);
// Serves two timers in handleGet(): a comment line after this long without a write, and a refresh
// of the client session's last use. The second must stay well below the idle limit that
// closeExpired() reads, or a quiet stream could lose its client session.
constexpr auto kHeartbeat = std::chrono::seconds(15);

constexpr std::string_view kSessionIdHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";

// Sent in the `initialize` reply for the agent to read. Tool names, argument names and error kinds
// are plain text here, so renaming one of them in the actions needs the same change in this text.
constexpr std::string_view kInstructions =
    "brovik drives a real Chromium. Work in three steps: `snapshot` the tab (an outline with a "
    "ref such as e14 on each element you can act on), act by ref (`click-element`, `fill-form`, "
    "`select-element`, ... with `ref`), then look again; `snapshot-after: true` on an acting tool "
    "gives the changes in the same call, and `find` searches the last snapshot. Open a tab "
    "first with `open-tab` (then `load-url`); this session has its own current tab. A failed "
    "call ends with `kind: <kind>`: for `stale-ref` take a new snapshot, for `dialog-open` "
    "answer with `handle-dialog`. Every call has a timeout and never hangs.";

// The log levels of logging/setLevel, least severe first.
constexpr std::string_view kLevels[] = {"debug", "info",     "notice", "warning",
                                        "error", "critical", "alert",  "emergency"};

// The severity is the index in kLevels, so the order of that array is what makes levels
// comparable: "debug" is 0, "info" 1, "warning" 3, "error" 4. The match is exact and
// case-sensitive; other text gives -1, which logging/setLevel turns into a fault.
int levelRank(std::string_view level) {
  for (int i = 0; i < int(std::size(kLevels)); ++i)
    if (kLevels[i] == level) return i;
  return -1;
}

// A call that is running, so notifications/cancelled can stop it.
struct RunningCall {
  // Atomic because the running command polls it without a lock, while notice() and endSession()
  // set it from other threads. It is never set back to false.
  std::atomic<bool> cancelled{false};
};

// One MCP session, shared between request threads. `id`, `version`, `tools`, `view` and `ownView`
// are filled in by initialize() before McpServer::add() publishes the session and are only read
// afterwards, so they need no lock. Handlers hold a shared pointer, so the object outlives its
// removal from the server's map until the last of them returns.
struct McpSession {
  std::string id;
  std::string version;          // the negotiated protocol revision
  std::set<std::string> tools;  // the tools of its profiles
  std::string view;             // the brovik client session it works in
  bool ownView = true;          // closed with the MCP session (not a shared one)
  // Outside `mu` and atomic: a POST may change it while the GET stream reads it for each record.
  std::atomic<int> level{levelRank("info")};

  std::mutex mu;  // guards the fields below
  // The start of the idle time that takeExpired() measures. It is moved on by each request that
  // finds the session, and again when a call or the stream ends.
  Clock::time_point lastUsed = Clock::now();
  bool streamOpen = false;
  // Set once by endSession(). The stream loop in handleGet() reads it to learn that the session
  // was ended from another thread.
  bool closed = false;
  // The JSON text keeps a string id apart from a number: the id 7 is stored as 7 and the id "7"
  // with its quotes, so cancelling one does not stop the other.
  std::map<std::string, std::shared_ptr<RunningCall>> calls;  // by the request id's JSON text
  std::map<std::string, uint64_t> seenRevision;               // each tab's last snapshot seen
};

using SessionPtr = std::shared_ptr<McpSession>;

// The table of open MCP sessions and the settings, both under `mu_`. Its methods hold that lock
// only for the lookup or change itself; ending a session is left to the caller, after the session
// has been taken out of the map.
class McpServer {
 public:
  // Affects later checks only: lowering maxSessions below the present count closes nothing, but
  // add() refuses new sessions until enough have gone.
  void configure(McpSettings settings) {
    std::lock_guard lock(mu_);
    settings_ = std::move(settings);
  }
  // Returns a copy, so the caller can go on reading it without the lock while configure() replaces
  // the original.
  McpSettings settings() const {
    std::lock_guard lock(mu_);
    return settings_;
  }

  // An early check that reserves nothing. It lets initialize() refuse before it opens a client
  // session; add() repeats the test, since other requests may take the last place in between.
  Status roomForOne() const {
    std::lock_guard lock(mu_);
    if (sessions_.size() >= settings_.maxSessions)
      return failf(ErrorKind::sessionLimit,
                   "too many MCP sessions: at most {} may be open at once (see -max-mcp-sessions)",
                   settings_.maxSessions);
    return {};
  }
  Status add(SessionPtr session) {
    std::lock_guard lock(mu_);
    // The test and the insertion share one lock, so simultaneous calls cannot pass the limit
    // together. With maxSessions 64, the 64th session is added (63 < 64) and the 65th refused.
    if (sessions_.size() >= settings_.maxSessions)
      return failf(ErrorKind::sessionLimit,
                   "too many MCP sessions: at most {} may be open at once (see -max-mcp-sessions)",
                   settings_.maxSessions);
    // The id is read before the pointer is emptied: std::move is only a cast, and the move itself
    // happens in the assignment, after the map entry has been looked up.
    sessions_[session->id] = std::move(session);
    return {};
  }
  // The session, its last use now.
  SessionPtr use(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return nullptr;
    // Lock order: `mu_` first, then the session's own `mu`, as in takeExpired(). Code that holds a
    // session's `mu` must not call into McpServer, or two threads could each wait for the other's
    // lock.
    std::lock_guard own(it->second->mu);
    it->second->lastUsed = Clock::now();
    return it->second;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
  }
  // Removes the session and hands it to the caller, who must then call endSession(). When two
  // threads ask for the same id, one gets the session and the other nullptr, so a session is ended
  // once.
  SessionPtr take(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return nullptr;
    SessionPtr session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }
  // Collects the expired sessions under the lock but does not end them, as closing a client
  // session may take long and would hold up every lookup.
  std::vector<SessionPtr> takeExpired(std::chrono::milliseconds idle) {
    std::vector<SessionPtr> expired;
    // Taken before the locks, so a session used in the meantime may have a later lastUsed. The
    // difference is then negative, which is not above `idle`, and the session stays.
    auto now = Clock::now();
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      bool old;
      {
        std::lock_guard own(it->second->mu);
        // A session streaming or running a call is in use.
        old = !it->second->streamOpen && it->second->calls.empty() &&
              now - it->second->lastUsed > idle;
      }
      if (old) {
        expired.push_back(std::move(it->second));
        // erase() returns the next valid iterator, which is why the loop header does not advance
        // `it` itself.
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    return expired;
  }

 private:
  mutable std::mutex mu_;
  McpSettings settings_;
  std::map<std::string, SessionPtr> sessions_;
};

void closeExpired(Daemon& d);

// The one way to reach the MCP state of a daemon. The factory that makes the state also registers
// the sweep, so the two come into being together, and the sweep finds the state again through this
// same function.
McpServer& mcpServer(Daemon& d) {
  return *d.moduleState<McpServer>([&d] {
    // Sessions nobody uses expire also when no request comes.
    d.addSweep([&d] { closeExpired(d); });
    return std::make_shared<McpServer>();
  });
}

std::string newSessionId() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

// Ends the session: its stream stops, its own brovik session (never a shared one) is closed.
void endSession(Daemon& d, McpSession& session) {
  {
    // Held only while the flags are set. A running call needs this same lock to take itself out of
    // `calls`, so it must be free before the client session is closed below.
    std::lock_guard lock(session.mu);
    session.closed = true;
    // Only asks the calls to stop: each one sees the flag through the clientGone function that
    // answer() gave it, and removes its own entry when it returns.
    for (auto& [id, call] : session.calls) call->cancelled = true;
  }
  if (!session.ownView) return;
  // Two steps: the client session is first taken out of the registry by name, and only if that
  // yields one is it closed in the daemon. A failure is logged and not returned, since the MCP
  // session has already gone.
  if (auto view = d.clientSessions().close(session.view))
    if (auto closed = d.closeSession(*view); !closed)
      logf("MCP session {}: {}", session.id, closed.error().message);
}

// Runs from the sweep and also at the start of requests. MCP sessions share the idle limit of
// client sessions; takeExpired() has already unlinked what is ended here, so no new request can
// find it.
void closeExpired(Daemon& d) {
  for (const auto& session : mcpServer(d).takeExpired(d.clientSessions().limits().idle)) {
    d.debugLog("MCP session {} expired", session->id);
    endSession(d, *session);
  }
}

// ---- JSON-RPC ----

struct RpcFault {
  // A JSON-RPC error code. In answers to session messages, -32602 marks bad arguments or an
  // unknown tool, -32601 an unknown method and -32800 a cancelled call.
  int code;
  std::string message;
};

// The error side is for faults of the protocol. A tool that ran and failed is not one: it travels
// as a normal result built by mcp::toolError(), so the agent can read the message and its kind.
template <class T>
using RpcResult = std::expected<T, RpcFault>;

std::unexpected<RpcFault> fault(int code, std::string message) {
  return std::unexpected(RpcFault{code, std::move(message)});
}

// `id` must be the request's own id, so the client can match the error to its request, or null
// when the message gave no usable one.
json::object rpcError(const json::value& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json::object rpcResult(const json::value& id, json::value result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// An HTTP refusal with a JSON-RPC error body, as MCP clients read them.
void refuseRpc(HttpResponse& response, unsigned status, int code, std::string_view message,
               const json::value& id = nullptr) {
  response.send(status, "application/json", writeJson(rpcError(id, code, message)));
}

enum class MessageKind { request, notification, response, invalid };

// Sorts a message before anything reads its fields; the other functions rely on this check. With a
// string `method`, no `id` at all makes a notification, and a string or integer id makes a
// request. An id that is null or 1.5 makes the message invalid, not a notification.
MessageKind kindOf(const json::value& message) {
  const auto* object = message.if_object();
  if (!object) return MessageKind::invalid;
  const auto* version = object->if_contains("jsonrpc");
  if (!version || !version->is_string() || version->get_string() != "2.0")
    return MessageKind::invalid;
  const auto* id = object->if_contains("id");
  bool goodId = id && (id->is_string() || id->is_int64() || id->is_uint64());
  if (const auto* method = object->if_contains("method")) {
    if (!method->is_string()) return MessageKind::invalid;
    if (!id) return MessageKind::notification;
    return goodId ? MessageKind::request : MessageKind::invalid;
  }
  // Reached only without a `method`. The type of the id is not checked here, because responses are
  // accepted and then ignored.
  if (id && (object->contains("result") || object->contains("error"))) return MessageKind::response;
  return MessageKind::invalid;
}

// Call only after kindOf() said request or notification: that is what guarantees a string
// `method`. The view points into `message`, which must outlive it.
std::string_view methodOf(const json::object& message) { return message.at("method").get_string(); }

// Null for absent params and also for params that are not an object, such as an array. Callers
// therefore treat positional params like missing ones.
const json::object* paramsOf(const json::object& message) {
  const auto* params = message.if_contains("params");
  return params ? params->if_object() : nullptr;
}

// ---- tool calls ----

// Who waits for a call, and how it reports progress.
struct CallContext {
  // Polled while the command runs; true means the work can stop. For a tool call, answer() wraps
  // it so that a cancelled call looks the same as a lost client.
  std::function<bool()> clientGone;
  std::string requestId;  // of the HTTP request that brought the call
};

// The tab a call worked on: its `tab` argument, else the session's current tab.
std::string tabOf(Daemon& d, const McpSession& session, const Params::Map& params) {
  // An empty `tab` argument counts as none. callTool() asks only after the command has run, so
  // when the command changed the session's current tab, the new one is used.
  if (auto it = params.find("tab"); it != params.end() && !it->second.empty()) return it->second;
  TabRegistry& registry = d.tabRegistry();
  auto lock = registry.lock();
  return registry.current(lock, session.view);
}

// Remembers where the next snapshotAfter() of this tab starts. Data without a numeric `revision`,
// or an unknown tab, leaves the earlier value in place.
void noteRevision(McpSession& session, const std::string& tab, const Data& data) {
  if (tab.empty() || !data) return;
  const auto* value = std::get_if<json::value>(&*data);
  if (!value || !value->is_object()) return;
  const auto* revision = value->get_object().if_contains("revision");
  if (!revision || !revision->is_number()) return;
  std::lock_guard lock(session.mu);
  session.seenRevision[tab] = revision->to_number<uint64_t>();
}

// The changes on the tab since the snapshot the session last saw of it (all of it when none).
json::object snapshotAfter(Daemon& d, McpSession& session, const std::string& tab,
                           const CallContext& context) {
  // 0 stands for "no snapshot seen yet" and makes the first try a full snapshot.
  uint64_t since = 0;
  {
    // The lock ends before the snapshot command runs: held for that long, it would keep notice()
    // from cancelling the call and takeExpired() from looking at the session.
    std::lock_guard lock(session.mu);
    if (auto it = session.seenRevision.find(tab); it != session.seenRevision.end())
      since = it->second;
  }
  // Runs the snapshot command in the session's view, under the id of the original HTTP request.
  // From 42 it passes since=42; from 0 it leaves `since` out, which asks for the whole snapshot.
  auto take = [&](uint64_t from) {
    Params params(Params::Map{{"tab", tab}});
    if (from) params = Params(Params::Map{{"tab", tab}, {"since", std::to_string(from)}});
    params.setSession(session.view);
    params.setRequestId(context.requestId);
    return d.runCommand("snapshot", params, context.clientGone);
  };
  CommandOutcome outcome = take(since);
  // The revision seen may have been dropped (the last few are kept): a full one then.
  if (since && !outcome.reply.success && outcome.failure == ErrorKind::invalidArgument) {
    // Must go back to 0 along with the retry, because renderSnapshot() is told `since` too and
    // would otherwise present the full outline as changes since the dropped revision.
    since = 0;
    outcome = take(0);
  }
  if (!outcome.reply.success)
    return mcp::textContent(
        mcp::errorText("snapshot-after failed: " + outcome.reply.error, outcome.failure));
  // Moves the mark forward, so the next snapshot-after on this tab reports only what changed after
  // this one.
  noteRevision(session, tab, outcome.reply.data);
  const auto* value = std::get_if<json::value>(&*outcome.reply.data);
  if (!value || !value->is_object()) return mcp::textContent("snapshot-after: no snapshot");
  return mcp::textContent(mcp::renderSnapshot(value->get_object(), since));
}

// The PNG a screenshot tool wrote, as image content, and a text naming the file.
void attachImage(const std::string& path, json::array& content) {
  // O_NONBLOCK keeps open() from waiting for a writer if the path names a FIFO; the S_ISREG test
  // then turns away whatever is not a regular file. fstat() runs only when the open succeeded.
  struct stat info {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    content.push_back(mcp::textContent(fmt::format("saved {} (could not be read back)", path)));
    return;
  }
  // A file of exactly 8388608 bytes is still attached. Base64 makes four characters of every three
  // bytes, so that image adds 11184812 characters to the reply.
  if (info.st_size > kImageLimit) {
    ::close(fd);
    content.push_back(
        mcp::textContent(fmt::format("saved {} ({} bytes; not attached, larger than {} bytes)",
                                     path, info.st_size, kImageLimit)));
    return;
  }
  std::string bytes(size_t(info.st_size), '\0');
  size_t got = 0;
  // read() may return less than asked, so it is repeated until the size seen by fstat() is reached
  // or no more bytes come.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  // Drops the zero bytes left at the end if the file became shorter after fstat(), so they are not
  // encoded as image data.
  bytes.resize(got);
  content.push_back({{"type", "image"}, {"data", encodeBase64(bytes)}, {"mimeType", "image/png"}});
  content.push_back(mcp::textContent(fmt::format("saved {} ({} bytes)", path, got)));
}

// tools/call: the result, or nullopt when nobody waits for it any more.
RpcResult<std::optional<json::object>> callTool(Daemon& d, McpSession& session,
                                                const json::object* params,
                                                const CallContext& context) {
  // The checks on name and argument shape give protocol faults. From convertArguments() on,
  // failures become tool results, which an agent can read and correct.
  const json::value* name = params ? params->if_contains("name") : nullptr;
  if (!name || !name->is_string()) return fault(-32602, "tools/call needs the tool's name");
  std::string tool(name->get_string());
  const Action* action = d.actions().find(tool);
  // A tool outside the session's profiles gets the same answer as one that does not exist, so
  // tools/list and tools/call agree on what the session has.
  if (!action || !session.tools.count(tool))
    return fault(-32602, fmt::format("Unknown tool: {}", tool));
  // Absent and null arguments both reach convertArguments() as a null pointer; an array, string or
  // number is refused.
  const json::value* arguments = params->if_contains("arguments");
  if (arguments && !arguments->is_object() && !arguments->is_null())
    return fault(-32602, "tools/call arguments must be an object");

  auto converted =
      mcp::convertArguments(action->decl, arguments ? arguments->if_object() : nullptr);
  if (!converted) return mcp::toolError(converted.error().message, converted.error().kind);
  // Marks the client session as used before the command starts. When that fails, the call ends as
  // a tool error and the MCP session itself stays open.
  if (auto used = d.clientSessions().use(session.view, ClientSession::Clock::now()); !used)
    return mcp::toolError(used.error().message, used.error().kind);

  Params command(converted->params);
  command.setSession(session.view);
  command.setRequestId(context.requestId);
  d.debugLog("MCP session {} calls {} with {}", session.id, tool, command.describe());
  CommandOutcome outcome = d.runCommand(tool, command, context.clientGone);
  // Tested before the reply, since an abandoned command has no result worth sending. answer() then
  // decides between silence and "Request cancelled".
  if (outcome.abandoned) return std::nullopt;
  if (!outcome.reply.success) return mcp::toolError(outcome.reply.error, outcome.failure);

  json::array content;
  if (mcp::isScreenshot(tool)) {
    if (outcome.reply.data) content = mcp::renderReply(action->decl, outcome.reply.data);
    // The path comes from the converted arguments and not from the reply, so the file is found
    // whether or not the action returned data.
    attachImage(converted->params["output"], content);
  } else {
    content = mcp::renderReply(action->decl, outcome.reply.data);
  }
  // Recorded before the snapshot-after step below, which reads the same entry. Acting tools do not
  // record anything here; their revision is noted inside snapshotAfter().
  if (tool == "snapshot")
    noteRevision(session, tabOf(d, session, converted->params), outcome.reply.data);
  if (converted->snapshotAfter) {
    std::string tab = tabOf(d, session, converted->params);
    if (!tab.empty()) content.push_back(snapshotAfter(d, session, tab, context));
  }
  // No `isError` here, even if the snapshot after a successful action failed: that failure is only
  // a further text, so the agent does not repeat an action that worked.
  return json::object{{"content", std::move(content)}};
}

// One request of a session (never initialize): its result, or nullopt for no reply.
RpcResult<std::optional<json::value>> answer(Daemon& d, McpSession& session,
                                             const json::object& message,
                                             const CallContext& context) {
  std::string_view method = methodOf(message);
  const json::object* params = paramsOf(message);
  if (method == "ping") return json::value(json::object());
  if (method == "tools/list") {
    json::array tools;
    // Walks the actions in table order and filters by the session's set, so the list keeps the
    // table's order and not the set's alphabetical one.
    for (const Action* action : d.actions().inOrder())
      if (session.tools.count(action->decl.name)) tools.push_back(mcp::toolRecord(action->decl));
    return json::value(json::object{{"tools", std::move(tools)}});
  }
  if (method == "tools/call") {
    auto key = writeJson(message.at("id"));
    auto call = std::make_shared<RunningCall>();
    {
      // The call must be registered before it starts, so that a cancellation arriving on another
      // connection can find it. A non-empty `calls` also keeps the session from expiring while the
      // tool runs.
      std::lock_guard lock(session.mu);
      session.calls[key] = call;
    }
    // Joins the two reasons to stop. The lambda refers to `call` and `context`, which both outlive
    // callTool().
    CallContext watched{[&] { return call->cancelled.load() || context.clientGone(); },
                        context.requestId};
    // Runs without session.mu: notice() and endSession() need that lock to set the flag this call
    // is polling.
    auto result = callTool(d, session, params, watched);
    {
      std::lock_guard lock(session.mu);
      // Unregistering and renewing lastUsed happen under one lock, so takeExpired() cannot see an
      // empty `calls` next to a time from before a long call.
      session.calls.erase(key);
      session.lastUsed = Clock::now();
    }
    if (!result) return std::unexpected(result.error());
    if (!*result) {
      // The command stops in the same way for both reasons, so the cause is looked up here. A
      // client that is still connected gets an error for its cancelled request; one that has gone
      // gets nothing.
      if (call->cancelled && !context.clientGone()) return fault(-32800, "Request cancelled");
      return std::nullopt;
    }
    return json::value(std::move(**result));
  }
  if (method == "logging/setLevel") {
    const json::value* level = params ? params->if_contains("level") : nullptr;
    int rank = level && level->is_string() ? levelRank(level->get_string()) : -1;
    if (rank < 0)
      return fault(-32602,
                   "logging/setLevel needs a level: debug, info, notice, warning, error, "
                   "critical, alert or emergency");
    session.level = rank;
    return json::value(json::object());
  }
  return fault(-32601, fmt::format("Method not found: {}", method));
}

void notice(McpSession& session, const json::object& message) {
  std::string_view method = methodOf(message);
  if (method != "notifications/cancelled") return;  // the others need nothing from us
  const json::object* params = paramsOf(message);
  const json::value* id = params ? params->if_contains("requestId") : nullptr;
  if (!id) return;
  // The lock keeps the entry in place between the lookup and setting the flag. An id that is not
  // found is ignored, as the call may have finished before the notification arrived.
  std::lock_guard lock(session.mu);
  if (auto it = session.calls.find(writeJson(*id)); it != session.calls.end())
    it->second->cancelled = true;
}

// The reply object of one message of a session; nullopt for none (notifications, responses,
// a call nobody waits for).
std::optional<json::object> handleMessage(Daemon& d, McpSession& session,
                                          const json::value& message, const CallContext& context) {
  // The one path for a message of an open session, used for single messages, batch items and
  // streamed calls alike. Only requests get past this switch to answer().
  switch (kindOf(message)) {
    case MessageKind::invalid:
      return rpcError(nullptr, -32600, "Invalid Request");
    case MessageKind::notification:
      notice(session, message.get_object());
      return std::nullopt;
    case MessageKind::response:
      return std::nullopt;
    case MessageKind::request:
      break;
  }
  const auto& object = message.get_object();
  auto result = answer(d, session, object, context);
  if (!result) return rpcError(object.at("id"), result.error().code, result.error().message);
  if (!*result) return std::nullopt;
  return rpcResult(object.at("id"), std::move(**result));
}

bool acceptsEvents(HttpRequest& request) {
  return request.header("Accept").find("text/event-stream") != std::string_view::npos;
}

// "X-Accel-Buffering: no" asks a reverse proxy that honours it to pass events on at once; with
// buffering, progress would arrive together with the result.
HttpResponse::Headers streamHeaders(const McpSession& session) {
  return {{"Content-Type", "text/event-stream"},
          {"Cache-Control", "no-cache"},
          {"X-Accel-Buffering", "no"},
          {std::string(kSessionIdHeader), session.id}};
}

std::string sseMessage(const json::object& message) {
  // The blank line ends the event. The JSON has to stay on one line, because a raw line break in
  // it would cut the `data:` field short.
  return "event: message\ndata: " + writeJson(message) + "\n\n";
}

// A tools/call with a progress token, answered as an event stream: progress every second while
// the call runs on a thread of its own, then the result. The request's thread keeps the
// connection (the only thread that writes to it).
void streamCall(Daemon& d, McpSession& session, const json::object& message,
                const json::value& token, HttpRequest& request, HttpResponse& response) {
  // After this the status is fixed at 200, so a failed call can be reported only as a JSON-RPC
  // error inside the stream.
  if (!response.startUnbounded(200, streamHeaders(session))) return;
  // Carries the loss of the client to the worker, which polls it as its clientGone and so never
  // touches the connection that this thread is writing to.
  std::atomic<bool> gone{false};
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::optional<json::object> reply;
  std::thread worker([&] {
    auto out =
        handleMessage(d, session, message, {[&] { return gone.load(); }, request.requestId()});
    // Taken only after the call has finished. Holding it during the call would block the waiting
    // loop and with it the progress messages.
    std::lock_guard lock(mu);
    reply = std::move(out);
    done = true;
    finished.notify_all();
  });
  auto began = Clock::now();
  {
    std::unique_lock lock(mu);
    // Counts the messages sent, so `progress` rises by one each time, while the text gives the
    // measured time. A call of 2.5 s sends progress 1 and 2 and then its result.
    int ticks = 0;
    while (!finished.wait_for(lock, kProgressEvery, [&] { return done; })) {
      // Nothing more is written once the client has gone, but the loop goes on waiting until the
      // worker has noticed the flag and finished.
      if (gone) continue;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
      json::object progress{{"jsonrpc", "2.0"},
                            {"method", "notifications/progress"},
                            {"params",
                             {{"progressToken", token},
                              {"progress", ++ticks},
                              {"message", fmt::format("running for {} s", seconds)}}}};
      // Unlocked for the write, which can block on a slow client while the worker needs `mu` to
      // hand over its reply. A finish in that time is not lost: wait_for() tests `done` before it
      // sleeps.
      lock.unlock();
      if (!response.write(sseMessage(progress)) || request.clientGone()) gone = true;
      lock.lock();
    }
  }
  // Needed before the locals go out of scope, since the worker refers to them. After the join,
  // `reply` can be read without the lock.
  worker.join();
  // A call stopped by notifications/cancelled still ends the stream with a message, the "Request
  // cancelled" error; only a lost client gets none.
  if (!gone && reply) response.write(sseMessage(*reply));
}

// ---- routes ----

// Keeps the session's client session from expiring while the MCP session is in use (a
// session that only pings or streams makes no command).
void touchView(Daemon& d, const McpSession& session) {
  (void)d.clientSessions().use(session.view, ClientSession::Clock::now());
}

// The session a request names: nullptr after a refusal (400 without the header, 404 for an
// unknown or expired one, 400 for an unsupported protocol revision).
SessionPtr requestSession(Daemon& d, HttpRequest& request, HttpResponse& response) {
  // Must come before use(), which renews lastUsed: in the other order, a request could bring back
  // a session whose idle time had already run out.
  closeExpired(d);
  if (!request.hasHeader(kSessionIdHeader)) {
    refuseRpc(response, 400, -32000, "Bad Request: Mcp-Session-Id header is required");
    return nullptr;
  }
  SessionPtr session = mcpServer(d).use(request.header(kSessionIdHeader));
  if (!session) {
    refuseRpc(response, 404, -32001, "Session not found");
    return nullptr;
  }
  // A request without this header is accepted. The value is checked against the supported
  // revisions, not against the one this session negotiated.
  if (request.hasHeader(kVersionHeader) && !mcp::supportsVersion(request.header(kVersionHeader))) {
    refuseRpc(response, 400, -32000,
              fmt::format("Bad Request: Unsupported protocol version: {}",
                          request.header(kVersionHeader)));
    return nullptr;
  }
  touchView(d, *session);
  return session;
}

void initialize(Daemon& d, const json::object& message, HttpRequest& request,
                HttpResponse& response) {
  // Present for certain: handlePost() calls this only for messages that kindOf() classed as
  // requests.
  const json::value& id = message.at("id");
  // Expired sessions go first, so that they do not use up places that the checks below count.
  closeExpired(d);
  McpServer& server = mcpServer(d);
  std::string_view query = request.query();
  std::string profile = queryValue(query, "profile");
  if (profile.empty()) profile = server.settings().profile;
  auto tools = mcp::profileTools(d.actions(), profile);
  if (!tools) return refuseRpc(response, 400, -32602, tools.error().message, id);
  std::string shared = queryValue(query, "session");
  if (!shared.empty() && !validSessionName(shared))
    return refuseRpc(response, 400, -32602, invalidSessionNameText(shared), id);
  // All checks up to here change nothing, so a refusal leaves nothing to undo. From the client
  // session on, a failure has to clean up.
  if (auto room = server.roomForOne(); !room) {
    d.metrics().refused(Refusal::mcpSessionLimit);
    return refuseRpc(response, 429, -32000, room.error().message, id);
  }

  auto session = std::make_shared<McpSession>();
  session->id = newSessionId();
  const json::object* params = paramsOf(message);
  const json::value* asked = params ? params->if_contains("protocolVersion") : nullptr;
  // A missing or non-string protocolVersion is passed on as empty text, which leaves the choice of
  // revision to negotiateVersion().
  session->version = mcp::negotiateVersion(asked && asked->is_string() ? asked->get_string() : "");
  session->tools = std::move(*tools);
  session->ownView = shared.empty();
  // An id beginning 0123456789abcdef gives the view "mcp-0123456789ab". A name taken from the
  // query is used as it stands.
  session->view = shared.empty() ? "mcp-" + session->id.substr(0, 12) : shared;
  auto now = ClientSession::Clock::now();
  auto view =
      session->ownView
          ? d.clientSessions().open({.name = session->view, .created = now, .lastUsed = now})
          : d.clientSessions().use(session->view, now);
  // Covers both ways of getting a view: opening a new client session or using the shared one. The
  // limit on client sessions is separate from the one on MCP sessions and is counted under its own
  // metric.
  if (!view) {
    if (view.error().is(ErrorKind::sessionLimit)) d.metrics().refused(Refusal::sessionLimit);
    return refuseRpc(response, 429, -32000, view.error().message, id);
  }
  if (auto added = server.add(session); !added) {
    d.metrics().refused(Refusal::mcpSessionLimit);
    // Undoes the open() above, as no MCP session will ever own this view. A shared one belongs to
    // others too and is left alone.
    if (session->ownView) d.clientSessions().close(session->view);
    return refuseRpc(response, 429, -32000, added.error().message, id);
  }
  d.debugLog("MCP session {} opened (revision {}, brovik session {})", session->id,
             session->version, session->view);
  json::object result{
      {"protocolVersion", session->version},
      {"capabilities", {{"tools", {{"listChanged", false}}}, {"logging", json::object()}}},
      {"serverInfo", {{"name", "brovik"}, {"version", kVersion}}},
      {"instructions", kInstructions}};
  // The header is what gives the client its session id; the JSON body does not contain it.
  response.send(200, "application/json", writeJson(rpcResult(id, std::move(result))),
                {{std::string(kSessionIdHeader), session->id}});
}

void handlePost(Daemon& d, HttpRequest& request, HttpResponse& response) {
  // The limit is also written out as "4 MiB" in the 413 message below and in the route's
  // description, so all three have to change together.
  auto body = request.readBody(kBodyLimit);
  if (!body) {
    switch (body.error().kind) {
      case BodyError::Kind::tooLarge:
        return refuseRpc(response, 413, -32600, "Invalid Request: body over 4 MiB");
      case BodyError::Kind::malformed:
        return refuseRpc(response, 400, -32700, "Parse error: the body ended short");
      case BodyError::Kind::clientGone:
        return;
    }
  }
  json::error_code ec;
  json::value message = json::parse(*body, ec);
  if (ec) return refuseRpc(response, 400, -32700, "Parse error: Invalid JSON");

  // Handled before requestSession(), which insists on a session header that a client cannot have
  // yet.
  if (message.is_object() && kindOf(message) == MessageKind::request &&
      methodOf(message.get_object()) == "initialize")
    return initialize(d, message.get_object(), request, response);

  SessionPtr session = requestSession(d, request, response);
  if (!session) return;
  HttpResponse::Headers headers{{std::string(kSessionIdHeader), session->id}};
  // Holds `request` by reference, so the context must not outlive this handler. The calls made
  // with it below all finish before the handler returns.
  CallContext context{[&request] { return request.clientGone(); }, request.requestId()};

  if (message.is_array()) {
    if (!mcp::allowsBatches(session->version))
      return refuseRpc(
          response, 400, -32600,
          fmt::format("Invalid Request: protocol revision {} has no batches", session->version));
    // The items run one after the other on this thread, and the replies keep their order. A
    // cancellation in a batch therefore cannot stop a call placed before it in the same batch,
    // which has already ended.
    json::array replies;
    for (const auto& item : message.get_array()) {
      if (item.is_object() && kindOf(item) == MessageKind::request &&
          methodOf(item.get_object()) == "initialize") {
        // Refused as one item, so the rest of the batch is still answered. A second session could
        // not be reported here, since the reply carries a single session header.
        replies.push_back(rpcError(item.get_object().at("id"), -32600,
                                   "Invalid Request: initialize cannot be batched"));
        continue;
      }
      if (auto reply = handleMessage(d, *session, item, context)) replies.push_back(*reply);
    }
    // Notifications and responses add nothing to `replies`, so a batch made up only of them gets
    // 202 and no JSON body.
    if (replies.empty()) return response.send(202, "text/plain", "", headers);
    return response.send(200, "application/json", writeJson(replies), headers);
  }

  MessageKind kind = kindOf(message);
  // A single invalid message is an HTTP 400; inside a batch, the same fault is only an error
  // object among the replies.
  if (kind == MessageKind::invalid) return refuseRpc(response, 400, -32600, "Invalid Request");
  if (kind != MessageKind::request) {
    handleMessage(d, *session, message, context);
    return response.send(202, "text/plain", "", headers);
  }
  const json::object& object = message.get_object();
  // Streaming needs all three: a tools/call, a client that accepts events, and a progress token
  // that is a string or a number. Everything else falls through to one plain JSON reply.
  if (methodOf(object) == "tools/call" && acceptsEvents(request)) {
    const json::object* params = paramsOf(object);
    const json::value* meta = params ? params->if_contains("_meta") : nullptr;
    const json::value* token =
        meta && meta->is_object() ? meta->get_object().if_contains("progressToken") : nullptr;
    if (token && (token->is_string() || token->is_number()))
      return streamCall(d, *session, object, *token, request, response);
  }
  auto reply = handleMessage(d, *session, message, context);
  if (!reply) return;  // the client went away
  response.send(200, "application/json", writeJson(*reply), headers);
}

// One hub record (the `data:` line's JSON) as a notifications/message, or nullopt when it is
// below the session's level.
std::optional<json::object> logNotice(const json::object& record, int minimum) {
  // Gives an empty view for a missing or non-string field, so odd records need no checks further
  // down. The view points into the record, which must stay alive as long as the view is used.
  auto text = [&](const json::object& object, std::string_view key) -> std::string_view {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : "";
  };
  std::string_view type = text(record, "type");
  const auto* data = record.if_contains("data");
  // A named object, because `fields` below is a reference and needs something that lives to the
  // end of the function when the record has no data object.
  const json::object empty;
  const json::object& fields = data && data->is_object() ? data->get_object() : empty;
  std::string_view level = "info";
  std::string_view logger = type;
  json::object payload;
  if (type == "console") {
    std::string_view console = text(fields, "level");
    // Levels not listed here count as "info". A console "warn" becomes "warning", rank 3, so a
    // session set to "error", rank 4, does not get it.
    level = console == "error"                           ? "error"
            : console == "warning" || console == "warn"  ? "warning"
            : console == "debug" || console == "verbose" ? "debug"
                                                         : "info";
  } else if (type == "dialog") {
    level = text(fields, "state") == "opened" ? "warning" : "info";
  } else if (type == "gap") {
    // Subject to the session's level like the other records: with a minimum of "error", the client
    // is not told of the gap.
    level = "warning";
    logger = "brovik";
    payload["message"] = "some console and dialog records were dropped: the stream read too slowly";
  } else {
    return std::nullopt;
  }
  if (levelRank(level) < minimum) return std::nullopt;
  if (auto tab = text(record, "tab"); !tab.empty()) payload["tab"] = tab;
  // Copied last, so a field named `tab` or `message` in the record's data replaces the value set
  // above.
  for (const auto& [key, value] : fields) payload[key] = value;
  return json::object{{"jsonrpc", "2.0"},
                      {"method", "notifications/message"},
                      {"params", {{"level", level}, {"logger", logger}, {"data", payload}}}};
}

void handleGet(Daemon& d, HttpRequest& request, HttpResponse& response) {
  SessionPtr session = requestSession(d, request, response);
  if (!session) return;
  {
    // The test and the setting of streamOpen share one lock, so of two simultaneous GETs only one
    // gets the stream. The flag also keeps takeExpired() from removing the session while it
    // streams.
    std::lock_guard lock(session->mu);
    if (session->streamOpen)
      return refuseRpc(response, 409, -32000,
                       "Conflict: Only one SSE stream is allowed per session");
    session->streamOpen = true;
  }
  // Clears the flag on every way out below, the 503 and a lost client included; left set, it would
  // refuse each later stream with 409. Renewing lastUsed starts the idle time at the end of the
  // stream.
  struct Release {
    McpSession& session;
    ~Release() {
      std::lock_guard lock(session.mu);
      session.streamOpen = false;
      session.lastUsed = Clock::now();
    }
  } release{*session};

  // Limited twice: to console and dialog events, and to tabs that the session's client session may
  // see.
  EventFilter filter{.types = unsigned(EventType::console) | unsigned(EventType::dialog),
                     .tabVisible = sessionTabFilter(d, session->view)};
  auto stream = d.events().open(std::move(filter), "");
  if (!stream) {
    d.metrics().refused(Refusal::eventStreamLimit);
    return refuseRpc(response, 503, -32000, stream.error().message);
  }
  // The line starting with a colon is an SSE comment, which clients ignore. It sends body bytes at
  // once and shows early if the connection is already lost.
  if (!response.startUnbounded(200, streamHeaders(*session)) || !response.write(": stream\n\n"))
    return;
  // Two separate timers: a busy stream keeps moving lastWrite forward, yet the client session must
  // still be refreshed.
  auto lastWrite = Clock::now(), lastTouch = Clock::now();
  for (;;) {
    // Waits at most kPoll, so the checks at the end of the loop also run while no events come.
    // They are what ends the stream after a DELETE.
    auto chunk = (*stream)->next(kPoll);
    if (!chunk) return;  // the daemon is stopping
    std::string out;
    // Takes the JSON of each `data: ` line; 6 is the length of that prefix. The search goes on
    // from the line's end, so the same text inside a record is not taken for a new line.
    for (size_t at = 0; (at = chunk->find("data: ", at)) != std::string::npos;) {
      size_t end = chunk->find('\n', at);
      std::string_view line = std::string_view(*chunk).substr(at + 6, end - at - 6);
      at = end;
      json::error_code ec;
      auto record = json::parse(line, ec);
      // A record that cannot be read is skipped, so it does not end the stream for the ones after
      // it.
      if (ec || !record.is_object()) continue;
      // The level is read again for each record, so logging/setLevel takes effect on a stream that
      // is already open.
      if (auto message = logNotice(record.get_object(), session->level.load()))
        out += sseMessage(*message);
    }
    // Records below the level leave `out` empty. The heartbeat therefore depends on what was
    // really written, not on whether events came in.
    if (!out.empty()) {
      if (!response.write(out)) return;
      lastWrite = Clock::now();
    } else if (Clock::now() - lastWrite >= kHeartbeat) {
      if (!response.write(": heartbeat\n\n")) return;
      lastWrite = Clock::now();
    }
    if (Clock::now() - lastTouch >= kHeartbeat) {
      touchView(d, *session);
      lastTouch = Clock::now();
    }
    {
      // endSession() sets the flag after the session has left the map; the pointer held here keeps
      // the object valid until this thread sees it.
      std::lock_guard lock(session->mu);
      if (session->closed) return;
    }
    if (request.clientGone()) return;
  }
}

void handleDelete(Daemon& d, HttpRequest& request, HttpResponse& response) {
  SessionPtr session = requestSession(d, request, response);
  if (!session) return;
  // Looked up again, because another DELETE may have taken the session since requestSession(). The
  // loser of that race gets 404, and endSession() runs once.
  session = mcpServer(d).take(session->id);
  if (!session) return refuseRpc(response, 404, -32001, "Session not found");
  endSession(d, *session);
  d.debugLog("MCP session {} ended by its client", session->id);
  response.send(200, "text/plain", "");
}

}  // namespace

void configureMcp(Daemon& d, McpSettings settings) { mcpServer(d).configure(std::move(settings)); }

// Counts the entries in the map, including sessions that are past their idle time but not yet
// swept.
size_t mcpSessionCount(Daemon& d) { return mcpServer(d).size(); }

// Declares POST, GET and DELETE on /mcp with their documentation. The handlers hold no state of
// their own: each gets the daemon as an argument and reaches the sessions through mcpServer().
void registerMcpRoutes(ActionTable& table) {
  const std::vector<HeaderDecl> sessionHeaders = {
      {std::string(kSessionIdHeader),
       "the session `initialize` answered with; required on every other request"},
      {std::string(kVersionHeader),
       "the negotiated protocol revision; an unsupported one is refused"}};
  // The refusals common to the three routes, written once. The 400 and 404 texts repeat those in
  // requestSession() and should change with them.
  const std::vector<ResponseDecl> sessionRefusals = {
      {.status = 400,
       .description = "Bad Request: Mcp-Session-Id header is required",
       .envelope = false,
       .when = "no `Mcp-Session-Id` (on a request other than `initialize`), or an unsupported "
               "`MCP-Protocol-Version`"},
      {.status = 403,
       .description = "Forbidden origin | Forbidden host",
       .contentType = "text/plain"},
      {.status = 404,
       .description = "Session not found",
       .envelope = false,
       .when = "an `Mcp-Session-Id` the daemon does not know: never given, ended or expired "
               "(send `initialize` again)"}};
  // Takes the route's own responses by value and adds the shared ones behind them, so
  // `sessionRefusals` stays unchanged for the next route.
  auto with = [&](std::vector<ResponseDecl> responses) {
    responses.insert(responses.end(), sessionRefusals.begin(), sessionRefusals.end());
    return responses;
  };
  table.addRoute(
      {.path = "/mcp",
       .method = "POST",
       .summary = "The MCP server: one JSON-RPC message (Streamable HTTP).",
       .description =
           R"md(The daemon as a Model Context Protocol server, for AI agents: every action is a tool of the same name whose arguments are the action's parameters, typed (integers, booleans, enums, arrays). An `initialize` request opens an MCP session and answers with its `Mcp-Session-Id`; every later request carries it. Each MCP session works in a client session of its own (`mcp-` and the first 12 characters of its id), so each agent has its own current tab, unless `session` names one to share; ending the MCP session (`DELETE /mcp`, or 30 minutes unused, as `-session-idle` says) closes its own client session.

Methods: `initialize`, `ping`, `tools/list`, `tools/call`, `logging/setLevel`, and the notifications `notifications/initialized` and `notifications/cancelled` (which stops the call it names at its next browser call). A tool's result is text: a string reply as it is, a JSON reply as compact JSON, `snapshot` and `find` as their outline text under a one-line header, no data as `ok`; screenshot tools add the PNG as image content. A failed action is a tool result with `isError` and the text `<error>\nkind: <kind>`. Acting tools also take `snapshot-after` (boolean): a second text with the tab's snapshot changes since the session's last snapshot of it. Protocol revisions 2025-11-25 (offered), 2025-06-18, 2025-03-26, 2024-11-05 and 2024-10-07 are spoken; only 2025-03-26 takes batches.)md",
       .query = {{.name = "profile",
                  .description = "on `initialize`: the tools the session lists, a "
                                 "comma-separated list of core, files, forms, extract, state, "
                                 "network, input and all; empty for `-mcp-profile` (default core)"},
                 {.name = "session",
                  .description = "on `initialize`: the client session to work in, shared with "
                                 "every client that names it; empty for one of its own"}},
       .headers = sessionHeaders,
       .body = "One JSON-RPC 2.0 message (request, notification or response), or a batch of them "
               "in revision 2025-03-26; at most 4 MiB.",
       .bodyType = "application/json",
       .responses = with(
           {{.status = 200,
             .description = "the JSON-RPC response; `text/event-stream` instead for a "
                            "`tools/call` with `_meta.progressToken` from a client that accepts "
                            "it: `notifications/progress` every second, then the response",
             .envelope = false},
            {.status = 202,
             .description = "a notification or response was taken",
             .contentType = "text/plain"},
            {.status = 413, .description = "Invalid Request: body over 4 MiB", .envelope = false},
            {.status = 429,
             .description = "too many MCP sessions: at most <n> may be open at once (see "
                            "-max-mcp-sessions)",
             .envelope = false,
             .when = "an `initialize` past `-max-mcp-sessions` (default 64), or past "
                     "`-max-sessions`"}})},
      [](Daemon& d, HttpRequest& request, HttpResponse& response) {
        handlePost(d, request, response);
      });
  table.addRoute(
      {.path = "/mcp",
       .method = "GET",
       .summary = "An MCP session's notification stream (Server-Sent Events).",
       .description =
           "The console messages and dialogs of the session's tabs as `notifications/message` "
           "(logger `console` or `dialog`, `data` the record as `GET /events` has it, with "
           "`tab`), at or above the level `logging/setLevel` chose (default info): console "
           "errors are `error`, warnings `warning`, an opening dialog `warning`. A stream that "
           "reads too slowly loses records and is told so by a `warning` from logger `brovik`. "
           "One stream per session.",
       .headers = sessionHeaders,
       .responses = with({{.status = 200,
                           .description = "the stream, until the client, the session or the "
                                          "daemon goes: each event's `data:` line one JSON-RPC "
                                          "notification",
                           .contentType = "text/event-stream",
                           .data = "any"},
                          {.status = 409,
                           .description = "Conflict: Only one SSE stream is allowed per session",
                           .envelope = false},
                          {.status = 503,
                           .description = "too many event streams: at most <n> may be open at "
                                          "once (see -max-event-streams)",
                           .envelope = false}})},
      [](Daemon& d, HttpRequest& request, HttpResponse& response) {
        handleGet(d, request, response);
      });
  table.addRoute(
      {.path = "/mcp",
       .method = "DELETE",
       .summary = "Ends an MCP session.",
       .description = "Ends the session named by `Mcp-Session-Id`: its stream ends, a running "
                      "call stops, and its own client session closes (a shared one stays).",
       .headers = sessionHeaders,
       .responses = with(
           {{.status = 200, .description = "the session ended", .contentType = "text/plain"}})},
      [](Daemon& d, HttpRequest& request, HttpResponse& response) {
        handleDelete(d, request, response);
      });
}

}  // namespace brovik
