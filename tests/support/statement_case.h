#pragma once
// A statement's full text as a program sends it, beside the text pinned for
// it. The server sees these bytes: a change to one is a change of behaviour,
// made in the pinned text on purpose or not at all.

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

struct StatementCase {
  std::string_view name;
  std::string sent;
  std::string_view text;
};

// The programs' temporary tables are all named tmp_z9_...: the names a
// statement holds, each as often as it holds it.
inline std::map<std::string, int> temporaryTablesNamed(std::string_view sql) {
  std::map<std::string, int> named;
  constexpr std::string_view head = "tmp_z9_";
  for (auto at = sql.find(head); at != std::string_view::npos; at = sql.find(head, at)) {
    auto end = at + head.size();
    while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
    ++named[std::string(sql.substr(at, end - at))];
    at = end;
  }
  return named;
}

// MySQL 8 refuses a statement that names a TEMPORARY table twice ("Can't
// reopen table"), subqueries included; MariaDB, where the tests run,
// accepts it. Every statement a program sends is held to that here.
inline void expectEachTemporaryTableOnce(std::string_view name, std::string_view sql) {
  for (const auto& [table, times] : temporaryTablesNamed(sql)) {
    EXPECT_EQ(times, 1) << name << " names " << table << " " << times << " times: " << sql;
  }
}

inline void expectSentAsPinned(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    EXPECT_EQ(c.sent, c.text) << c.name;
    expectEachTemporaryTableOnce(c.name, c.sent);
  }
}
