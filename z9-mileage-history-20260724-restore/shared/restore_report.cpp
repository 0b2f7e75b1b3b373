/*
 * Lays out the restore report as one JSON object and sends it to standard output. The shared
 * members are written in a fixed order, and the method is called back at two points to add its own
 * to the same open object, so it must end every nested object it begins.
 */
#include "restore_report.h"

#include "platform/write_all.h"

std::string encodeRestoreReport(const RestoreReport& report, const RestoreReportMembers& method) {
  // Taken once, so that all the shared numbers come from the same call.
  const RestoreCounts counts = method.counts();
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("mode", report.Mode);
  json.member("started_at", report.StartedAt);
  json.member("completed_at", report.CompletedAt);
  method.writeApply(json);
  json.member("pairs", counts.pairs);
  json.beginObject("final");
  json.member("put_back_rows", counts.finalPutBack);
  json.member("delete_rows", counts.finalDeleted);
  json.end();
  json.beginObject("candidates");
  json.member("put_back_rows", counts.candidatePutBack);
  json.member("delete_rows", counts.candidateDeleted);
  json.member("reselect_rows", counts.candidateReselected);
  json.end();
  method.writeAfterCandidates(json);
  json.member("backup_final", report.BackupFinal);
  json.member("backup_candidates", report.BackupCandidates);
  json.member("verified_final_rows", counts.verifiedFinal);
  json.member("verified_candidate_rows", counts.verifiedCandidate);
  json.end();
  out += '\n';
  return out;
}

Status writeRestoreReport(const RestoreReport& report, const RestoreReportMembers& method) {
  return writeStdout(encodeRestoreReport(report, method));
}
