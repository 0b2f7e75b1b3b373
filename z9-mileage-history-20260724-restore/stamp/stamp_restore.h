#pragma once
// The run of a restore by stamp, for backups written without a manifest
// (-without-manifest): the two backups read from the checked directory, the
// apply found by its updated_at stamp, the stamp-based transaction and its
// report.

#include "db/dsn.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/time_zone.h"
#include "restore_run.h"

// Runs it from the opened backup directory; writes the report on success.
// `appliedAt`, when not empty, is the operator's choice of apply.
[[nodiscard]] Status restoreByStamp(const RestoreRun& run, const std::string& appliedAt, const Directory& directory,
                                    const ConnectionTarget& target, const TimeZone& zone);
