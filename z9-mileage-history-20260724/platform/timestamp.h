#pragma once
// Wall-clock time stamps for the report.

#include <ctime>
#include <string>

// RFC 3339 with whole seconds in the process's local time zone:
// 2026-07-28T10:15:00+08:00, or ...Z when the local offset is zero.
[[nodiscard]] std::string formatLocalTimestamp(std::time_t when);

// The local time now, as reports show it.
[[nodiscard]] std::string localTimestampNow();
