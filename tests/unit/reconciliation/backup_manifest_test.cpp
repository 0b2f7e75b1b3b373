/*
 * Builds a manifest of a backup set by hand and compares its encoding with the whole expected JSON
 * text. Key order, indentation and the final newline are therefore part of what is pinned, and a
 * change to any of them fails here.
 */
#include "reconciliation/backup_manifest.h"

#include <gtest/gtest.h>

namespace {

TEST(BackupManifest, EncodesTheSetAsOneIndentedDocument) {
  BackupManifest manifest;
  manifest.toolVersion = "1.0.0";
  manifest.applyId = "0123456789abcdef0123456789abcdef";
  // The database name is held with the server but written at the top level of the document, beside
  // the server object and not inside it.
  manifest.server = ManifestServer{.database = "fleet", .hostname = "db-1", .port = 3306, .version = "8.0.36"};
  manifest.startedAt = "2026-07-28 10:15:00";
  // A file with 0 rows is still listed, and the entries keep the order given here.
  manifest.files = {
      {.role = "final_before", .name = "vehicle_daily_mileage_before.csv.gz", .rows = 2, .sha256 = "aa"},
      {.role = "staged_rows", .name = "import_staged_rows.csv.gz", .rows = 0, .sha256 = "bb"},
  };
  // The format name and its version are not set above, so they come from the code under test. Port
  // and row counts are written as bare numbers, everything else as strings.
  EXPECT_EQ(encodeManifest(manifest),
            "{\n"
            "  \"format\": \"z9-mileage-history-20260724 backup set\",\n"
            "  \"format_version\": 1,\n"
            "  \"tool_version\": \"1.0.0\",\n"
            "  \"apply_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"database\": \"fleet\",\n"
            "  \"server\": {\n"
            "    \"hostname\": \"db-1\",\n"
            "    \"port\": 3306,\n"
            "    \"version\": \"8.0.36\"\n"
            "  },\n"
            "  \"started_at\": \"2026-07-28 10:15:00\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"role\": \"final_before\",\n"
            "      \"name\": \"vehicle_daily_mileage_before.csv.gz\",\n"
            "      \"rows\": 2,\n"
            "      \"sha256\": \"aa\"\n"
            "    },\n"
            "    {\n"
            "      \"role\": \"staged_rows\",\n"
            "      \"name\": \"import_staged_rows.csv.gz\",\n"
            "      \"rows\": 0,\n"
            "      \"sha256\": \"bb\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

}  // namespace
