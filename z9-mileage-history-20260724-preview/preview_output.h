#pragma once
// The preview's CSV on standard output, streamed from the server's result.

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "preview_queries.h"

// Runs `query` on the connection that holds the stage table and writes the
// header, then one record per row with the values as the server sends them
// (NULL as the empty field), in the backups' CSV form (csv_writer.h). Only
// the current row is held: rows pass through a 4 KiB buffer to standard
// output as they arrive. The status line is erased before the first byte.
//
// Fails with the server's error, the row stream's, or "write /dev/stdout:
// REASON". A failure before the first row leaves standard output untouched;
// one later leaves the records written so far, cut at a buffer's edge.
[[nodiscard]] Status writePreview(const Deadline& deadline, Connection& connection,
                                  const PreviewQuery& query);
