/*
 * Turns the outcome of a restore by stamp into one JSON document and sends it to standard output.
 * The writer appends to a local string, so the text is complete before the first byte is written.
 * Members come out in the order of the calls, and every beginObject needs its matching end(), the
 * outer one last, before the line feed is added.
 */
#include "stamp_restore_report.h"

#include "platform/json_writer.h"
#include "platform/write_all.h"

std::string encodeStampRestoreReport(const stampRestoreReport& report) {
  const StampRestoreOutcome& outcome = report.Outcome;
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("mode", report.Mode);
  json.member("started_at", report.StartedAt);
  json.member("completed_at", report.CompletedAt);
  json.member("applied_at", outcome.identity.appliedAt);
  json.member("pairs", outcome.identity.pairs);
  json.beginObject("final");
  json.member("put_back_rows", outcome.finalPutBack);
  json.member("delete_rows", outcome.finalDeleted);
  json.end();
  json.beginObject("candidates");
  json.member("put_back_rows", outcome.candidatePutBack);
  json.member("delete_rows", outcome.candidateDeleted);
  json.member("reselect_rows", outcome.candidateReselected);
  json.end();
  json.member("backup_final", report.BackupFinal);
  json.member("backup_candidates", report.BackupCandidates);
  json.member("verified_final_rows", outcome.verifiedFinal);
  json.member("verified_candidate_rows", outcome.verifiedCandidate);
  json.end();
  out += '\n';
  return out;
}

Status writeStampRestoreReport(const stampRestoreReport& report) { return writeStdout(encodeStampRestoreReport(report)); }
