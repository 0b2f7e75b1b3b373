#pragma once
// Whether the pairs of a backup set still hold what its apply wrote, and
// the rows around them what the backups hold; set-based statements over
// the temporary tables of set_tables.h, and the backed-up rows read back
// beside the backups, in the backups' order.
//
// What the apply wrote, for every staged pair:
// - the final row of the import's protocol: source_id z9SourceID, the staged
//   mileage (within the apply's own tolerance), latest_total_mileage_km NULL;
// - the import's candidate row (its source key as the server compares it):
//   every column the candidate upsert assigns, as it assigns it;
// - every other candidate row of the pair is a backed-up one (none
//   added, none gone), and one the backup shows selected (is_selected not
//   0 and not NULL) now holds 0.
// On a backed-up row every other column holds what the backup holds,
// except generated columns and, on the rows the apply wrote, those the
// server sets on update. updated_at, which the apply stamps with NOW(), is
// not compared.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "set_files.h"
#include "db/db_client.h"
#include "platform/error.h"
#include "platform/time_zone.h"
#include "facts/apply_writes.h"
#include "set_tables.h"

// What the checks found, for the report and the writes.
struct PairCounts {
  std::int64_t importBackedUp = 0;  // backed-up import rows: put back
  std::int64_t reselect = 0;        // other sources' rows the apply deselected
};

// Runs every check; with `lock` the reads that take in every row of the
// pairs lock them until the transaction ends. Fails with the refusal of the
// first pair in key order that does not hold what it should (a value the
// restore would have to write back but cannot know exactly counts as one),
// or with the server's or a file's error.
[[nodiscard]] Result<PairCounts> checkPairs(const Deadline& deadline, Connection& connection,
                                            BackupSetFiles& files, const RestoreTable& final,
                                            const RestoreTable& candidate, const LoadedSet& loaded,
                                            bool lock, const TimeZone& zone);

// What a read-back compares of a backed-up row: before the writes, the
// columns the apply left alone; after them, every column but generated ones.
enum class ReadBack { beforeWrites, afterWrites };

// Reads every backed-up row of the backup of `role` as it is now, in the
// backup's order, and compares each with its record in the backup's text
// form. Returns the first row that differs or is missing, and counts the
// rows compared into `compared`.
[[nodiscard]] Result<std::optional<Refusal>> readBackRows(const Deadline& deadline, Connection& connection,
                                                          BackupSetFiles& files, SetRole role,
                                                          const RestoreTable& table, ReadBack phase,
                                                          std::int64_t& compared);

// The first of `refusals` in key order (VIN as the server's case-insensitive
// collation orders ASCII letters, then date); among refusals of one pair,
// the first noted.
[[nodiscard]] const Refusal* firstInKeyOrder(const std::vector<Refusal>& refusals);

// applyWrites::statementText with the set restore's own pieces, for the
// candidate row c and the backed-up row b: {isImportRow} (isImportRowSql),
// {backedUpCandidate} (backedUpCandidateSql), {stagedCandidates} (every
// candidate row of the staged pairs s, with its backup b when it is not the
// import's), {finalAsWritten} and {importAsWritten} (the final row m, or the
// import's candidate row c, holds what the apply wrote on its pair s; binds
// z9SourceID, or importAsWrittenParams), {firstUnlike} (the name of the first
// column of c that does not; binds importAsWrittenParams).
[[nodiscard]] std::string setRestoreText(std::string_view format,
                                         std::initializer_list<applyWrites::NamedText> extra = {});

// The checks' statements over the temporary tables of set_tables.h; `lock`
// ends a statement with FOR UPDATE. finalSummarySql and finalDetailSql bind
// z9SourceID; candidateSummarySql binds importAsWrittenParams, and
// importDetailSql binds them twice.
[[nodiscard]] std::string finalSummarySql(bool lock);
[[nodiscard]] std::string candidateSummarySql(bool lock);
[[nodiscard]] std::vector<Param> importAsWrittenParams();
[[nodiscard]] std::string finalDetailSql();
[[nodiscard]] std::string importDetailSql();
[[nodiscard]] std::string addedDetailSql();
[[nodiscard]] std::string goneDetailSql();
[[nodiscard]] std::string deselectedDetailSql();
// The rows of the final (or else the candidate) backup as they are now.
[[nodiscard]] std::string readBackSql(bool final);

// The columns the apply's insert (whose columns are `inserted`) left to the
// table's default and whose default is a constant, so that the restore
// knows what a row the apply created holds there: not AUTO_INCREMENT,
// generated or ON UPDATE columns, nor those with an expression default
// (MySQL's DEFAULT_GENERATED, MariaDB's function calls such as
// current_timestamp(), any CURRENT_TIMESTAMP), nor NOT NULL ones without a
// default. Their value is in no backup; the restore cannot check them.
[[nodiscard]] std::vector<std::size_t> insertDefaults(const RestoreTable& table,
                                                      std::span<const std::string_view> inserted);
[[nodiscard]] std::vector<std::string_view> finalInserted();
[[nodiscard]] std::vector<std::string_view> candidateInserted();
// The first created row (final, or else the import's candidate row) whose
// `columns` do not hold their default: pair, source key (NULL for a final
// row), the column, its value and the default.
[[nodiscard]] std::string createdDetailSql(bool final, const RestoreTable& table,
                                           const std::vector<std::size_t>& columns);

// A foreign key of another table that references one of the mileage tables,
// as information_schema shows it to the account (only keys of tables it
// holds a privilege on).
struct ReferencingKey {
  std::string schema, table, name, referencedTable;
  std::vector<std::pair<std::string, std::string>> columns;  // child column, referenced column
};
[[nodiscard]] Result<std::vector<ReferencingKey>> readReferencingKeys(const Deadline& deadline,
                                                                      Connection& connection);
// The first row the restore would delete that a row of the key's table
// references: pair and source key (NULL for a final row).
[[nodiscard]] std::string referencedDetailSql(const ReferencingKey& key);

// After the writes: the first candidate row of the pairs that no backup
// holds and that is not the import's, which another session added while
// the restore ran, as a refusal "verification failed before commit: ...".
[[nodiscard]] Result<std::optional<Refusal>> addedSince(const Deadline& deadline, Connection& connection);

// Whether the candidate rows `c` and `b` have one key: VIN and date, and
// source keys equal as the server's collation compares them (the bytes
// first, as below), so that the index on VIN, date and protocol finds them.
[[nodiscard]] std::string sameCandidateKeySql(std::string_view c, std::string_view b);

// Whether the candidate row `c` is the one the backed-up row `b` of the
// candidate backup's temporary table stands for. A pair has at most one row
// of the import; a backed-up row of another source is not it, which the
// bytes tell at once for the import's row in its usual form, before the
// collation compares the keys.
[[nodiscard]] std::string backedUpCandidateSql(std::string_view c, std::string_view b);

// Whether the candidate row `alias` is the import's: its source key equal,
// as the server's collation compares, to the import's key of its VIN, as
// the apply's deselect tells. The bytes are compared first: equal bytes are
// equal under any collation, and far cheaper to compare.
[[nodiscard]] std::string isImportRowSql(std::string_view alias);
