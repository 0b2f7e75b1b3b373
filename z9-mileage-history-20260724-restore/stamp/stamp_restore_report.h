#pragma once
// The report of a restore by stamp: one JSON document on standard output,
// laid out as the importer's report is.

#include <string>

#include "stamp_restore_transaction.h"
#include "platform/error.h"

struct stampRestoreReport {
  std::string Mode = "dry_run";  // or "apply"
  std::string StartedAt;
  std::string CompletedAt;
  StampRestoreOutcome Outcome;
  std::string BackupFinal;
  std::string BackupCandidates;
};

// The document text, ending in one line feed.
[[nodiscard]] std::string encodeStampRestoreReport(const stampRestoreReport& report);

// Writes the whole document to standard output (writeStdout); fails with
// "write /dev/stdout: REASON".
[[nodiscard]] Status writeStampRestoreReport(const stampRestoreReport& report);
