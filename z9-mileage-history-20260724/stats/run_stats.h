#pragma once
// The run's statistics records: what each step counts and the report
// writes. They sit below every step of the import and name nothing of it,
// so a step can return its record without seeing the report. Field names
// follow the report's JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Statistics of the input file.
struct sourceStats {
  std::int64_t Rows = 0;
  std::int64_t Vehicles = 0;
  std::int64_t Dates = 0;
  std::int64_t Positive = 0;
  std::int64_t Zero = 0;
  double TotalKM = 0;
  std::string MinDate;
  std::string MaxDate;
  std::int64_t PlateCount = 0;
};

// Statistics of the stage table and of the plate resolution.
struct stageStats {
  std::int64_t Rows = 0;
  std::int64_t Vehicles = 0;
  std::int64_t Dates = 0;
  std::int64_t Positive = 0;
  std::int64_t Zero = 0;
  double TotalKM = 0;
  std::int64_t MappedPlates = 0;
  std::int64_t UnmappedPlates = 0;
  std::int64_t AmbiguousPlates = 0;
  std::int64_t VINCollisionPlates = 0;
};

// What the database already holds for the staged keys.
struct existingStats {
  std::int64_t ExistingFinalRows = 0;
  std::int64_t NewFinalRows = 0;
  std::int64_t ChangedExistingFinalRows = 0;
  std::int64_t UnchangedExistingFinalRows = 0;
  std::int64_t OtherSourceFinalRows = 0;
  std::int64_t OtherSelectedCandidateRows = 0;
  double ExistingFinalTotalKM = 0;
};

// A list of input plates; absent when it holds none.
using PlateList = std::optional<std::vector<std::string>>;
