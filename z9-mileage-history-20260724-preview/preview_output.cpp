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

}  // namespace

Status writePreview(const Deadline& deadline, Connection& connection, const PreviewQuery& query) {
  if (auto widened = connection.exec(deadline, widenGroupConcat); !widened) return failure(widened.error());
  const std::vector<Param> params(query.sourceIdParams, Param(z9::z9SourceID));
  auto rows = connection.queryRows(deadline, query.sql, params);
  if (!rows) return failure(rows.error());

  // The status line shares the terminal with standard output: it goes
  // before the CSV does.
  CsvWriter csv([](std::string_view bytes) {
    endProgress();
    return writeStdout(bytes);
  });
  if (auto written = csv.writeRecord(std::span<const std::string_view>(query.header)); !written) {
    return written;
  }
  // The fields view the current row's values: nothing is copied.
  std::vector<std::string_view> fields(rows->columns().size());
  while (rows->next()) {
    const std::span<const Value> values = rows->values();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i] = values[i].isNull ? std::string_view() : values[i].bytes;
    }
    if (auto written = csv.writeRecord(std::span<const std::string_view>(fields)); !written) {
      return written;
    }
  }
  if (auto ended = rows->error(); !ended) return ended;
  return csv.flush();
}
