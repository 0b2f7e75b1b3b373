#pragma once
// The collation the stage compares VINs under: the final table's vin
// column's, so that every join between the stage and the mileage tables
// compares as their unique keys do and uses them, with no conversion of a
// table's column.

#include <span>
#include <string>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"

// What information_schema says of one column that holds VINs.
struct VinColumn {
  std::string table;
  std::string column;
  std::string charset;    // empty when the column is not text
  std::string collation;
};

// The stage's collation for `columns`, the first of which governs (the
// final table's vin; then the candidate table's vin and source_key).
// Fails, naming them, when a column is not utf8mb4 ("utf8mb3" included:
// a utf8mb4 stage would convert such a column in every join and scan the
// table, and a utf8mb3 stage cannot hold every VIN the mapping may give),
// when a column's collation differs from the first's, or when a collation
// name is no plain identifier (it is written into the stage's definition).
[[nodiscard]] Result<std::string> decideStageCollation(std::span<const VinColumn> columns);

// Reads the three columns from information_schema.COLUMNS and decides as
// above. Fails with the server's error, or "table T has no column C".
[[nodiscard]] Result<std::string> readStageCollation(const Deadline& deadline, Connection& connection);
