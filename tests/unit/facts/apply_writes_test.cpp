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

// An upsert "INSERT INTO t (columns) SELECT values FROM ... ON DUPLICATE
// KEY UPDATE c = e, ...", taken apart.
struct Upsert {
  std::string table;
  std::vector<std::string> columns;
  std::map<std::string, std::string> inserted;  // column -> its SELECT value
  std::vector<std::string> updated;             // the columns the UPDATE list assigns, in order
  std::map<std::string, std::string> update;    // column -> its UPDATE value
};

Upsert parse(std::string_view sql) {
  Upsert upsert;
  upsert.table = between(sql, "INSERT INTO ", " (");
  upsert.columns = items(between(sql, upsert.table + " (", ") SELECT "));
  const auto values = items(between(sql, ") SELECT ", " FROM "));
  for (std::size_t i = 0; i < upsert.columns.size() && i < values.size(); ++i) {
    upsert.inserted[upsert.columns[i]] = values[i];
  }
  if (values.size() != upsert.columns.size()) upsert.inserted.clear();
  for (const std::string& assignment : items(between(sql, " ON DUPLICATE KEY UPDATE ", ""))) {
    const auto eq = assignment.find(" = ");
    const std::string column = assignment.substr(0, eq);
    upsert.updated.push_back(column);
    upsert.update[column] = eq == std::string::npos ? "" : assignment.substr(eq + 3);
  }
  return upsert;
}

struct UpsertCase {
  std::string_view name;
  std::string_view sql;
  std::string_view table;
  std::vector<std::string> key;
  std::vector<std::string> assigned;
};

// The restore puts back exactly the listed columns of the rows the apply
// upserted: a column the statement assigns but the list misses would stay
// as the apply left it.
TEST(ApplyWrites, UpsertsAssignTheListedColumnsInOrder) {
  const std::vector<UpsertCase> cases = {
      {"final", finalUpsertSql, finalTable, names(finalKey), names(finalAssigned)},
      {"candidate", candidateUpsertSql, candidateTable, names(candidateKey),
       names(candidateAssigned)},
  };
  for (const UpsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Upsert upsert = parse(c.sql);
    EXPECT_EQ(upsert.table, c.table);
    EXPECT_EQ(upsert.columns, concat(c.key, c.assigned));
    EXPECT_EQ(upsert.inserted.size(), upsert.columns.size()) << "one SELECT value per column";
    EXPECT_EQ(upsert.updated, c.assigned);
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
