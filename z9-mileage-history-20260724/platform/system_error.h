#pragma once
// System failures in the one form the operator sees:
// "<operation> <path>: <reason>", the reason in lower case
// ("open /x: no such file or directory").

#include <string_view>

#include "platform/error.h"

[[nodiscard]] Error systemError(std::string_view operation, std::string_view path, int errnum);

// The reason alone, as it appears after the colon.
[[nodiscard]] std::string systemReason(int errnum);
