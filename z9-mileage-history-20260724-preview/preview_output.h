#pragma once
// The preview's output on standard output: CSV streamed from the server's
// result, the left-out plates as CSV, and the bounded statements read whole
// for the summary and the chart.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "preview_left_out.h"
#include "preview_queries.h"
#include "preview_settings.h"

// A bounded result, every value as text (NULL as the empty text).
using PreviewRows = std::vector<std::vector<std::string>>;

// Runs `query` on the connection that holds the stage table and writes the
// byte order mark when asked, the header, then one record per row with the
// values as the server sends them (NULL as the empty field), in the backups'
// CSV form (csv_writer.h). Only the current row is held: rows pass through a
// 4 KiB buffer to standard output as they arrive. The status line is erased
// before the first byte.
//
// Fails with the server's error, the row stream's, or "write /dev/stdout:
// REASON". A failure before the first row leaves standard output untouched;
// one later leaves the records written so far, cut at a buffer's edge.
[[nodiscard]] Status writePreview(const Deadline& deadline, Connection& connection, const PreviewQuery& query,
                                  const PreviewSettings& settings);

// Runs a bounded `query` and returns all its rows; the server's or the row
// stream's error on failure.
[[nodiscard]] Result<PreviewRows> readPreviewRows(const Deadline& deadline, Connection& connection,
                                                  const PreviewQuery& query, const PreviewSettings& settings);

// "plate,reason", then one record per plate in `plates`' order, with the
// byte order mark when asked: the plate's bytes as the input has them.
[[nodiscard]] Status writeLeftOut(std::span<const LeftOutPlate> plates, const PreviewSettings& settings);

// `text` to standard output after erasing the status line.
[[nodiscard]] Status writePreviewText(std::string_view text);
