#pragma once

// Whether anyone still waits for the work a thread is doing. The command endpoint watches the
// client of each command for as long as the command runs (ClientWatch); the connection asks
// before it sends every call, so work whose client went away stops at its next browser call
// with "client went away" instead of acting on the browser for nobody.
//
//   ClientWatch watch([&] { return request.clientGone(); });   // around one command
//   if (auto here = checkClient(); !here) return here;        // before a step of one's own
//   { FinishingCalls finishing; (void)restoreViewport(); }     // sent even so
//
// Threads that work for no client (the connection's reader, background workers) are never
// stopped. Calls that put the browser back as it was (restoring the viewport) run under
// FinishingCalls and go out regardless; plain sends (Connection::send: letting go of held keys
// and buttons) are never stopped.

#include <functional>

#include "daemon/base/error.h"

namespace brovik::cdp {

inline constexpr const char* kClientGone = "client went away";

// Watches the calling thread's client while it lives; `gone` is asked at each check until it
// says true once, which is remembered.
class ClientWatch {
 public:
  using Probe = std::function<bool()>;
  explicit ClientWatch(Probe gone);
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  friend Status checkClient();
  Probe gone_;
  bool seenGone_ = false;
  ClientWatch* outer_;
};

// Lets the calls of the calling thread go out for a client that went away, while it lives.
class FinishingCalls {
 public:
  FinishingCalls();
  ~FinishingCalls();
  FinishingCalls(const FinishingCalls&) = delete;
  FinishingCalls& operator=(const FinishingCalls&) = delete;

 private:
  bool outer_;
};

// Fails with "client went away" (ErrorKind::clientGone) when the calling thread's client left.
Status checkClient();

}  // namespace brovik::cdp
