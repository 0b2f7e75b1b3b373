#pragma once
// Finds the bytes that split a CSV line or make it more than plain, sixteen
// at a time: input files hold millions of short lines, and looking at them a
// byte at a time costs more than everything else the first pass does.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int kCsvBlockSize = 16;

// Bit i of each mask stands for byte i of the block.
struct CsvByteMasks {
  std::uint32_t lineFeeds;
  std::uint32_t commas;
  std::uint32_t quotes;

  friend bool operator==(const CsvByteMasks&, const CsvByteMasks&) = default;
};

// Reads exactly kCsvBlockSize bytes from `block`.
inline CsvByteMasks classifyCsvBlockBytewise(const char* block) {
  CsvByteMasks masks{0, 0, 0};
  for (int i = 0; i < kCsvBlockSize; ++i) {
    const std::uint32_t bit = std::uint32_t{1} << i;
    switch (block[i]) {
      case '\n':
        masks.lineFeeds |= bit;
        break;
      case ',':
        masks.commas |= bit;
        break;
      case '"':
        masks.quotes |= bit;
        break;
      default:
        break;
    }
  }
  return masks;
}

// Reads exactly kCsvBlockSize bytes from `block`.
inline CsvByteMasks classifyCsvBlock(const char* block) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const auto matches = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
  return CsvByteMasks{mask(matches('\n')), mask(matches(',')), mask(matches('"'))};
#else
  return classifyCsvBlockBytewise(block);
#endif
}
