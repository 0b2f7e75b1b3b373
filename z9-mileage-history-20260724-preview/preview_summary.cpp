/*
 * Lays out the one-row summary result and the left-out plates as text for an operator. Figures are
 * looked up by column name, so the order of the columns doesn't matter, and they are printed as
 * the text they arrived in. Only the total of days is computed here, from the counts of the five
 * kinds.
 */
#include "preview_summary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/text_quote.h"

namespace {

// Sets which reasons the summary lists and in what order: a reason added to the enum needs an
// entry here to get a line.
constexpr LeftOutReason reasons[] = {LeftOutReason::unmapped, LeftOutReason::ambiguous, LeftOutReason::colliding,
                                     LeftOutReason::notUtf8};

// The first plates of `reason`, quoted, and how many more there are.
std::string firstPlates(std::span<const LeftOutPlate> leftOut, LeftOutReason reason, std::size_t& count) {
  std::string text;
  count = 0;
  for (const LeftOutPlate& plate : leftOut) {
    if (plate.reason != reason) continue;
    // Counting goes on past the limit, so `count` ends as the reason's full total. With a limit of
    // 3 and five plates, three are named, followed by " and 2 more".
    if (++count <= summaryPlatesPerReason) text += (text.empty() ? "" : ", ") + quoteText(plate.plate);
  }
  if (count > summaryPlatesPerReason) text += fmt::format(" and {} more", count - summaryPlatesPerReason);
  return text;
}

}  // namespace

std::string summaryText(std::span<const std::string_view> header, std::span<const std::string> values,
                        std::span<const LeftOutPlate> leftOut, const PreviewSettings& settings) {
  const auto value = [&](std::string_view name) -> std::string_view {
    const auto at = std::find(header.begin(), header.end(), name);
    const auto index = static_cast<std::size_t>(at - header.begin());
    // An unknown name gives an index equal to the header's length, which is past the values when
    // both have the same length, and so prints as "?".
    return index < values.size() ? std::string_view(values[index]) : std::string_view("?");
  };
  std::int64_t days = 0;
  for (const std::string_view kind : {"days_new", "days_changed", "days_source_only", "days_reselected",
                                      "days_unchanged"}) {
    // A staged day falls under exactly one kind, so the five counts add up to the staged days. A
    // missing column's "?" parses as 0. The copy gives atoll the terminated string it needs.
    days += std::atoll(std::string(value(kind)).c_str());
  }

  std::string text = fmt::format("staged: {} vehicles, {} days\n", value("vehicles"), days);
  text += fmt::format("{:<13}{:>10}{:>10}\n", "change", "days", "vehicles");
  for (const std::string_view kind : {"new", "changed", "source_only", "reselected", "unchanged"}) {
    text += fmt::format("{:<13}{:>10}{:>10}\n", kind, value(fmt::format("days_{}", kind)),
                        value(fmt::format("vehicles_{}", kind)));
  }
  text += fmt::format("kilometres: before {}, after {}, difference {}\n", value("km_before"), value("km_after"),
                      value("difference_km"));
  text += fmt::format("flagged days: {} above_daily_bound ({} km a day)\n", value("days_above_daily_bound"),
                      settings.dailyBoundKm);
  text += fmt::format("flagged vehicles: {} ({} above_daily_bound, {} total_moved by more than {} km)\n",
                      value("vehicles_flagged"), value("vehicles_above_daily_bound"), value("vehicles_total_moved"),
                      settings.vehicleBoundKm);
  text += fmt::format("left out: {} plates\n", leftOut.size());
  for (const LeftOutReason reason : reasons) {
    std::size_t count = 0;
    const std::string plates = firstPlates(leftOut, reason, count);
    // A reason without plates still gets its line, with a count of 0 and no trailing spaces.
    text += fmt::format("{:>10}  {}{}{}\n", count, leftOutReasonText(reason), plates.empty() ? "" : "  ", plates);
  }
  return text;
}
