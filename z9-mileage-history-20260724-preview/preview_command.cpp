/*
 * Runs the import's steps and then writes one view of the staged result, chosen by the -by flag.
 * previewMain gives runProgram one callback that binds the flags to an Options object and another
 * that calls run. run goes on only if the import steps succeed; their result carries the deadline,
 * the connection and the lists of plates left out. The day, vehicle, summary and chart views query
 * through that connection, while left-out needs just the lists.
 */
#include "preview_command.h"

#include <span>
#include <string>
#include <vector>


#include "import_flags.h"
#include "import_steps.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "preview_chart.h"
#include "preview_left_out.h"
#include "preview_output.h"
#include "preview_queries.h"
#include "preview_settings.h"
#include "preview_summary.h"
#include "program_shell.h"
#include "status/progress.h"

namespace {

// Every setting of a preview, parsed once from the command line and MYSQL_DSN.
struct Options {
  ImportSettings settings;  // the import's steps, as the importer's dry run takes them
  PreviewSettings preview;
  std::string by;  // one of the -by choices
};

// The flag set receives addresses of fields in options, so the object must stay in place while the
// flags are in use.
void defineFlags(FlagSet& flags, Options& options) {
  defineImportFlags(flags, options.settings);
  flags.addChoice("by", &options.by, "day", {"day", "vehicle", "summary", "left-out", "chart"},
                  "one line per changed day of a vehicle (day) or per vehicle (vehicle), a summary on one screen "
                  "(summary), the plates left out with their reasons (left-out), or an SVG picture (chart)");
  flags.addNumber("daily-bound-km", &options.preview.dailyBoundKm, defaultDailyBoundKm,
                  "flag a changed day whose staged kilometres exceed this");
  flags.addNumber("vehicle-bound-km", &options.preview.vehicleBoundKm, defaultVehicleBoundKm,
                  "flag a vehicle whose days with a stored row move by more than this in total");
  flags.addBool("bom", &options.preview.byteOrderMark, false,
                "start the CSV with a UTF-8 byte order mark, for spreadsheets");
}

Status writeSummary(StagedImport& staged, const PreviewSettings& settings) {
  const PreviewQuery query = previewQuery(PreviewStatement::summary);
  auto rows = readPreviewRows(staged.deadline, staged.connection, query, settings);
  // The error is wrapped anew because the rows' result type differs from the Status returned here.
  if (!rows) return failure(rows.error());
  const std::vector<LeftOutPlate> leftOut =
      leftOutPlates(staged.unmappedPlates, staged.ambiguousPlates, staged.collisionPlates);
  // No row gives an empty span of values. Otherwise the span points into rows, which must outlive
  // the summaryText call.
  const std::span<const std::string> values = rows->empty() ? std::span<const std::string>() : rows->front();
  return writePreviewText(summaryText(query.header, values, leftOut, settings));
}

// Both queries finish before anything is written, so an error in the second one leaves no
// half-made chart in the output.
Status writeChart(StagedImport& staged, const PreviewSettings& settings) {
  auto dayRows = readPreviewRows(staged.deadline, staged.connection, previewQuery(PreviewStatement::chartDays),
                                 settings);
  if (!dayRows) return failure(dayRows.error());
  auto vehicleRows = readPreviewRows(staged.deadline, staged.connection,
                                     previewQuery(PreviewStatement::chartVehicles), settings);
  if (!vehicleRows) return failure(vehicleRows.error());
  std::vector<ChartDay> days;
  // Columns are taken by position: date, kilometres before, kilometres after. A change to the
  // query's column order must be made here too.
  for (auto& row : *dayRows) days.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
  std::vector<ChartVehicle> vehicles;
  for (auto& row : *vehicleRows) {
    // The positions are VIN, plate, before, after and difference; the rows keep the query's order,
    // which is the order of the bars.
    vehicles.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]), std::move(row[4])});
  }
  return writePreviewText(chartSvg(days, vehicles));
}

// The importer's dry run up to its report, then the preview in its place.
// The connection, and with it the stage table, closes when the run returns.
Status run(const Options& options) {
  // staged lives until run returns, so each writer below can use its connection.
  auto staged = runImportSteps(options.settings);
  if (!staged) return failure(staged.error());
  progressStep(ProgressStep::preview);
  if (options.by == "summary") return writeSummary(*staged, options.preview);
  if (options.by == "chart") return writeChart(*staged, options.preview);
  if (options.by == "left-out") {
    return writeLeftOut(leftOutPlates(staged->unmappedPlates, staged->ambiguousPlates, staged->collisionPlates),
                        options.preview);
  }
  // The other three choices have returned by now, which leaves vehicle and day.
  const PreviewStatement statement = options.by == "vehicle" ? PreviewStatement::vehicle : PreviewStatement::day;
  return writePreview(staged->deadline, staged->connection, previewQuery(statement), options.preview);
}

}  // namespace

int previewMain(int argc, char** argv) {
  // Both lambdas hold this object by reference: the first fills it and the second reads it, so it
  // has to outlive runProgram.
  Options options;
  const auto defineOptions = [&options](FlagSet& flags) {
    defineFlags(flags, options);
    options.settings.mysqlDsn = environmentDsn();
  };
  return runProgram(argc, argv, defineOptions, [&options] { return namingTheStep(run(options)); });
}
