#pragma once
// Reads a whole JSON text (RFC 8259) into a tree of values, for the small
// documents the tool writes and reads back itself. Strict: one value with
// white space around it and nothing else, strings of valid UTF-8 without
// raw control characters, no duplicate member names, at most 64 levels of
// nesting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  [[nodiscard]] static JsonValue ofBoolean(bool value);
  [[nodiscard]] static JsonValue ofNumber(std::string text);
  [[nodiscard]] static JsonValue ofString(std::string text);
  [[nodiscard]] static JsonValue ofArray(std::vector<JsonValue> elements);
  [[nodiscard]] static JsonValue ofObject(std::vector<Member> members);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool boolean() const { return boolean_; }
  // A string's decoded text; a number's text as written.
  [[nodiscard]] const std::string& text() const { return text_; }
  // A number written as an integer (no fraction, no exponent) that fits a
  // signed 64-bit integer; empty for anything else.
  [[nodiscard]] std::optional<std::int64_t> integer() const;
  [[nodiscard]] const std::vector<JsonValue>& elements() const { return elements_; }
  // An object's members in the order written.
  [[nodiscard]] const std::vector<Member>& members() const { return members_; }
  // An object's member `name`; null when there is none.
  [[nodiscard]] const JsonValue* find(std::string_view name) const;

 private:
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  std::string text_;
  std::vector<JsonValue> elements_;
  std::vector<Member> members_;
};

// The one value of `text`. Fails with "JSON at byte N: WHAT", N counting
// from 0, e.g. "JSON at byte 12: unexpected end", "... duplicate member
// \"rows\"".
[[nodiscard]] Result<JsonValue> parseJson(std::string_view text);

// The name of a kind in messages: "null", "a boolean", "a number", "a
// string", "an array", "an object".
[[nodiscard]] std::string_view jsonKindName(JsonValue::Kind kind);
