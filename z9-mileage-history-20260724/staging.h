#pragma once
// The temporary stage table: the rows this run imports, loaded by a second
// pass over the input in multi-row inserts of 1000 rows in one transaction.
// It lives in the dedicated connection's session and vanishes with it.

#include <string>

#include "db_client.h"
#include "deadline.h"
#include "error.h"
#include "plate_resolution.h"
#include "report.h"

// Drops any stage table of the session and creates it empty.
[[nodiscard]] Status createStage(const Deadline& deadline, Connection& connection);

// Stages the rows of the resolution's mapped plates and reads the stage
// statistics; the plate counts are left at zero for the caller. Every record
// is checked as in the first pass, so a file that changed in between fails
// with the same messages. On failure before the commit the stage is empty.
// An empty stage yields zero statistics.
[[nodiscard]] Result<stageStats> loadStage(const Deadline& deadline, Connection& connection,
                                           const std::string& inputPath,
                                           const plateResolution& resolution);
