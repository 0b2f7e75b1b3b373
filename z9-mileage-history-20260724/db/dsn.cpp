/*
 * Turns a DSN of the form user:password@network(address)/database?name=value into settings and
 * writes settings back as text. The parser cuts the text into byte ranges, reads the parameters,
 * decodes the database name, and last fills in network, address and TLS mode. It keeps byte ranges
 * because an unescaped password can spill into other pieces, and a message that would quote such a
 * piece shows "***". A run gets its connection either as normalized text or as ready settings;
 * both routes share the same forced values and must keep agreeing.
 */
#include "db/dsn.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/duration.h"
#include "platform/text_quote.h"
#include "platform/time_zone.h"

namespace {

using namespace std::chrono_literals;

// 64 MiB, 67108864 bytes. formatDSN leaves maxAllowedPacket out at exactly this value, so it has
// to equal the value a fresh DsnConfig holds, or the text would read back differently.
constexpr std::int64_t defaultMaxAllowedPacket = 64 << 20;
constexpr std::string_view hiddenText = "***";
// Names the zone that is loaded and is also the text stored as the location, so the two cannot
// drift apart.
constexpr std::string_view shanghai = "Asia/Shanghai";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a byte that isHex accepts; anything else would give a meaningless number.
int unhex(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A database name is a URL path segment; every other decoded value is a URL
// query value, where "+" stands for a space.
enum class UrlPart { pathSegment, queryValue };

// Percent-decodes `s`. Fails with the malformed escape: the "%" and at most
// two bytes after it.
[[nodiscard]] std::expected<std::string, std::string_view> urlUnescape(std::string_view s,
                                                                      UrlPart part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two bytes after the "%". In "a%4" i is 1 and i + 2 reaches the size 3, so
      // the text fails with "%4"; substr stops at the end of the text.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return std::unexpected(s.substr(i, 3));
      }
      // For "%C3" this is 12 << 4 | 3 = 0xC3. The byte goes straight to the output, so "%2B" gives
      // a real "+" that is not turned into a space.
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 3;
      continue;
    }
    out.push_back(c == '+' && part == UrlPart::queryValue ? ' ' : c);
    ++i;
  }
  return out;
}

// Decides what urlEscape must write as %XX. In a path segment "/" and "?" are escaped because the
// parser cuts the DSN at them, while "&", "=", "+", "$", ":" and "@" stay plain. "%" falls to the
// default, so a literal one survives decoding.
bool shouldEscape(char c, UrlPart part) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/':
    case ':': case ';': case '=': case '?': case '@':
      if (part == UrlPart::pathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

// Inverse of urlUnescape for the same part: a space becomes "+" in a query value but "%20" in a
// path segment, where "+" means itself.
std::string urlEscape(std::string_view s, UrlPart part) {
  static constexpr char upperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == ' ' && part == UrlPart::queryValue) {
      out.push_back('+');
    } else if (shouldEscape(c, part)) {
      // A plain char may be signed, and shifting a negative value would index outside the digit
      // table.
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(upperHex[byte >> 4]);
      out.push_back(upperHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string urlEscapeError(std::string_view badEscape) {
  return "invalid URL escape " + quoteText(badEscape);
}

// The DSN accepts fewer spellings than the command line: no t, T, f or F.
std::optional<bool> dsnBool(std::string_view s) {
  // An unknown spelling gives no value rather than false: flags report it as an error, and tls
  // goes on to try it as a mode name.
  if (s == "1" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// The quoting of duration messages: every control and non-ASCII byte as
// \xhh, unlike the %q form of other messages.
std::string durationQuote(std::string_view s) {
  static constexpr char lowerHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) {
      out.append("\\x");
      out.push_back(lowerHex[byte >> 4]);
      out.push_back(lowerHex[byte & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Nanoseconds in one unit, or 0 for an unknown one, which the caller must test before dividing by
// it. Microseconds may be written with "u", the micro sign or the Greek letter mu.
std::uint64_t durationUnit(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// Why `text` is not a duration, in the order the duration grammar meets the
// faults: an overflow in an early term is reported before a bad unit in a
// later one. `hide` shows "***" in place of the text.
std::string durationError(std::string_view text, bool hide) {
  // 2^63 is one more than the largest signed 64-bit value, because the sign is dropped first and a
  // negative duration may reach that magnitude.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  const std::string quoted = durationQuote(hide ? hiddenText : text);
  const std::string invalid = "time: invalid duration " + quoted;
  std::string_view s = text;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return invalid;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return invalid;
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tested before multiplying, so the product cannot wrap: at most 922337203685477580 * 10 +
      // 9, which fits in 64 unsigned bits and is then compared with the limit.
      if (whole > limit / 10) return invalid;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > limit) return invalid;
    }
    const bool digitsBefore = i > 0;
    s.remove_prefix(i);
    bool digitsAfter = false;
    std::uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Fraction digits beyond the precision are still consumed, so the unit after them is
        // found, but they no longer change fraction or scale.
        if (overflow) continue;
        if (fraction > (limit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (next > limit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      digitsAfter = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the dot are enough: "1.s" and ".5s" pass, "." alone does not.
    if (!digitsBefore && !digitsAfter) return invalid;
    // A unit runs up to the next digit or dot, so "1h30m" is read as "1" with "h", then "30" with
    // "m". In "1h 30m" the unit would be "h " with the space, which is unknown.
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return "time: missing unit in duration " + quoted;
    const std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    const std::uint64_t unit = durationUnit(unitText);
    if (unit == 0) {
      return "time: unknown unit " + durationQuote(hide ? hiddenText : unitText) +
             " in duration " + quoted;
    }
    // Dividing the limit keeps the multiplication below from wrapping.
    if (whole > limit / unit) return invalid;
    whole *= unit;
    if (fraction > 0) {
      // For "1.5h" whole is already 3600000000000, fraction is 5 and scale 10, so 5 *
      // (3600000000000 / 10) adds 1800000000000.
      whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit) / scale));
      if (whole > limit) return invalid;
    }
    total += whole;
    if (total > limit) return invalid;
  }
  // Well formed, so out of range.
  return invalid;
}

// A decimal int64 with an optional sign, as strconv.Atoi reads it and words
// its failures. `shown` stands for the text in the message.
[[nodiscard]] std::expected<std::int64_t, std::string> atoi64(std::string_view text,
                                                              std::string_view shown) {
  const std::string prefix = "strconv.Atoi: parsing " + quoteText(shown) + ": ";
  const std::string syntax = prefix + "invalid syntax";
  const std::string range = prefix + "value out of range";
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(syntax);
  constexpr std::uint64_t maxUint = ~std::uint64_t{0};
  // The smallest n whose product with 10 no longer fits in 64 unsigned bits: 1844674407370955162.
  constexpr std::uint64_t cutoff = maxUint / 10 + 1;
  std::uint64_t n = 0;
  for (const char c : s) {
    // Digits are checked one by one, so an overflow before a stray byte is
    // a range error.
    if (!isDigit(c)) return std::unexpected(syntax);
    if (n >= cutoff) return std::unexpected(range);
    const std::uint64_t next = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Catches the wrap caused by the last digit alone. With n = 1844674407370955161 the product is
    // 18446744073709551610; adding 5 still fits, adding 6 wraps to 0.
    if (next < n * 10) return std::unexpected(range);
    n = next;
  }
  // The negative range reaches one further than the positive one, so 9223372036854775808 is
  // accepted only with a minus sign.
  constexpr std::uint64_t magnitude = std::uint64_t{1} << 63;
  if (!negative && n >= magnitude) return std::unexpected(range);
  if (negative && n > magnitude) return std::unexpected(range);
  // The magnitude 2^63 is returned directly, since negating it as a signed value would overflow.
  if (negative) return n == magnitude ? INT64_MIN : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

// Whether "host:port" splits cleanly, bracketed IPv6 hosts included.
bool hasPort(std::string_view address) {
  // The last colon is the only candidate for the port separator. The port itself is not examined,
  // so "db:" counts as having one.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::size_t hostFrom = 0;
  std::size_t hostTo = 0;
  if (address.front() == '[') {
    const std::size_t close = address.find(']');
    // The closing bracket must stand directly before the port colon: in "[::1]:3307" it is at 4
    // and the colon at 5. For "[::1]" the last colon lies inside the brackets, so there is no
    // port.
    if (close == std::string_view::npos || close + 1 != colon) return false;
    hostFrom = 1;
    hostTo = close + 1;
  } else if (address.substr(0, colon).find(':') != std::string_view::npos) {
    return false;
  }
  // Beyond the one bracket pair accepted above, a stray "[" or "]" makes the address unsplittable.
  return address.find('[', hostFrom) == std::string_view::npos &&
         address.find(']', hostTo) == std::string_view::npos;
}

// Appends the default port. A host that holds a colon is put in brackets,
// even when it already has them, so "[::1]" stays unusable as it is.
std::string withDefaultPort(std::string_view address) {
  // "db:3307" is kept, "db" becomes "db:3306", and a bare "::1" becomes "[::1]:3306".
  if (hasPort(address)) return std::string(address);
  if (address.find(':') != std::string_view::npos) {
    return "[" + std::string(address) + "]:3306";
  }
  return std::string(address) + ":3306";
}

// Collations whose multibyte characters may end in a 0x5c byte, which
// client-side interpolation would take for an escaping backslash.
bool isUnsafeCollation(std::string_view name) {
  static constexpr std::string_view unsafe[] = {
      "big5_chinese_ci",    "sjis_japanese_ci", "gbk_chinese_ci",
      "big5_bin",           "gb2312_bin",       "gbk_bin",
      "sjis_bin",           "cp932_japanese_ci", "cp932_bin",
      "gb18030_chinese_ci", "gb18030_bin",      "gb18030_unicode_520_ci",
  };
  for (const std::string_view entry : unsafe) {
    if (entry == name) return true;
  }
  return false;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so with a non-empty replacement the loop would
  // never end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text. Otherwise replacing "*" with "***" would keep
  // finding its own output.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Ties a parameter name to the DsnConfig member it sets, so one loop in parseParam serves every
// flag.
struct BoolParam {
  std::string_view name;
  bool DsnConfig::*field;
};

// Names match exactly, case included. A flag added here also needs its line in formatDSN, or it is
// lost when the DSN is written back.
constexpr BoolParam boolParams[] = {
    {"allowAllFiles", &DsnConfig::allowAllFiles},
    {"allowCleartextPasswords", &DsnConfig::allowCleartextPasswords},
    {"allowFallbackToPlaintext", &DsnConfig::allowFallbackToPlaintext},
    {"allowNativePasswords", &DsnConfig::allowNativePasswords},
    {"allowOldPasswords", &DsnConfig::allowOldPasswords},
    {"checkConnLiveness", &DsnConfig::checkConnLiveness},
    {"clientFoundRows", &DsnConfig::clientFoundRows},
    {"columnsWithAlias", &DsnConfig::columnsWithAlias},
    {"compress", &DsnConfig::compress},
    {"interpolateParams", &DsnConfig::interpolateParams},
    {"multiStatements", &DsnConfig::multiStatements},
    {"parseTime", &DsnConfig::parseTime},
    {"rejectReadOnly", &DsnConfig::rejectReadOnly},
};

struct DurationParam {
  std::string_view name;
  std::chrono::nanoseconds DsnConfig::*field;
};

// timeTruncate is also a duration but is handled in parseParam, because its failure message has a
// prefix of its own.
constexpr DurationParam durationParams[] = {
    {"timeout", &DsnConfig::timeout},
    {"readTimeout", &DsnConfig::readTimeout},
    {"writeTimeout", &DsnConfig::writeTimeout},
};

// Parses one DSN. It borrows the text, which must outlive the parser, and works out the suspect
// range in the constructor, so that each later step can ask hides before quoting a piece.
class DsnParser {
 public:
  explicit DsnParser(std::string_view text) : text_(text) { findPasswordSuspects(); }

  [[nodiscard]] Result<DsnConfig> parse();

 private:
  // A byte range of the DSN text.
  struct Piece {
    // Offsets into text_, with end one past the last byte. Offsets rather than views let hides
    // test a piece for overlap with the suspect range.
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  void findPasswordSuspects();
  bool hides(Piece piece) const;
  std::string_view view(Piece piece) const {
    return text_.substr(piece.begin, piece.end - piece.begin);
  }
  // The form of a piece to use in messages; view gives the real bytes and is meant for the
  // settings.
  std::string_view shown(Piece piece) const { return hides(piece) ? hiddenText : view(piece); }

  [[nodiscard]] Status parseParams(DsnConfig& config, Piece params);
  [[nodiscard]] Status parseParam(DsnConfig& config, std::string_view name, Piece value);
  [[nodiscard]] Status parseLocation(DsnConfig& config, Piece value);
  [[nodiscard]] Status normalize(DsnConfig& config) const;

  std::string_view text_;
  // Empty, with begin equal to end, when no part of the password can have spilled.
  Piece suspects_;
  // Where the network, tls and serverPubKey values stood. normalize judges these values only after
  // all parsing is done, and needs their ranges to know whether its messages may show them.
  Piece network_;
  Piece tls_;
  Piece serverPubKey_;
};

// The password runs to the last "@" before the database slash, so a password
// holding a "/" in a DSN that lacks the database slash is cut apart and its
// pieces land in the network, the database name or a parameter. An "@" after
// the last "/" is the sign: everything from the first ":" to that "@" may
// then be password and is never shown.
void DsnParser::findPasswordSuspects() {
  // In "u:p/w@tcp(h)" the last slash is at 3 and the last "@" at 5, so bytes 2 to 4, "p/w", become
  // suspect. The parser then takes "u:p" for the network and "w@tcp(h)" for the database; both
  // overlap the range and are hidden.
  const std::size_t slash = text_.rfind('/');
  const std::size_t at = text_.rfind('@');
  if (at == std::string_view::npos || slash == std::string_view::npos || at < slash) return;
  // Only a colon before the "@" can start a password; one in an address behind it does not count.
  const std::size_t colon = text_.substr(0, at).find(':');
  if (colon == std::string_view::npos) return;
  suspects_ = {colon + 1, at};
}

bool DsnParser::hides(Piece piece) const {
  // Two half-open ranges overlap when each begins before the other ends. A piece that starts
  // exactly at the closing "@" is therefore shown, and an empty piece has nothing to hide.
  if (suspects_.begin == suspects_.end) return false;
  if (piece.begin == piece.end) return false;
  return piece.begin < suspects_.end && suspects_.begin < piece.end;
}

// Cuts the text from the outside in: the last slash first, then credentials and address to its
// left, parameters and database name to its right. An empty text is accepted and gets its network
// and address from normalize.
Result<DsnConfig> DsnParser::parse() {
  DsnConfig config;
  // The last slash counts, so a password or a socket path may hold slashes, but a database name or
  // parameter value must write its own as "%2F".
  const std::size_t slash = text_.rfind('/');
  if (slash == std::string_view::npos) {
    if (!text_.empty()) {
      return failure("invalid DSN: missing the slash separating the database name");
    }
  } else {
    if (slash > 0) {
      std::size_t networkBegin = 0;
      // The password ends at the last "@" before the slash and the user at the first colon:
      // "app:p@ss@tcp(db)/miles" gives user "app" and password "p@ss". Neither is percent-decoded.
      if (const std::size_t at = text_.rfind('@', slash); at != std::string_view::npos) {
        const std::string_view credentials = text_.substr(0, at);
        const std::size_t colon = credentials.find(':');
        config.user = credentials.substr(0, colon);
        if (colon != std::string_view::npos) config.password = credentials.substr(colon + 1);
        networkBegin = at + 1;
      }
      std::size_t networkEnd = slash;
      // With no parenthesis, open is npos, which is never below slash, so the whole stretch is
      // taken as the network.
      if (const std::size_t open = text_.find('(', networkBegin); open < slash) {
        if (text_[slash - 1] != ')') {
          // A ")" further left suggests that the slash came from a parameter: in
          // "u:p@tcp(h)/db?loc=Asia/Shanghai" the last slash is the one inside the zone name.
          if (text_.substr(open + 1, slash - open - 1).find(')') != std::string_view::npos) {
            return failure("invalid DSN: did you forget to escape a param value?");
          }
          return failure("invalid DSN: network address not terminated (missing closing brace)");
        }
        // "tcp()/db" gives an empty address here, which normalize replaces with the default.
        const Piece address{open + 1, slash - 1};
        config.address = view(address);
        config.mayHoldPassword.address = hides(address);
        networkEnd = open;
      }
      network_ = {networkBegin, networkEnd};
      config.network = view(network_);
      config.mayHoldPassword.network = hides(network_);
    }

    // Parameters come before the database name is decoded, so a bad
    // parameter is reported even when the name is bad too.
    const std::size_t question = text_.find('?', slash + 1);
    const std::size_t databaseEnd = question == std::string_view::npos ? text_.size() : question;
    if (question != std::string_view::npos) {
      const Piece params{question + 1, text_.size()};
      if (auto parsed = parseParams(config, params); !parsed) return failure(parsed.error());
      // These flags outlive the parser: dsnPasswordSpan consults them to decide whether the simple
      // password boundary can be relied on.
      config.mayHoldPassword.params = hides(params);
    }
    const Piece database{slash + 1, databaseEnd};
    config.mayHoldPassword.database = hides(database);
    auto decoded = urlUnescape(view(database), UrlPart::pathSegment);
    if (!decoded) {
      const std::string_view bad = hides(database) ? hiddenText : decoded.error();
      return failure("invalid dbname " + quoteText(shown(database)) + ": " + urlEscapeError(bad));
    }
    config.database = std::move(*decoded);
  }

  // Runs last because it needs the network, the address and all parameters, in whatever order they
  // were written.
  if (auto normalized = normalize(config); !normalized) return failure(normalized.error());
  return config;
}

// Splits at "&" and hands each name with its value on, stopping at the first failure. An item
// without "=" is skipped, and a repeated name is parsed again, so its last value wins.
Status DsnParser::parseParams(DsnConfig& config, Piece params) {
  std::size_t itemBegin = params.begin;
  // The bound is inclusive so that an empty last item, as after a trailing "&", is still visited.
  // itemBegin then moves to one past the end and the loop stops.
  while (itemBegin <= params.end) {
    std::size_t itemEnd = text_.find('&', itemBegin);
    if (itemEnd == std::string_view::npos || itemEnd > params.end) itemEnd = params.end;
    const std::string_view item = view({itemBegin, itemEnd});
    // Only the first "=" separates; later ones belong to the value.
    if (const std::size_t equals = item.find('='); equals != std::string_view::npos) {
      const Piece value{itemBegin + equals + 1, itemEnd};
      if (auto parsed = parseParam(config, item.substr(0, equals), value); !parsed) return parsed;
    }
    itemBegin = itemEnd + 1;
  }
  return {};
}

// Tries the flags, then the durations, then the special names; anything else becomes a session
// variable. A misspelled name is thus not an error here: "parsetime=true" sets a session variable
// of that name.
Status DsnParser::parseParam(DsnConfig& config, std::string_view name, Piece value) {
  const std::string_view raw = view(value);
  const bool hide = hides(value);

  for (const BoolParam& param : boolParams) {
    if (param.name != name) continue;
    const std::optional<bool> parsed = dsnBool(raw);
    if (!parsed) return failure("invalid bool value: " + std::string(shown(value)));
    config.*param.field = *parsed;
    return {};
  }
  for (const DurationParam& param : durationParams) {
    if (param.name != name) continue;
    // parseDuration decides; durationError only runs after it has failed, to find the wording.
    // That is why durationError can call a well-formed text out of range.
    const std::optional<std::chrono::nanoseconds> parsed = parseDuration(raw);
    if (!parsed) return failure(durationError(raw, hide));
    config.*param.field = *parsed;
    return {};
  }

  // Charset and collation are stored without percent-decoding, and formatDSN writes them without
  // escaping, so the two sides match.
  if (name == "charset") {
    config.charset = raw;
  } else if (name == "collation") {
    config.collation = raw;
  } else if (name == "loc") {
    return parseLocation(config, value);
  } else if (name == "timeTruncate") {
    const std::optional<std::chrono::nanoseconds> parsed = parseDuration(raw);
    if (!parsed) {
      return failure("invalid timeTruncate value: " + std::string(shown(value)) +
                     ", error: " + durationError(raw, hide));
    }
    config.timeTruncate = *parsed;
  } else if (name == "maxAllowedPacket") {
    auto parsed = atoi64(raw, shown(value));
    if (!parsed) return failure(std::move(parsed.error()));
    config.maxAllowedPacket = *parsed;
  } else if (name == "serverPubKey") {
    auto decoded = urlUnescape(raw, UrlPart::queryValue);
    if (!decoded) {
      return failure("invalid value for server pub key name: " +
                     urlEscapeError(hide ? hiddenText : decoded.error()));
    }
    // Any non-empty name is refused later in normalize, which looks at the range saved here to
    // decide whether to show it.
    config.serverPubKey = std::move(*decoded);
    serverPubKey_ = value;
  } else if (name == "strict") {
    return failure("strict mode has been removed");
  } else if (name == "tls") {
    // Flag spellings are reduced to "true" or "false", so "tls=1" is stored as "true" and
    // normalize has to compare just one spelling of each.
    if (const std::optional<bool> enabled = dsnBool(raw)) {
      config.tlsText = *enabled ? "true" : "false";
    } else {
      std::string lower(raw);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // The two mode names match in any letter case and are stored in lower case. Other names are
      // decoded and keep their case.
      if (lower == "skip-verify" || lower == "preferred") {
        config.tlsText = std::move(lower);
      } else {
        auto decoded = urlUnescape(raw, UrlPart::queryValue);
        if (!decoded) {
          return failure("invalid value for TLS config name: " +
                         urlEscapeError(hide ? hiddenText : decoded.error()));
        }
        config.tlsText = std::move(*decoded);
      }
    }
    tls_ = value;
  } else if (name == "connectionAttributes") {
    auto decoded = urlUnescape(raw, UrlPart::queryValue);
    if (!decoded) {
      return failure("invalid connectionAttributes value: " +
                     urlEscapeError(hide ? hiddenText : decoded.error()));
    }
    config.connectionAttributes = std::move(*decoded);
  } else {
    auto decoded = urlUnescape(raw, UrlPart::queryValue);
    if (!decoded) return failure(urlEscapeError(hide ? hiddenText : decoded.error()));
    // Names are kept as written and only values are decoded. Assignment lets a later duplicate
    // replace the earlier value.
    config.sessionVariables[std::string(name)] = std::move(*decoded);
  }
  return {};
}

Status DsnParser::parseLocation(DsnConfig& config, Piece value) {
  const bool hide = hides(value);
  auto decoded = urlUnescape(view(value), UrlPart::queryValue);
  if (!decoded) return failure(urlEscapeError(hide ? hiddenText : decoded.error()));
  std::string name = std::move(*decoded);
  // An empty value and "UTC" mean the same and need no zone lookup. "Local" is likewise stored by
  // name, without being loaded.
  if (name.empty() || name == "UTC") {
    config.location = "UTC";
    return {};
  }
  if (name == "Local") {
    config.location = std::move(name);
    return {};
  }
  // No zone name climbs out of the time-zone database or starts at the root.
  if (name.find("..") != std::string::npos || name.front() == '/' || name.front() == '\\') {
    return failure("time: invalid location name");
  }
  // Loaded only to prove that the name exists. The zone itself is dropped and the configuration
  // keeps the name.
  auto zone = loadTimeZone(name);
  if (!zone) {
    // The loader's message may quote the decoded name, so each occurrence of it is masked when the
    // value overlaps the suspect range.
    if (hide) return failure(replaceAll(std::move(zone.error().text), name, hiddenText));
    return failure(zone.error());
  }
  config.location = std::move(name);
  return {};
}

// Fills in what the DSN left out and rejects combinations that only show once everything is read.
Status DsnParser::normalize(DsnConfig& config) const {
  if (config.interpolateParams && isUnsafeCollation(config.collation)) {
    return failure("invalid DSN: interpolateParams can not be used with unsafe collations");
  }
  if (config.network.empty()) config.network = "tcp";
  if (config.address.empty()) {
    if (config.network == "tcp") {
      config.address = "127.0.0.1:3306";
    } else if (config.network == "unix") {
      config.address = "/tmp/mysql.sock";
    } else {
      // The network is quoted in this message, and with a spilled password it can be a piece of
      // it, as in the "u:p/w@tcp(h)" case.
      const std::string_view network =
          hides(network_) ? hiddenText : std::string_view(config.network);
      return failure("default addr for network '" + std::string(network) + "' unknown");
    }
  } else if (config.network == "tcp") {
    config.address = withDefaultPort(config.address);
  }

  // tlsText stays as the form formatDSN writes; tls is the mode derived from it.
  if (config.tlsText.empty() || config.tlsText == "false") {
    config.tls = TlsMode::disabled;
  } else if (config.tlsText == "true") {
    config.tls = TlsMode::verifyFull;
  } else if (config.tlsText == "skip-verify") {
    config.tls = TlsMode::skipVerify;
  } else if (config.tlsText == "preferred") {
    // Preferred means a plain connection is acceptable when TLS is not.
    config.tls = TlsMode::preferred;
    // formatDSN then writes both allowFallbackToPlaintext and tls, and reading them back gives the
    // same state.
    config.allowFallbackToPlaintext = true;
  } else {
    const std::string_view name = hides(tls_) ? hiddenText : std::string_view(config.tlsText);
    return failure("invalid value / unknown config name: " + std::string(name));
  }

  // No public key is registered, so any name is unknown.
  if (!config.serverPubKey.empty()) {
    const std::string_view name =
        hides(serverPubKey_) ? hiddenText : std::string_view(config.serverPubKey);
    return failure("invalid value / unknown server pub key name: " + std::string(name));
  }
  return {};
}

}  // namespace

Result<DsnConfig> parseDSN(std::string_view text) { return DsnParser(text).parse(); }

// Writes settings so that parseDSN reads them back. Values that formatDSN treats as defaults are
// left out, and the order is fixed, so equal settings give equal text. User and password go out
// unescaped, just as the parser takes them.
std::string formatDSN(const DsnConfig& config) {
  std::string out;
  // An empty user with a password still writes the ":" so the password
  // survives the round trip.
  if (!config.user.empty() || !config.password.empty()) {
    out.append(config.user);
    if (!config.password.empty()) out.append(":").append(config.password);
    out.push_back('@');
  }
  // Without an address, tcp is left out too, since the parser supplies it; another network is
  // written bare.
  if (!config.address.empty()) {
    out.append(config.network.empty() ? "tcp" : config.network);
    out.append("(").append(config.address).append(")");
  } else if (!config.network.empty() && config.network != "tcp") {
    out.append(config.network);
  }
  out.push_back('/');
  out.append(urlEscape(config.database, UrlPart::pathSegment));

  bool first = true;
  // Appends one parameter, with "?" before the first and "&" before the others. It does not
  // escape, so callers must pass values that are already fit for a query.
  const auto add = [&out, &first](std::string_view name, std::string_view value) {
    out.push_back(first ? '?' : '&');
    first = false;
    out.append(name).push_back('=');
    out.append(value);
  };
  if (config.allowAllFiles) add("allowAllFiles", "true");
  if (config.allowCleartextPasswords) add("allowCleartextPasswords", "true");
  if (config.allowFallbackToPlaintext) add("allowFallbackToPlaintext", "true");
  // This flag and checkConnLiveness are written only when off, unlike the others, so a missing
  // parameter has to mean on.
  if (!config.allowNativePasswords) add("allowNativePasswords", "false");
  if (config.allowOldPasswords) add("allowOldPasswords", "true");
  if (!config.checkConnLiveness) add("checkConnLiveness", "false");
  if (config.clientFoundRows) add("clientFoundRows", "true");
  if (!config.charset.empty()) add("charset", config.charset);
  if (!config.collation.empty()) add("collation", config.collation);
  if (config.columnsWithAlias) add("columnsWithAlias", "true");
  if (!config.connectionAttributes.empty()) {
    add("connectionAttributes", urlEscape(config.connectionAttributes, UrlPart::queryValue));
  }
  if (config.compress) add("compress", "true");
  if (config.interpolateParams) add("interpolateParams", "true");
  if (!config.location.empty() && config.location != "UTC") {
    // Escaping matters for zone names: "Asia/Shanghai" is written "Asia%2FShanghai", or its slash
    // would be taken for the one before the database name.
    add("loc", urlEscape(config.location, UrlPart::queryValue));
  }
  if (config.multiStatements) add("multiStatements", "true");
  if (config.parseTime) add("parseTime", "true");
  // Only positive durations are written; zero or less leaves the parameter out.
  if (config.timeTruncate > 0ns) add("timeTruncate", formatDuration(config.timeTruncate));
  if (config.readTimeout > 0ns) add("readTimeout", formatDuration(config.readTimeout));
  if (config.rejectReadOnly) add("rejectReadOnly", "true");
  if (!config.serverPubKey.empty()) {
    add("serverPubKey", urlEscape(config.serverPubKey, UrlPart::queryValue));
  }
  if (config.timeout > 0ns) add("timeout", formatDuration(config.timeout));
  if (!config.tlsText.empty()) add("tls", urlEscape(config.tlsText, UrlPart::queryValue));
  if (config.writeTimeout > 0ns) add("writeTimeout", formatDuration(config.writeTimeout));
  if (config.maxAllowedPacket != defaultMaxAllowedPacket) {
    add("maxAllowedPacket", std::to_string(config.maxAllowedPacket));
  }
  // Session variables come last, sorted by name because they sit in a map. One that shares its
  // name with a parameter above therefore overrides it when the text is read again.
  for (const auto& [name, value] : config.sessionVariables) {
    add(name, urlEscape(value, UrlPart::queryValue));
  }
  return out;
}

namespace {

// The DSN's own settings with those every session of the run must have
// forced over them (see normalizedDSN), and the zone of its time values:
// `zone` when the caller has loaded it, else loaded here.
Result<ConnectionTarget> forcedSettings(std::string_view raw, std::shared_ptr<const TimeZone> zone = nullptr) {
  auto config = parseDSN(raw);
  if (!config) return failure(config.error());
  // Loaded before anything connects, so a missing zone fails the run early.
  if (zone == nullptr) {
    auto loaded = loadDatabaseZone();
    if (!loaded) return failure(loaded.error());
    zone = std::move(*loaded);
  }

  // Set after parsing, so they replace whatever the DSN says. A caller's zone must be the one
  // loadDatabaseZone gives, or the location text and the zone would disagree.
  config->parseTime = true;
  config->location = shanghai;
  config->timeout = 10s;
  config->readTimeout = 30min;
  config->writeTimeout = 30min;
  return ConnectionTarget{std::move(*config), std::move(zone)};
}

}  // namespace

// Gives the forced settings as DSN text. The zone is loaded and dropped, yet a failure to load it
// still fails the call.
Result<std::string> normalizedDSN(std::string_view raw) {
  auto forced = forcedSettings(raw);
  if (!forced) return failure(forced.error());
  DsnConfig& config = forced->config;
  // Written after any charset the DSN names, and the last one wins.
  std::map<std::string, std::string> params = cloneParams(config.sessionVariables);
  // Placed among the session variables, not in config.charset, because formatDSN writes those at
  // the very end.
  params["charset"] = "utf8mb4";
  config.sessionVariables = std::move(params);
  return formatDSN(config);
}

Result<std::shared_ptr<const TimeZone>> loadDatabaseZone() { return loadTimeZone(shanghai); }

// Gives the settings that parsing normalizedDSN's text would give, without going through text. A
// null zone is loaded here. A change to what one of the two functions forces has to be made in the
// other as well.
Result<ConnectionTarget> connectionTarget(std::string_view raw, std::shared_ptr<const TimeZone> databaseZone) {
  auto target = forcedSettings(raw, std::move(databaseZone));
  if (!target) return failure(target.error());
  DsnConfig& config = target->config;
  // As the normalized text reads back: its last charset is utf8mb4, which
  // sets no session variable, and a tcp address whose port does not split
  // off cleanly takes the default port once more.
  config.charset = "utf8mb4";
  // A clean "db:3306" passes unchanged, while "[[::1]]:3306" is wrapped again, as parsing the text
  // would do.
  if (config.network == "tcp") config.address = withDefaultPort(config.address);
  return target;
}

// Returns a copy, so changes to the result leave the input map as it was.
std::map<std::string, std::string> cloneParams(const std::map<std::string, std::string>& input) {
  return input;
}

// Finds the password's start offset and length in a raw DSN, or nothing when no colon stands
// before the chosen "@". For "app:p@ss@tcp(db)/miles" the colon is at 3 and the "@" at 8, giving
// offset 4 and length 4. An empty password gives a span of length 0.
std::optional<TextSpan> dsnPasswordSpan(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // A well-formed DSN without spilled pieces ends its password at the last
  // "@" before the database slash; anything else could hold a piece of it
  // up to the last "@" of all.
  std::size_t at = std::string_view::npos;
  const std::size_t slash = text.rfind('/');
  auto parsed = parseDSN(text);
  // Requiring slash > 0 keeps slash - 1 from wrapping around when the DSN starts with the slash.
  if (parsed && !parsed->mayHoldPassword.any() && slash != std::string_view::npos && slash > 0) {
    at = text.rfind('@', slash - 1);
  }
  // Reached when parsing failed, when a piece may hold password bytes, or when no "@" precedes the
  // slash. The last "@" of all gives the widest span.
  if (at == std::string_view::npos) at = text.rfind('@');
  // In "u@tcp(h:3306)/d" the first colon belongs to the port and lies behind the "@", so there is
  // no password.
  if (at == std::string_view::npos || colon > at) return std::nullopt;
  return TextSpan{colon + 1, at - colon - 1};
}

// Short text naming the target, such as "app@db:3306/miles" or "app@unix(/tmp/mysql.sock)/miles".
// The password field is not read, and networks other than unix show only their address.
std::string connectionTargetText(const DsnConfig& config) {
  std::string text;
  if (!config.user.empty()) text += config.user + "@";
  text += config.network == "unix" ? "unix(" + config.address + ")" : config.address;
  return text + "/" + config.database;
}
