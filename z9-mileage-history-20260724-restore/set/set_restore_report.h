#pragma once
// The report of a restore from a backup set: one JSON document on standard
// output, laid out as the importer's report is. It shows the set's apply,
// database and server beside the connection's, so that a restore pointed at
// the wrong server is seen in the dry run.

#include <string>

#include "platform/error.h"
#include "backupset/backup_manifest.h"
#include "set_restore_transaction.h"

struct setRestoreReport {
  std::string Mode = "dry_run";  // or "apply"
  std::string StartedAt;
  std::string CompletedAt;
  BackupManifest Set;
  ManifestServer Connection;
  SetRestoreOutcome Outcome;
  std::string BackupFinal;
  std::string BackupCandidates;
};

// The document text, ending in one line feed.
[[nodiscard]] std::string encodeSetRestoreReport(const setRestoreReport& report);

// Writes the whole document to standard output (writeStdout); fails with
// "write /dev/stdout: REASON".
[[nodiscard]] Status writeSetRestoreReport(const setRestoreReport& report);
