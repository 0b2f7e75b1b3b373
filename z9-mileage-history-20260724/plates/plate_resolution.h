#pragma once
// Sorting the input plates into those that lead to exactly one vehicle and
// the three kinds that cannot be imported.

#include <string>

#include "plates/mapping.h"
#include "platform/text_hash.h"
#include "stats/run_stats.h"

struct plateResolution {
  TextMap<std::string> Mapped;  // plate -> VIN; no two plates share a VIN
  PlateList Unmapped;    // no entry in the mapping table
  PlateList Ambiguous;   // an ambiguous entry
  PlateList Collisions;  // mapped to a VIN another input plate maps to
  // Each list is absent when empty and sorted by bytes otherwise.
};

// Puts every plate of `plates` in exactly one field: no entry in `table`,
// an ambiguous entry, a VIN that no other input plate maps to (Mapped), or a
// VIN shared with another mapped input plate. Plates and VINs compare as exact
// bytes. Cannot fail; changes neither argument.
[[nodiscard]] plateResolution resolveInputPlates(const TextSet& plates, const mappings& table);
