#pragma once
// The pieces of an indented JSON document: escaped strings and numbers in
// the exact forms the report promises to its readers.

#include <cstdint>
#include <string>
#include <string_view>

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped, "<", ">", "&", U+2028 and U+2029 as \u escapes, and every byte
// that is not valid UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// The shortest decimal that reads back as the same double, in plain notation
// (exponent form only below 1e-6 or from 1e21 up).
void appendJsonNumber(std::string& out, double value);

void appendJsonNumber(std::string& out, std::int64_t value);

// Writes an indented document: every member or element on a line of its
// own, two spaces per level of nesting, closers aligned with their openers.
// The report holds no empty object or array, so none is provided for.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out);

  void beginObject();  // the root object, or an element of an array
  void member(std::string_view key, std::string_view value);
  void member(std::string_view key, std::int64_t value);
  void member(std::string_view key, double value);
  void nullMember(std::string_view key);
  void beginObject(std::string_view key);
  void beginArray(std::string_view key);
  void element(std::string_view value);
  void end();  // closes the innermost open object or array

 private:
  void startLine();
  void startMember(std::string_view key);
  void indent(std::size_t depth);

  std::string& out_;
  std::string closers_;  // one closing bracket per open container
  bool first_ = true;
};
