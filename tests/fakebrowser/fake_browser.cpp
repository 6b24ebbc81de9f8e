// FakeBrowser's public face: thread-safe accessors over the server thread's state.

#include "fakebrowser/fake_browser.h"

#include <boost/asio/ip/tcp.hpp>

#include "fakebrowser/fake_browser_impl.h"

namespace brovik::fake {

// Builds the canned replies and gives test threads access to state shared with the server thread.
// Accessors for changing state lock mu and return copies, while operations that send or disconnect
// are handed over through runOnServer. Their lambdas capture locals by reference, so they depend
// on runOnServer finishing the work before it returns. The wait functions sleep on the changed
// condition variable and recheck their predicate under the same lock. The two small servers at the
// end are FakeBrowsers whose HTTP handler overrides every request.
Reply Reply::builtin() { return Reply{}; }
Reply Reply::ok(boost::json::object result) {
  Reply reply;
  reply.kind = Kind::result;
  reply.result = std::move(result);
  return reply;
}
Reply Reply::error(int code, std::string message) {
  Reply reply;
  reply.kind = Kind::error;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}
Reply Reply::hang() {
  Reply reply;
  reply.kind = Kind::hang;
  return reply;
}
Reply Reply::close() {
  Reply reply;
  reply.kind = Kind::close;
  return reply;
}
// Works on a copy, so one reply can be reused with different delays. A second call replaces the
// delay: after(10ms).after(5ms) waits 5 ms.
Reply Reply::after(std::chrono::milliseconds wait) const {
  Reply reply = *this;
  reply.delay = wait;
  return reply;
}

HttpReply HttpReply::answer(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}
HttpReply HttpReply::hang() {
  HttpReply reply;
  reply.kind = Kind::hang;
  return reply;
}
HttpReply HttpReply::close() {
  HttpReply reply;
  reply.kind = Kind::close;
  return reply;
}

FakeBrowser::FakeBrowser(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl type to
// delete it.
FakeBrowser::~FakeBrowser() = default;
// A moved-from object holds a null impl_, so it may only be destroyed or assigned to; the other
// methods would dereference null.
FakeBrowser::FakeBrowser(FakeBrowser&&) noexcept = default;
FakeBrowser& FakeBrowser::operator=(FakeBrowser&&) noexcept = default;

// Refers into Impl, so the reference survives a move of this object but not its destruction.
const Status& FakeBrowser::started() const { return impl_->status; }
std::uint16_t FakeBrowser::port() const { return impl_->port; }
std::string FakeBrowser::browserId() const { return impl_->browserId; }
std::string FakeBrowser::webSocketUrl() const {
  // The fake:: qualifier is needed: inside the class the plain name finds this member, which takes
  // no arguments, and hides the free function.
  return fake::webSocketUrl(impl_->port, impl_->browserId);
}
std::string FakeBrowser::versionBody() const {
  return fake::versionBody(impl_->port, impl_->browserId);
}

void FakeBrowser::onHttp(HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->httpHandler = std::move(handler);
}

std::vector<HttpRequest> FakeBrowser::httpRequests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->httpRequests;
}

std::string FakeBrowser::addTarget(std::string url, std::string type) {
  std::string id;
  impl_->runOnServer([&] {
    std::lock_guard lock(impl_->mu);
    id = impl_->newTarget(std::move(url), std::move(type));
    // The lock is held from newTarget to here, so no other target can slip in and back() is the
    // one just added.
    impl_->broadcast(eventText("Target.targetCreated",
                               {{"targetInfo", targetInfoJson(impl_->targets.back())}}, ""));
  });
  return id;
}

bool FakeBrowser::removeTarget(const std::string& targetId) {
  {
    // This scope releases mu before the handover, since destroyTarget locks it again. If the
    // target vanishes in between, destroyTarget does nothing and the result is still true.
    std::lock_guard lock(impl_->mu);
    if (std::ranges::find(impl_->targets, targetId, &TargetInfo::targetId) ==
        impl_->targets.end()) {
      return false;
    }
  }
  impl_->runOnServer([&] { impl_->destroyTarget(targetId); });
  return true;
}

std::vector<TargetInfo> FakeBrowser::targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

std::string FakeBrowser::sessionFor(const std::string& targetId) const {
  std::lock_guard lock(impl_->mu);
  std::string latest;
  // Sessions are stored in attach order, so the last match is the newest. Once that one is
  // detached, the next older session still attached is returned.
  for (const auto& [id, session] : impl_->sessions) {
    if (session.targetId == targetId) latest = id;
  }
  return latest;
}

void FakeBrowser::on(std::string method, Handler handler) {
  on(std::move(method), "", std::move(handler));
}

void FakeBrowser::on(std::string method, std::string sessionId, Handler handler) {
  std::lock_guard lock(impl_->mu);
  std::pair key{std::move(method), std::move(sessionId)};
  // A nullptr argument arrives as an empty std::function, which tests false here. Erasing a key
  // that was never registered has no effect.
  if (handler) {
    impl_->handlers[std::move(key)] = std::move(handler);
  } else {
    impl_->handlers.erase(key);
  }
}

void FakeBrowser::answer(const Message& call, Reply reply) {
  impl_->runOnServer([&] { impl_->deliver(nullptr, call, std::move(reply)); });
}

bool FakeBrowser::emit(std::string method, boost::json::object params, std::string sessionId) {
  return sendRaw(eventText(method, std::move(params), sessionId));
}

bool FakeBrowser::sendRaw(std::string text) {
  impl_->runOnServer([&] { impl_->broadcast(text); });
  // The count is read after the broadcast and under a separate lock, so true means a client is
  // connected now, not that the text was received.
  return clientCount() > 0;
}

int FakeBrowser::clientCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->clientCount;
}

bool FakeBrowser::waitForClients(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Waiting releases mu so the count can change, and a timeout returns one last check. The match
  // is exact: with two clients connected, waiting for 1 runs into the timeout.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->clientCount == count; });
}

void FakeBrowser::closeClients(CloseMode mode) {
  impl_->runOnServer([&] { impl_->closeClients(mode); });
}

void FakeBrowser::stop() { impl_->stop(); }

std::vector<Message> FakeBrowser::messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages;
}

std::vector<Message> FakeBrowser::messages(std::string_view method) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Message> out;
  for (const Message& message : impl_->messages) {
    if (message.method == method) out.push_back(message);
  }
  return out;
}

std::optional<Message> FakeBrowser::waitFor(std::function<bool(const Message&)> pred,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  std::optional<Message> found;
  // Remembers how far the scan got, so a wakeup tests only newer messages: after three misses the
  // next check starts at index 3. Messages recorded before the call are tested first, without
  // sleeping.
  std::size_t checked = 0;
  impl_->changed.wait_for(lock, timeout, [&] {
    if (checked > impl_->messages.size()) checked = 0;  // cleared meanwhile
    for (; checked < impl_->messages.size(); ++checked) {
      if (pred(impl_->messages[checked])) {
        // Copied while the lock is held, because the list may grow or be cleared as soon as it is
        // released.
        found = impl_->messages[checked];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Message> FakeBrowser::waitForMethod(std::string_view method,
                                                  std::chrono::milliseconds timeout) const {
  // Capturing the string_view by reference is sound because waitFor does not return until it has
  // finished with the predicate.
  return waitFor([&](const Message& message) { return message.method == method; }, timeout);
}

void FakeBrowser::clearMessages() {
  std::lock_guard lock(impl_->mu);
  impl_->messages.clear();
}

StatusServer::StatusServer(unsigned status, std::string body, std::uint16_t port) : server_(port) {
  // The handler owns the body and copies it into each reply, so it can serve any number of
  // requests. It never returns nullopt, so the built-in answers do not apply.
  server_.onHttp([status, body = std::move(body)](const HttpRequest&) {
    HttpReply reply = HttpReply::answer(status, body);
    reply.contentType = "text/plain; charset=utf-8";
    return std::optional<HttpReply>(reply);
  });
}

SilentServer::SilentServer(std::uint16_t port) : server_(port) {
  server_.onHttp([](const HttpRequest&) { return std::optional<HttpReply>(HttpReply::hang()); });
}

std::uint16_t unusedPort() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  // Port 0 lets the system pick a free one. It is only bound, never listened on, and the
  // acceptor's destructor frees it on return, so callers should use it promptly.
  if (!ec) acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
  if (ec) return 0;
  // The error code must be checked again after this call, as the lookup can fail too; a failure at
  // any step yields 0.
  std::uint16_t port = acceptor.local_endpoint(ec).port();
  return ec ? 0 : port;
}

}  // namespace brovik::fake
