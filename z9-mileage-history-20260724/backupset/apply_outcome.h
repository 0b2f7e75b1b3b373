#pragma once
// How the apply of a set ended, recorded beside the set once the importer
// knows it, so that the restore of a set whose apply changed nothing says
// so instead of finding every pair "changed after the apply". The writer
// and the reader stand side by side here.
//
// The record, applyOutcomeName in the set's directory:
//   {
//     "apply_id": "<the manifest's apply_id>",
//     "outcome": "committed" | "not_committed"
//   }
// No record means the outcome is unknown: the importer was stopped before
// it learned it, or the connection was lost while the COMMIT was on its
// way. Sets of format 1 never have one.

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/paths.h"

enum class ApplyOutcome { committed, notCommitted };

struct ApplyOutcomeRecord {
  std::string applyId;
  ApplyOutcome outcome = ApplyOutcome::committed;
};

// The record's text, ending in one line feed.
[[nodiscard]] std::string encodeApplyOutcome(const ApplyOutcomeRecord& record);

// Reads a record's text. Fails with the reason alone: "JSON at byte ...",
// "outcome \"x\" is not committed or not_committed", "apply_id is missing".
[[nodiscard]] Result<ApplyOutcomeRecord> parseApplyOutcome(std::string_view text);

// Records `outcome` for the set whose manifest is in `directory`: reads the
// manifest's apply_id, writes the record (mode 0600), syncs it and the
// directory. Fails with the file's error or the manifest's reason
// ("backup manifest PATH: REASON").
[[nodiscard]] Status recordApplyOutcome(const Directory& directory, ApplyOutcome outcome);

// The record in `directory`: empty when there is none, or when it was cut
// short (an importer stopped while writing it knew no more than one
// without). The file's text, at most a few hundred bytes, is read whole.
// Fails with the file system's error.
[[nodiscard]] Result<std::optional<ApplyOutcomeRecord>> readApplyOutcome(const Directory& directory);
