#include "db/connection_flags.h"

#include "platform/unicode_text.h"

void defineConnectionFlags(FlagSet& flags, std::string& mysqlDsn, std::chrono::nanoseconds& timeout) {
  using namespace std::chrono_literals;
  // The help must never show what MYSQL_DSN holds: it carries a password.
  flags.addString(std::string(mysqlDsnFlag), &mysqlDsn, "", "MySQL DSN");
  flags.addDuration("timeout", &timeout, 30min, "overall timeout");
}

Status requireDsn(std::string_view mysqlDsn) {
  if (trimSpace(mysqlDsn).empty()) return failure("MYSQL_DSN or -mysql-dsn is required");
  return {};
}
