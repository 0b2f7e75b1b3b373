/*
 * Turns a timeout into a fixed point on the steady clock and back into time left, clamped at both
 * ends.
 */
#include "db/deadline.h"

Deadline Deadline::after(std::chrono::nanoseconds timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return Deadline(now);
  // Comparing with the room left avoids the overflow now + timeout could cause.
  const auto room = Clock::time_point::max() - now;
  if (timeout >= room) return Deadline(Clock::time_point::max());
  return Deadline(now + std::chrono::duration_cast<Clock::duration>(timeout));
}

std::chrono::nanoseconds Deadline::remaining() const {
  const Clock::time_point now = Clock::now();
  if (now >= at_) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at_ - now);
}
