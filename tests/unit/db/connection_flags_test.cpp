/*
 * Checks the two options for connecting to the database, from definition through parsing to the
 * test for a missing DSN. defineConnectionFlags binds the caller's variables to a flag set and
 * gives them their defaults; parsing then overwrites those that were named. requireDsn looks at
 * the resulting string afterwards.
 */
#include "db/connection_flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ConnectionFlags, NamesHelpAndDefaults) {
  struct Case {
    std::vector<std::string> arguments;
    std::string mysqlDsn;
    std::chrono::nanoseconds timeout;
  };
  const std::vector<Case> cases = {
      {{}, "", 30min},
      {{"-mysql-dsn", "user:pw@tcp(db:3306)/fleet"}, "user:pw@tcp(db:3306)/fleet", 30min},
      {{"-mysql-dsn=", "-timeout", "90s"}, "", 90s},
      {{"--timeout=0"}, "", 0s},
  };
  for (const Case& c : cases) {
    FlagSet flags;
    // Both variables start with values that are no defaults. The case without arguments thus
    // proves that defining the options sets them to an empty DSN and 30 minutes.
    std::string mysqlDsn = "set before";
    std::chrono::nanoseconds timeout{1};
    defineConnectionFlags(flags, mysqlDsn, timeout);
    const FlagSet::ParseResult parsed = flags.parse(c.arguments);
    ASSERT_EQ(parsed.outcome, FlagSet::Outcome::parsed) << parsed.message;
    EXPECT_EQ(mysqlDsn, c.mysqlDsn);
    EXPECT_EQ(timeout, c.timeout);
    // The help of every program that connects shows these lines, and never
    // a default DSN: MYSQL_DSN is set after the options are defined.
    EXPECT_EQ(flags.helpText("p"),
              "Usage of p:\n"
              "  -mysql-dsn string\n"
              "    \tMySQL DSN\n"
              "  -timeout duration\n"
              "    \toverall timeout (default 30m0s)\n");
  }
}

TEST(ConnectionFlags, PasswordFlagIsTheDsnOption) {
  FlagSet flags;
  std::string mysqlDsn;
  std::chrono::nanoseconds timeout{0};
  defineConnectionFlags(flags, mysqlDsn, timeout);
  const FlagSet::ParseResult parsed = flags.parse({"-timeout=1s", "-mysql-dsn", "u:pw@/db"});
  ASSERT_EQ(parsed.outcome, FlagSet::Outcome::parsed) << parsed.message;
  ASSERT_EQ(parsed.values.size(), 2u);
  EXPECT_EQ(parsed.values[1].name, mysqlDsnFlag);
  // The index is that of the argument holding the value, counted from 0: -timeout=1s is 0, the
  // option name is 1 and the DSN itself is 2.
  EXPECT_EQ(parsed.values[1].argument, 2u);
}

TEST(ConnectionFlags, RequireDsnRejectsOnlyBlankValues) {
  struct Case {
    std::string mysqlDsn;
    bool given;
  };
  // The no-break space and the em space take several bytes in UTF-8, so a check byte by byte for
  // ASCII blanks would take them for content.
  const std::vector<Case> cases = {
      {"", false},
      {" \t\r\n", false},
      {"\u00a0\u2003 ", false},  // Unicode white space counts as blank
      {"user@/db", true},
      {" not a dsn ", true},  // whether it parses is checked later
  };
  for (const Case& c : cases) {
    const Status given = requireDsn(c.mysqlDsn);
    EXPECT_EQ(given.has_value(), c.given) << c.mysqlDsn;
    if (!given) {
      EXPECT_EQ(given.error().text, "MYSQL_DSN or -mysql-dsn is required");
    }
  }
}

}  // namespace
