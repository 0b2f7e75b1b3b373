#pragma once
// The instant by which a run's database work must be done. Every database
// operation takes one; an operation still running when it passes is
// interrupted and fails with deadlineExceededText.

#include <chrono>
#include <string_view>

// The text of every failure caused by a passed deadline.
inline constexpr std::string_view deadlineExceededText = "context deadline exceeded";

// Bounds one wait of the database layer on the server: given the time left
// of the wait in milliseconds, how long it may block now. A caller that has
// work to do between waits returns less; a wait cut short simply waits
// again. Null blocks for the whole time.
using WaitBound = int (*)(int timeoutMs);

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The deadline `timeout` from now. A timeout of zero or less gives a
  // deadline that has already passed; a huge one saturates instead of
  // wrapping around.
  [[nodiscard]] static Deadline after(std::chrono::nanoseconds timeout);

  explicit Deadline(Clock::time_point at) : at_(at) {}

  [[nodiscard]] Clock::time_point at() const { return at_; }
  [[nodiscard]] bool expired() const { return Clock::now() >= at_; }
  // Time left, zero once the deadline has passed.
  [[nodiscard]] std::chrono::nanoseconds remaining() const;

 private:
  Clock::time_point at_;
};
