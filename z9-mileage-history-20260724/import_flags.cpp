/*
 * Binds the import's options to ImportSettings; an empty default stands for a missing input or no
 * mapping CSV.
 */
#include "import_flags.h"

#include "db/connection_flags.h"

void defineImportFlags(FlagSet& flags, ImportSettings& settings) {
  flags.addString("input", &settings.input, "", "normalized CSV or CSV.gz");
  flags.addString("mapping-csv", &settings.mappingCsv, "", "optional existing vin,plate mapping CSV");
  defineConnectionFlags(flags, settings.mysqlDsn, settings.timeout);
}
