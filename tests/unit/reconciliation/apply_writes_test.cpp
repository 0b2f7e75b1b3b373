#include "reconciliation/apply_writes.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace applyWrites;

// Appended rather than concatenated: GCC 12 at -O3 warns falsely
// (-Wrestrict) on "'" + std::string(value).
std::string quoted(std::string_view value) {
  std::string text;
  text.reserve(value.size() + 2);
  text.append(1, '\'').append(value).append(1, '\'');
  return text;
}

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

struct ValueCase {
  std::string_view statement;
  const Upsert* upsert;
  std::string_view column;
  std::string inserted;  // the SELECT's value
  std::string updated;   // the UPDATE's value; empty: the column is key
};

// The restore recognises the apply's rows by these values.
TEST(ApplyWrites, UpsertsWriteTheListedValues) {
  const Upsert final = parse(finalUpsertSql);
  const Upsert candidate = parse(candidateUpsertSql);
  const auto values = [](std::string_view column) {
    return "VALUES(" + std::string(column) + ")";
  };
  const std::string ownKey =
      "CONCAT(" + quoted(sourceKeyPrefix) + ", s.vin, " + quoted(sourceKeySuffix) + ")";
  const auto& f = finalAssigned;
  const auto& a = candidateAssigned;
  const std::vector<ValueCase> cases = {
      {"final", &final, finalKey.protocol, quoted(z9::protocol), ""},
      {"final", &final, f.sourceId, "?", values(f.sourceId)},  // binds z9::z9SourceID
      {"final", &final, f.latestTotalMileageKm, "NULL", "NULL"},
      {"candidate", &candidate, candidateKey.protocol, quoted(z9::protocol), ""},
      {"candidate", &candidate, candidateKey.sourceKey, ownKey, ""},
      {"candidate", &candidate, a.sourceIp, quoted(endpoint), values(a.sourceIp)},
      {"candidate", &candidate, a.sourceEndpoint, quoted(endpoint), values(a.sourceEndpoint)},
      {"candidate", &candidate, a.platformName, quoted(platformName), values(a.platformName)},
      {"candidate", &candidate, a.firstTotalMileageKm, "NULL", "NULL"},
      {"candidate", &candidate, a.latestTotalMileageKm, "NULL", "NULL"},
      {"candidate", &candidate, a.sampleCount, std::string(sampleCount), values(a.sampleCount)},
      {"candidate", &candidate, a.qualityStatus, quoted(qualityStatus), values(a.qualityStatus)},
      {"candidate", &candidate, a.qualityReason, "?", values(a.qualityReason)},  // binds qualityReason
      {"candidate", &candidate, a.isSelected, std::string(selected), std::string(selected)},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " " + std::string(c.column));
    const std::string column(c.column);
    ASSERT_TRUE(c.upsert->inserted.contains(column));
    EXPECT_EQ(c.upsert->inserted.at(column), c.inserted);
    if (c.updated.empty()) {
      EXPECT_FALSE(c.upsert->update.contains(column)) << "a key column is never updated";
    } else {
      ASSERT_TRUE(c.upsert->update.contains(column));
      EXPECT_EQ(c.upsert->update.at(column), c.updated);
    }
  }
}

// The statements that tell the import's candidate rows from other sources'
// and the data-source stamp use the same values as the restore.
TEST(ApplyWrites, OtherStatementsNameTheSameSource) {
  const std::string ownKey =
      "CONCAT(" + quoted(sourceKeyPrefix) + ", c.vin, " + quoted(sourceKeySuffix) + ")";
  const std::string ofProtocol = "c.protocol = " + quoted(z9::protocol);
  const struct {
    std::string_view name;
    std::string_view sql;
    std::string fragment;
  } cases[] = {
      {"deselect", deselectSql, ofProtocol},
      {"deselect", deselectSql, "c.source_key <> " + ownKey},
      {"candidate check", candidateCheckSql, ofProtocol},
      {"candidate check", candidateCheckSql, "c.source_key = " + ownKey},
      {"candidate check", candidateCheckSql, "c.is_selected = " + std::string(selected)},
      {"other selected check", otherSelectedCheckSql, ofProtocol},
      {"other selected check", otherSelectedCheckSql, "c.source_key <> " + ownKey},
      {"inspection of other selected", otherSelectedQuery, ofProtocol},
      {"inspection of other selected", otherSelectedQuery, "c.source_key <> " + ownKey},
      {"final check", finalCheckSql, "m.protocol = " + quoted(z9::protocol) + " AND m.source_id = ?"},
      {"source update", sourceUpdateSql, "latest_source_endpoint = " + quoted(endpoint) + ","},
      {"source update", sourceUpdateSql, "platform_name = " + quoted(platformName) + ","},
      {"source update", sourceUpdateSql,
       "WHERE id = ? AND protocol = " + quoted(z9::protocol) + " AND source_ip = " + quoted(endpoint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.sql.find(c.fragment), std::string_view::npos) << c.fragment;
  }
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
