#pragma once
// Durations and booleans as operators write them on the command line and in
// the DSN: "90s", "1h30m", "-1.5h", "0".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A possibly signed sequence of decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, μs, ms, s, m, h); a bare "0" needs none.
// Empty when the text does not parse or the value overflows.
[[nodiscard]] std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// Hours, minutes and seconds with units: 30m0s, 1h0m0s, 1.5s, 0s.
[[nodiscard]] std::string formatDuration(std::chrono::nanoseconds value);

// 1, t, T, true, TRUE, True and 0, f, F, false, FALSE, False.
[[nodiscard]] std::optional<bool> parseBool(std::string_view text);
