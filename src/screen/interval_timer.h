#pragma once

// When the progress display may be drawn again. Looking costs one atomic load, so
// that the scan can ask at every entry; a helper thread marks the interval's end
// and does nothing else.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tav {

class DrawTimer {
 public:
  virtual ~DrawTimer() = default;
  // Starts a new interval from now.
  virtual void restart() = 0;
  // Whether the interval started by the last restart() has passed; true before the
  // first restart().
  bool due() const { return due_.load(std::memory_order_relaxed); }

 protected:
  std::atomic<bool> due_{true};
};

class IntervalTimer : public DrawTimer {
 public:
  explicit IntervalTimer(std::chrono::steady_clock::duration interval) : interval_(interval) {}
  ~IntervalTimer() override;
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  void restart() override;

 private:
  void run();

  const std::chrono::steady_clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mutex_
  bool stop_ = false;                                              // guarded by mutex_
  std::thread thread_;                                             // started by the first restart()
};

}  // namespace tav
