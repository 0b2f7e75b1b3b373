#pragma once
// The run of a restore from a backup set: the set checked before anything
// else, the connection held to the set's database, the restore of the apply
// the set names and its report.

#include "db/dsn.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/time_zone.h"
#include "restore_run.h"

// Runs it from the opened backup directory; writes the report on success.
// Refuses a connection whose database is not the one the set was written
// from.
[[nodiscard]] Status restoreFromSet(const RestoreRun& run, const Directory& directory,
                                    const ConnectionTarget& target, const TimeZone& zone);
