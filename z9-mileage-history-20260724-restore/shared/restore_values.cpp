/*
 * Turns backup text back into values that can be bound to the server, and refuses text that does
 * not determine the value. storedValueOf settles NULL first, then TIMESTAMP columns, and passes
 * date columns to wallClockOf, which rebuilds the wall clock and tests it by formatting it again.
 * Other text passes through unchanged. sameDecimal stands apart and compares decimal texts without
 * converting them to numbers.
 */
#include "restore_values.h"

#include <charconv>

#include <fmt/format.h>

#include "db/time_value.h"
#include "backupset/backup_values.h"

namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits that were checked before; text that does not start with a digit would give 0.
int number(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// The wall clock behind an RFC 3339 text that formatRFC3339 wrote for a
// reading in `zone`.
Result<std::string> wallClockOf(std::string_view text, bool dateOnly, const TimeZone& zone) {
  if (text == "0001-01-01T00:00:00Z") return failure("a zero date cannot be written back");
  const auto bad = [&] { return failure(fmt::format("{} is no date-time of this backup", text)); };
  // YYYY-MM-DDThh:mm:ss[.fffffffff](Z|+hh:mm|-hh:mm)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return bad();
  }
  // These offsets start the year, month, day, hour, minute and second. Only digits are checked, so
  // a month of 13 passes here and is left to the parse below.
  for (std::size_t at : {0, 5, 8, 11, 14, 17}) {
    if (!allDigits(text.substr(at, at == 0 ? 4 : 2))) return bad();
  }
  // Position 19 follows the seconds and exists, because the length is at least 20.
  std::size_t end = 19;
  std::string fraction;
  if (text[end] == '.') {
    std::size_t digits = end + 1;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    fraction = std::string(text.substr(end + 1, digits - end - 1));
    end = digits;
    if (fraction.empty() || fraction.size() > 6) return bad();
  }
  // Only the length and sign of an offset are checked here; its digits are tested when the parsed
  // time is formatted and compared with the whole text.
  const std::string_view zonePart = text.substr(end);
  if (zonePart != "Z" && (zonePart.size() != 6 || (zonePart[0] != '+' && zonePart[0] != '-'))) {
    return bad();
  }
  std::string wall(text.substr(0, 10));
  if (!dateOnly) {
    wall += ' ';
    wall += text.substr(11, 8);
    // Pads the fraction to six digits, so ".25" becomes ".250000".
    if (!fraction.empty()) wall += '.' + fraction + std::string(6 - fraction.size(), '0');
  }

  // The reading must give the text back, and no reading one hour earlier
  // may give it too (a wall clock in the hour that a change to daylight
  // saving skips reads as the hour after it).
  auto time = parseServerTime(wall, zone);
  if (!time || formatRFC3339(*time) != text) {
    return failure(fmt::format("{} is no wall-clock time of the database's zone", text));
  }
  const std::int64_t nanos = fraction.empty() ? 0 : number(fraction) * 1000;
  const TimeValue earlier = timeOfWallClock(number(text.substr(0, 4)), number(text.substr(5, 2)),
                                            number(text.substr(8, 2)), number(text.substr(11, 2)) - 1,
                                            number(text.substr(14, 2)), number(text.substr(17, 2)),
                                            nanos, zone);
  if (!dateOnly && formatRFC3339(earlier) == text) {
    return failure(fmt::format("{} stands for two wall-clock times", text));
  }
  return wall;
}

// Text without a point is returned early, or 100 would shrink to 1. "7.500" becomes "7.5", and
// "7.000" first becomes "7." and then "7".
std::string_view trimDecimal(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return text;
  while (text.ends_with('0')) text.remove_suffix(1);
  if (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::optional<std::string>> storedValueOf(const Column& column, std::string_view text,
                                                 const TimeZone& zone, TimestampValues timestamps) {
  // Tested before the TIMESTAMP refusal, so a NULL in such a column can be put back even when its
  // other values are refused.
  if (text == backupNullText) {
    if (!isText(column.type)) return std::optional<std::string>();
    if (column.notNull) return std::optional<std::string>(std::string(text));
    return failure(fmt::format("{} holds \\N, which stands for NULL and for the text \\N alike",
                               column.name));
  }
  if (column.type == ColumnType::timestamp && timestamps == TimestampValues::refuse) {
    return failure(fmt::format("{} is a TIMESTAMP column, whose value the backup cannot carry exactly",
                               column.name));
  }
  if (column.isTime()) {
    const bool dateOnly = isDateOnly(column.type);
    auto wall = wallClockOf(text, dateOnly, zone);
    if (!wall) return failure(column.name + ": " + wall.error().text);
    return std::optional<std::string>(std::move(*wall));
  }
  return std::optional<std::string>(std::string(text));
}

// Works on the digits as text, so no precision is lost, but both sides must write the integer part
// alike. "-7.500" and "-7.5" lose their signs and both trim to "7.5".
bool sameDecimal(std::string_view a, std::string_view b) {
  if (a.starts_with('-') && b.starts_with('-')) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  return trimDecimal(a) == trimDecimal(b);
}
