#pragma once
// Plate-to-VIN pairs from the database and from an optional mapping CSV,
// folded into one table in which a plate seen with two different VINs is
// ambiguous.

#include <string>
#include <string_view>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"
#include "platform/text_hash.h"

struct mapping {
  std::string VIN;         // the only VIN seen; for an ambiguous plate, the first
  bool Ambiguous = false;  // two different VINs were seen for the plate

  friend bool operator==(const mapping&, const mapping&) = default;
};

// Keyed by the plate's exact bytes as its source trimmed it.
using mappings = TextMap<mapping>;

// Adds one pair: a new plate is added; the same VIN again changes nothing; a
// different VIN keeps the stored one and marks the plate ambiguous.
void foldMapping(mappings& table, std::string_view plate, std::string_view vin);

// Reads the pairs of `vehicle` and of the enabled rows of
// `vehicle_identifier` in one query, each plate and VIN trimmed of spaces (not
// tabs) by the server; rows without a plate or VIN are left out. Returns the
// new table. Errors of the database (the query, a row, the end of the rows,
// the deadline) pass unchanged; the result set is closed on every way out.
[[nodiscard]] Result<mappings> loadMappings(const Deadline& deadline, Connection& connection);

// Folds the pairs of a vin,plate CSV into `table`, in file order. The file is
// read as plain bytes, never decompressed, and closed on every way out. The
// header's first two fields (after a byte-order mark) must be exactly "vin"
// and "plate"; further columns are allowed. Values are trimmed of Unicode
// white space, and a record whose VIN or plate is then empty is skipped.
// Errors: the system's ("open PATH: ..."), the CSV reader's, "EOF" for a file
// without records, "mapping CSV must contain vin,plate" for a header of one
// field, "unexpected mapping CSV header: [F1 F2]" naming the first two
// fields. Pairs folded before a failure stay in `table`.
[[nodiscard]] Status mergeMappingCSV(const std::string& inputPath, mappings& table);
