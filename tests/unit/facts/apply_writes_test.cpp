#include "facts/apply_writes.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace applyWrites;

// The text between the first `open` and the next `close` after it; empty
// when either is missing, which fails the comparisons below.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  const auto from = start + open.size();
  const auto end = close.empty() ? text.size() : text.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(from, end - from));
}

// The items of a comma-separated SQL list, split outside parentheses and
// quotes, without the spaces around them.
std::vector<std::string> items(std::string_view list) {
  std::vector<std::string> out;
  std::string item;
  int depth = 0;
  bool quote = false;
  const auto flush = [&] {
    const auto first = item.find_first_not_of(' ');
    const auto last = item.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? "" : item.substr(first, last - first + 1));
    item.clear();
  };
  for (char c : list) {
    if (c == '\'') quote = !quote;
    if (!quote && c == '(') ++depth;
    if (!quote && c == ')') --depth;
    if (!quote && depth == 0 && c == ',') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return out;
}

template <class Columns>
std::vector<std::string> names(const Columns& columns) {
  std::vector<std::string> out;
  for (std::string_view name : inOrder(columns)) out.emplace_back(name);
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The apply's insert "INSERT INTO t (columns) SELECT values FROM ..." and
// its update "UPDATE t x JOIN ... SET x.c = e, ... WHERE ...", taken apart.
struct Writes {
  std::string table;
  std::vector<std::string> columns;             // the insert's
  std::map<std::string, std::string> inserted;  // column -> its SELECT value
  std::string updatedTable;
  std::vector<std::string> updated;             // the columns the update assigns, in order
};

Writes parse(std::string_view insertSql, std::string_view updateSql) {
  Writes writes;
  writes.table = between(insertSql, "INSERT INTO ", " (");
  writes.columns = items(between(insertSql, writes.table + " (", ") SELECT "));
  const auto values = items(between(insertSql, ") SELECT ", " FROM "));
  for (std::size_t i = 0; i < writes.columns.size() && i < values.size(); ++i) {
    writes.inserted[writes.columns[i]] = values[i];
  }
  if (values.size() != writes.columns.size()) writes.inserted.clear();
  const std::string head = between(updateSql, "UPDATE ", " JOIN ");
  writes.updatedTable = head.substr(0, head.find(' '));
  const std::string alias = head.substr(head.find(' ') + 1) + ".";
  for (const std::string& assignment : items(between(updateSql, " SET ", " WHERE "))) {
    std::string column = assignment.substr(0, assignment.find(" = "));
    if (column.starts_with(alias)) column.erase(0, alias.size());
    writes.updated.push_back(column);
  }
  return writes;
}

struct WritesCase {
  std::string_view name;
  std::string_view insertSql;
  std::string_view updateSql;
  std::string_view table;
  std::vector<std::string> key;
  std::vector<std::string> assigned;
};

// The restore puts back exactly the listed columns of the rows the apply
// updated: a column the update assigns but the list misses would stay as
// the apply left it. The insert writes the key and the same columns.
TEST(ApplyWrites, WritesAssignTheListedColumnsInOrder) {
  const std::vector<WritesCase> cases = {
      {"final", finalInsertSql, finalUpdateSql, finalTable, names(finalKey), names(finalAssigned)},
      {"candidate", candidateInsertSql, candidateUpdateSql, candidateTable, names(candidateKey),
       names(candidateAssigned)},
  };
  for (const WritesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Writes writes = parse(c.insertSql, c.updateSql);
    EXPECT_EQ(writes.table, c.table);
    EXPECT_EQ(writes.updatedTable, c.table);
    EXPECT_EQ(writes.columns, concat(c.key, c.assigned));
    EXPECT_EQ(writes.inserted.size(), writes.columns.size()) << "one SELECT value per column";
    EXPECT_EQ(writes.updated, c.assigned);
  }
}

// The restore puts back the listed columns of the data-source row, and
// replays the update on a copy of it to learn what the apply wrote there.
TEST(ApplyWrites, SourceUpdateAssignsTheListedColumnsInOrder) {
  const std::string head = "UPDATE " + std::string(dataSourceTable) + " SET ";
  ASSERT_TRUE(sourceUpdateSql.starts_with(head));
  std::vector<std::string> assigned;
  for (const std::string& assignment : items(between(sourceUpdateSql, head, " WHERE "))) {
    assigned.push_back(assignment.substr(0, assignment.find(" = ")));
  }
  EXPECT_EQ(assigned, names(dataSourceAssigned));

  const std::string replay = sourceUpdateOn("tmp_copy");
  EXPECT_EQ(replay, "UPDATE tmp_copy SET " + std::string(sourceUpdateSql.substr(head.size())));
}

TEST(ApplyWrites, SourceKeyOfVin) {
  const struct {
    std::string_view vin;
    std::string_view key;
  } cases[] = {
      {"LSJA24U69NS012345", "JT808:LSJA24U69NS012345@PLATFORM:z9s_excel"},
      {"V1", "JT808:V1@PLATFORM:z9s_excel"},
      {"", "JT808:@PLATFORM:z9s_excel"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceKey(c.vin), c.key) << c.vin;
}

}  // namespace
