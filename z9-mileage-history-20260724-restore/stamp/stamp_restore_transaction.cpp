/*
 * Undoes one apply inside a single transaction, taking its pairs in key order, a batch at a time.
 * run() reads the table shapes, identifies the stamp, then repeats nextBatch, checkPair, write and
 * verify until no pair is left; a dry run stops at the checks and does not commit. The batch lives
 * in batch_, indexed by pairAt_, and the checks turn it into the bound values of a Writes. Both
 * backups are consumed from the front in step with the batches, so their records must follow the
 * same pair order. A failed check, write or read-back returns before the commit.
 */
#include "stamp_restore_transaction.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/batch_insert.h"
#include "db/run_outcome.h"
#include "db/time_value.h"
#include "facts/import_constants.h"
#include "platform/text_quote.h"
#include "facts/apply_writes.h"
#include "restore_refusals.h"
#include "restore_tables.h"
#include "restore_values.h"

namespace {

// Pairs per batch: the rows of one batch are all that is held in memory.
constexpr std::size_t batchPairs = 500;
// Rows per write statement.
constexpr std::size_t rowsPerStatement = 500;

using applyWrites::inOrder;

// Each column of `names`, by its place in the rows of `shape`.
template <template <class> class Columns>
Result<Columns<std::size_t>> placesOf(const TableShape& shape,
                                      const Columns<std::string_view>& names) {
  // Fails on the first name the table lacks, before any place is handed out, so a caller gets
  // either a full set of places or an error.
  Columns<std::size_t> at{};
  const auto wanted = inOrder(names);
  std::array<std::size_t, wanted.size()> found{};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto place = shape.require(wanted[i]);
    if (!place) return failure(place.error());
    found[i] = *place;
  }
  // The comma fold assigns from left to right, so members() must list the columns in the same
  // order as inOrder does; otherwise a place would land on the wrong member.
  std::apply([&](auto&... member) {
    std::size_t i = 0;
    ((member = found[i++]), ...);
  }, at.members());
  return at;
}

// Tells the columns the apply assigned from the others. The checks compare the others with the
// backup and skip the assigned ones, which are expected to differ from it.
template <class Columns>
bool among(std::size_t column, const Columns& set) {
  for (std::size_t at : inOrder(set)) {
    if (at == column) return true;
  }
  return false;
}

// An upsert that puts back, on a row the apply upserted, every column the
// apply assigned: the table's key and assigned columns as in the apply's
// statement, one tuple per row.
template <class Key, class Assigned>
MultiRowStatement putBackOf(std::string_view table, const Key& key, const Assigned& assigned) {
  // The row to put back still exists, so the insert meets its key and becomes an update. For
  // assigned columns a and b the tail reads "ON DUPLICATE KEY UPDATE a = VALUES(a), b =
  // VALUES(b)".
  const auto keys = inOrder(key);
  const auto values = inOrder(assigned);
  // Key columns come first, then the assigned ones. checkFinal and checkCandidate push their
  // values in this same order; changing one side alone would bind values to the wrong columns.
  std::vector<std::string_view> columns(keys.begin(), keys.end());
  columns.insert(columns.end(), values.begin(), values.end());
  std::string tail = " ON DUPLICATE KEY UPDATE ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) tail += ", ";
    tail += fmt::format("{0} = VALUES({0})", values[i]);
  }
  return MultiRowStatement::insertInto(table, columns, RowSpelling::spaced, std::move(tail));
}

// A write over rows named by their keys: `head`, a tuple per row, ")".
MultiRowStatement keyedWrite(const std::string& head, std::size_t keyColumns) {
  // The head ends in an open "IN (", which the key tuples fill and the tail closes. keyColumns is
  // also the stride by which runChunked cuts the flat list of values into rows.
  return {head, keyColumns, RowSpelling::spaced, ")"};
}

// A missing value is bound as SQL NULL and not as empty text, so a column that was NULL before the
// apply becomes NULL again.
std::vector<Param> paramsOf(std::span<const std::optional<std::string>> values) {
  std::vector<Param> params;
  params.reserve(values.size());
  for (const auto& value : values) params.push_back(value ? Param(*value) : Param::null());
  return params;
}

// Runs `statement` over `values` (statement.columns values per row) in
// chunks, after the `leading` parameters; returns the rows affected.
Result<std::uint64_t> runChunked(const Deadline& deadline, Connection& connection,
                                 const MultiRowStatement& statement, std::span<const Param> leading,
                                 const std::vector<std::optional<std::string>>& values) {
  // With no values there are no rows, the loop does not run and 0 is returned without a statement
  // being sent. That is why write() can call this for each kind of write without testing for empty
  // lists.
  std::uint64_t affected = 0;
  const std::size_t perRow = statement.columns;
  const std::size_t rows = values.size() / perRow;
  for (std::size_t first = 0; first < rows; first += rowsPerStatement) {
    // With 1,200 rows of 3 values the chunks hold 500, 500 and 200 rows; the last one starts at
    // row 1,000 and covers values 3,000 to 3,599.
    const std::size_t count = std::min(rowsPerStatement, rows - first);
    // Each chunk is a statement of its own, so the leading parameters are bound again in front of
    // its keys.
    std::vector<Param> params(leading.begin(), leading.end());
    const auto chunk = paramsOf(std::span(values).subspan(first * perRow, count * perRow));
    params.insert(params.end(), chunk.begin(), chunk.end());
    auto done = connection.exec(deadline, statement.text(count), params);
    if (!done) return failure(done.error());
    affected += done->affectedRows;
  }
  return affected;
}

using Record = std::vector<std::string>;

// One batch of the apply's pairs: the current rows and their backups.
struct Pair {
  TableRow final;                       // the final row that carries the stamp
  std::optional<Record> finalBackup;    // its row before the apply
  std::vector<TableRow> candidates;     // current candidate rows of the protocol
  std::vector<Record> candidateBackups; // before the apply
};

// The writes of one batch, as bound values.
struct Writes {
  std::vector<std::optional<std::string>> finalPutBack;      // stampFinalPutBack().columns per row
  std::vector<std::optional<std::string>> finalDelete;       // 2 per row
  std::vector<std::optional<std::string>> candidatePutBack;  // stampCandidatePutBack().columns per row
  std::vector<std::optional<std::string>> candidateDelete;   // 3 per row
  // Keyed by the is_selected text to put back, because one UPDATE sets a single value for all the
  // rows it names.
  std::map<std::string, std::vector<std::optional<std::string>>> reselect;  // 3 per row
};

class Restorer {
 public:
  Restorer(const Deadline& deadline, Connection& connection, BackupFile& finals,
           BackupFile& candidates, const StampRestoreSettings& settings, const TimeZone& zone)
      : deadline_(deadline),
        connection_(connection),
        finals_(finals),
        candidates_(candidates),
        settings_(settings),
        zone_(zone) {}

  Result<StampRestoreOutcome> run();

 private:
  Status readShapes();
  Result<bool> nextBatch();
  Status takeBackups(BackupFile& file, const TableShape& shape, bool final);
  Status checkFront(BackupFile& file, const TableShape& shape);
  Status checkPair(Pair& pair, Writes& writes);
  Status checkFinal(Pair& pair, const TableRow& import, Writes& writes);
  Status checkCandidate(const Pair& pair, const TableRow& current, const Record* backup,
                        bool isImport, Writes& writes);
  Status write(const Writes& writes);
  Status verify();
  Result<std::optional<std::string>> stored(const TableShape& shape, std::size_t column,
                                            const Record& record, std::string_view rowName);
  // The separator character keeps the two parts apart: without it "AB" with "C" and "A" with "BC"
  // would give the same key.
  std::string key(std::string_view vin, std::string_view date) const {
    return std::string(vin) + '\x1f' + std::string(date);
  }
  // Needs a row whose stat_date is not NULL, since the value is dereferenced unchecked. The
  // reference points into the row and lasts only as long as the row stays in place.
  const std::string& statDate(const TableRow& row, std::size_t column) const {
    return *row.raw[column];
  }

  const Deadline& deadline_;
  Connection& connection_;
  BackupFile& finals_;
  BackupFile& candidates_;
  const StampRestoreSettings& settings_;
  const TimeZone& zone_;

  // The shapes and the places below are filled by readShapes, which has to run first. A place
  // serves both table rows and backup records, because the backups' headers are held equal to the
  // shapes.
  TableShape finalShape_;
  TableShape candidateShape_;
  applyWrites::FinalKey<std::size_t> finalKeyAt_{};
  applyWrites::FinalAssigned<std::size_t> finalAssignedAt_{};
  applyWrites::CandidateKey<std::size_t> candidateKeyAt_{};
  applyWrites::CandidateAssigned<std::size_t> candidateAssignedAt_{};
  const std::string sourceIdText_ = std::to_string(z9::z9SourceID);  // as backups render it
  std::string stampText_;  // the stamp as the backups render it

  StampRestoreOutcome outcome_;
  std::vector<Pair> batch_;
  std::map<std::string, std::size_t> pairAt_;  // key(vin text, stat_date text) -> batch_ index
  // The pair of the last front record that passed checkFront. A record can wait at the front
  // through several batches, and this saves asking the server about it again each time.
  std::string lastFrontChecked_;
  // Summed over the batches and compared at the end of run() with the count identifyApply made.
  std::int64_t pairsSeen_ = 0;
};

// Reads both table layouts, holds the backup headers against them and resolves the column places
// that the later steps index with.
Status Restorer::readShapes() {
  auto final = readShape(deadline_, connection_, std::string(applyWrites::finalTable), "m");
  if (!final) return failure(final.error());
  finalShape_ = std::move(*final);
  auto candidate = readShape(deadline_, connection_, std::string(applyWrites::candidateTable), "c");
  if (!candidate) return failure(candidate.error());
  candidateShape_ = std::move(*candidate);

  // Backup records are indexed with places found in the table's shape. A header with the same
  // columns in another order would pair values with the wrong columns, so the names must match
  // exactly and in order.
  for (auto [file, shape] : {std::pair{&finals_, &finalShape_}, std::pair{&candidates_, &candidateShape_}}) {
    const auto expected = shape->headerNames();
    if (file->header() != expected) {
      return failure(file->error(fmt::format("the header {} is not the columns of {} {}",
                                             formatList(file->header()), shape->table,
                                             formatList(expected))));
    }
  }
  auto a = placesOf(finalShape_, applyWrites::finalKey);
  if (!a) return failure(a.error());
  finalKeyAt_ = *a;
  auto b = placesOf(finalShape_, applyWrites::finalAssigned);
  if (!b) return failure(b.error());
  finalAssignedAt_ = *b;
  auto c = placesOf(candidateShape_, applyWrites::candidateKey);
  if (!c) return failure(c.error());
  candidateKeyAt_ = *c;
  auto d = placesOf(candidateShape_, applyWrites::candidateAssigned);
  if (!d) return failure(d.error());
  candidateAssignedAt_ = *d;
  return {};
}

// Reads the next batch of the apply's pairs with their candidate rows; false
// when none is left.
Result<bool> Restorer::nextBatch() {
  // Continues after the last pair read instead of using an offset: in an apply run the rows
  // already handled have lost the stamp, and an offset would skip rows that still carry it.
  std::vector<Param> params{Param(z9::z9SourceID), Param(outcome_.identity.appliedAt)};
  std::string lastVin, lastDate;
  if (!batch_.empty()) {
    lastVin = *batch_.back().final.raw[finalKeyAt_.vin];
    lastDate = statDate(batch_.back().final, finalKeyAt_.statDate);
    // The VIN is bound twice, for "vin > ?" and for "vin = ? AND stat_date > ?". After pair (V2,
    // day 5) the query goes on with V2's later days and then with VINs above V2.
    params.insert(params.end(), {Param(lastVin), Param(lastVin), Param(lastDate)});
  }
  auto rows = connection_.queryRows(deadline_, stampFinalBatchSql(!batch_.empty(), settings_.apply), params);
  if (!rows) return failure(rows.error());
  auto finals = readAll(*rows, finalShape_);
  if (!finals) return failure(finals.error());

  // Cleared only now, because the query above took its starting point from the last pair of the
  // old batch. An empty result leaves batch_ empty, and another call would start again from the
  // first pair, so run() stops at the first false.
  batch_.clear();
  pairAt_.clear();
  if (finals->empty()) return false;
  std::vector<std::optional<std::string>> keys;
  for (TableRow& row : *finals) {
    keys.push_back(row.raw[finalKeyAt_.vin]);
    keys.push_back(row.raw[finalKeyAt_.statDate]);
    // Indexed by the rendered text, the form the backups use, while the query keys above take the
    // raw server values. The key and the index must be taken before the row is moved into batch_
    // on the next line.
    pairAt_[key(row.text[finalKeyAt_.vin], row.text[finalKeyAt_.statDate])] = batch_.size();
    batch_.push_back(Pair{std::move(row), std::nullopt, {}, {}});
  }
  pairsSeen_ += static_cast<std::int64_t>(batch_.size());

  // Asks for every candidate row of the protocol for these pairs, not just the import's own, since
  // the apply may also have deselected others.
  auto candidateRows =
      connection_.queryRows(deadline_, stampCandidatesSql(batch_.size(), settings_.apply), paramsOf(keys));
  if (!candidateRows) return failure(candidateRows.error());
  auto candidates = readAll(*candidateRows, candidateShape_);
  if (!candidates) return failure(candidates.error());
  for (TableRow& row : *candidates) {
    // The server matched these rows under the column's collation, while the map compares bytes. A
    // VIN that is equal for the server but spelled differently fails here instead of being dropped
    // unnoticed.
    auto at = pairAt_.find(key(row.text[candidateKeyAt_.vin], row.text[candidateKeyAt_.statDate]));
    if (at == pairAt_.end()) {
      return failure(fmt::format("candidate row {} matches no pair of the batch read",
                                 candidateName(row.text[candidateKeyAt_.vin],
                                               *row.raw[candidateKeyAt_.statDate],
                                               row.text[candidateKeyAt_.sourceKey])));
    }
    batch_[at->second].candidates.push_back(std::move(row));
  }

  // The index has to be complete before any record is taken, because a record that matches no pair
  // of the batch ends the taking for its file.
  if (auto taken = takeBackups(finals_, finalShape_, true); !taken) return failure(taken.error());
  if (auto taken = takeBackups(candidates_, candidateShape_, false); !taken) {
    return failure(taken.error());
  }
  return true;
}

// Takes the backup records of the batch's pairs from the front of `file`.
Status Restorer::takeBackups(BackupFile& file, const TableShape& shape, bool final) {
  const std::size_t vinAt = *shape.find("vin");
  const std::size_t dateAt = *shape.find("stat_date");
  for (;;) {
    auto front = file.peek();
    if (!front) return failure(front.error());
    // A null front means the file is used up; pairs that got no record by then count as created by
    // the apply.
    if (*front == nullptr) return {};
    const Record& frontRecord = **front;
    auto at = pairAt_.find(key(frontRecord[vinAt], frontRecord[dateAt]));
    // The first record outside the batch ends the loop and stays at the front for a later batch.
    if (at == pairAt_.end()) return checkFront(file, shape);
    Pair& pair = batch_[at->second];
    // A final record is unique per pair, so a second one is refused instead of replacing the
    // first. The candidate backup may hold several records for one pair, one for each source key.
    if (final && pair.finalBackup) {
      return failure(file.error(
          fmt::format("two rows for {}", pairName(frontRecord[vinAt], frontRecord[dateAt]))));
    }
    // frontRecord refers to the record being taken, so nothing may read it from here on.
    Record record = file.take();
    if (final) {
      pair.finalBackup = std::move(record);
    } else {
      pair.candidateBackups.push_back(std::move(record));
    }
  }
}

// The front record of a backup belongs to no pair of this batch: it must
// belong to a later one, so its pair must carry the apply's stamp.
Status Restorer::checkFront(BackupFile& file, const TableShape& shape) {
  // takeBackups calls this right after a peek that gave a record, so there is a front record to
  // dereference.
  auto front = file.peek();
  if (!front) return failure(front.error());
  const Record& record = **front;
  const std::size_t vinAt = *shape.find("vin");
  const std::size_t dateAt = *shape.find("stat_date");
  const std::string pairKey = key(record[vinAt], record[dateAt]);
  if (pairKey == lastFrontChecked_) return {};
  // The backup holds rendered text, and the query compares with the stored column, so the date is
  // converted first. A NULL date is refused as well, as it could match no pair.
  auto date = storedValueOf(shape.columns[dateAt], record[dateAt], zone_);
  if (!date || !*date) return failure(file.error("a row without a readable stat_date"));
  auto counted = connection_.queryRow(
      deadline_, stampPairOfStampSql(),
      {Param(record[vinAt]), Param(**date), Param(z9::z9SourceID), Param(outcome_.identity.appliedAt)});
  if (!counted) return failure(counted.error());
  auto n = counted->int64(0);
  if (!n) return failure(n.error());
  // No stamped row means the record is not of this apply. In an apply run it also catches a record
  // that comes too late: its pair's batch has already been written, and that row was deleted or
  // lost the stamp.
  if (*n == 0) {
    return failure(restoreRefusal::stampPairNotOfApply(pairName(record[vinAt], **date), outcome_.identity.appliedAt));
  }
  lastFrontChecked_ = pairKey;
  return {};
}

// Converts one backup text back to the value to bind, where nullopt stands for NULL. A text that
// cannot be converted refuses the restore and names the row, so no approximate value is written.
Result<std::optional<std::string>> Restorer::stored(const TableShape& shape, std::size_t column,
                                                    const Record& record,
                                                    std::string_view rowName) {
  auto value = storedValueOf(shape.columns[column], record[column], zone_);
  if (!value) {
    return failure(fmt::format("{} row {} cannot be put back exactly: {}",
                               shape.table == applyWrites::finalTable ? "final" : "candidate",
                               rowName, value.error().text));
  }
  return value;
}

// Holds one pair against its backups and adds its writes to the batch's. The import's candidate
// row is found first, because checkFinal needs its mileage; the candidates follow, and last the
// backup records that no current row answers to.
Status Restorer::checkPair(Pair& pair, Writes& writes) {
  const TableRow& final = pair.final;
  const std::string& vin = *final.raw[finalKeyAt_.vin];
  const std::string importKey = applyWrites::sourceKey(vin);
  const std::size_t keyAt = candidateKeyAt_.sourceKey;

  // The import's row is known by the source key derived from the VIN. A NULL key in a row does not
  // compare equal to it.
  const TableRow* import = nullptr;
  for (const TableRow& row : pair.candidates) {
    if (row.raw[keyAt] == importKey) import = &row;
  }
  if (import == nullptr) {
    return failure(restoreRefusal::stampImportGone(candidateName(vin, statDate(final, finalKeyAt_.statDate), importKey)));
  }
  if (auto checked = checkFinal(pair, *import, writes); !checked) return checked;

  // Marks the backup records that found a current row. With backups for keys A and B but current
  // rows for A and the import alone, B stays unmarked and the pair is refused below.
  std::vector<bool> matched(pair.candidateBackups.size(), false);
  for (const TableRow& row : pair.candidates) {
    // Stays null when the backup has no record for this key. For the import's row that means the
    // apply created it; for any other row, that it was added since.
    const Record* backup = nullptr;
    for (std::size_t i = 0; i < pair.candidateBackups.size(); ++i) {
      if (pair.candidateBackups[i][keyAt] == row.text[keyAt]) {
        backup = &pair.candidateBackups[i];
        matched[i] = true;
      }
    }
    // The import's row is recognised by address, so pair.candidates must not be changed while
    // `import` points into it.
    if (auto checked = checkCandidate(pair, row, backup, &row == import, writes); !checked) {
      return checked;
    }
  }
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (!matched[i]) {
      return failure(restoreRefusal::stampCandidateGone(
          candidateName(vin, statDate(final, finalKeyAt_.statDate), pair.candidateBackups[i][keyAt])));
    }
  }
  return {};
}

// Decides between deleting the final row and putting it back, after checking that it still holds
// what the apply wrote. The stamp and source need no check here, since the batch query selects by
// them.
Status Restorer::checkFinal(Pair& pair, const TableRow& import, Writes& writes) {
  const TableRow& final = pair.final;
  const std::string& vin = *final.raw[finalKeyAt_.vin];
  const std::string& date = statDate(final, finalKeyAt_.statDate);
  const std::string name = pairName(vin, date);
  const std::size_t sourceAt = finalAssignedAt_.sourceId;
  const std::size_t dailyAt = finalAssignedAt_.dailyMileageKm;
  const std::size_t latestAt = finalAssignedAt_.latestTotalMileageKm;
  const std::size_t updatedAt = finalAssignedAt_.updatedAt;

  // What the apply wrote: its source, the staged mileage (its candidate
  // row's), no total, its stamp (the batch query's condition).
  const std::size_t candidateDailyAt = candidateAssignedAt_.dailyMileageKm;
  if (final.raw[latestAt]) {
    return failure(restoreRefusal::finalTotalNotNull(name, quoteText(final.text[latestAt])));
  }
  if (!sameDecimal(final.text[dailyAt], import.text[candidateDailyAt])) {
    return failure(restoreRefusal::stampFinalMileage(name, final.text[dailyAt], import.text[candidateDailyAt]));
  }

  // No backup record means the pair had no final row before the apply, so the row goes. The VIN
  // and date are pushed in the order of the DELETE's key tuple.
  if (!pair.finalBackup) {
    writes.finalDelete.push_back(final.raw[finalKeyAt_.vin]);
    writes.finalDelete.push_back(final.raw[finalKeyAt_.statDate]);
    ++outcome_.counts.finalDeleted;
    return {};
  }
  const Record& backup = *pair.finalBackup;
  // Source and stamp together show that this backup was taken after the apply. Putting it back
  // would leave the stamp in place and undo nothing, so it is refused.
  if (backup[sourceAt] == sourceIdText_ && backup[updatedAt] == stampText_) {
    return failure(fmt::format(
        "the final backup already holds {} as the apply of {} left it: that apply was restored "
        "already, or the backups belong to a later apply",
        name, outcome_.identity.appliedAt));
  }
  // The apply did not assign these columns and the put-back does not write them to an existing
  // row, so a later change here would survive the restore. It is reported by column name now,
  // before any write of this batch.
  for (std::size_t i = 0; i < final.text.size(); ++i) {
    if (among(i, finalAssignedAt_)) continue;
    if (final.text[i] != backup[i]) {
      return failure(
          restoreRefusal::finalValueChanged(name, finalShape_.names[i], final.text[i], "the backup has", backup[i]));
    }
  }
  // The key comes from the current row and the assigned values from the backup, in the column
  // order of stampFinalPutBack().
  for (std::size_t column : inOrder(finalKeyAt_)) writes.finalPutBack.push_back(final.raw[column]);
  for (std::size_t column : inOrder(finalAssignedAt_)) {
    auto value = stored(finalShape_, column, backup, name);
    if (!value) return failure(value.error());
    writes.finalPutBack.push_back(std::move(*value));
  }
  ++outcome_.counts.finalPutBack;
  return {};
}

// Checks one current candidate row and records how to undo it. A row of another source may differ
// from its backup in is_selected alone; the import's own row must hold exactly what the apply
// wrote, and is then deleted or put back.
Status Restorer::checkCandidate(const Pair& pair, const TableRow& current, const Record* backup,
                                bool isImport, Writes& writes) {
  const std::string& vin = *pair.final.raw[finalKeyAt_.vin];
  const std::string& date = statDate(pair.final, finalKeyAt_.statDate);
  const std::size_t keyAt = candidateKeyAt_.sourceKey;
  const std::string name = candidateName(vin, date, current.text[keyAt]);
  const std::size_t selectedAt = candidateAssignedAt_.isSelected;

  const auto changed = [&](std::size_t column, std::string_view expected, std::string_view who) {
    return failure(
        restoreRefusal::candidateValueChanged(name, candidateShape_.names[column], current.text[column], who, expected));
  };

  if (!isImport) {
    if (backup == nullptr) {
      return failure(restoreRefusal::candidateAdded(name));
    }
    // The selection is left out here and judged below, because it is the one column the apply may
    // have changed on this row.
    for (std::size_t i = 0; i < current.text.size(); ++i) {
      if (i == selectedAt) continue;
      if (current.text[i] != (*backup)[i]) return changed(i, (*backup)[i], "the backup has");
    }
    const std::string& before = (*backup)[selectedAt];
    // The row was not selected before the apply, so there is nothing to undo; it must still read
    // "0", or something has selected it since.
    if (before == "0") {
      if (current.text[selectedAt] != "0") return changed(selectedAt, "0", "the backup has");
      return {};
    }
    // The apply deselected it.
    if (current.text[selectedAt] != "0") return changed(selectedAt, "0", "the apply wrote");
    // Raw key values go under the old selection text. A backup of "1" with a current "0" adds the
    // VIN, date and source key to reselect["1"].
    writes.reselect[before].push_back(current.raw[candidateKeyAt_.vin]);
    writes.reselect[before].push_back(current.raw[candidateKeyAt_.statDate]);
    writes.reselect[before].push_back(current.raw[keyAt]);
    ++outcome_.counts.candidateReselected;
    return {};
  }

  // The import's own row: the values of the candidate upsert, every column
  // it assigns but daily_mileage_km, which checkFinal held against the final
  // row; no value stands for NULL.
  const auto dateText = statDate(pair.final, finalKeyAt_.statDate);
  // Reads n digits at a fixed offset of a "YYYY-MM-DD" text: the year at 0 to 3, the month at 5
  // and 6, the day at 8 and 9, so "07" gives 7. Text that is no number leaves 0.
  const auto digit = [&](std::size_t at, std::size_t n) {
    int value = 0;
    std::from_chars(dateText.data() + at, dateText.data() + at + n, value);
    return value;
  };
  const int year = digit(0, 4), month = digit(5, 2), day = digit(8, 2);
  // The apply's event times are rebuilt from the pair's date as the first and last second of that
  // day in the zone, rendered as the row's text is. Both strings must stay named locals, because
  // `wrote` holds only views of them.
  const std::string firstEvent = formatRFC3339(timeOfWallClock(year, month, day, 0, 0, 0, 0, zone_));
  const std::string lastEvent = formatRFC3339(timeOfWallClock(year, month, day, 23, 59, 59, 0, zone_));
  const auto& at = candidateAssignedAt_;
  const std::array<std::pair<std::size_t, std::optional<std::string_view>>, 11> wrote = {{
      {at.sourceIp, applyWrites::endpoint},
      {at.sourceEndpoint, applyWrites::endpoint},
      {at.platformName, applyWrites::platformName},
      {at.firstTotalMileageKm, std::nullopt},
      {at.latestTotalMileageKm, std::nullopt},
      {at.sampleCount, applyWrites::sampleCount},
      {at.firstEventTime, firstEvent},
      {at.latestEventTime, lastEvent},
      {at.qualityStatus, applyWrites::qualityStatus},
      {at.qualityReason, applyWrites::qualityReason},
      {at.isSelected, applyWrites::selected},
  }};
  // NULL is tested on the raw value before any text is compared. A value where NULL was written is
  // refused, and so is NULL where a value was written.
  for (const auto& [column, value] : wrote) {
    if (!value) {
      if (current.raw[column]) return changed(column, "NULL", "the apply wrote");
    } else if (!current.raw[column] || current.text[column] != *value) {
      return changed(column, *value, "the apply wrote");
    }
  }

  // The apply created this row, so it is deleted by its full key, in the order of the DELETE's
  // tuple.
  if (backup == nullptr) {
    writes.candidateDelete.push_back(current.raw[candidateKeyAt_.vin]);
    writes.candidateDelete.push_back(current.raw[candidateKeyAt_.statDate]);
    writes.candidateDelete.push_back(current.raw[keyAt]);
    ++outcome_.counts.candidateDeleted;
    return {};
  }
  // The columns outside the upsert must still equal the backup, since the put-back would not
  // correct them.
  for (std::size_t i = 0; i < current.text.size(); ++i) {
    if (among(i, candidateAssignedAt_)) continue;
    if (current.text[i] != (*backup)[i]) return changed(i, (*backup)[i], "the backup has");
  }
  // Keys from the current row, then assigned values from the backup, in the column order of
  // stampCandidatePutBack().
  for (std::size_t column : inOrder(candidateKeyAt_)) {
    writes.candidatePutBack.push_back(current.raw[column]);
  }
  for (std::size_t column : inOrder(candidateAssignedAt_)) {
    auto value = stored(candidateShape_, column, *backup, name);
    if (!value) return failure(value.error());
    writes.candidatePutBack.push_back(std::move(*value));
  }
  ++outcome_.counts.candidatePutBack;
  return {};
}

// Sends the writes of one checked batch. Deletes and reselections are checked by their row counts;
// put-backs are left to verify(), because MySQL reports two affected rows for an upsert that
// updates a row and may report none for one that changes nothing.
Status Restorer::write(const Writes& writes) {
  // In the order of the placeholders in stampDeleteFinalsHead(): the source, then the stamp.
  const std::array<Param, 2> stamp{Param(z9::z9SourceID), Param(outcome_.identity.appliedAt)};
  const auto expect = [](std::string_view what, std::uint64_t affected, std::size_t rows) -> Status {
    if (affected == rows) return {};
    return failure(fmt::format("verification failed before commit: {} affected {} rows, expected {}",
                               what, affected, rows));
  };

  auto finalsPut = runChunked(deadline_, connection_, stampFinalPutBack(), {}, writes.finalPutBack);
  if (!finalsPut) return failure(wrapError("put back final rows", finalsPut.error()));

  // The DELETE also asks for the source and the stamp, so a row that no longer carries them is
  // spared, and the count below comes out short and stops the restore. Two values make one key, so
  // 6 values expect 3 rows.
  auto finalsDeleted =
      runChunked(deadline_, connection_, keyedWrite(stampDeleteFinalsHead(), 2), stamp, writes.finalDelete);
  if (!finalsDeleted) return failure(wrapError("delete created final rows", finalsDeleted.error()));
  if (auto ok = expect("deleting created final rows", *finalsDeleted, writes.finalDelete.size() / 2); !ok) {
    return ok;
  }

  auto candidatesPut = runChunked(deadline_, connection_, stampCandidatePutBack(), {}, writes.candidatePutBack);
  if (!candidatesPut) return failure(wrapError("put back candidate rows", candidatesPut.error()));

  auto candidatesDeleted = runChunked(deadline_, connection_, keyedWrite(stampDeleteCandidatesHead(), 3), {},
                                      writes.candidateDelete);
  if (!candidatesDeleted) {
    return failure(wrapError("delete created candidate rows", candidatesDeleted.error()));
  }
  if (auto ok = expect("deleting created candidate rows", *candidatesDeleted,
                       writes.candidateDelete.size() / 3);
      !ok) {
    return ok;
  }

  // One run for each old selection value. The statement takes only rows whose is_selected is 0, so
  // a row already reselected is not counted and the total falls short.
  for (const auto& [selected, keys] : writes.reselect) {
    const std::array<Param, 1> value{Param(selected)};
    auto reselected = runChunked(deadline_, connection_, keyedWrite(stampReselectHead(), 3), value, keys);
    if (!reselected) return failure(wrapError("put back candidate selection", reselected.error()));
    if (auto ok = expect("putting back the selection", *reselected, keys.size() / 3); !ok) return ok;
  }
  return {};
}

// Reads the batch's pairs back after the writes: every final and candidate
// row must be its backup, in the backup's text, and no other row may be left.
Status Restorer::verify() {
  // batch_ still holds the rows as they were read before the writes, so it can name every pair,
  // including those whose final row is now deleted.
  std::vector<std::optional<std::string>> keys;
  for (const Pair& pair : batch_) {
    keys.push_back(pair.final.raw[finalKeyAt_.vin]);
    keys.push_back(pair.final.raw[finalKeyAt_.statDate]);
  }
  auto finalRows = connection_.queryRows(deadline_, stampVerifyFinalsSql(batch_.size()), paramsOf(keys));
  if (!finalRows) return failure(finalRows.error());
  auto finals = readAll(*finalRows, finalShape_);
  if (!finals) return failure(finals.error());
  auto candidateRows =
      connection_.queryRows(deadline_, stampVerifyCandidatesSql(batch_.size()), paramsOf(keys));
  if (!candidateRows) return failure(candidateRows.error());
  auto candidates = readAll(*candidateRows, candidateShape_);
  if (!candidates) return failure(candidates.error());

  const auto mismatch = [](std::string_view what) {
    return failure(fmt::format("verification failed before commit: {}", what));
  };
  std::int64_t expectedFinals = 0;
  std::int64_t expectedCandidates = 0;
  // A pair with a final backup must have one final row again and a pair without one must have
  // none. For candidates, the rows left must number as many as the backup records.
  for (const Pair& pair : batch_) {
    expectedFinals += pair.finalBackup ? 1 : 0;
    expectedCandidates += static_cast<std::int64_t>(pair.candidateBackups.size());
  }
  for (const TableRow& row : *finals) {
    auto at = pairAt_.find(key(row.text[finalKeyAt_.vin], row.text[finalKeyAt_.statDate]));
    const std::string name = pairName(row.text[finalKeyAt_.vin], *row.raw[finalKeyAt_.statDate]);
    if (at == pairAt_.end() || !batch_[at->second].finalBackup) {
      return mismatch(fmt::format("final row {} is still there", name));
    }
    // Compares all columns as rendered text, those not written included, so a side effect of the
    // writes on another column shows up too.
    if (row.text != *batch_[at->second].finalBackup) {
      return mismatch(fmt::format("final row {} does not read as its backup", name));
    }
  }
  for (const TableRow& row : *candidates) {
    auto at = pairAt_.find(key(row.text[candidateKeyAt_.vin], row.text[candidateKeyAt_.statDate]));
    const std::string name =
        candidateName(row.text[candidateKeyAt_.vin], *row.raw[candidateKeyAt_.statDate],
                      row.text[candidateKeyAt_.sourceKey]);
    // Stays null for a row without a backup record, such as one the apply created and the delete
    // should have removed.
    const Record* backup = nullptr;
    if (at != pairAt_.end()) {
      for (const Record& record : batch_[at->second].candidateBackups) {
        if (record[candidateKeyAt_.sourceKey] == row.text[candidateKeyAt_.sourceKey]) {
          backup = &record;
        }
      }
    }
    if (backup == nullptr) return mismatch(fmt::format("candidate row {} is still there", name));
    if (row.text != *backup) return mismatch(fmt::format("candidate row {} does not read as its backup", name));
  }
  // The loops above find extra and differing rows but not absent ones. If the backups hold 3
  // candidates and 2 are read back, both may match and only this comparison fails.
  if (static_cast<std::int64_t>(finals->size()) != expectedFinals ||
      static_cast<std::int64_t>(candidates->size()) != expectedCandidates) {
    return mismatch(fmt::format("read back {} final and {} candidate rows, the backups hold {} and {}",
                                finals->size(), candidates->size(), expectedFinals, expectedCandidates));
  }
  outcome_.counts.verifiedFinal += expectedFinals;
  outcome_.counts.verifiedCandidate += expectedCandidates;
  return {};
}

// Drives the whole restore. The layouts are read before the transaction begins, and every return
// above the commit leaves the transaction uncommitted, batches already written included.
Result<StampRestoreOutcome> Restorer::run() {
  if (auto shapes = readShapes(); !shapes) return failure(shapes.error());
  // Under READ COMMITTED each plain read sees what others have committed by then, so the set of
  // pairs can shift between statements; the count comparison near the end guards against that.
  auto transaction = connection_.begin(deadline_, Isolation::readCommitted);
  if (!transaction) return failure(transaction.error());

  // Reads the front records of the backups, so it must run before nextBatch starts taking them.
  auto identity = identifyApply(deadline_, connection_, finals_, candidates_, finalShape_,
                                candidateShape_, settings_.appliedAt, settings_.apply, zone_);
  if (!identity) return failure(identity.error());
  outcome_.identity = std::move(*identity);
  outcome_.counts.pairs = outcome_.identity.pairs;
  // The stamp is needed in two forms: appliedAt, as the server gives it, is bound in the queries,
  // and stampText_, as the backups render it, is compared with backup records in checkFinal.
  auto stamp = parseServerTime(outcome_.identity.appliedAt, zone_);
  if (!stamp) return failure(stamp.error());
  stampText_ = formatRFC3339(*stamp);

  for (;;) {
    auto more = nextBatch();
    if (!more) return failure(more.error());
    if (!*more) break;
    // A fresh set for each batch, so that values already written are not sent again with the next
    // one.
    Writes writes;
    // All pairs of the batch are checked before its first write, so a refusal sends none of this
    // batch's writes.
    for (Pair& pair : batch_) {
      if (auto checked = checkPair(pair, writes); !checked) return failure(checked.error());
    }
    // A dry run goes through the same reads and checks, and its counts tell what an apply would
    // do; the verified counts stay untouched.
    if (!settings_.apply) continue;
    if (auto written = write(writes); !written) return failure(written.error());
    if (auto verified = verify(); !verified) return failure(verified.error());
  }

  // After the last batch both files must be used up. A record still at the front was claimed by no
  // batch, for instance because the apply has no pairs or the record stands out of order.
  for (BackupFile* file : {&finals_, &candidates_}) {
    auto front = file->peek();
    if (!front) return failure(front.error());
    if (*front != nullptr) {
      const TableShape& shape = file == &finals_ ? finalShape_ : candidateShape_;
      const Record& record = **front;
      return failure(restoreRefusal::stampPairNotOfApply(
          pairName(record[*shape.find("vin")], record[*shape.find("stat_date")]), outcome_.identity.appliedAt));
    }
  }
  // If identifyApply counted 1,200 pairs, batches of 500, 500 and 200 add up to it. Any other sum
  // means that stamped rows came or went in between, and the restore is given up.
  if (pairsSeen_ != outcome_.identity.pairs) {
    return failure(fmt::format("the apply of {} had {} pairs when the restore began and {} as it "
                               "read them: rows changed during the restore",
                               outcome_.identity.appliedAt, outcome_.identity.pairs, pairsSeen_));
  }
  if (settings_.apply) {
    const Status committed = transaction->commit();
    // The commit's status is recorded whether it succeeded or not, before a failure is returned.
    recordTableCommit(committed);
    if (!committed) return failure(committed.error());
  }
  return outcome_;
}

}  // namespace

// A Restorer serves a single run: its batch, index and totals start empty, and the run takes
// records out of both backups, so they cannot be used for a second run as they are.
Result<StampRestoreOutcome> restoreStampedApply(const Deadline& deadline, Connection& connection,
                                    BackupFile& finals, BackupFile& candidates,
                                    const StampRestoreSettings& settings, const TimeZone& zone) {
  Restorer restorer(deadline, connection, finals, candidates, settings, zone);
  return restorer.run();
}

// `after` must agree with the bound values: two without it, five with it. The ORDER BY has to
// match the "after" condition, or pairs would be skipped or read twice. With `lock` the rows stay
// locked from the check to the commit.
std::string stampFinalBatchSql(bool after, bool lock) {
  return applyWrites::statementText(
      "SELECT m.* FROM {finalTable} m"
      " WHERE m.protocol = {protocol} AND m.source_id = ? AND m.updated_at = ?"
      "{after} ORDER BY m.vin, m.stat_date LIMIT {batchPairs}{lock}",
      {{"after", after ? " AND (m.vin > ? OR (m.vin = ? AND m.stat_date > ?))" : ""},
       {"batchPairs", std::to_string(batchPairs)},
       {"lock", lock ? " FOR UPDATE" : ""}});
}

// `pairs` must be at least 1, since MySQL does not accept an empty IN list; nextBatch returns
// before this when it has read no pair. The caller binds a VIN and a date for each pair.
std::string stampCandidatesSql(std::size_t pairs, bool lock) {
  return applyWrites::statementText(
      "SELECT c.* FROM {candidateTable} c WHERE c.protocol = {protocol}"
      " AND (c.vin, c.stat_date) IN ({pairs}) ORDER BY c.vin, c.stat_date, c.source_key{lock}",
      {{"pairs", placeholderRows(2, pairs, RowSpelling::spaced)}, {"lock", lock ? " FOR UPDATE" : ""}});
}

// Built on first use and then shared. Its `columns` is the number of values per row in
// Writes::finalPutBack.
const MultiRowStatement& stampFinalPutBack() {
  static const MultiRowStatement statement =
      putBackOf(applyWrites::finalTable, applyWrites::finalKey, applyWrites::finalAssigned);
  return statement;
}

const MultiRowStatement& stampCandidatePutBack() {
  static const MultiRowStatement statement =
      putBackOf(applyWrites::candidateTable, applyWrites::candidateKey, applyWrites::candidateAssigned);
  return statement;
}

// Binds the VIN, the date, the source and the stamp, in that order. The answer is a count, so a
// pair that is not of the apply gives 0 and not an empty result.
const std::string& stampPairOfStampSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT COUNT(*) FROM {finalTable} m WHERE m.vin = ? AND m.stat_date = ?"
      " AND m.protocol = {protocol} AND m.source_id = ? AND m.updated_at = ?");
  return text;
}

// Left open after "IN (" for keyedWrite to complete. The source and stamp placeholders come before
// the key tuples, as runChunked binds its leading values first.
const std::string& stampDeleteFinalsHead() {
  static const std::string text = applyWrites::statementText(
      "DELETE FROM {finalTable} WHERE protocol = {protocol} AND source_id = ?"
      " AND updated_at = ? AND (vin, stat_date) IN (");
  return text;
}

// Has no placeholder ahead of the keys, so write() passes no leading values with it.
const std::string& stampDeleteCandidatesHead() {
  static const std::string text = applyWrites::statementText(
      "DELETE FROM {candidateTable} WHERE protocol = {protocol}"
      " AND (vin, stat_date, source_key) IN (");
  return text;
}

// The new selection is the first placeholder and so the one leading value; the key tuples follow.
const std::string& stampReselectHead() {
  static const std::string text = applyWrites::statementText(
      "UPDATE {candidateTable} SET is_selected = ? WHERE protocol = {protocol}"
      " AND is_selected = 0 AND (vin, stat_date, source_key) IN (");
  return text;
}

// Selects by pair and not by stamp, because rows that were put back no longer carry the stamp and
// would be missed.
std::string stampVerifyFinalsSql(std::size_t pairs) {
  return applyWrites::statementText(
      "SELECT m.* FROM {finalTable} m WHERE m.protocol = {protocol} AND (m.vin, m.stat_date) IN ({pairs})",
      {{"pairs", placeholderRows(2, pairs, RowSpelling::spaced)}});
}

// Reads all candidate rows of the pairs, not just the backed-up keys, so that a row which should
// be gone shows up in verify().
std::string stampVerifyCandidatesSql(std::size_t pairs) {
  return applyWrites::statementText(
      "SELECT c.* FROM {candidateTable} c WHERE c.protocol = {protocol} AND (c.vin, c.stat_date) IN ({pairs})",
      {{"pairs", placeholderRows(2, pairs, RowSpelling::spaced)}});
}
