#pragma once
// Identifiers that no other run shares.

#include <string>

#include "platform/error.h"

// 128 bits from the kernel's random source, as 32 lowercase hex digits.
// Fails with "getrandom: REASON".
[[nodiscard]] Result<std::string> randomId128();
