#pragma once
// What the database already holds for the staged keys, read before anything
// is written.

#include "db_client.h"
#include "deadline.h"
#include "error.h"
#include "report.h"

// Two aggregate queries over the stage table joined to the final and the
// candidate table. Errors of the database pass unchanged. Sums over an empty
// stage read as zero.
[[nodiscard]] Result<existingStats> inspectExisting(const Deadline& deadline, Connection& connection);
