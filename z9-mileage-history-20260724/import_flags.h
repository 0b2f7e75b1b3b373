#pragma once
// The options of every program that runs the import's steps: one definition
// of their names, help texts and defaults, so the programs' help cannot
// drift apart.

#include "import_steps.h"
#include "platform/flag_parser.h"

// Binds -input, -mapping-csv, -mysql-dsn and -timeout (default 30m) to the
// fields of `settings` of the same meaning. -mysql-dsn starts empty: the
// program sets MYSQL_DSN after this, so the command line overrides it.
void defineImportFlags(FlagSet& flags, ImportSettings& settings);
