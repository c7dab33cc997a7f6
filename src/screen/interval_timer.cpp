/*
 * Keeps one helper thread asleep until the current deadline, when it raises due_; restart() moves
 * the deadline and wakes it, and the destructor stops and joins it.
 */
#include "screen/interval_timer.h"

namespace tav {

IntervalTimer::~IntervalTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void IntervalTimer::restart() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_.store(false, std::memory_order_relaxed);
    deadline_ = std::chrono::steady_clock::now() + interval_;
  }
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  } else {
    wake_.notify_one();
  }
}

void IntervalTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!deadline_) {
      wake_.wait(lock);
      continue;
    }
    const std::chrono::steady_clock::time_point deadline = *deadline_;
    // A timeout counts only if deadline_ is still the one waited for: a restart() may have set a
    // later one before the lock was retaken.
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && deadline_ == deadline) {
      due_.store(true, std::memory_order_relaxed);
      deadline_.reset();
    }
  }
}

}  // namespace tav
