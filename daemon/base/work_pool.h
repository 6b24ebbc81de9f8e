#pragma once

// A few background threads for work that must not run where it is asked for: a call to the
// browser asked for on the connection's reader thread, or what an action leaves to finish
// after its reply. Workers start on demand, up to a small limit, and then stay; no caller
// ever starts a thread of its own.
//
//   if (auto posted = WorkPool::shared().post([=] { ... }); !posted) ...  // no worker at all

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "daemon/base/error.h"

namespace brovik {

class WorkPool {
 public:
  static constexpr size_t kMaxWorkers = 4;

  // The process's pool; it lives until the process ends.
  static WorkPool& shared();

  // Queues `work`. Starts a worker when every worker is busy and the limit allows; when the
  // system refuses a thread the work waits for a running worker, and fails only when there is
  // none ("cannot start a background thread: ...").
  Status post(std::function<void()> work);

  size_t workers() const;

 private:
  WorkPool() = default;
  void serve();

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
};

}  // namespace brovik
