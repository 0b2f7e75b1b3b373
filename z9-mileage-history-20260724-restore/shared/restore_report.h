#pragma once
// The report of a restore, by either method: one JSON document on standard
// output, laid out as the importer's report is. Both methods write the same
// envelope; each adds its own members at two places in it.

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/json_writer.h"

// What both methods count, in the order the report writes it.
struct RestoreCounts {
  std::int64_t pairs = 0;               // the apply's pairs
  std::int64_t finalPutBack = 0;        // backed-up final rows, put back
  std::int64_t finalDeleted = 0;        // final rows the apply created, deleted
  std::int64_t candidatePutBack = 0;    // the import's backed-up candidate rows, put back
  std::int64_t candidateDeleted = 0;    // the import's candidate rows the apply created, deleted
  std::int64_t candidateReselected = 0; // other sources' rows the apply deselected
  std::int64_t verifiedFinal = 0;       // apply only: read back equal to the backup
  std::int64_t verifiedCandidate = 0;
};

// A method's own part of the report.
class RestoreReportMembers {
 public:
  virtual ~RestoreReportMembers() = default;
  [[nodiscard]] virtual RestoreCounts counts() const = 0;
  // Its members after completed_at, which tell the apply restored.
  virtual void writeApply(JsonWriter& json) const = 0;
  // Its members after the candidate rows' counts.
  virtual void writeAfterCandidates(JsonWriter& /*json*/) const {}
};

struct RestoreReport {
  std::string Mode = "dry_run";  // or "apply"
  std::string StartedAt;
  std::string CompletedAt;
  std::string BackupFinal;
  std::string BackupCandidates;
};

// The document text, ending in one line feed.
[[nodiscard]] std::string encodeRestoreReport(const RestoreReport& report, const RestoreReportMembers& method);

// Writes the whole document to standard output (writeStdout); fails with
// "write /dev/stdout: REASON".
[[nodiscard]] Status writeRestoreReport(const RestoreReport& report, const RestoreReportMembers& method);
