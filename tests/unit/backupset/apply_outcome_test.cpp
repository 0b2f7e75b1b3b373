// The record of how an apply ended: written beside the set it names, read
// back as written; a record cut short reads as none.

#include "backupset/apply_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backupset/backup_manifest.h"
#include "backupset/backup_set.h"
#include "temp_dir.h"

namespace {

// A fresh directory for each outcome keeps the second pass from reading the record the first one
// left.
TEST(ApplyOutcome, RecordsTheOutcomeUnderTheManifestsApplyId) {
  for (const ApplyOutcome outcome : {ApplyOutcome::committed, ApplyOutcome::notCommitted}) {
    TempDir dir;
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    BackupManifest manifest;
    manifest.applyId = "0123456789abcdef0123456789abcdef";
    // Reading a manifest requires 64 lowercase hexadecimal digits for every role, and recording
    // takes the apply id from the manifest, so each file needs a well-formed digest here.
    for (const BackupSetFile& file : backupSetFiles) manifest.file(file.role).sha256 = std::string(64, 'a');
    ASSERT_TRUE(writeManifest(*directory, manifest, std::nullopt));

    // Two layers of answer: the outer result says whether the reading worked, the inner one
    // whether a record was there. Before any record is made, the first holds and the second is
    // empty.
    auto none = readApplyOutcome(*directory);
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_FALSE(*none);

    auto recorded = recordApplyOutcome(*directory, outcome);
    ASSERT_TRUE(recorded) << recorded.error().text;
    auto read = readApplyOutcome(*directory);
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->applyId, manifest.applyId);
    EXPECT_EQ((*read)->outcome, outcome);
  }
}

TEST(ApplyOutcome, ARecordThatCannotBeReadIsNone) {
  // In order: an empty file, an object without its closing brace, an unknown outcome, and a valid
  // outcome with no apply_id.
  const std::vector<std::string> texts = {
      "", "{\"apply_id\": \"0123456789abcdef0123456789abcdef\"", "{\"apply_id\": \"x\", \"outcome\": \"maybe\"}\n",
      "{\"outcome\": \"committed\"}\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TempDir dir;
    dir.write(applyOutcomeName, text);
    auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
    ASSERT_TRUE(directory) << directory.error().text;
    auto read = readApplyOutcome(*directory);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(*read);
  }
}

TEST(ApplyOutcome, WithoutAManifestNothingIsRecorded) {
  TempDir dir;
  auto directory = Directory::open(dir.path().string(), Directory::LastLink::refuse);
  ASSERT_TRUE(directory) << directory.error().text;
  auto recorded = recordApplyOutcome(*directory, ApplyOutcome::committed);
  ASSERT_FALSE(recorded);
  // The error names the manifest, not the record, and the next check shows that the failure left
  // no record file behind.
  EXPECT_EQ(recorded.error().text, "open " + dir.path().string() + "/backup_manifest.json: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / applyOutcomeName));
}

}  // namespace
