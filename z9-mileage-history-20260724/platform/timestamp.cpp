/*
 * Formats a time as local wall-clock text followed by its UTC offset.
 */
#include "platform/timestamp.h"

#include <cstdlib>

#include <fmt/format.h>

std::string formatLocalTimestamp(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // Dropping the sign first keeps both parts non-negative: -12600 seconds gives 210 minutes,
  // printed as -03:30.
  const long minutes = std::labs(offset) / 60;
  return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string localTimestampNow() { return formatLocalTimestamp(std::time(nullptr)); }
