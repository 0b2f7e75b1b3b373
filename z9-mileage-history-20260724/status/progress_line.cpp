/*
 * Builds the text of a status line from a snapshot of a step's progress. formatProgressLine
 * appends its parts from left to right, taking the share done from doneShare and the numbers from
 * the small formatters, and cuts the result to the terminal's width last. Nothing is kept between
 * calls, so the same view and width give the same text.
 */
#include "status/progress_line.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace {

using namespace std::chrono_literals;

// Before a second has passed, a rate and an estimate say more about the
// start-up than about the step.
constexpr auto settled = 1s;

std::string formatSize(std::int64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (value < 1024.0 * 1024.0) return fmt::format("{:.0f} KiB", value / 1024.0);
  if (value < 1024.0 * 1024.0 * 1024.0) return fmt::format("{:.1f} MiB", value / (1024.0 * 1024.0));
  return fmt::format("{:.1f} GiB", value / (1024.0 * 1024.0 * 1024.0));
}

// The share of the step done, from rows when their total is known and else
// from the input's bytes; none when neither total is known.
std::optional<double> doneShare(const ProgressView& view) {
  // A total of 0 or -1 is no use as a divisor, so such a step falls through to the bytes. The cap
  // at 1 covers a count that overtakes its total.
  if (view.countsRows && view.totalRows > 0) {
    return std::min(1.0, static_cast<double>(view.rows) / static_cast<double>(view.totalRows));
  }
  if (view.totalBytes > 0) {
    return std::min(1.0, static_cast<double>(view.bytes) / static_cast<double>(view.totalBytes));
  }
  return std::nullopt;
}

}  // namespace

std::string formatElapsed(std::chrono::nanoseconds elapsed) {
  // Floors and then clamps, so a negative duration reads "0:00". 3725 seconds gives 1, 62 % 60 = 2
  // and 5, hence "1:02:05".
  const auto seconds = std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(elapsed).count());
  if (seconds < 3600) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string formatRate(double perSecond) {
  // The thresholds sit where rounding would carry into the next unit.
  if (perSecond < 999.5) return fmt::format("{:.0f}", perSecond);
  if (perSecond < 9999.5) return fmt::format("{:.2f}k", perSecond / 1e3);
  if (perSecond < 99995.0) return fmt::format("{:.1f}k", perSecond / 1e3);
  if (perSecond < 999500.0) return fmt::format("{:.0f}k", perSecond / 1e3);
  if (perSecond < 9999500.0) return fmt::format("{:.2f}M", perSecond / 1e6);
  if (perSecond < 99995000.0) return fmt::format("{:.1f}M", perSecond / 1e6);
  return fmt::format("{:.0f}M", perSecond / 1e6);
}

std::string formatCount(std::int64_t count) {
  const std::string digits = fmt::format("{}", count < 0 ? -count : count);
  std::string text = count < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: for 1234567, before index
    // 1 (six left) and index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string formatProgressLine(const ProgressView& view, std::size_t width) {
  std::string line(view.step);
  if (view.failed) line += " failed";
  const auto part = [&line](std::string_view text) { line.append("  ").append(text); };

  if (view.countsRows) {
    part(view.totalRows >= 0 ? formatCount(view.rows) + "/" + formatCount(view.totalRows) + " rows"
                             : formatCount(view.rows) + " rows");
  }
  const std::optional<double> share = doneShare(view);
  if (share) {
    const int percent = static_cast<int>(*share * 100.0);
    // Must match the first test in doneShare, since the size may be named only when the share came
    // from bytes. The percentage is truncated, so 999 of 1000 rows reads 99%.
    if (view.countsRows && view.totalRows > 0) {
      part(fmt::format("{}%", percent));
    } else {
      part(fmt::format("{}% of {}", percent, formatSize(view.totalBytes)));
    }
  }
  const bool hasSettled = view.elapsed >= settled;
  const double seconds = std::chrono::duration<double>(view.elapsed).count();
  if (view.countsRows && hasSettled && !view.failed) {
    part(formatRate(static_cast<double>(view.rows) / seconds) + " rows/s");
  }
  part(formatElapsed(view.elapsed));
  // A share of 0 would divide by zero and a share of 1 leaves nothing to estimate. At 30 s and a
  // share of 0.25, 30 * 0.75 / 0.25 gives 90 s, "ETA 1:30".
  if (share && hasSettled && *share > 0 && *share < 1 && !view.failed) {
    // Capped so that a share near zero cannot overflow the duration.
    const double left = std::min(seconds * (1.0 - *share) / *share, 1e7);
    part("ETA " + formatElapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::duration<double>(left))));
  }

  // The test keeps the unsigned subtraction from wrapping at width 0. The cut takes the end of the
  // line, so the estimate goes first.
  const std::size_t room = width > 1 ? width - 1 : 0;
  if (line.size() > room) line.resize(room);
  return line;
}
