#pragma once
// The fixed facts of this import: its period, its protocol, its data source.

#include <cstdint>
#include <string_view>

namespace z9 {

inline constexpr std::string_view periodFirstDate = "2026-01-01";
inline constexpr std::string_view periodLastDate = "2026-06-30";
inline constexpr std::int64_t expectedDays = 181;

inline constexpr std::string_view protocol = "JT808";

// The id of the tool's own row in vehicle_data_source.
inline constexpr std::int64_t z9SourceID = 661200;

// Two-decimal rounding of a kilometre total: half up, truncated toward zero.
[[nodiscard]] double round(double km);

}  // namespace z9
