/*
 * Checks command-line parsing, from raw arguments to the variables that receive the values.
 * Options are registered with a target pointer, a default and a help text; parsing then writes
 * through the pointers and returns an outcome that says where it stopped, which values it saw or
 * why it failed. The helper parse() sets up one fixed set of options for the first tests, while
 * the tests of help text, choices and numbers build their own.
 */
#include "platform/flag_parser.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The option targets together with the parser's result, so a test can check both after the FlagSet
// is gone.
struct Parsed {
  std::string input;
  std::string backupDir;
  bool apply = false;
  std::chrono::nanoseconds timeout{0};
  FlagSet::ParseResult outcome;
};

// The FlagSet holds pointers into `parsed` and is used only inside this function, so a returned
// copy or move leaves no pointer in use. The registered default replaces the member's initial
// value: without arguments, timeout comes back as 30min and not 0.
Parsed parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  FlagSet flags;
  flags.addString("input", &parsed.input, "", "in");
  flags.addString("backup-dir", &parsed.backupDir, "/tmp/b", "dir");
  flags.addBool("apply", &parsed.apply, false, "apply");
  flags.addDuration("timeout", &parsed.timeout, 30min, "t");
  parsed.outcome = flags.parse(arguments);
  return parsed;
}

TEST(FlagParser, ValuesAndStoppingRules) {
  // Parsing stops at the first non-option and after "--", and says where;
  // the program shell refuses what is left, so nothing after it takes effect.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    bool apply;
    std::chrono::nanoseconds timeout;
    // Index of the first argument not consumed; it equals the argument count when all were read.
    std::size_t firstUnread;
    // Name of a boolean option given without "=value" directly before the unread argument, as in
    // "-apply false"; empty otherwise, so most cases leave it out.
    std::string booleanBeforeUnread = {};
  };
  // A lone "-" counts as a non-option and is left unread, while "--" is consumed: "-input a --
  // -input b" stops at index 3 with input still "a". A repeated option keeps its last value. A
  // string or duration option takes the next argument even if that begins with a dash, so "-5m" is
  // a value.
  const std::vector<Case> cases = {
      {{}, "", false, 30min, 0},
      {{"-input", "a.csv"}, "a.csv", false, 30min, 2},
      {{"--input=a.csv"}, "a.csv", false, 30min, 1},
      {{"-input", "-apply"}, "-apply", false, 30min, 2},  // the next argument is the value
      {{"-input=x=y"}, "x=y", false, 30min, 1},
      {{"-input="}, "", false, 30min, 1},
      {{"-input", "a", "-input", "b"}, "b", false, 30min, 4},
      {{"-apply"}, "", true, 30min, 1},
      {{"-apply=false", "-apply"}, "", true, 30min, 2},
      {{"-apply", "false", "-input", "a"}, "", true, 30min, 1, "apply"},
      {{"--apply", "x"}, "", true, 30min, 1, "apply"},
      {{"-apply", "-input", "a", "false"}, "a", true, 30min, 3},  // not right after the boolean
      {{"-apply=true", "false"}, "", true, 30min, 1},             // the boolean had its value
      {{"-apply", "--", "false"}, "", true, 30min, 2},
      {{"-apply=T"}, "", true, 30min, 1},
      {{"-apply=True", "-apply=0"}, "", false, 30min, 2},
      {{"-timeout", "1h30m"}, "", false, 90min, 2},
      {{"-timeout=0"}, "", false, 0min, 1},
      {{"-timeout=-1.5s"}, "", false, -1500ms, 1},
      {{"-timeout", "-5m", "x", "-input", "a"}, "", false, -5min, 2},
      {{"-", "-input", "a"}, "", false, 30min, 0},
      {{"--", "-input", "a"}, "", false, 30min, 1},
      {{"-input", "a", "--", "-input", "b"}, "a", false, 30min, 3},
      {{"-input", "a", "--"}, "a", false, 30min, 3},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.arguments);
    const std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.outcome.outcome, FlagSet::Outcome::parsed) << parsed.outcome.message;
    EXPECT_EQ(parsed.input, c.input) << shown;
    EXPECT_EQ(parsed.apply, c.apply) << shown;
    EXPECT_EQ(parsed.timeout, c.timeout) << shown;
    // No case sets this option, so a change here would mean that a value went to the wrong target
    // or the default was lost.
    EXPECT_EQ(parsed.backupDir, "/tmp/b") << shown;
    EXPECT_EQ(parsed.outcome.firstUnread, c.firstUnread) << shown;
    EXPECT_EQ(parsed.outcome.booleanBeforeUnread, c.booleanBeforeUnread) << shown;
  }
}

TEST(FlagParser, ValuePlacesPointAtEachValueWhereItWasGiven) {
  // Covers both spellings: in "-input=a.csv" the value starts at offset 7 of its own argument,
  // while for "--input b" it is argument 2 at offset 0. The bare boolean adds no entry, and "rest"
  // stops parsing before "-input=c".
  const std::vector<std::string> arguments = {"-input=a.csv", "--input", "b", "-apply", "--timeout=5s",
                                              "-timeout", "-1s", "rest", "-input=c"};
  const Parsed parsed = parse(arguments);
  ASSERT_EQ(parsed.outcome.outcome, FlagSet::Outcome::parsed) << parsed.outcome.message;
  std::vector<std::string> seen;
  for (const FlagSet::ValuePlace& place : parsed.outcome.values) {
    // Cutting the original argument at the reported offset must give back the value exactly.
    seen.push_back(place.name + "=" + arguments[place.argument].substr(place.offset));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"input=a.csv", "input=b", "timeout=5s", "timeout=-1s"}));
}

TEST(FlagParser, HelpAndErrors) {
  // Help is recognised although parse() registers neither "h" nor "help", and a value attached to
  // it changes nothing.
  EXPECT_EQ(parse({"-h"}).outcome.outcome, FlagSet::Outcome::helpRequested);
  EXPECT_EQ(parse({"--help=x"}).outcome.outcome, FlagSet::Outcome::helpRequested);
  const Parsed bad = parse({"-timeout", "1x"});
  EXPECT_EQ(bad.outcome.outcome, FlagSet::Outcome::invalid);
  EXPECT_EQ(bad.outcome.message, "invalid value \"1x\" for flag -timeout: parse error");
}

TEST(FlagParser, HelpTextShowsOnlyNonZeroDefaults) {
  std::string text;
  bool on = false;
  std::chrono::nanoseconds zero{};
  // Options are added as z, b, d but listed by name. The defaults false and 0s are left out, and
  // the quote inside the string default is escaped.
  FlagSet flags;
  flags.addString("z", &text, "a\"b", "quoted");
  flags.addBool("b", &on, false, "bool");
  flags.addDuration("d", &zero, 0s, "zero");
  EXPECT_EQ(flags.helpText("prog"),
            "Usage of prog:\n"
            "  -b\n    \tbool\n"
            "  -d duration\n    \tzero\n"
            "  -z string\n    \tquoted (default \"a\\\"b\")\n");
}

TEST(FlagParser, ChoiceTakesOnlyItsValues) {
  struct Case {
    std::vector<std::string> arguments;
    FlagSet::Outcome outcome;
    std::string value;    // when parsed
    std::string message;  // when invalid
  };
  // "-by=" supplies an empty value, which is refused as no valid choice, whereas a final "-by" has
  // no value at all and gets a different message.
  const std::vector<Case> cases = {
      {{}, FlagSet::Outcome::parsed, "day", ""},
      {{"-by", "vehicle"}, FlagSet::Outcome::parsed, "vehicle", ""},
      {{"--by=day"}, FlagSet::Outcome::parsed, "day", ""},
      {{"-by", "vehicle", "-by", "day"}, FlagSet::Outcome::parsed, "day", ""},
      // Exact bytes: no case folding, no trimming.
      {{"-by", "Vehicle"}, FlagSet::Outcome::invalid, "", "invalid value \"Vehicle\" for flag -by: must be day or vehicle"},
      {{"-by= day"}, FlagSet::Outcome::invalid, "", "invalid value \" day\" for flag -by: must be day or vehicle"},
      {{"-by="}, FlagSet::Outcome::invalid, "", "invalid value \"\" for flag -by: must be day or vehicle"},
      {{"-by"}, FlagSet::Outcome::invalid, "", "flag needs an argument: -by"},
  };
  for (const Case& c : cases) {
    std::string by;
    FlagSet flags;
    flags.addChoice("by", &by, "day", {"day", "vehicle"}, "grouping");
    const FlagSet::ParseResult result = flags.parse(c.arguments);
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    EXPECT_EQ(result.message, c.message);
    // After a refused value the target is not checked, so these cases promise nothing about its
    // content.
    if (c.outcome == FlagSet::Outcome::parsed) {
      EXPECT_EQ(by, c.value);
    }
  }
  std::string three;
  FlagSet flags;
  // Three choices show the list form, a comma between the earlier ones and "or" before the last.
  // The empty default is accepted although it is not a choice, and the help omits it.
  flags.addChoice("k", &three, "", {"a", "b", "c"}, "kind");
  EXPECT_EQ(flags.parse({"-k=d"}).message, "invalid value \"d\" for flag -k: must be a, b or c");
  EXPECT_EQ(flags.helpText("prog"), "Usage of prog:\n  -k string\n    \tkind\n");
}

// A number takes a whole decimal or exponent form; a partial, empty or
// infinite value is refused, and the help shows a nonzero default as %v.
TEST(FlagParser, NumberTakesOnlyAWholeFiniteValue) {
  struct Case {
    std::vector<std::string> arguments;
    double value;         // when parsed
    std::string message;  // empty when parsed
  };
  // "12km" fails on the characters left after the number, and "1e999" because it is beyond the
  // range of a double. In "-km -1" the second argument is the value, not an option. The 0 in the
  // refused rows is a filler that is not compared.
  const std::vector<Case> cases = {
      {{}, 1500, ""},
      {{"-km", "0.5"}, 0.5, ""},
      {{"-km=2e3"}, 2000, ""},
      {{"-km", "-1"}, -1, ""},
      {{"-km", "12km"}, 0, "invalid value \"12km\" for flag -km: parse error"},
      {{"-km="}, 0, "invalid value \"\" for flag -km: parse error"},
      {{"-km", "inf"}, 0, "invalid value \"inf\" for flag -km: parse error"},
      {{"-km", "1e999"}, 0, "invalid value \"1e999\" for flag -km: parse error"},
      {{"-km"}, 0, "flag needs an argument: -km"},
  };
  for (const Case& c : cases) {
    double km = 0;
    FlagSet flags;
    flags.addNumber("km", &km, 1500, "bound");
    const FlagSet::ParseResult result = flags.parse(c.arguments);
    EXPECT_EQ(result.message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(result.outcome, FlagSet::Outcome::parsed);
      // Exact comparison works because the expected values, such as 0.5 and 2000, have exact
      // binary forms.
      EXPECT_EQ(km, c.value);
    }
  }
  double half = 0;
  FlagSet flags;
  flags.addNumber("km", &half, 2.5, "bound");
  EXPECT_EQ(flags.helpText("prog"), "Usage of prog:\n  -km float\n    \tbound (default 2.5)\n");
}

}  // namespace
