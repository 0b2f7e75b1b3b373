#pragma once
// The run report: the one output of a successful run, a JSON document on
// standard output. Field names follow the report's JSON keys.

#include <cstdint>
#include <string>

#include "facts/import_constants.h"
#include "platform/error.h"
#include "stats/run_stats.h"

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
