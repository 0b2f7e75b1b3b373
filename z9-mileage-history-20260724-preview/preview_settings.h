#pragma once
// What a preview's statements and output depend on beyond the import's
// settings, parsed once from its options.

// A day's staged kilometres above this are implausible for one vehicle
// (about 60 km/h around the clock): the day is flagged.
inline constexpr double defaultDailyBoundKm = 1500;
// A vehicle whose stored days move by more than this in total is flagged: a
// month of a busy vehicle's driving, more than a correction of a few days.
inline constexpr double defaultVehicleBoundKm = 1000;
// How many left-out plates of each reason the summary names.
inline constexpr int summaryPlatesPerReason = 3;

struct PreviewSettings {
  double dailyBoundKm = defaultDailyBoundKm;      // -daily-bound-km
  double vehicleBoundKm = defaultVehicleBoundKm;  // -vehicle-bound-km
  bool byteOrderMark = false;                     // -bom: a CSV starts with EF BB BF
};
