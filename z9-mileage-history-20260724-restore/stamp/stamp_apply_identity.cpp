/*
 * Determines which apply to undo from the updated_at stamp on its final rows. identifyApply takes
 * the first pair named by the backup of final rows, or else by that of candidates, and reads its
 * stamp from the server. When neither names a pair, it lists the stamps on the import's rows and
 * accepts the chosen one or the sole one. The stamp then selects the rows to count and, on
 * request, to lock. Each successful read closes its rows before the next query on the connection.
 */
#include "stamp_apply_identity.h"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "db/time_value.h"
#include "facts/import_constants.h"
#include "platform/text_quote.h"
#include "facts/apply_writes.h"
#include "restore_refusals.h"
#include "restore_values.h"

namespace {

// Both values are bound as query parameters, so statDate holds the server's form of the date and
// not the backup's RFC 3339 text.
struct BackedUpPair {
  std::string vin;
  std::string statDate;  // "YYYY-MM-DD"
};

// The first pair that a backup names, if any.
Result<std::optional<BackedUpPair>> firstPair(BackupFile& file, const TableShape& shape,
                                              const TimeZone& zone) {
  auto front = file.peek();
  if (!front) return failure(front.error());
  // A backup without rows is no error: the empty result lets the caller try the other backup.
  if (*front == nullptr) return std::optional<BackedUpPair>();
  auto vin = shape.require("vin");
  if (!vin) return failure(vin.error());
  auto date = shape.require("stat_date");
  if (!date) return failure(date.error());
  // The record is indexed by positions from the table's shape, so the backup's columns must have
  // been matched to the table's before this call.
  const std::vector<std::string>& record = **front;
  auto stored = storedValueOf(shape.columns[*date], record[*date], zone);
  // A NULL date is refused together with an unreadable one, since no row could be looked up by it.
  if (!stored || !*stored) return failure(file.error("a row without a readable stat_date"));
  return std::optional<BackedUpPair>(BackedUpPair{record[*vin], **stored});
}

Result<std::string> stampOfPair(const Deadline& deadline, Connection& connection,
                                const BackedUpPair& pair) {
  const std::array<Param, 2> params{Param(pair.vin), Param(pair.statDate)};
  auto rows = connection.queryRows(deadline, stampFinalRowSql(), params);
  if (!rows) return failure(rows.error());
  // No row can mean a failed read as well as a missing one, so the server's error is reported
  // first and the row is called gone only without one.
  if (!rows->next()) {
    if (auto ended = rows->error(); !ended) return failure(ended.error());
    return failure(restoreRefusal::stampFinalGone(pairName(pair.vin, pair.statDate), z9::protocol));
  }
  const auto values = rows->values();
  const std::string source = values[0].isNull ? "NULL" : std::string(values[0].bytes);
  const std::string stamp(values[1].bytes);
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  // Compared as text, so that a null source_id, shown as NULL, fails the test like any other
  // foreign source.
  if (source != std::to_string(z9::z9SourceID)) {
    return failure(restoreRefusal::stampFinalOtherSource(pairName(pair.vin, pair.statDate), source, z9::z9SourceID));
  }
  return stamp;
}

struct Stamp {
  std::string at;
  std::int64_t pairs;
};

// Yields one entry for each distinct updated_at, treating final rows with the same stamp as one
// apply.
Result<std::vector<Stamp>> importStamps(const Deadline& deadline, Connection& connection) {
  const std::array<Param, 1> params{Param(z9::z9SourceID)};
  auto rows = connection.queryRows(deadline, stampImportStampsSql(), params);
  if (!rows) return failure(rows.error());
  std::vector<Stamp> stamps;
  while (rows->next()) {
    const auto values = rows->values();
    std::int64_t pairs = 0;
    const std::string_view count = values[1].bytes;
    std::from_chars(count.data(), count.data() + count.size(), pairs);
    stamps.push_back({std::string(values[0].bytes), pairs});
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  if (auto closed = rows->close(); !closed) return failure(closed.error());
  return stamps;
}

// Gives the user the stamps to choose from, as "A (3 pairs), B (1 pairs)"; an empty list gives
// empty text.
std::string listStamps(const std::vector<Stamp>& stamps) {
  std::string text;
  for (const Stamp& stamp : stamps) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} ({} pairs)", stamp.at, stamp.pairs);
  }
  return text;
}

}  // namespace

// The text is built on the first call and kept, so the returned reference stays valid. The
// parameters are vin, then stat_date.
const std::string& stampFinalRowSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT m.source_id, m.updated_at FROM {finalTable} m"
      " WHERE m.vin = ? AND m.stat_date = ? AND m.protocol = {protocol}");
  return text;
}

// The order by updated_at makes the stamps in error messages run from oldest to newest.
const std::string& stampImportStampsSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT m.updated_at, COUNT(*) FROM {finalTable} m"
      " WHERE m.protocol = {protocol} AND m.source_id = ?"
      " GROUP BY m.updated_at ORDER BY m.updated_at");
  return text;
}

// Carries no lock clause of its own; identifyApply appends one to a copy, which leaves the shared
// text unchanged.
const std::string& stampPairCountSql() {
  static const std::string text = applyWrites::statementText(
      "SELECT COUNT(*) FROM {finalTable} m"
      " WHERE m.protocol = {protocol} AND m.source_id = ? AND m.updated_at = ?");
  return text;
}

// Compares parsed times, so texts that differ only in form, such as by a fraction of zeros, still
// match. Text that cannot be parsed matches nothing, not even itself.
bool sameWallClock(std::string_view a, std::string_view b, const TimeZone& zone) {
  auto first = parseServerTime(a, zone);
  auto second = parseServerTime(b, zone);
  return first && second && *first == *second;
}

Result<StampApplyIdentity> identifyApply(const Deadline& deadline, Connection& connection,
                                    BackupFile& finals, BackupFile& candidates,
                                    const TableShape& finalShape,
                                    const TableShape& candidateShape, const std::string& chosen,
                                    bool lock, const TimeZone& zone) {
  auto pair = firstPair(finals, finalShape, zone);
  if (!pair) return failure(pair.error());
  // The backup of final rows can be empty when the apply only created such rows; its candidates
  // may still name a pair.
  if (!*pair) {
    pair = firstPair(candidates, candidateShape, zone);
    if (!pair) return failure(pair.error());
  }

  StampApplyIdentity identity;
  // One pair is enough, because the rows of an apply are taken to share one stamp. A chosen stamp
  // cannot override it here, only confirm it.
  if (*pair) {
    auto stamp = stampOfPair(deadline, connection, **pair);
    if (!stamp) return failure(stamp.error());
    if (!chosen.empty() && !sameWallClock(chosen, *stamp, zone)) {
      return failure(fmt::format(
          "-applied-at {} does not fit the backups: their pairs carry the apply of {}", chosen,
          *stamp));
    }
    // Keeps the server's own text of the stamp rather than the chosen one, as it is compared with
    // updated_at in the count below.
    identity.appliedAt = std::move(*stamp);
  } else {
    auto stamps = importStamps(deadline, connection);
    if (!stamps) return failure(stamps.error());
    // Without a backed-up pair a chosen stamp must match one that the import's rows carry, so a
    // mistyped one stops the run and the message lists the valid ones.
    if (!chosen.empty()) {
      const Stamp* match = nullptr;
      for (const Stamp& stamp : *stamps) {
        if (sameWallClock(chosen, stamp.at, zone)) match = &stamp;
      }
      if (match == nullptr) {
        return failure(fmt::format("-applied-at {}: no final row of the import carries that "
                                   "stamp; the import's stamps: [{}]",
                                   chosen, listStamps(*stamps)));
      }
      identity.appliedAt = match->at;
    } else if (stamps->empty()) {
      return failure(fmt::format(
          "no apply to restore: the backups name no pair and no final row carries source_id {}",
          z9::z9SourceID));
    } else if (stamps->size() > 1) {
      return failure(fmt::format(
          "the backups name no pair and several applies qualify; choose one with -applied-at: [{}]",
          listStamps(*stamps)));
    } else {
      // With exactly one stamp there is nothing to confuse it with, so no choice is asked for.
      identity.appliedAt = stamps->front().at;
    }
  }

  // Locks every final row of the apply until the transaction ends.
  const std::string countQuery = std::string(stampPairCountSql()) + (lock ? " FOR UPDATE" : "");
  // The parameters are source_id, then the stamp. The locks last only within a transaction, so the
  // caller must have begun one when `lock` is set; without it the number is merely what the table
  // held at that moment.
  auto counted = connection.queryRow(deadline, countQuery,
                                     {Param(z9::z9SourceID), Param(identity.appliedAt)});
  if (!counted) return failure(counted.error());
  auto pairs = counted->int64(0);
  if (!pairs) return failure(pairs.error());
  identity.pairs = *pairs;
  return identity;
}
