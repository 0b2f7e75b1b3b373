#include "import_flags.h"

#include <chrono>
#include <string>

void defineImportFlags(FlagSet& flags, ImportSettings& settings) {
  using namespace std::chrono_literals;
  flags.addString("input", &settings.input, "", "normalized CSV or CSV.gz");
  flags.addString("mapping-csv", &settings.mappingCsv, "", "optional existing vin,plate mapping CSV");
  // The help must never show what MYSQL_DSN holds: it carries a password.
  flags.addString("mysql-dsn", &settings.mysqlDsn, "", "MySQL DSN");
  flags.addDuration("timeout", &settings.timeout, 30min, "overall timeout");
}
