/*
 * Merges the plates that the three resolution lists hold into one sorted list, giving a plate
 * whose bytes fail to decode its own reason in place of the list's.
 */
#include "preview_left_out.h"

#include <algorithm>

#include "platform/unicode_text.h"

namespace {

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune rune = decodeRune(text);
    if (!rune.valid) return false;
    text.remove_prefix(static_cast<std::size_t>(rune.size));
  }
  return true;
}

}  // namespace

std::string_view leftOutReasonText(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::unmapped: return "unmapped";
    case LeftOutReason::ambiguous: return "ambiguous";
    case LeftOutReason::colliding: return "colliding";
    case LeftOutReason::notUtf8: return "not valid UTF-8: is the file in another encoding?";
  }
  return "unmapped";
}

std::vector<LeftOutPlate> leftOutPlates(const PlateList& unmapped, const PlateList& ambiguous,
                                        const PlateList& colliding) {
  std::vector<LeftOutPlate> plates;
  // The pairs hold pointers, not copies: the returned views must point into the caller's strings,
  // and copies would die with the loop.
  for (const auto& [list, reason] : {std::pair{&unmapped, LeftOutReason::unmapped},
                                     std::pair{&ambiguous, LeftOutReason::ambiguous},
                                     std::pair{&colliding, LeftOutReason::colliding}}) {
    if (!list->has_value()) continue;
    for (const std::string& plate : **list) {
      plates.push_back({plate, validUtf8(plate) ? reason : LeftOutReason::notUtf8});
    }
  }
  // Reasons compare by their place in the enum, so the notUtf8 plates, gathered from whichever
  // lists held them, end up together in the last group.
  std::stable_sort(plates.begin(), plates.end(), [](const LeftOutPlate& a, const LeftOutPlate& b) {
    return a.reason != b.reason ? a.reason < b.reason : a.plate < b.plate;
  });
  return plates;
}
