#pragma once
// The input plates the apply leaves out, each with the reason an operator
// acts on. A plate whose bytes are not valid UTF-8 is given that reason
// whatever the resolution found: such a plate matches no plate the
// database holds, and the likely cause is a file in another encoding (a
// GBK export, say), not a missing vehicle.

#include <string>
#include <string_view>
#include <vector>

#include "stats/run_stats.h"

enum class LeftOutReason { unmapped, ambiguous, colliding, notUtf8 };

struct LeftOutPlate {
  std::string_view plate;  // views the resolution's list it came from
  LeftOutReason reason;
};

// "unmapped", "ambiguous", "colliding", or "not valid UTF-8: is the file in
// another encoding?".
[[nodiscard]] std::string_view leftOutReasonText(LeftOutReason reason);

// The plates of the three lists (absent as empty), grouped by reason in the
// order of LeftOutReason, each group sorted by bytes. The result views the
// lists' strings: they must outlive it.
[[nodiscard]] std::vector<LeftOutPlate> leftOutPlates(const PlateList& unmapped, const PlateList& ambiguous,
                                                      const PlateList& colliding);
