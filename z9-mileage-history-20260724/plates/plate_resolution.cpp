#include "plates/plate_resolution.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

// The input plates mapped to one VIN: the first one, and whether another
// followed. Views borrow the plate set and the mapping table for the call.
struct VinGroup {
  std::string_view firstPlate;
  bool collides = false;
};

void append(PlateList& list, std::string_view plate) {
  if (!list) list.emplace();
  list->emplace_back(plate);
}

void sortList(PlateList& list) {
  // std::string orders by unsigned bytes, which is the order operators see.
  if (list) std::sort(list->begin(), list->end());
}

}  // namespace

plateResolution resolveInputPlates(const TextSet& plates, const mappings& table) {
  plateResolution resolution;
  std::unordered_map<std::string_view, VinGroup, TextHash, std::equal_to<>> groups;
  groups.reserve(plates.size());

  for (const std::string& plate : plates) {
    const auto found = table.find(plate);
    if (found == table.end()) {
      append(resolution.Unmapped, plate);
      continue;
    }
    if (found->second.Ambiguous) {
      append(resolution.Ambiguous, plate);
      continue;
    }
    const auto [group, added] = groups.try_emplace(found->second.VIN, VinGroup{plate});
    if (added) continue;
    if (!group->second.collides) {
      group->second.collides = true;
      append(resolution.Collisions, group->second.firstPlate);
    }
    append(resolution.Collisions, plate);
  }

  resolution.Mapped.reserve(groups.size());
  for (const auto& [vin, group] : groups) {
    if (!group.collides) resolution.Mapped.emplace(group.firstPlate, vin);
  }

  sortList(resolution.Unmapped);
  sortList(resolution.Ambiguous);
  sortList(resolution.Collisions);
  return resolution;
}
