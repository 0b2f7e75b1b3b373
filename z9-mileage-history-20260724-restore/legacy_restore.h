#pragma once
// The run of a restore by stamp, for backups written without a manifest
// (-without-manifest): the two backups read from the checked directory, the
// apply found by its updated_at stamp, the stamp-based transaction and its
// report.

#include "db/dsn.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/time_zone.h"
#include "restore_options.h"

// Runs it from the opened backup directory; writes the report on success.
[[nodiscard]] Status restoreWithoutManifest(const RestoreOptions& options, const Directory& directory,
                                            const ConnectionTarget& target, const TimeZone& zone);
