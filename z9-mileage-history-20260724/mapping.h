#pragma once
// Plate-to-VIN pairs from the database and from an optional mapping CSV,
// folded into one table in which a plate seen with two different VINs is
// ambiguous.

#include <string>
#include <string_view>

#include "db_client.h"
#include "deadline.h"
#include "error.h"
#include "text_hash.h"

struct mapping {
  std::string VIN;         // the only VIN seen; for an ambiguous plate, the first
  bool Ambiguous = false;  // two different VINs were seen for the plate
};

// Keyed by the plate's exact bytes as its source trimmed it.
using mappings = TextMap<mapping>;

// Adds one pair: a new plate is added; the same VIN again changes nothing; a
// different VIN keeps the stored one and marks the plate ambiguous.
void foldMapping(mappings& table, std::string_view plate, std::string_view vin);

// Reads the pairs of `vehicle` and of the enabled rows of
// `vehicle_identifier` in one query. Errors of the database pass unchanged.
[[nodiscard]] Result<mappings> loadMappings(const Deadline& deadline, Connection& connection);

// Folds the pairs of a vin,plate CSV into `table`. Errors: the system's
// ("open PATH: ..."), the CSV reader's, "EOF" for a file without records,
// "mapping CSV must contain vin,plate", "unexpected mapping CSV header: %v".
[[nodiscard]] Status mergeMappingCSV(const std::string& inputPath, mappings& table);
