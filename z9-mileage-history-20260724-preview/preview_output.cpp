/*
 * Runs the preview's statements and sends their results, the left-out plates and plain text to
 * standard output. A statement's parameters are first filled in from the settings, then its rows
 * are either streamed one at a time through a CSV writer or copied whole into memory. Output here
 * goes through one function that ends the status line before writing. Errors come back to the
 * caller as soon as they are met, so the order of the steps decides what has been written by then.
 */
#include "preview_output.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "facts/import_constants.h"
#include "platform/csv_writer.h"
#include "platform/write_all.h"
#include "status/progress.h"

namespace {

// Enough for any list of deselected sources: the server's default (1024
// bytes on MySQL) would cut a long one short, with a warning only.
constexpr std::string_view widenGroupConcat = "SET SESSION group_concat_max_len = 4294967295";

// Spreadsheets read a CSV without it in the desktop's code page.
constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

// Builds the values in the order of the query's question marks, one entry for each mention: a list
// of sourceId, dailyBoundKm, sourceId gives, with the default bounds, z9SourceID, 1500,
// z9SourceID. A parameter used twice must therefore be listed twice.
std::vector<Param> bound(const PreviewQuery& query, const PreviewSettings& settings) {
  std::vector<Param> params;
  for (const PreviewParam param : query.params) {
    switch (param) {
      case PreviewParam::sourceId: params.emplace_back(z9::z9SourceID); break;
      case PreviewParam::dailyBoundKm: params.emplace_back(settings.dailyBoundKm); break;
      case PreviewParam::vehicleBoundKm: params.emplace_back(settings.vehicleBoundKm); break;
    }
  }
  return params;
}

// The status line shares the terminal with standard output: it goes
// before the output does.
Status toStdout(std::string_view bytes) {
  endProgress();
  return writeStdout(bytes);
}

// The CSV's first bytes, when asked for.
Status writeByteOrderMark(const PreviewSettings& settings) {
  return settings.byteOrderMark ? toStdout(utf8ByteOrderMark) : Status();
}

}  // namespace

Status writePreview(const Deadline& deadline, Connection& connection, const PreviewQuery& query,
                    const PreviewSettings& settings) {
  // The setting belongs to the session, so it must be made on this same connection and before the
  // query that concatenates the sources.
  if (auto widened = connection.exec(deadline, widenGroupConcat); !widened) return failure(widened.error());
  const std::vector<Param> params = bound(query, settings);
  auto rows = connection.queryRows(deadline, query.sql, params);
  if (!rows) return failure(rows.error());

  // Written only once the query has succeeded, so that a refused statement leaves no output. It
  // goes straight out, ahead of anything the CSV writer buffers.
  if (auto started = writeByteOrderMark(settings); !started) return started;
  CsvWriter csv(toStdout);
  if (auto written = csv.writeRecord(std::span<const std::string_view>(query.header)); !written) {
    return written;
  }
  // The fields view the current row's values: nothing is copied.
  std::vector<std::string_view> fields(rows->columns().size());
  while (rows->next()) {
    const std::span<const Value> values = rows->values();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // NULL and the empty string both become an empty field; a reader of the CSV can't tell them
      // apart.
      fields[i] = values[i].isNull ? std::string_view() : values[i].bytes;
    }
    if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
      return written;
    }
  }
  // The loop ends the same way after the last row and after a broken stream. Without this check a
  // result cut short would pass for a complete one.
  if (auto ended = rows->error(); !ended) return ended;
  // The last records may still sit in the writer's buffer, and a failure to write them shows only
  // here.
  return csv.flush();
}

Result<PreviewRows> readPreviewRows(const Deadline& deadline, Connection& connection, const PreviewQuery& query,
                                    const PreviewSettings& settings) {
  const std::vector<Param> params = bound(query, settings);
  auto rows = connection.queryRows(deadline, query.sql, params);
  if (!rows) return failure(rows.error());
  PreviewRows all;
  while (rows->next()) {
    std::vector<std::string>& row = all.emplace_back();
    // Copies each value into a string of its own, since the rows outlive the result they are read
    // from.
    for (const Value& value : rows->values()) row.emplace_back(value.isNull ? std::string_view() : value.bytes);
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  return all;
}

Status writeLeftOut(std::span<const LeftOutPlate> plates, const PreviewSettings& settings) {
  // With no plates the output is still a valid CSV: the mark if asked for, then the header alone.
  if (auto started = writeByteOrderMark(settings); !started) return started;
  CsvWriter csv(toStdout);
  const std::string_view header[] = {"plate", "reason"};
  if (auto written = csv.writeRecord(std::span<const std::string_view>(header)); !written) return written;
  for (const LeftOutPlate& plate : plates) {
    const std::string_view fields[] = {plate.plate, leftOutReasonText(plate.reason)};
    if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) return written;
  }
  return csv.flush();
}

Status writePreviewText(std::string_view text) { return toStdout(text); }
