// The background pool when the system refuses threads: work waits for a running worker, and
// with none the caller gets an error instead of the process ending.
#include "daemon/base/work_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "daemon/core/action_deadline.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a child process and gives its exit code, or -1. `body` calls `noThreads` to
// have the system refuse every further thread. The parent never touches the pool, so each
// child starts with none.
int inChild(int (*body)()) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool noThreads() {
  if (getuid() == 0 && setuid(65534) != 0) return false;  // the limit binds no root process
  rlimit none{1, 1};
  return setrlimit(RLIMIT_NPROC, &none) == 0;
}

TEST(WorkPool, WithoutAnyWorkerPostingFailsClearly) {
  int code = inChild([] {
    if (!noThreads()) return 1;
    std::atomic<bool> ran{false};
    auto posted = WorkPool::shared().post([&] { ran = true; });
    if (posted) return 10;
    if (posted.error().message.rfind("cannot start a background thread: ", 0) != 0) return 11;
    return ran ? 12 : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(WorkPool, WorkWaitsForARunningWorkerWhenNoMoreCanStart) {
  int code = inChild([] {
    std::promise<void> release;
    auto held = release.get_future().share();
    std::atomic<int> done{0};
    std::promise<void> busy;
    if (!WorkPool::shared().post([&] {
          busy.set_value();
          held.wait();
          ++done;
        }))
      return 20;
    busy.get_future().wait();
    if (!noThreads()) return 1;
    // The only worker is busy and no other can start: the work is queued for it.
    for (int i = 0; i < 10; ++i)
      if (!WorkPool::shared().post([&] { ++done; })) return 21;
    release.set_value();
    for (int i = 0; i < 250 && done < 11; ++i) std::this_thread::sleep_for(20ms);
    return done == 11 ? 0 : 22;
  });
  EXPECT_EQ(code, 0);
}

TEST(RunAction, ExceptionsFailTheOperationWithItsOwnText) {
  auto refused = [](const cdp::Deadline&) -> Status {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto withText = runAction(5, "timed out", "navigation wait panicked", refused);
  ASSERT_FALSE(withText);
  EXPECT_EQ(withText.error().message.rfind("navigation wait panicked: ", 0), 0u)
      << withText.error().message;
  auto plain = runAction(0, "timed out", refused);
  ASSERT_FALSE(plain);
  EXPECT_FALSE(plain.error().message.empty());

  // A failure once the deadline has passed is the operation's timeout.
  auto late = runAction(1, "work",
                        [](const cdp::Deadline& d) -> Status { return cdp::sleepWithin(5s, d); });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "work timed out after 1 seconds");
  EXPECT_TRUE(late.error().is(ErrorKind::timedOut));
}

}  // namespace
}  // namespace brovik
