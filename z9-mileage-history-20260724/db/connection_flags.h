#pragma once
// The options every program connects with, -mysql-dsn and -timeout, and the
// check that a DSN was given: one definition of their names, help texts,
// defaults and error, so the programs cannot drift apart.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/flag_parser.h"

// The option whose value holds the password; the program shell blanks it in
// the process's arguments.
inline constexpr std::string_view mysqlDsnFlag = "mysql-dsn";

// Binds -mysql-dsn to `mysqlDsn`, starting empty: the program sets MYSQL_DSN
// after this, so the command line overrides it. Binds -timeout, the length
// of the run's deadline, to `timeout`, default 30m.
void defineConnectionFlags(FlagSet& flags, std::string& mysqlDsn, std::chrono::nanoseconds& timeout);

// Fails with "MYSQL_DSN or -mysql-dsn is required" when `mysqlDsn` is empty
// or white space only; whether it parses is the DSN's own check.
[[nodiscard]] Status requireDsn(std::string_view mysqlDsn);
