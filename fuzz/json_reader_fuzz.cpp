// The JSON reader on arbitrary bytes, as a manifest that is damaged or not
// one at all reaches it. Properties: it returns a value or an error, never
// more; a value written out again (strings as the JSON writer escapes them,
// numbers as read) reads back as the same value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json_reader.h"
#include "platform/json_writer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void write(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonValue::Kind::null: out += "null"; return;
    case JsonValue::Kind::boolean: out += value.boolean() ? "true" : "false"; return;
    case JsonValue::Kind::number: out += value.text(); return;
    case JsonValue::Kind::string: appendJsonString(out, value.text()); return;
    case JsonValue::Kind::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, name);
        out += ':';
        write(member, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parseJson(text);
  if (!value) {
    if (!value.error().text.starts_with("JSON at byte ")) fail("an error without its byte", value.error().text);
    return 0;
  }
  std::string written;
  write(*value, written);
  auto again = parseJson(written);
  if (!again) fail("a value written out does not read back", written + "\n" + again.error().text);
  std::string rewritten;
  write(*again, rewritten);
  if (rewritten != written) fail("a value read back differs", written + "\n" + rewritten);
  return 0;
}
