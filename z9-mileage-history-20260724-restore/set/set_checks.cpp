/*
 * Decides whether the staged pairs still stand as the apply left them, and compares live rows with
 * the backup files. checkPairs builds one Checks object, whose run holds the set's files against
 * each other, asks two summary counts and then reads details to find a row to name. Findings
 * gather in refusals_, from which the lowest in key order is returned. The SQL builders share
 * named fragments through setRestoreText, so summaries and details test the same conditions. The
 * tmp_z9_restore tables must be loaded, with is_import decided, before the checks start.
 */
#include "set_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <tuple>

#include <fmt/format.h>

#include "db/time_value.h"
#include "facts/import_constants.h"
#include "platform/text_quote.h"
#include "facts/apply_writes.h"
#include "backupset/backup_values.h"
#include "restore_refusals.h"

namespace {

using applyWrites::candidateAssigned;

// Whether the row's source key is the import's key of its VIN, byte for byte.
std::string importKeyBytesSql(std::string_view alias) {
  // Both sides are binary, so no collation takes part: a key that differs only in letter case is
  // not equal here. isImportRowSql adds the comparison by collation.
  return fmt::format("CAST({0}.source_key AS BINARY) = {1}", alias,
                     applyWrites::sourceKeySql(fmt::format("CAST({}.vin AS BINARY)", alias)));
}

// One column the candidate upsert assigns: the condition that it holds what
// the upsert wrote (c the row, s its staged pair), with its one parameter
// if it has one, and how to name the value in a message.
struct Assignment {
  std::string_view column;
  std::string condition;
  // Set exactly when the condition holds a ? mark. importAsWrittenParams binds by walking the
  // list, so a mismatch would shift the values that follow.
  std::optional<std::string_view> param;
  std::function<std::string(std::string_view date, std::string_view stagedKm, const TimeZone& zone)> wrote;
};

std::string asText(std::string_view column) {
  // Compares bytes, so a change of letter case counts as a change whatever the column's collation.
  // For a NULL column <=> gives 0 and not NULL, so a NOT around the condition is true and the row
  // is seen as changed.
  return fmt::format("CAST(c.{} AS BINARY) <=> CAST(? AS BINARY)", column);
}

// Every column the candidate upsert assigns, in its order.
const std::vector<Assignment>& importAssignments() {
  const auto constant = [](std::string_view value) {
    return [value](std::string_view, std::string_view, const TimeZone&) { return std::string(value); };
  };
  const auto eventTime = [](std::string_view clock) {
    return [clock](std::string_view date, std::string_view, const TimeZone& zone) {
      auto time = parseServerTime(std::string(date) + " " + std::string(clock), zone);
      return time ? formatRFC3339(*time) : std::string(date) + " " + std::string(clock);
    };
  };
  const auto& a = candidateAssigned;
  // Built once. The order is binding: the joined conditions, their parameters and the WHEN
  // branches of firstUnlike all follow it, and it decides which column is named when several have
  // changed. A column added to the upsert needs its entry here, or a later change to it goes
  // unseen by the import checks.
  static const std::vector<Assignment> list = {
      {a.sourceIp, asText(a.sourceIp), applyWrites::endpoint, constant(applyWrites::endpoint)},
      {a.sourceEndpoint, asText(a.sourceEndpoint), applyWrites::endpoint, constant(applyWrites::endpoint)},
      {a.platformName, asText(a.platformName), applyWrites::platformName, constant(applyWrites::platformName)},
      {a.firstTotalMileageKm, "c.first_total_mileage_km IS NULL", std::nullopt, constant("NULL")},
      {a.latestTotalMileageKm, "c.latest_total_mileage_km IS NULL", std::nullopt, constant("NULL")},
      {a.dailyMileageKm,
       fmt::format("ABS(c.daily_mileage_km - s.daily_mileage_km) <= {}", applyWrites::mileageTolerance), std::nullopt,
       [](std::string_view, std::string_view km, const TimeZone&) { return std::string(km); }},
      {a.sampleCount, "c.sample_count <=> ?", applyWrites::sampleCount, constant(applyWrites::sampleCount)},
      {a.firstEventTime, "c.first_event_time <=> s.first_event", std::nullopt,
       eventTime(applyWrites::dayStart)},
      {a.latestEventTime, "c.latest_event_time <=> s.latest_event", std::nullopt,
       eventTime(applyWrites::dayEnd)},
      {a.qualityStatus, asText(a.qualityStatus), applyWrites::qualityStatus, constant(applyWrites::qualityStatus)},
      {a.qualityReason, asText(a.qualityReason), applyWrites::qualityReason, constant(applyWrites::qualityReason)},
      {a.isSelected, "c.is_selected <=> ?", applyWrites::selected, constant(applyWrites::selected)},
  };
  return list;
}

// "cond AND cond ..." over every assignment; binds importAsWrittenParams.
std::string allAsWritten(const std::vector<Assignment>& list) {
  std::string sql;
  for (const Assignment& assignment : list) {
    if (!sql.empty()) sql += " AND ";
    sql += assignment.condition;
  }
  return sql;
}

// NULL becomes the word NULL. That suits messages, and also the comparison with the source id in
// finalDetail, as no number reads so.
std::string rawText(const Value& value) { return value.isNull ? "NULL" : std::string(value.bytes); }

std::string backupText(const Column& column, const Value& value) {
  std::string scratch;
  auto text = backupFieldText(column, value, scratch);
  return text ? std::string(*text) : rawText(value);
}

Refusal refusal(std::string_view vin, std::string_view date, std::string text) {
  return Refusal{std::string(vin), std::string(date), Error{std::move(text)}};
}

// Runs a query that returns at most one row; `read` turns it into a refusal.
Result<std::optional<Refusal>> firstRow(const Deadline& deadline, Connection& connection, std::string_view sql,
                                        std::span<const Param> params,
                                        const std::function<Refusal(const StatementRows&)>& read) {
  auto rows = connection.queryRows(deadline, sql, params);
  if (!rows) return failure(rows.error());
  std::optional<Refusal> found;
  // Only the first row is read, so a query that can match several rows must put the wanted one
  // first by ORDER BY. A false from next() may mean the end or a failure, which is why error() is
  // asked before an empty answer counts as nothing found.
  if (rows->next()) found = read(*rows);
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return found;
}

// Holds the state of one check. The references are borrowed and must last as long as the object.
// refusals_ and counts_ build up during run, so a second run on the same object would still carry
// the refusals of the first.
class Checks {
 public:
  Checks(const Deadline& deadline, Connection& connection, BackupSetFiles& files, const RestoreTable& final,
         const RestoreTable& candidate, const LoadedSet& loaded, const TimeZone& zone)
      : deadline_(deadline),
        connection_(connection),
        files_(files),
        final_(final),
        candidate_(candidate),
        loaded_(loaded),
        zone_(zone) {}

  Result<PairCounts> run(bool lock);

 private:
  Status backedUpPairsAreStaged();
  Status finalSummary(bool lock, bool& good);
  Status candidateSummary(bool lock, bool& good);
  Status finalDetail();
  Status importDetail();
  Status addedDetail();
  Status createdDetail(bool final);
  Status referencedDetail();
  Status goneDetail();
  Status deselectedDetail();
  Status unexactCandidates();
  // Keeps two outcomes apart: a query that failed ends the run, while a refusal is only collected,
  // so that later checks can still find one for an earlier pair.
  Status note(Result<std::optional<Refusal>> found) {
    if (!found) return failure(found.error());
    if (*found) refusals_.push_back(std::move(**found));
    return {};
  }

  const Deadline& deadline_;
  Connection& connection_;
  BackupSetFiles& files_;
  const RestoreTable& final_;
  const RestoreTable& candidate_;
  const LoadedSet& loaded_;
  const TimeZone& zone_;
  std::vector<Refusal> refusals_;
  PairCounts counts_;
};

// The set's own files must agree: a backed-up row of a pair the apply did
// not stage would be written back outside the apply's pairs.
Status Checks::backedUpPairsAreStaged() {
  for (auto [table, file] : {std::pair{finalTempTable, SetRole::finalBefore},
                             std::pair{candidateTempTable, SetRole::candidateBefore}}) {
    const std::string sql = fmt::format(
        "SELECT b.vin, b.stat_date FROM {} b LEFT JOIN tmp_z9_restore_staged s"
        " ON s.vin = b.vin AND s.stat_date = b.stat_date WHERE s.vin IS NULL ORDER BY b.seq LIMIT 1",
        table);
    auto stray = firstRow(deadline_, connection_, sql, {}, [&](const StatementRows& rows) {
      const auto v = rows.values();
      return refusal(v[0].bytes, v[1].bytes,
                     fmt::format("backup file {}: it holds {}, which the staged rows do not: {}", files_.path(file),
                                 pairName(v[0].bytes, v[1].bytes), notTheSetsFile));
    });
    if (!stray) return failure(stray.error());
    // Returned at once instead of noted: when the files do not belong together, comparing the live
    // rows with them would mean nothing.
    if (*stray) return failure((*stray)->error);
  }
  return {};
}

Status Checks::finalSummary(bool lock, bool& good) {
  auto row = connection_.queryRow(deadline_, finalSummarySql(lock), {Param(z9::z9SourceID)});
  if (!row) return failure(row.error());
  std::int64_t present = 0, asWritten = 0;
  if (auto read = row->scan(present, asWritten); !read) return read;
  // A deleted row lowers both counts, a changed one only asWritten. With 100 pairs and one row
  // deleted, both read 99 and good is false.
  good = present == loaded_.pairs && asWritten == loaded_.pairs;
  return {};
}

Status Checks::candidateSummary(bool lock, bool& good) {
  auto row = connection_.queryRow(deadline_, candidateSummarySql(lock), importAsWrittenParams());
  if (!row) return failure(row.error());
  std::int64_t importAsWritten = 0, added = 0, backedUp = 0, reselected = 0;
  if (auto read = row->scan(importAsWritten, added, backedUp, reselected); !read) return read;
  // Backed-up rows that are not the import's must all be found: with 10 loaded and 3 of them the
  // import's, backedUp has to be 7. So counts_.importBackedUp must be read before this runs. The
  // import's rows are counted by importAsWritten, which must reach one for each pair, whether or
  // not the row had a backup.
  good = importAsWritten == loaded_.pairs && added == 0 && backedUp == loaded_.candidateRows - counts_.importBackedUp &&
         reselected == 0;
  return {};
}

// The SELECT gives VIN, day, staged kilometres, whether the row is missing, then the live source
// id, kilometres and total. The missing row is tested first, since without a row the live values
// are all NULL and would read as a wrong source.
Status Checks::finalDetail() {
  const std::array<Param, 1> params{Param(z9::z9SourceID)};
  return note(firstRow(deadline_, connection_, finalDetailSql(), params, [&](const StatementRows& rows) {
    const auto v = rows.values();
    const std::string pair = pairName(v[0].bytes, v[1].bytes);
    const auto found = [&](std::string text) { return refusal(v[0].bytes, v[1].bytes, std::move(text)); };
    if (v[3].bytes == "1") {
      return found(restoreRefusal::setFinalMissing(pair));
    }
    if (rawText(v[4]) != std::to_string(z9::z9SourceID)) {
      return found(restoreRefusal::setFinalOtherSource(pair, rawText(v[4]), z9::z9SourceID));
    }
    if (!v[6].isNull) {
      return found(restoreRefusal::finalTotalNotNull(pair, rawText(v[6])));
    }
    return found(restoreRefusal::setFinalMileage(pair, rawText(v[5]), rawText(v[2])));
  }));
}

Status Checks::importDetail() {
  // The CASE's parameters, then the condition's.
  std::vector<Param> params = importAsWrittenParams();
  // The query holds the conditions twice, in firstUnlike and in importAsWritten, so the seven
  // parameters are bound twice, 14 in all.
  const std::vector<Param> again = importAsWrittenParams();
  params.insert(params.end(), again.begin(), again.end());
  return note(firstRow(deadline_, connection_, importDetailSql(), params, [&](const StatementRows& rows) {
    const auto v = rows.values();
    const std::string date(v[1].bytes);
    const std::string name = candidateName(v[0].bytes, date, applyWrites::sourceKey(v[0].bytes));
    if (v[3].bytes == "1") {
      return refusal(v[0].bytes, date, restoreRefusal::setImportMissing(name));
    }
    constexpr std::size_t first = 5;  // c.* begins here
    const std::string column(v[4].bytes);
    const auto at = candidate_.shape.find(column);
    const std::string now = at ? backupText(rows.columns()[first + *at], v[first + *at]) : "?";
    // The protocol is the one column firstUnlike can name that has no Assignment, so its value is
    // the starting text and the loop replaces it for the others.
    std::string wrote(z9::protocol);
    for (const Assignment& assignment : importAssignments()) {
      if (assignment.column == column) wrote = assignment.wrote(date, v[2].bytes, zone_);
    }
    return refusal(v[0].bytes, date, restoreRefusal::candidateValueChanged(name, column, now, "the apply wrote", wrote));
  }));
}

Status Checks::addedDetail() {
  return note(firstRow(deadline_, connection_, addedDetailSql(), {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    return refusal(v[0].bytes, v[1].bytes, restoreRefusal::candidateAdded(candidateName(v[0].bytes, v[1].bytes, v[2].bytes)));
  }));
}

// A row the apply created is deleted: every column its insert left to the
// table's default must hold it still.
Status Checks::createdDetail(bool final) {
  const RestoreTable& table = final ? final_ : candidate_;
  const std::vector<std::size_t> columns = final ? insertDefaults(table, finalInserted())
                                                 : insertDefaults(table, candidateInserted());
  // Without a column to compare, the CASE built for the query would have no WHEN branch, which is
  // not valid SQL.
  if (columns.empty()) return {};
  const std::string sql = createdDetailSql(final, table, columns);
  return note(firstRow(deadline_, connection_, sql, {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    const std::string now = rawText(v[4]);
    const std::string left = rawText(v[5]);
    return refusal(v[0].bytes, v[1].bytes,
                   final ? restoreRefusal::finalValueChanged(pairName(v[0].bytes, v[1].bytes), v[3].bytes, now,
                                                             "the apply's insert left", left)
                         : restoreRefusal::candidateValueChanged(candidateName(v[0].bytes, v[1].bytes, v[2].bytes),
                                                                 v[3].bytes, now, "the apply's insert left", left));
  }));
}

// A row the restore would delete that a row of another table references by
// a foreign key: the delete would cascade or fail, so the restore refuses.
Status Checks::referencedDetail() {
  auto keys = readReferencingKeys(deadline_, connection_);
  if (!keys) return failure(keys.error());
  for (const ReferencingKey& key : *keys) {
    const bool final = key.referencedTable == applyWrites::finalTable;
    auto found = firstRow(deadline_, connection_, referencedDetailSql(key), {}, [&](const StatementRows& rows) {
      const auto v = rows.values();
      const std::string name = final ? "final row " + pairName(v[0].bytes, v[1].bytes)
                                     : "candidate row " + candidateName(v[0].bytes, v[1].bytes, v[2].bytes);
      return refusal(v[0].bytes, v[1].bytes,
                     fmt::format("{} is referenced by a row of {}.{} (foreign key {}): the restore would delete it, "
                                 "which the apply created",
                                 name, key.schema, key.table, key.name));
    });
    if (auto noted = note(std::move(found)); !noted) return noted;
  }
  return {};
}

Status Checks::goneDetail() {
  return note(firstRow(deadline_, connection_, goneDetailSql(), {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    return refusal(v[0].bytes, v[1].bytes,
                   restoreRefusal::setCandidateGone(candidateName(v[0].bytes, v[1].bytes, v[2].bytes)));
  }));
}

Status Checks::deselectedDetail() {
  // The apply cleared the selection of rows that were selected before it, so a value other than 0
  // now, NULL included, was written later.
  return note(firstRow(deadline_, connection_, deselectedDetailSql(), {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    return refusal(v[0].bytes, v[1].bytes,
                   restoreRefusal::candidateValueChanged(candidateName(v[0].bytes, v[1].bytes, v[2].bytes), "is_selected",
                                                  rawText(v[3]), "the apply wrote", "0"));
  }));
}

// Values the restore would write back but cannot know exactly, noted when
// the candidate backup was loaded; which ones count depends on whether the
// row is the import's, which the server decided after the load.
Status Checks::unexactCandidates() {
  // A row that is not the import's gets only its selection back, and only if its backup was
  // selected; for the others a noted value does not matter and is passed over.
  const std::string sql =
      "SELECT vin, stat_date, IF(is_import = 1, unexact_import, unexact_selection)"
      " FROM tmp_z9_restore_candidate"
      " WHERE (is_import = 1 AND unexact_import IS NOT NULL)"
      " OR (is_import = 0 AND is_selected <> 0 AND unexact_selection IS NOT NULL)"
      " ORDER BY seq LIMIT 1";
  return note(firstRow(deadline_, connection_, sql, {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    return refusal(v[0].bytes, v[1].bytes, std::string(v[2].bytes));
  }));
}

// The order matters: the files against each other, then the counts that candidateSummary needs,
// then the summaries, which take the row locks when lock is set, and only then the detailed reads.
// A refusal noted on the way does not end the run; one is chosen at the end.
Result<PairCounts> Checks::run(bool lock) {
  if (auto checked = backedUpPairsAreStaged(); !checked) return failure(checked.error());
  auto row = connection_.queryRow(
      deadline_,
      "SELECT COALESCE(SUM(is_import = 1), 0), COALESCE(SUM(is_import = 0 AND is_selected <> 0), 0)"
      " FROM tmp_z9_restore_candidate");
  if (!row) return failure(row.error());
  if (auto read = row->scan(counts_.importBackedUp, counts_.reselect); !read) return failure(read.error());
  bool finalsGood = false, candidatesGood = false;
  if (auto read = finalSummary(lock, finalsGood); !read) return failure(read.error());
  if (auto read = candidateSummary(lock, candidatesGood); !read) return failure(read.error());

  // Asked even when both summaries are good, since those do not look at the columns left to their
  // defaults.
  for (bool final : {true, false}) {
    if (auto read = createdDetail(final); !read) return failure(read.error());
  }
  if (auto read = referencedDetail(); !read) return failure(read.error());
  if (loaded_.unexactFinal) refusals_.push_back(*loaded_.unexactFinal);
  if (auto read = unexactCandidates(); !read) return failure(read.error());
  if (!finalsGood) {
    if (auto read = finalDetail(); !read) return failure(read.error());
  }
  if (!candidatesGood) {
    for (auto detail : {&Checks::importDetail, &Checks::addedDetail, &Checks::goneDetail,
                        &Checks::deselectedDetail}) {
      if (auto read = (this->*detail)(); !read) return failure(read.error());
    }
  }
  // Reads both backups against the live rows even when a refusal is already noted, as theirs may
  // come earlier in key order. The count of compared rows is not used here.
  for (auto [role, table] : {std::pair{SetRole::finalBefore, &final_}, std::pair{SetRole::candidateBefore, &candidate_}}) {
    std::int64_t compared = 0;
    if (auto read = note(readBackRows(deadline_, connection_, files_, role, *table, ReadBack::beforeWrites, compared));
        !read) {
      return failure(read.error());
    }
  }
  if (const Refusal* first = firstInKeyOrder(refusals_)) return failure(first->error);
  if (!finalsGood || !candidatesGood) {
    // The summaries and the detailed reads disagree: rows changed between them.
    return failure("the pairs changed while the restore checked them; run it again");
  }

  return counts_;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  // The cast is needed: toupper has undefined behaviour for a negative char, which a byte above
  // 127 can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Expands format with the fragments the checks share and the caller's own. The shared ones are
// static, built on the first call and reused. stagedCandidates takes in the finished isImportRow,
// so that one must stay above it.
std::string setRestoreText(std::string_view format, std::initializer_list<applyWrites::NamedText> extra) {
  static const std::string isImportRow = isImportRowSql("c");
  static const std::string backedUpCandidate = backedUpCandidateSql("c", "b");
  // Every candidate row of the pairs; b is its backup when the row is not
  // the import's (whose backup the staged pair's flag tells).
  static const std::string stagedCandidates = applyWrites::statementText(
      "FROM tmp_z9_restore_staged s JOIN {candidateTable} c"
      " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = {protocol}"
      " LEFT JOIN tmp_z9_restore_candidate b ON NOT {isImportRow} AND {sameCandidateKey}",
      {{"isImportRow", isImportRow}, {"sameCandidateKey", sameCandidateKeySql("c", "b")}});
  // Holds one ? mark for the source id, so a statement must bind it once for each use of the
  // fragment. The mileage is compared within a tolerance, not exactly.
  static const std::string finalAsWritten = applyWrites::statementText(
      "m.source_id <=> ? AND ABS(m.daily_mileage_km - s.daily_mileage_km) <= {tolerance}"
      " AND m.latest_total_mileage_km IS NULL");
  static const std::string importAsWritten = allAsWritten(importAssignments());
  // CASE stops at the first WHEN that holds, so this names the first changed column in list order,
  // with the protocol ahead of them all. Where no branch holds it gives NULL. It repeats the ?
  // marks of importAsWritten in the same order.
  static const std::string firstUnlike = [] {
    std::string text = applyWrites::statementText("CASE WHEN NOT (c.protocol = {protocol}) THEN 'protocol'");
    for (const Assignment& assignment : importAssignments()) {
      text += fmt::format(" WHEN NOT ({}) THEN '{}'", assignment.condition, assignment.column);
    }
    return text + " END";
  }();
  std::vector<applyWrites::NamedText> named = {
      {"isImportRow", isImportRow},         {"backedUpCandidate", backedUpCandidate},
      {"stagedCandidates", stagedCandidates}, {"finalAsWritten", finalAsWritten},
      {"importAsWritten", importAsWritten}, {"firstUnlike", firstUnlike},
  };
  named.insert(named.end(), extra.begin(), extra.end());
  return applyWrites::statementText(format, named);
}

std::string finalSummarySql(bool lock) {
  // The join leaves out pairs without a row, so COUNT falls short by them. SUM of a condition
  // counts the rows where it is true; over no rows it is NULL, which COALESCE makes 0. With lock,
  // FOR UPDATE keeps the rows from being changed by others until the transaction ends.
  return setRestoreText(
      "SELECT COUNT(*), COALESCE(SUM({finalAsWritten}), 0)"
      " FROM tmp_z9_restore_staged s JOIN {finalTable} m"
      " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}{lock}",
      {{"lock", lock ? " FOR UPDATE" : ""}});
}

std::string candidateSummarySql(bool lock) {
  // In stagedCandidates b is joined only to rows that are not the import's, so b.seq is NULL for
  // the import's row as well; that is why the second sum also tests NOT isImportRow.
  // candidateSummary reads the four sums by position.
  return setRestoreText(
      "SELECT COALESCE(SUM({isImportRow} AND {importAsWritten}), 0),"
      " COALESCE(SUM(b.seq IS NULL AND NOT ({isImportRow})), 0),"
      " COALESCE(SUM(b.seq IS NOT NULL), 0),"
      " COALESCE(SUM(b.is_import = 0 AND b.is_selected <> 0 AND NOT (c.is_selected <=> 0)), 0)"
      " {stagedCandidates}{lock}",
      {{"lock", lock ? " FOR UPDATE" : ""}});
}

std::vector<Param> importAsWrittenParams() {
  std::vector<Param> params;
  // Follows the order in which allAsWritten joined the conditions and passes over those without a
  // ? mark, such as the IS NULL tests.
  for (const Assignment& assignment : importAssignments()) {
    if (assignment.param) params.emplace_back(*assignment.param);
  }
  return params;
}

std::string finalDetailSql() {
  // The protocol test belongs in the ON clause: there a pair without a matching row stays, with
  // m.vin NULL, while in the WHERE it would drop out and a deleted row would go unreported.
  return setRestoreText(
      "SELECT s.vin, s.stat_date, s.daily_mileage_km, m.vin IS NULL, m.source_id, m.daily_mileage_km,"
      " m.latest_total_mileage_km"
      " FROM tmp_z9_restore_staged s LEFT JOIN {finalTable} m"
      " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}"
      " WHERE m.vin IS NULL OR NOT ({finalAsWritten}) ORDER BY s.vin, s.stat_date LIMIT 1");
}

std::string importDetailSql() {
  // Joins by the computed source key and not by protocol, so a row whose protocol was changed is
  // reported as changed instead of missing. c.* has to stay last, as importDetail counts its
  // columns from position 5.
  return setRestoreText(
      "SELECT s.vin, s.stat_date, s.daily_mileage_km, c.source_key IS NULL, {firstUnlike}, c.*"
      " FROM tmp_z9_restore_staged s LEFT JOIN {candidateTable} c"
      " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.source_key = {sourceKey:s.vin}"
      " WHERE c.source_key IS NULL OR NOT (c.protocol = {protocol} AND {importAsWritten})"
      " ORDER BY s.vin, s.stat_date LIMIT 1");
}

std::string addedDetailSql() {
  return setRestoreText(
      "SELECT c.vin, c.stat_date, c.source_key {stagedCandidates}"
      " WHERE b.seq IS NULL AND NOT {isImportRow} ORDER BY s.vin, s.stat_date, c.source_key LIMIT 1");
}

std::string goneDetailSql() {
  // With the protocol test in the ON clause, a row moved to another protocol counts as gone.
  return setRestoreText(
      "SELECT b.vin, b.stat_date, b.source_key FROM tmp_z9_restore_candidate b"
      " LEFT JOIN {candidateTable} c ON {backedUpCandidate} AND c.protocol = {protocol}"
      " WHERE c.source_key IS NULL ORDER BY b.seq LIMIT 1");
}

std::string deselectedDetailSql() {
  return setRestoreText(
      "SELECT b.vin, b.stat_date, b.source_key, c.is_selected FROM tmp_z9_restore_candidate b"
      " JOIN {candidateTable} c ON {backedUpCandidate}"
      " WHERE b.is_import = 0 AND b.is_selected <> 0 AND NOT (c.is_selected <=> 0) ORDER BY b.seq LIMIT 1");
}

std::string readBackSql(bool final) {
  // readBackRows steps through the backup file alongside these rows, so the ORDER BY b.seq is
  // required. For the final table the two flags are the constants 1 and 0, as the apply wrote the
  // final row of each staged pair. For a candidate, COALESCE turns the NULL from an unset
  // is_selected into 0.
  return final ? setRestoreText("SELECT b.seq, 1, 0, m.* FROM tmp_z9_restore_final b JOIN {finalTable} m"
                                " ON m.vin = b.vin AND m.stat_date = b.stat_date AND m.protocol = {protocol}"
                                " ORDER BY b.seq")
               : setRestoreText("SELECT b.seq, b.is_import, COALESCE(b.is_import = 0 AND b.is_selected <> 0, 0), c.*"
                                " FROM tmp_z9_restore_candidate b JOIN {candidateTable} c ON {backedUpCandidate}"
                                " ORDER BY b.seq");
}

std::string sameCandidateKeySql(std::string_view c, std::string_view b) {
  // Either match is enough: equal bytes, or equality by collation. The OR stands inside
  // parentheses, so callers can join the text to other conditions by AND.
  return fmt::format("{0}.vin = {1}.vin AND {0}.stat_date = {1}.stat_date AND (CAST({0}.source_key AS BINARY) = "
                     "CAST({1}.source_key AS BINARY) OR {0}.source_key = {1}.source_key)",
                     c, b);
}

std::string backedUpCandidateSql(std::string_view c, std::string_view b) {
  // The IF picks the test by the backup row's kind. For a backup of the import's row the live row
  // must pass isImportRowSql, and the key stored in the backup is not compared. For another row
  // the source keys must agree and the live key must not be the import's exact one.
  return fmt::format("{0}.vin = {1}.vin AND {0}.stat_date = {1}.stat_date AND IF({1}.is_import = 1, {2}, "
                     "NOT {3} AND (CAST({0}.source_key AS BINARY) = CAST({1}.source_key AS BINARY) OR "
                     "{0}.source_key = {1}.source_key))",
                     c, b, isImportRowSql(c), importKeyBytesSql(c));
}

std::string isImportRowSql(std::string_view alias) {
  // The outer parentheses let callers write NOT before the whole condition; without them NOT would
  // cover just the first half of the OR.
  return fmt::format("({} OR {}.source_key = {})", importKeyBytesSql(alias), alias,
                     applyWrites::sourceKeySql(fmt::format("{}.vin", alias)));
}

// Orders by VIN without regard to ASCII letter case, then by the VIN's bytes, then by day: "ab1"
// comes before "AB2", though by bytes alone it would come after. On equal keys the refusal noted
// first stays. The result points into the vector, so it lasts only while that is unchanged, and it
// is null for an empty one.
const Refusal* firstInKeyOrder(const std::vector<Refusal>& refusals) {
  const Refusal* first = nullptr;
  for (const Refusal& refusal : refusals) {
    if (first == nullptr) {
      first = &refusal;
      continue;
    }
    const auto key = [](const Refusal& r) { return std::tuple(upperAscii(r.vin), r.vin, r.statDate); };
    if (key(refusal) < key(*first)) first = &refusal;
  }
  return first;
}

std::vector<std::string_view> finalInserted() {
  const auto key = applyWrites::inOrder(applyWrites::finalKey);
  const auto assigned = applyWrites::inOrder(applyWrites::finalAssigned);
  std::vector<std::string_view> names(key.begin(), key.end());
  names.insert(names.end(), assigned.begin(), assigned.end());
  return names;
}

std::vector<std::string_view> candidateInserted() {
  const auto key = applyWrites::inOrder(applyWrites::candidateKey);
  const auto assigned = applyWrites::inOrder(applyWrites::candidateAssigned);
  std::vector<std::string_view> names(key.begin(), key.end());
  names.insert(names.end(), assigned.begin(), assigned.end());
  return names;
}

bool constantDefault(const ColumnDefinition& column) {
  // The value of such a column depends on the row or the moment, so DEFAULT() could not tell what
  // the insert left there.
  if (column.generated || column.onUpdate || column.autoIncrement || column.expressionDefault) return false;
  // No default at all: the insert could not have left the column out.
  if (!column.columnDefault) return column.nullable;
  const std::string& text = *column.columnDefault;
  // MariaDB's expressions: a call such as current_timestamp() or uuid().
  if (!text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') &&
      text.find('(') != std::string::npos) {
    return false;
  }
  // A default of 0 passes and is compared. CURRENT_TIMESTAMP without parentheses is not caught by
  // the test above and is turned away here, in any letter case.
  return upperAscii(text).find("CURRENT_TIMESTAMP") == std::string::npos;
}

std::vector<std::size_t> insertDefaults(const RestoreTable& table, std::span<const std::string_view> inserted) {
  std::vector<std::size_t> columns;
  for (std::size_t at = 0; at < table.shape.names.size(); ++at) {
    // What the insert named is left out, so the remaining columns were filled by the table. The
    // result holds positions, which serve for names and definitions alike.
    if (std::ranges::find(inserted, std::string_view(table.name(at))) != inserted.end()) continue;
    if (constantDefault(table.definitions[at])) columns.push_back(at);
  }
  return columns;
}

// Expects at least one column. The three CASEs test the same conditions in the same order, so
// name, now and left speak of one and the same column, the first that has changed.
std::string createdDetailSql(bool final, const RestoreTable& table, const std::vector<std::size_t>& columns) {
  const std::string_view alias = final ? "m" : "c";
  std::string unlike, name, now, left, all;
  for (std::size_t at : columns) {
    const std::string column = fmt::format("{}.{}", alias, quoteIdentifier(table.name(at)));
    // DEFAULT() asks the server for the column's default, so no default text has to be parsed
    // here. Comparing bytes with <=> makes a change of letter case, or to NULL, count.
    const std::string same = fmt::format("CAST({0} AS BINARY) <=> CAST(DEFAULT({0}) AS BINARY)", column);
    if (!all.empty()) all += " AND ";
    all += same;
    name += fmt::format(" WHEN NOT ({}) THEN {}", same, fmt::format("'{}'", table.name(at)));
    now += fmt::format(" WHEN NOT ({}) THEN CAST({} AS CHAR)", same, column);
    left += fmt::format(" WHEN NOT ({}) THEN CAST(DEFAULT({}) AS CHAR)", same, column);
  }
  const auto cases = [](const std::string& whens) { return "CASE" + whens + " END"; };
  // A flag of 0 marks a pair whose row had no backup, so the apply inserted it. Rows with a backup
  // are left to readBackRows.
  if (final) {
    return setRestoreText(
        "SELECT s.vin, s.stat_date, NULL, {name}, {now}, {left}"
        " FROM tmp_z9_restore_staged s JOIN {finalTable} m"
        " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}"
        " WHERE s.final_backed_up = 0 AND NOT ({all}) ORDER BY s.vin, s.stat_date LIMIT 1",
        {{"name", cases(name)}, {"now", cases(now)}, {"left", cases(left)}, {"all", all}});
  }
  return setRestoreText(
      "SELECT s.vin, s.stat_date, c.source_key, {name}, {now}, {left}"
      " FROM tmp_z9_restore_staged s JOIN {candidateTable} c"
      " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = {protocol}"
      " WHERE s.import_backed_up = 0 AND {isImportRow} AND NOT ({all}) ORDER BY s.vin, s.stat_date LIMIT 1",
      {{"name", cases(name)}, {"now", cases(now)}, {"left", cases(left)}, {"all", all}});
}

Result<std::vector<ReferencingKey>> readReferencingKeys(const Deadline& deadline, Connection& connection) {
  const std::array<Param, 2> params{Param(applyWrites::finalTable), Param(applyWrites::candidateTable)};
  // The server returns one row for each column of a key. The ORDER BY keeps the rows of one key
  // together and its columns in order, on which the grouping below relies.
  auto rows = connection.queryRows(
      deadline,
      "SELECT k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.REFERENCED_TABLE_NAME, k.COLUMN_NAME,"
      " k.REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE k"
      " WHERE k.REFERENCED_TABLE_SCHEMA = DATABASE() AND k.REFERENCED_TABLE_NAME IN (?, ?)"
      " ORDER BY k.REFERENCED_TABLE_NAME, k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION",
      params);
  if (!rows) return failure(rows.error());
  std::vector<ReferencingKey> keys;
  while (rows->next()) {
    const auto v = rows->values();
    const auto text = [&](std::size_t at) { return std::string(v[at].bytes); };
    // All four parts are compared, so a key of two columns gives one entry with two column pairs,
    // while an equally named constraint of another table starts a new entry.
    if (keys.empty() || keys.back().schema != text(0) || keys.back().table != text(1) ||
        keys.back().name != text(2) || keys.back().referencedTable != text(3)) {
      keys.push_back(ReferencingKey{.schema = text(0), .table = text(1), .name = text(2), .referencedTable = text(3), .columns = {}});
    }
    keys.back().columns.emplace_back(text(4), text(5));
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return keys;
}

std::string referencedDetailSql(const ReferencingKey& key) {
  const bool final = key.referencedTable == applyWrites::finalTable;
  const std::string_view alias = final ? "m" : "c";
  std::string joined;
  for (const auto& [column, referenced] : key.columns) {
    if (!joined.empty()) joined += " AND ";
    // Plain = and not <=>: a child row with NULL in the key references nothing and must not match.
    joined += fmt::format("x.{} = {}.{}", quoteIdentifier(column), alias, quoteIdentifier(referenced));
  }
  const std::string child = quoteIdentifier(key.schema) + "." + quoteIdentifier(key.table);
  if (final) {
    return setRestoreText(
        "SELECT s.vin, s.stat_date, NULL FROM tmp_z9_restore_staged s JOIN {finalTable} m"
        " ON m.vin = s.vin AND m.stat_date = s.stat_date AND m.protocol = {protocol}"
        " WHERE s.final_backed_up = 0 AND EXISTS (SELECT 1 FROM {child} x WHERE {joined})"
        " ORDER BY s.vin, s.stat_date LIMIT 1",
        {{"child", child}, {"joined", joined}});
  }
  return setRestoreText(
      "SELECT s.vin, s.stat_date, c.source_key FROM tmp_z9_restore_staged s JOIN {candidateTable} c"
      " ON c.vin = s.vin AND c.stat_date = s.stat_date AND c.protocol = {protocol}"
      " WHERE s.import_backed_up = 0 AND {isImportRow} AND EXISTS (SELECT 1 FROM {child} x WHERE {joined})"
      " ORDER BY s.vin, s.stat_date LIMIT 1",
      {{"child", child}, {"joined", joined}});
}

Result<std::optional<Refusal>> addedSince(const Deadline& deadline, Connection& connection) {
  return firstRow(deadline, connection, addedDetailSql(), {}, [&](const StatementRows& rows) {
    const auto v = rows.values();
    return refusal(v[0].bytes, v[1].bytes,
                   "verification failed before commit: " +
                       restoreRefusal::candidateAdded(candidateName(v[0].bytes, v[1].bytes, v[2].bytes)));
  });
}

Result<PairCounts> checkPairs(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                              const RestoreTable& final, const RestoreTable& candidate, const LoadedSet& loaded,
                              bool lock, const TimeZone& zone) {
  Checks checks(deadline, connection, files, final, candidate, loaded, zone);
  return checks.run(lock);
}

// Walks the backup file and the live rows side by side, both in seq order, and stops at the first
// row that is missing or differs. Before the writes it skips the columns the apply changed;
// afterwards it compares every column that is not generated. A difference comes back as a refusal
// in the result, while a failure means that reading went wrong or the file or table no longer
// fits. compared grows by one for each row that agrees and is not reset here.
Result<std::optional<Refusal>> readBackRows(const Deadline& deadline, Connection& connection, BackupSetFiles& files,
                                            SetRole role, const RestoreTable& table, ReadBack phase,
                                            std::int64_t& compared) {
  const bool final = role == SetRole::finalBefore;
  // seq, whether the apply wrote the columns it assigns, whether it wrote
  // only the selection, then the row.
  const std::string sql = readBackSql(final);
  constexpr std::size_t first = 3;
  auto pass = files.read(role);
  if (!pass) return failure(pass.error());
  auto rows = connection.query(deadline, sql);
  if (!rows) return failure(rows.error());
  // The row is read by position after the three leading values, so an added or dropped column
  // would set later values against the wrong fields.
  if (rows->columns().size() != first + table.shape.columns.size()) {
    return failure(fmt::format("table {} changed its columns during the restore", table.shape.table));
  }
  const std::size_t vinAt = table.keys[0];
  const std::size_t dateAt = table.keys[1];
  const auto rowName = [&](std::string_view vin, std::string_view date, std::string_view sourceKey) {
    return final ? "final row " + pairName(vin, date) : "candidate row " + candidateName(vin, date, sourceKey);
  };
  const auto keyOf = [&](const std::vector<std::string>& record) {
    // Only the first 10 characters of the date field are taken, YYYY-MM-DD, so a time after the
    // day does not get into the key. Final rows have no source key.
    return std::tuple(record[vinAt], record[dateAt].substr(0, 10),
                      final ? std::string() : record[table.keys[2]]);
  };
  const auto missing = [&](const std::vector<std::string>& record) {
    const auto [vin, date, sourceKey] = keyOf(record);
    const std::string name = rowName(vin, date, sourceKey);
    return refusal(vin, date,
                   phase == ReadBack::beforeWrites
                       ? fmt::format("{} of the backup is gone: it was deleted after the apply", name)
                       : fmt::format("verification failed before commit: {} of the backup is missing", name));
  };

  std::optional<Refusal> found;
  std::int64_t recordNumber = 0;
  const std::vector<std::string>* record = nullptr;
  std::string scratch;
  while (!found && rows->next()) {
    const auto values = rows->values();
    std::int64_t seq = 0;
    std::from_chars(values[0].bytes.data(), values[0].bytes.data() + values[0].bytes.size(), seq);
    // seq counts records from 1, so a gap shows a backup row with no live partner. When seq 3
    // follows seq 1, record 2 is read, recordNumber becomes 2, and as 2 is below 3 that record is
    // reported missing.
    while (recordNumber < seq) {
      auto next = pass->next();
      if (!next) return failure(next.error());
      if (*next == nullptr) return failure(pass->error(std::string("fewer rows than loaded: ") + std::string(notTheSetsFile)));
      record = *next;
      if (++recordNumber < seq) {
        found = missing(*record);
        break;
      }
    }
    if (found) break;
    const bool assignedWritten = values[1].bytes == "1";
    const bool selectionWritten = values[2].bytes == "1";
    for (std::size_t i = 0; i < table.shape.columns.size(); ++i) {
      if (table.generated(i)) continue;
      if (phase == ReadBack::beforeWrites) {
        const bool written = assignedWritten || selectionWritten;
        // Any write to the row may have moved such a column, even one that touched the selection
        // alone, so a difference here does not prove a change after the apply.
        if (written && table.onUpdate(i)) continue;
        // The backup holds the value from before the apply, so it must differ here; what the apply
        // wrote is checked by the summaries and details instead.
        if (assignedWritten && table.assigned[i]) continue;
        if (selectionWritten && table.name(i) == candidateAssigned.isSelected) continue;
      }
      auto text = backupFieldText(rows->columns()[first + i], values[first + i], scratch);
      if (!text) return failure(text.error());
      // Both sides are text in the backup's own form, so a value passes only if backing it up
      // again would give the same field.
      if (*text == (*record)[i]) continue;
      const std::string vin = rawText(values[first + vinAt]);
      const std::string date = rawText(values[first + dateAt]);
      const std::string name = rowName(vin, date, final ? "" : rawText(values[first + table.keys[2]]));
      const std::string difference = fmt::format("{} is {}, the backup has {}", table.name(i), quoteText(*text),
                                                 quoteText((*record)[i]));
      found = refusal(vin, date,
                      phase == ReadBack::beforeWrites
                          ? fmt::format("{}: {}: it changed after the apply", name, difference)
                          : fmt::format("verification failed before commit: {} does not read as its backup: {}",
                                        name, difference));
      break;
    }
    if (!found) ++compared;
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  if (found) return found;
  // The rest of the backup: rows that were not read back, then the end,
  // which holds the pass to the manifest.
  for (;;) {
    auto next = pass->next();
    if (!next) return failure(next.error());
    if (*next == nullptr) return std::optional<Refusal>();
    // With 5 records and the last live row at seq 4, record 5 arrives here and is reported
    // missing. With no live row at all, it is the first record.
    return std::optional<Refusal>(missing(**next));
  }
}
