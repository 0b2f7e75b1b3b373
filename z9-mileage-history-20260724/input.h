#pragma once
// The input file: plain or gzip CSV of plate, date and daily kilometres, and
// the first pass over it, which validates every row and sums the statistics.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "byte_source.h"
#include "error.h"
#include "report.h"

// Opens the input for reading; a path ending in ".gz" in any letter case is
// decoded as gzip, whose first member header is checked here. The caller owns
// the stream; destroying it closes the decoder and then the file.
[[nodiscard]] Result<std::unique_ptr<ByteSource>> openCSV(const std::string& inputPath);

// Exact-byte hashing that lets a string_view look up a string key without
// building one.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct InputScan {
  sourceStats Stats;
  TextSet Plates;  // distinct trimmed plates
};

// Reads the whole input once. The input is closed on every way out.
[[nodiscard]] Result<InputScan> scanInput(const std::string& inputPath);
