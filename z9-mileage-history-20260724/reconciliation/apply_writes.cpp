#include "reconciliation/apply_writes.h"

namespace applyWrites {

std::string sourceKey(std::string_view vin) {
  std::string key;
  key.reserve(sourceKeyPrefix.size() + vin.size() + sourceKeySuffix.size());
  key += sourceKeyPrefix;
  key += vin;
  key += sourceKeySuffix;
  return key;
}

}  // namespace applyWrites
