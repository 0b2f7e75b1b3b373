/*
 * Turns a finished run's result into the JSON report and sends it to standard output. encodeReport
 * fixes the order of the document: the run's mode and times, three nested statistics objects, the
 * plate lists, the optional backup names, then the final totals. The helpers append to the same
 * JsonWriter, so the order of calls is the order of keys. writeReport encodes the whole text
 * before it writes, so the output call gets a complete document.
 */
#include "report/report.h"

#include "facts/import_constants.h"
#include "platform/json_writer.h"
#include "platform/write_all.h"

namespace {

void writeSource(JsonWriter& json, const sourceStats& source) {
  json.beginObject("source");
  json.member("rows", source.Rows);
  json.member("vehicles", source.Vehicles);
  json.member("dates", source.Dates);
  json.member("positive_rows", source.Positive);
  json.member("zero_rows", source.Zero);
  json.member("total_km", source.TotalKM);
  json.member("min_date", source.MinDate);
  json.member("max_date", source.MaxDate);
  json.member("plate_count", source.PlateCount);
  json.end();
}

// The three plate members here are counts; encodeReport writes lists under the same key names at
// the top level, which do not clash because these sit inside "stage".
void writeStage(JsonWriter& json, const stageStats& stage) {
  json.beginObject("stage");
  json.member("rows", stage.Rows);
  json.member("vehicles", stage.Vehicles);
  json.member("dates", stage.Dates);
  json.member("positive_rows", stage.Positive);
  json.member("zero_rows", stage.Zero);
  json.member("total_km", stage.TotalKM);
  json.member("mapped_plates", stage.MappedPlates);
  json.member("unmapped_plates", stage.UnmappedPlates);
  json.member("ambiguous_plates", stage.AmbiguousPlates);
  json.member("vin_collision_plates", stage.VINCollisionPlates);
  json.end();
}

void writeExisting(JsonWriter& json, const existingStats& existing) {
  json.beginObject("existing");
  json.member("existing_final_rows", existing.ExistingFinalRows);
  json.member("new_final_rows", existing.NewFinalRows);
  json.member("changed_existing_final_rows", existing.ChangedExistingFinalRows);
  json.member("unchanged_existing_final_rows", existing.UnchangedExistingFinalRows);
  json.member("other_source_final_rows", existing.OtherSourceFinalRows);
  json.member("other_selected_candidate_rows", existing.OtherSelectedCandidateRows);
  json.member("existing_final_total_km", existing.ExistingFinalTotalKM);
  json.end();
}

// The key is written either way: an absent list and a present but empty one both give null, so a
// reader of the report does not meet an empty array.
void writePlates(JsonWriter& json, std::string_view key, const PlateList& plates) {
  if (!plates || plates->empty()) {
    json.nullMember(key);
    return;
  }
  json.beginArray(key);
  for (const std::string& plate : *plates) json.element(plate);
  json.end();
}

}  // namespace

std::string encodeReport(const result& report) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.member("mode", report.Mode);
  json.member("started_at", report.StartedAt);
  json.member("completed_at", report.CompletedAt);
  writeSource(json, report.Source);
  writeStage(json, report.Stage);
  writeExisting(json, report.Existing);
  writePlates(json, "unmapped_plates", report.UnmappedPlates);
  writePlates(json, "ambiguous_plates", report.AmbiguousPlates);
  writePlates(json, "vin_collision_plates", report.CollisionPlates);
  // Unlike the plate lists, an empty backup name drops its key altogether, so readers must test
  // for the key and not for null.
  if (!report.BackupFinal.empty()) json.member("backup_final", report.BackupFinal);
  if (!report.BackupCandidates.empty()) json.member("backup_candidates", report.BackupCandidates);
  json.member("final_matched_rows", report.FinalMatchedRows);
  json.member("final_total_km", report.FinalTotalKM);
  json.member("candidate_matched_rows", report.CandidateMatchedRows);
  json.member("other_selected_rows", report.OtherSelectedRows);
  json.member("source_id", report.SourceID);
  json.end();
  // The writer appends to this same string, so the line feed can go on only after the outermost
  // object is closed.
  out += '\n';
  return out;
}

Status writeReport(const result& report) { return writeStdout(encodeReport(report)); }
