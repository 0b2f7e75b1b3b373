#pragma once
// Command-line options as operators of Go-style tools know them: one or two
// dashes, "-name=value" or "-name value", booleans only in the joined form,
// parsing stops at the first non-option, and a generated help text.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class FlagSet {
 public:
  // Each add binds an option to a variable and sets the variable to the
  // default. A default that is empty, false or zero is not shown in the help.
  void addString(std::string name, std::string* target, std::string defaultValue, std::string usage);
  void addBool(std::string name, bool* target, bool defaultValue, std::string usage);
  void addDuration(std::string name, std::chrono::nanoseconds* target,
                   std::chrono::nanoseconds defaultValue, std::string usage);
  // A number, written as a decimal (1500, 0.5); "-1" or "1e3" too. Anything
  // else, or a value beyond a double's range, is an option error: "invalid
  // value %q for flag -NAME: parse error".
  void addNumber(std::string name, double* target, double defaultValue, std::string usage);
  // A string option that takes one of `choices` only; the help shows it as a
  // string. Any other value is an option error: "invalid value %q for flag
  // -NAME: must be A or B".
  void addChoice(std::string name, std::string* target, std::string defaultValue,
                 std::vector<std::string> choices, std::string usage);

  enum class Outcome { parsed, helpRequested, invalid };
  // Where the value of an option other than a boolean stands in the arguments,
  // so that a caller can blank a secret where it was given.
  struct ValuePlace {
    std::string name;        // the option's name, without dashes
    std::size_t argument;    // index into the parsed arguments
    std::size_t offset;      // of the value's first byte in that argument
  };
  struct ParseResult {
    Outcome outcome = Outcome::parsed;
    std::string message;  // for invalid: the line that precedes the help text
    std::vector<ValuePlace> values;  // every value taken, in order
    // Index of the first argument left unread: the first non-option, or the
    // one after a "--"; the arguments' count when every one was read.
    std::size_t firstUnread = 0;
    // The boolean option given alone just before that argument, if any:
    // "-apply false" reads as -apply and then a stray word.
    std::string booleanBeforeUnread;
  };

  // Parses the arguments after the program name; later values of a repeated
  // option win. Parsing stops at the first non-option and after "--"; what
  // follows is left unread, for the caller to judge.
  [[nodiscard]] ParseResult parse(const std::vector<std::string>& arguments);

  // "Usage of PROGRAM:" followed by two lines per option, sorted by name.
  [[nodiscard]] std::string helpText(std::string_view program) const;

 private:
  enum class Kind { string, boolean, duration, choice, number };
  struct Flag {
    std::string name;
    Kind kind;
    std::string usage;
    std::string defaultShown;  // empty: no "(default ...)"
    std::string* stringTarget = nullptr;
    bool* boolTarget = nullptr;
    std::chrono::nanoseconds* durationTarget = nullptr;
    double* numberTarget = nullptr;
    std::vector<std::string> choices{};  // for a choice: the values it takes
  };

  Flag* find(std::string_view name);

  std::vector<Flag> flags_;
};
