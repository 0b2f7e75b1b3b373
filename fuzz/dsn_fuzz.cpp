// The DSN parser and normalizer on arbitrary text. Properties: formatDSN
// writes settings that parse back to the same settings; a normalized DSN
// parses and normalizes again to the same settings (not the same text: the
// forced character set comes back as an option and is added once more as a
// parameter, where the last mention wins); and no error shows the password.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/dsn.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A password no fixed message contains and no fuzzed text is likely to.
constexpr std::string_view secret = "Zq7-pw-Kx4";

void checkHidden(const Error& error, const std::string& dsn) {
  if (error.text.find(secret) != std::string::npos) fail("an error shows the password", dsn + "\n" + error.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool withPassword = in.ConsumeBool();
  const std::string rest = in.ConsumeRemainingBytesAsString();

  // The arbitrary text alone.
  // A bracketed IPv6 address without a port is bracketed once more before
  // ":3306" is added (as the Go driver does), and a stray bracket makes the
  // port look missing again, so such addresses are left out here.
  if (auto parsed = parseDSN(rest); parsed && parsed->address.find_first_of("[]") == std::string::npos) {
    const std::string formatted = formatDSN(*parsed);
    auto again = parseDSN(formatted);
    if (!again) fail("formatDSN wrote text that does not parse", rest + "\n" + formatted + "\n" + again.error().text);
    if (formatDSN(*again) != formatted) fail("formatDSN is not stable", rest + "\n" + formatted);
  }
  if (auto normalized = normalizedDSN(rest); normalized && normalized->find_first_of("[]") == std::string::npos) {
    auto twice = normalizedDSN(*normalized);
    if (!twice) fail("a normalized DSN does not normalize", *normalized + "\n" + twice.error().text);
    auto first = parseDSN(*normalized);
    auto second = parseDSN(*twice);
    if (!first || !second) fail("a normalized DSN does not parse", *normalized + "\n" + *twice);
    if (formatDSN(*first) != formatDSN(*second)) fail("normalizing again changed the settings", *normalized + "\n" + *twice);
  }

  // The text behind a user and password: the password is everything up to
  // the last "@" before the database slash, so it stays one only while the
  // rest has no "@" of its own.
  if (withPassword && rest.find('@') == std::string::npos && rest.find(secret) == std::string::npos) {
    const std::string dsn = "app:" + std::string(secret) + "@" + rest;
    if (auto parsed = parseDSN(dsn); !parsed) checkHidden(parsed.error(), dsn);
    if (auto normalized = normalizedDSN(dsn); !normalized) checkHidden(normalized.error(), dsn);
  }
  return 0;
}
