/*
 * Turns the figures of a finished restore into one JSON document and sends it to standard output.
 * The encoder collects the whole text in a string before the writing function passes it on, so no
 * part of the document is written while it is still being built. Each beginObject needs its own
 * end, innermost first.
 */
#include "set_restore_report.h"

#include "platform/json_writer.h"
#include "platform/write_all.h"
#include "backupset/backup_manifest.h"

std::string encodeSetRestoreReport(const setRestoreReport& report) {
  const SetRestoreOutcome& outcome = report.Outcome;
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("mode", report.Mode);
  json.member("started_at", report.StartedAt);
  json.member("completed_at", report.CompletedAt);
  json.member("apply_id", report.Set.applyId);
  json.beginObject("backup_set");
  // The same helper writes the set's server and the connection's, so the two objects can be
  // compared member by member.
  writeDatabaseAndServer(json, report.Set.server);
  json.member("started_at", report.Set.startedAt);
  json.member("tool_version", report.Set.toolVersion);
  json.end();
  json.beginObject("connection");
  writeDatabaseAndServer(json, report.Connection);
  json.end();
  json.member("pairs", outcome.pairs);
  json.beginObject("final");
  json.member("put_back_rows", outcome.finalPutBack);
  json.member("delete_rows", outcome.finalDeleted);
  json.end();
  json.beginObject("candidates");
  json.member("put_back_rows", outcome.candidatePutBack);
  json.member("delete_rows", outcome.candidateDeleted);
  json.member("reselect_rows", outcome.candidateReselected);
  json.end();
  json.member("data_source", outcome.dataSource);
  json.member("backup_final", report.BackupFinal);
  json.member("backup_candidates", report.BackupCandidates);
  json.member("verified_final_rows", outcome.verifiedFinal);
  json.member("verified_candidate_rows", outcome.verifiedCandidate);
  json.end();
  // Appended past the JsonWriter, so it has to follow the end that closes the outermost object.
  out += '\n';
  return out;
}

Status writeSetRestoreReport(const setRestoreReport& report) {
  return writeStdout(encodeSetRestoreReport(report));
}
