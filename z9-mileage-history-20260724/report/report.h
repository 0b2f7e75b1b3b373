#pragma once
// The run report: the one output of a successful run, a JSON document on
// standard output. Field names follow the report's JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import_constants.h"
#include "platform/error.h"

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

using PlateList = std::optional<std::vector<std::string>>;

// Starts as the template of every run: a dry run with everything zero.
struct result {
  std::string Mode = "dry_run";
  std::string StartedAt;
  std::string CompletedAt;
  sourceStats Source;
  stageStats Stage;
  existingStats Existing;
  PlateList UnmappedPlates;   // absent when no plate is in the list
  PlateList AmbiguousPlates;
  PlateList CollisionPlates;
  std::string BackupFinal;       // left out of the document when empty
  std::string BackupCandidates;  // left out of the document when empty
  std::int64_t FinalMatchedRows = 0;
  double FinalTotalKM = 0;
  std::int64_t CandidateMatchedRows = 0;
  std::int64_t OtherSelectedRows = 0;
  std::int64_t SourceID = z9::z9SourceID;
};

// The document text, ending in one line feed.
[[nodiscard]] std::string encodeReport(const result& report);

// Writes the whole document to standard output (writeStdout); fails with
// "write /dev/stdout: REASON" when the write fails.
[[nodiscard]] Status writeReport(const result& report);
