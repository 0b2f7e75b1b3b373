#pragma once
// The fixed facts of this import: its period, its protocol, its data source,
// its stage table.

#include <cstdint>
#include <string_view>

namespace z9 {

inline constexpr std::string_view periodFirstDate = "2026-01-01";
inline constexpr std::string_view periodLastDate = "2026-06-30";
inline constexpr std::int64_t expectedDays = 181;
// The day the period's reports were imported.
inline constexpr std::string_view importDate = "2026-07-28";

inline constexpr std::string_view protocol = "JT808";

// The id of the tool's own row in vehicle_data_source.
inline constexpr std::int64_t z9SourceID = 661200;

// The temporary table that holds the staged rows in the run's session.
inline constexpr std::string_view stageTable = "tmp_z9_mileage_import";
// The collation the stage compares VINs under when the target's tables use
// MySQL 8's default; otherwise the stage takes the tables' own.
inline constexpr std::string_view defaultStageCollation = "utf8mb4_0900_ai_ci";

// Two-decimal rounding of a kilometre total: half up, truncated toward zero.
[[nodiscard]] double round(double km);

}  // namespace z9
