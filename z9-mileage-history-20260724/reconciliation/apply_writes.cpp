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

std::string sourceUpdateOn(std::string_view table) {
  const std::string prefix = "UPDATE " + std::string(dataSourceTable) + " SET";
  std::string sql(sourceUpdateSql);
  sql.replace(0, prefix.size(), "UPDATE " + std::string(table) + " SET");
  return sql;
}

}  // namespace applyWrites
