#pragma once
// Every refusal of both restore methods for a row that no longer holds what
// the apply left, in one place, so that the two wordings stand side by side.
// A pair or row name is pairName's or candidateName's (restore_tables.h);
// `now`, `expected` and `wrote` are shown quoted. Where the methods word a
// case alike they share one text; where they differ, each keeps its own
// (set*: the restore from a backup set; stamp*: the restore by stamp).

#include <cstdint>
#include <string>
#include <string_view>

namespace restoreRefusal {

// The final row of a pair is not there.
[[nodiscard]] std::string setFinalMissing(std::string_view pair);
[[nodiscard]] std::string stampFinalGone(std::string_view pair, std::string_view protocol);

// The final row of a pair carries another source. `source` is shown as it is.
[[nodiscard]] std::string setFinalOtherSource(std::string_view pair, std::string_view source,
                                              std::int64_t sourceId);
[[nodiscard]] std::string stampFinalOtherSource(std::string_view pair, std::string_view source,
                                                std::int64_t sourceId);

// The final row holds a total where the apply wrote NULL; `shown` is the
// value as the method shows it.
[[nodiscard]] std::string finalTotalNotNull(std::string_view pair, std::string_view shown);

// The final row's mileage is not the apply's; both shown as they are.
[[nodiscard]] std::string setFinalMileage(std::string_view pair, std::string_view now, std::string_view wrote);
[[nodiscard]] std::string stampFinalMileage(std::string_view pair, std::string_view now, std::string_view wrote);

// A column of the final row is not what `who` ("the backup has") says.
[[nodiscard]] std::string finalValueChanged(std::string_view pair, std::string_view column, std::string_view now,
                                            std::string_view who, std::string_view expected);

// The import's candidate row is not there.
[[nodiscard]] std::string setImportMissing(std::string_view row);
[[nodiscard]] std::string stampImportGone(std::string_view row);

// A column of a candidate row is not what `who` ("the apply wrote", "the
// backup has") says.
[[nodiscard]] std::string candidateValueChanged(std::string_view row, std::string_view column, std::string_view now,
                                                std::string_view who, std::string_view expected);

// A candidate row that the backup does not hold.
[[nodiscard]] std::string candidateAdded(std::string_view row);

// A backed-up candidate row that is not there.
[[nodiscard]] std::string setCandidateGone(std::string_view row);
[[nodiscard]] std::string stampCandidateGone(std::string_view row);

// The restore by stamp: a backed-up pair whose final row does not carry the
// apply's stamp.
[[nodiscard]] std::string stampPairNotOfApply(std::string_view pair, std::string_view appliedAt);

}  // namespace restoreRefusal
