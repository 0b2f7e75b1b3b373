#pragma once
// The two text forms used inside messages: a quoted, escaped text (%q) and
// a bracketed list of texts (%v).

#include <span>
#include <string>
#include <string_view>

// `s` in double quotes with every byte that would be ambiguous or invisible
// escaped: \" and \\; \a \b \f \n \r \t \v; \xhh for other control bytes and
// for each byte that is not valid UTF-8; \uhhhh or \Uhhhhhhhh for other
// non-printable runes. Printable runes, non-ASCII ones included, are kept.
[[nodiscard]] std::string quoteText(std::string_view s);

// "[a b c]": the elements unchanged, separated by single spaces.
[[nodiscard]] std::string formatList(std::span<const std::string> items);
