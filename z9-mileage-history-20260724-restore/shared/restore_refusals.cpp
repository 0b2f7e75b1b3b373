/*
 * Builds the messages with which a restore refuses a row that no longer matches what the apply
 * left. The functions compare and look up nothing: a caller must have established the mismatch
 * first, then picks the text for its method and wraps it in a failure. Column values in the
 * value-changed messages pass through quoteText here, while pair and row names, sources, totals
 * and mileages are inserted just as the caller formatted them.
 */
#include "restore_refusals.h"

#include <fmt/format.h>

#include "platform/text_quote.h"

namespace restoreRefusal {

// An absent row alone cannot tell a repeated restore from an apply that rolled back or a later
// deletion, so the text names all three causes.
std::string setFinalMissing(std::string_view pair) {
  return fmt::format("final row {} is missing: the apply was restored already or never "
                     "committed, or the row was deleted after it",
                     pair);
}

// stampOfPair uses this when its lookup by vin, stat_date and protocol finds no row, which is why
// the protocol is part of the message.
std::string stampFinalGone(std::string_view pair, std::string_view protocol) {
  return fmt::format("final row {} of protocol {} is gone: it was deleted after the apply, or the apply "
                     "never wrote it",
                     pair, protocol);
}

std::string setFinalOtherSource(std::string_view pair, std::string_view source, std::int64_t sourceId) {
  return fmt::format("final row {} has source_id {}, not {}: the apply was restored already or "
                     "never committed, or the row changed after it",
                     pair, source, sourceId);
}

// The source found is text while the expected sourceId is a number, because stampOfPair passes the
// word NULL for a null source_id. With an expected id of 7 the message then says "has source_id
// NULL, not 7".
std::string stampFinalOtherSource(std::string_view pair, std::string_view source, std::int64_t sourceId) {
  return fmt::format("final row {} has source_id {}, not {}: the apply was restored already, or the row "
                     "changed after it",
                     pair, source, sourceId);
}

std::string finalTotalNotNull(std::string_view pair, std::string_view shown) {
  return fmt::format("final row {}: latest_total_mileage_km is {}, the apply wrote NULL: it changed "
                     "after the apply",
                     pair, shown);
}

std::string setFinalMileage(std::string_view pair, std::string_view now, std::string_view wrote) {
  return fmt::format("final row {}: daily_mileage_km is {}, the apply wrote {}: it changed after the "
                     "apply, or a later apply wrote it",
                     pair, now, wrote);
}

std::string stampFinalMileage(std::string_view pair, std::string_view now, std::string_view wrote) {
  return fmt::format("final row {}: daily_mileage_km is {}, the apply wrote {} as in its candidate row: it "
                     "changed after the apply",
                     pair, now, wrote);
}

// `who` must be a subject with its verb, since the expected value follows it directly: "the backup
// has" gives "is "x", the backup has "y"".
std::string finalValueChanged(std::string_view pair, std::string_view column, std::string_view now,
                              std::string_view who, std::string_view expected) {
  return fmt::format("final row {}: {} is {}, {} {}: it changed after the apply", pair, column, quoteText(now),
                     who, quoteText(expected));
}

std::string setImportMissing(std::string_view row) {
  return fmt::format("candidate row {} is missing: the apply was restored already or never "
                     "committed, or the row was deleted after it",
                     row);
}

std::string stampImportGone(std::string_view row) {
  return fmt::format("candidate row {} that the apply wrote is gone: it changed after the apply", row);
}

// Takes `who` as finalValueChanged does, so the same check can report a difference from the
// apply's own values or from the backup.
std::string candidateValueChanged(std::string_view row, std::string_view column, std::string_view now,
                                  std::string_view who, std::string_view expected) {
  return fmt::format("candidate row {}: {} is {}, {} {}: it changed after the apply", row, column, quoteText(now),
                     who, quoteText(expected));
}

std::string candidateAdded(std::string_view row) {
  return fmt::format("candidate row {} is not in the backup: it was added after the apply", row);
}

std::string setCandidateGone(std::string_view row) {
  return fmt::format("candidate row {} of the backup is gone: it was deleted, or its protocol "
                     "changed, after the apply",
                     row);
}

std::string stampCandidateGone(std::string_view row) {
  return fmt::format("candidate row {} of the backup is gone: it was deleted after the apply", row);
}

// A differing stamp does not show whether the row moved on or the wrong backups were given, so
// both causes are named.
std::string stampPairNotOfApply(std::string_view pair, std::string_view appliedAt) {
  return fmt::format("backed-up pair {} is not among the pairs of the apply of {}: its final row changed "
                     "after the apply, or the backups belong to another apply",
                     pair, appliedAt);
}

}  // namespace restoreRefusal
