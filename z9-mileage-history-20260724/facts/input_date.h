#pragma once
// The date form of the import's input and of every date an operator gives
// the programs: the input's check, and the restore's of -applied-at.

#include <string_view>

// True for exactly "YYYY-MM-DD" naming a real day of the Gregorian calendar.
// Runs once per input row, so it never allocates.
[[nodiscard]] bool isValidInputDate(std::string_view trimmed);
