#pragma once
// The options of every program that runs the import's steps: one definition
// of their names, help texts and defaults, so the programs' help cannot
// drift apart.

#include "import_steps.h"
#include "platform/flag_parser.h"

// Binds -input and -mapping-csv, and every program's -mysql-dsn and -timeout
// (defineConnectionFlags), to the fields of `settings` of the same meaning.
void defineImportFlags(FlagSet& flags, ImportSettings& settings);
