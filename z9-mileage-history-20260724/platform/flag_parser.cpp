/*
 * Matches command-line arguments against a table of registered flags and writes the values
 * straight into the callers' variables. The add methods store the default in the target at once
 * and append an entry to flags_, so targets must outlive parse. It then walks the arguments from
 * the left, stops at the first operand or after "--", and reports where it stopped and where the
 * values stood. Since targets are written along the way, an invalid argument leaves the values of
 * earlier flags in place.
 */
#include "platform/flag_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "platform/duration.h"
#include "platform/text_quote.h"

namespace {

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
    text += choices[i];
  }
  return text;
}

// The whole of `text` as a finite double.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars accepts a prefix, so 1.5x is refused because parsing stops before the end. It also
  // reads inf and nan, which the isfinite test turns away.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

void FlagSet::addString(std::string name, std::string* target, std::string defaultValue,
                        std::string usage) {
  // The help text is taken before defaultValue is moved into the target. An empty default gives an
  // empty text, which helpText leaves out.
  std::string shown = defaultValue.empty() ? std::string() : quoteText(defaultValue);
  *target = std::move(defaultValue);
  flags_.push_back(Flag{std::move(name), Kind::string, std::move(usage), std::move(shown), target});
}

void FlagSet::addBool(std::string name, bool* target, bool defaultValue, std::string usage) {
  *target = defaultValue;
  Flag flag{std::move(name), Kind::boolean, std::move(usage), defaultValue ? "true" : ""};
  flag.boolTarget = target;
  flags_.push_back(std::move(flag));
}

void FlagSet::addDuration(std::string name, std::chrono::nanoseconds* target,
                          std::chrono::nanoseconds defaultValue, std::string usage) {
  *target = defaultValue;
  Flag flag{std::move(name), Kind::duration, std::move(usage),
            defaultValue.count() == 0 ? std::string() : formatDuration(defaultValue)};
  flag.durationTarget = target;
  flags_.push_back(std::move(flag));
}

void FlagSet::addNumber(std::string name, double* target, double defaultValue, std::string usage) {
  *target = defaultValue;
  Flag flag{std::move(name), Kind::number, std::move(usage),
            defaultValue == 0 ? std::string() : fmt::format("{}", defaultValue)};
  flag.numberTarget = target;
  flags_.push_back(std::move(flag));
}

void FlagSet::addChoice(std::string name, std::string* target, std::string defaultValue,
                        std::vector<std::string> choices, std::string usage) {
  addString(std::move(name), target, std::move(defaultValue), std::move(usage));
  // addString has just appended the entry, so back() is this flag. The default is not checked
  // against the choices.
  flags_.back().kind = Kind::choice;
  flags_.back().choices = std::move(choices);
}

// The pointer refers into flags_ and holds only until another flag is added; parse adds none.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

FlagSet::ParseResult FlagSet::parse(const std::vector<std::string>& arguments) {
  auto invalid = [](std::string message) {
    return ParseResult{Outcome::invalid, std::move(message), {}, 0, {}};
  };
  std::vector<ValuePlace> places;
  std::string lastBareBoolean;

  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    // A lone "-" and an empty argument count as operands and end the options, as does any word
    // without a leading dash.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        lastBareBoolean.clear();
        break;
      }
      dashes = 2;
    }
    lastBareBoolean.clear();
    std::string_view name = std::string_view(argument).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return invalid(fmt::format("bad flag syntax: {}", argument));
    }
    ++next;

    bool hasValue = false;
    std::string value;
    ValuePlace place{{}, next - 1, 0};
    // The search starts at 1 because a name beginning with "=" was refused above. For
    // --name=value, two dashes and an equals sign at 4 put the value at offset 7 of the argument.
    // In -name= the value is empty but present, so the next argument is not taken.
    if (auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      hasValue = true;
      place.offset = dashes + equals + 1;
      name = name.substr(0, equals);
    }

    Flag* flag = find(name);
    if (flag == nullptr) {
      // Reached only when no flag of that name is registered, so a set may define its own help or
      // h.
      if (name == "help" || name == "h") return ParseResult{Outcome::helpRequested, {}, {}, 0, {}};
      return invalid(fmt::format("flag provided but not defined: -{}", name));
    }

    if (flag->kind == Kind::boolean) {
      // A bare boolean never takes the next argument: in "-v false", the word false is left as an
      // operand. The flag's name is remembered so that the caller can notice this.
      if (!hasValue) {
        *flag->boolTarget = true;
        lastBareBoolean = flag->name;
        continue;
      }
      auto parsed = parseBool(value);
      if (!parsed) {
        return invalid(fmt::format("invalid boolean value {} for -{}: parse error", quoteText(value), name));
      }
      *flag->boolTarget = *parsed;
      continue;
    }

    // Any other kind takes the next argument even when it starts with a dash.
    if (!hasValue && next < arguments.size()) {
      // The value is a whole argument of its own, so its place is that argument's index with
      // offset 0.
      place = ValuePlace{{}, next, 0};
      value = arguments[next++];
      hasValue = true;
    }
    if (!hasValue) return invalid(fmt::format("flag needs an argument: -{}", name));
    place.name = std::string(name);
    // A flag given twice adds two places, while its target keeps the last value. Booleans never
    // get here and leave no place.
    places.push_back(std::move(place));

    if (flag->kind == Kind::string) {
      *flag->stringTarget = std::move(value);
    } else if (flag->kind == Kind::choice) {
      if (std::find(flag->choices.begin(), flag->choices.end(), value) == flag->choices.end()) {
        return invalid(fmt::format("invalid value {} for flag -{}: must be {}", quoteText(value), name,
                                   alternatives(flag->choices)));
      }
      *flag->stringTarget = std::move(value);
    } else if (flag->kind == Kind::number) {
      auto parsed = parseNumber(value);
      if (!parsed) {
        return invalid(fmt::format("invalid value {} for flag -{}: parse error", quoteText(value), name));
      }
      *flag->numberTarget = *parsed;
    } else {
      auto parsed = parseDuration(value);
      if (!parsed) {
        return invalid(fmt::format("invalid value {} for flag -{}: parse error", quoteText(value), name));
      }
      *flag->durationTarget = *parsed;
    }
  }
  // The name survives only if an operand directly follows the bare boolean; with nothing left over
  // there is nothing to point out.
  if (next == arguments.size()) lastBareBoolean.clear();
  return ParseResult{Outcome::parsed, {}, std::move(places), next, std::move(lastBareBoolean)};
}

std::string FlagSet::helpText(std::string_view program) const {
  std::vector<const Flag*> sorted;
  // Sorting pointers leaves flags_ in the order of registration and copies no entries.
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string text = fmt::format("Usage of {}:\n", program);
  for (const Flag* flag : sorted) {
    text += "  -" + flag->name;
    if (flag->kind == Kind::string || flag->kind == Kind::choice) text += " string";
    if (flag->kind == Kind::duration) text += " duration";
    if (flag->kind == Kind::number) text += " float";
    text += "\n    \t" + flag->usage;
    if (!flag->defaultShown.empty()) text += " (default " + flag->defaultShown + ")";
    text += "\n";
  }
  return text;
}
