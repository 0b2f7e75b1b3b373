#pragma once
// The text forms used inside messages: a quoted, escaped text (%q), a
// bracketed list of texts (%v), and a line made safe for a terminal.

#include <span>
#include <string>
#include <string_view>

// `s` in double quotes with every byte that would be ambiguous or invisible
// escaped: \" and \\; \a \b \f \n \r \t \v; \xhh for other control bytes and
// for each byte that is not valid UTF-8; \uhhhh or \Uhhhhhhhh for other
// non-printable runes. Printable runes, non-ASCII ones included, are kept.
[[nodiscard]] std::string quoteText(std::string_view s);

// `s` as a terminal may show it: control characters (C0, DEL and C1) escaped
// as quoteText escapes them, and each byte that is not valid UTF-8 as \xhh;
// every other byte, quotes and backslashes included, unchanged. For a line
// that repeats input bytes, which must not act on the terminal.
[[nodiscard]] std::string terminalSafeText(std::string_view s);

// "[a b c]": the elements unchanged, separated by single spaces.
[[nodiscard]] std::string formatList(std::span<const std::string> items);
