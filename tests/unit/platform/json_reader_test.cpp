/*
 * Checks parseJson with a table of texts. Accepted ones are turned back into compact text by
 * render and compared with the expected tree; refused ones must give the exact error, byte offset
 * included. A second test covers conversion to integers and the lookup of members by name.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json_writer.h"

namespace {

// A compact text of the tree: strings as the JSON writer escapes them,
// numbers as written, members in order.
std::string render(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return value.boolean() ? "true" : "false";
    // The mark sets numbers apart from everything else in the tree, and the text is used as
    // written, so -0.5e+3 stays as it is instead of becoming -500.
    case JsonValue::Kind::number: return "#" + value.text();
    case JsonValue::Kind::string: {
      std::string out;
      appendJsonString(out, value.text());
      return out;
    }
    case JsonValue::Kind::array: {
      std::string out = "[";
      for (const JsonValue& element : value.elements()) {
        // Anything beyond the opening bracket means an element is already there, because render
        // never returns an empty string.
        if (out.size() > 1) out += ",";
        out += render(element);
      }
      return out + "]";
    }
    case JsonValue::Kind::object: {
      std::string out = "{";
      for (const auto& [name, member] : value.members()) {
        if (out.size() > 1) out += ",";
        appendJsonString(out, name);
        out += ':';
        out += render(member);
      }
      return out + "}";
    }
  }
  // Reached only for a kind the switch does not list; none of the expected trees contains this
  // mark.
  return "?";
}

TEST(JsonReader, ReadsValuesAndRefusesWhatIsNotStrictJson) {
  struct Case {
    std::string text;
    std::string tree;   // render() of the value; empty when refused
    std::string error;  // the refusal
  };
  // Offsets count bytes from 0. In {"a":1,"a":2} the second name starts at byte 7, where the
  // duplicate is reported. A lone surrogate is reported after its six-character escape, also at
  // byte 7. The last two rows fix the nesting limit: 64 open brackets are read, and the 65th, at
  // byte 64, is refused.
  const std::vector<Case> cases = {
      {" {\"a\": [1, -0.5e+3, true, false, null], \"b\": {}}\n", "{\"a\":[#1,#-0.5e+3,true,false,null],\"b\":{}}", ""},
      {"[]", "[]", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\"", ""},
      {"\"\\u00e9\\u4E2D\\ud83d\\ude00 里程\"", "\"é中😀 里程\"", ""},
      {"{\"a\":1,\"b\":2}", "{\"a\":#1,\"b\":#2}", ""},
      {"", "", "JSON at byte 0: unexpected end"},
      {"{\"a\":1", "", "JSON at byte 6: unexpected end"},
      {"{\"a\":1,}", "", "JSON at byte 7: expected a member name"},
      {"[1,]", "", "JSON at byte 3: unexpected character"},
      {"{\"a\":1,\"a\":2}", "", "JSON at byte 7: duplicate member \"a\""},
      {"{a:1}", "", "JSON at byte 1: expected a member name"},
      {"1 2", "", "JSON at byte 2: text after the value"},
      {"01", "", "JSON at byte 1: text after the value"},
      {"-", "", "JSON at byte 1: expected a digit"},
      {"1.", "", "JSON at byte 2: expected a digit"},
      {"1e", "", "JSON at byte 2: expected a digit"},
      {"+1", "", "JSON at byte 0: unexpected character"},
      {"tru", "", "JSON at byte 0: unexpected character"},
      {"\"a\nb\"", "", "JSON at byte 2: control character in a string"},
      {"\"\\x\"", "", "JSON at byte 2: invalid escape in a string"},
      {"\"\\ud83d\"", "", "JSON at byte 7: lone surrogate in a string"},
      {"\"\\ude00\"", "", "JSON at byte 7: lone surrogate in a string"},
      {"\"\\u12g4\"", "", "JSON at byte 5: expected a hexadecimal digit"},
      {"\"\xff\"", "", "JSON at byte 1: invalid UTF-8 in a string"},
      {"\"\xc0\xaf\"", "", "JSON at byte 1: invalid UTF-8 in a string"},
      {"\"\xed\xa0\x80\"", "", "JSON at byte 1: invalid UTF-8 in a string"},
      {std::string(64, '[') + std::string(64, ']'), std::string(64, '[') + std::string(64, ']'), ""},
      {std::string(65, '[') + std::string(65, ']'), "", "JSON at byte 64: nested too deeply"},
  };
  for (const Case& c : cases) {
    auto value = parseJson(c.text);
    // The error decides the branch, so a row that should be refused must have one.
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.text << ": " << value.error().text;
      EXPECT_EQ(render(*value), c.tree) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text << " read as " << render(*value);
      EXPECT_EQ(value.error().text, c.error) << c.text;
    }
  }
}

TEST(JsonReader, IntegersAndMembers) {
  auto value = parseJson(R"({"rows": 1810000, "big": 9223372036854775808, "neg": -9223372036854775808,
                             "frac": 1.0, "exp": 1e3, "text": "7"})");
  ASSERT_TRUE(value) << value.error().text;
  // find returns a null pointer for an unknown name, so this helper may only be used with names
  // present in the text above.
  const auto integer = [&](std::string_view name) { return value->find(name)->integer(); };
  EXPECT_EQ(integer("rows"), 1810000);
  // One more than the largest 64-bit signed integer, so there is no result rather than a wrapped
  // one. The same digits with a minus sign are exactly the smallest one and fit.
  EXPECT_EQ(integer("big"), std::nullopt);
  EXPECT_EQ(integer("neg"), INT64_MIN);
  // The spelling counts, not the value: 1.0 and 1e3 are whole numbers, yet the fraction or
  // exponent rules them out. A string of digits is not converted either.
  EXPECT_EQ(integer("frac"), std::nullopt);
  EXPECT_EQ(integer("exp"), std::nullopt);
  EXPECT_EQ(integer("text"), std::nullopt);
  EXPECT_EQ(value->find("missing"), nullptr);
  EXPECT_EQ(jsonKindName(value->find("text")->kind()), "a string");
}

}  // namespace
