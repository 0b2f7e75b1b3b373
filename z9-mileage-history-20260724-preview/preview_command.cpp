#include "preview_command.h"

#include <string>

#include "import_flags.h"
#include "import_steps.h"
#include "platform/error.h"
#include "platform/flag_parser.h"
#include "preview_output.h"
#include "preview_queries.h"
#include "program_shell.h"
#include "status/progress.h"

namespace {

// Every setting of a preview, parsed once from the command line and MYSQL_DSN.
struct Options {
  ImportSettings settings;  // the import's steps, as the importer's dry run takes them
  std::string by;           // "day" or "vehicle"
};

void defineFlags(FlagSet& flags, Options& options) {
  defineImportFlags(flags, options.settings);
  flags.addChoice("by", &options.by, "day", {"day", "vehicle"},
                  "one line per changed day of a vehicle (day) or per vehicle (vehicle)");
}

// The importer's dry run up to its report, then the preview in its place.
// The connection, and with it the stage table, closes when the run returns.
Status run(const Options& options) {
  auto staged = runImportSteps(options.settings);
  if (!staged) return failure(staged.error());
  progressStep(ProgressStep::preview);
  const PreviewGrouping grouping = options.by == "vehicle" ? PreviewGrouping::vehicle : PreviewGrouping::day;
  return writePreview(staged->deadline, staged->connection, previewQuery(grouping));
}

}  // namespace

int previewMain(int argc, char** argv) {
  Options options;
  const auto defineOptions = [&options](FlagSet& flags) {
    defineFlags(flags, options);
    options.settings.mysqlDsn = environmentDsn();
  };
  return runProgram(argc, argv, defineOptions, [&options] { return run(options); });
}
