#include "facts/import_constants.h"

#include <cmath>
#include <limits>

namespace z9 {

double round(double km) {
  const double scaled = km * 100 + 0.5;
  // Out-of-range casts are undefined in C++; saturate like the hardware would
  // rather than invent a value. Real totals never come near.
  constexpr double limit = 9.2233720368547758e18;
  if (!(std::fabs(scaled) < limit)) {
    return static_cast<double>(std::numeric_limits<std::int64_t>::min()) / 100;
  }
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / 100;
}

}  // namespace z9
