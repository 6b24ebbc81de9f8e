#include "daemon/cdp/client_watch.h"

namespace brovik::cdp {

namespace {

// The watch of the command this thread runs, if any; set and cleared only by ClientWatch.
thread_local ClientWatch* watching = nullptr;
thread_local bool finishing = false;

}  // namespace

ClientWatch::ClientWatch(Probe gone) : gone_(std::move(gone)), outer_(watching) { watching = this; }

ClientWatch::~ClientWatch() { watching = outer_; }

FinishingCalls::FinishingCalls() : outer_(finishing) { finishing = true; }

FinishingCalls::~FinishingCalls() { finishing = outer_; }

Status checkClient() {
  ClientWatch* watch = watching;
  if (!watch || finishing) return {};
  if (!watch->seenGone_ && watch->gone_) watch->seenGone_ = watch->gone_();
  if (watch->seenGone_) return std::unexpected(Error{kClientGone, ErrorKind::clientGone});
  return {};
}

}  // namespace brovik::cdp
