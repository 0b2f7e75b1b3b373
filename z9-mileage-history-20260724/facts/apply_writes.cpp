/*
 * Fills the import's fixed values into SQL formats and builds the key of its candidate rows.
 * statementText gathers the table names, quoted texts, numbers and the caller's extras as named
 * arguments and formats them in one pass. A {sourceKey:V} placeholder goes through the custom
 * formatter to sourceKeySql, whose SQL must yield the same key as sourceKey does here.
 */
#include "facts/apply_writes.h"

#include <fmt/args.h>
#include <fmt/format.h>

namespace applyWrites {
namespace {

// {sourceKey:V}: what follows the colon is the VIN expression V.
struct SourceKeyOf {};

}  // namespace
}  // namespace applyWrites

template <>
struct fmt::formatter<applyWrites::SourceKeyOf> {
  // Set by parse and read by format; it points into the format string, which must outlive the
  // formatting.
  std::string_view vin;

  constexpr auto parse(format_parse_context& context) {
    // The expression runs to the first closing brace, so it cannot contain one. fmt expects the
    // returned iterator to stand on that brace.
    auto end = context.begin();
    while (end != context.end() && *end != '}') ++end;
    vin = std::string_view(context.begin(), static_cast<std::size_t>(end - context.begin()));
    if (vin.empty()) throw format_error("{sourceKey} needs the VIN expression: {sourceKey:c.vin}");
    return end;
  }

  auto format(applyWrites::SourceKeyOf, format_context& context) const {
    return fmt::format_to(context.out(), "{}", applyWrites::sourceKeySql(vin));
  }
};

namespace applyWrites {
namespace {

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

// The facts' texts as the statements hold them, made once.
struct Facts {
  std::string protocol = quoted(z9::protocol);
  // The qualified name matters: a plain endpoint would mean the member being initialised.
  std::string endpoint = quoted(applyWrites::endpoint);
  std::string platformName = quoted(applyWrites::platformName);
  std::string sourceCode = quoted(applyWrites::sourceCode);
  std::string sourceKind = quoted(applyWrites::sourceKind);
  std::string qualityStatus = quoted(applyWrites::qualityStatus);
  std::string dayStart = quoted(applyWrites::dayStart);
  std::string dayEnd = quoted(applyWrites::dayEnd);
  // Date and time share one pair of quotes, so each bound is a single SQL literal.
  std::string periodStart = quoted(fmt::format("{} {}", z9::periodFirstDate, applyWrites::dayStart));
  std::string periodEnd = quoted(fmt::format("{} {}", z9::periodLastDate, applyWrites::dayEnd));
  std::string remark = quoted(fmt::format(
      "Manual GPS override imported from Z9s quarterly daily mileage reports for {} through {} on {}",
      z9::periodFirstDate, z9::periodLastDate, z9::importDate));
};

}  // namespace

std::string sourceKey(std::string_view vin) {
  std::string key;
  key.reserve(sourceKeyPrefix.size() + vin.size() + sourceKeySuffix.size());
  key += sourceKeyPrefix;
  key += vin;
  key += sourceKeySuffix;
  return key;
}

std::string sourceKeySql(std::string_view vin) {
  // Only the prefix and suffix are quoted; vin stays an SQL expression, as in CONCAT('...', c.vin,
  // '@PLATFORM:z9s_excel').
  return fmt::format("CONCAT('{}', {}, '{}')", sourceKeyPrefix, vin, sourceKeySuffix);
}

std::string statementText(std::string_view format, std::span<const NamedText> extra) {
  // Built on the first call, because the header's statement constants call this during static
  // initialisation, when a namespace-scope object might not exist yet.
  static const Facts facts;
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  args.push_back(fmt::arg("stage", z9::stageTable));
  args.push_back(fmt::arg("finalTable", finalTable));
  args.push_back(fmt::arg("candidateTable", candidateTable));
  args.push_back(fmt::arg("dataSourceTable", dataSourceTable));
  // The argument store copies a std::string but keeps a string_view as a view, which stays valid
  // because facts is static.
  args.push_back(fmt::arg("protocol", std::string_view(facts.protocol)));
  args.push_back(fmt::arg("endpoint", std::string_view(facts.endpoint)));
  args.push_back(fmt::arg("platformName", std::string_view(facts.platformName)));
  args.push_back(fmt::arg("sourceCode", std::string_view(facts.sourceCode)));
  args.push_back(fmt::arg("sourceKind", std::string_view(facts.sourceKind)));
  args.push_back(fmt::arg("qualityStatus", std::string_view(facts.qualityStatus)));
  args.push_back(fmt::arg("dayStart", std::string_view(facts.dayStart)));
  args.push_back(fmt::arg("dayEnd", std::string_view(facts.dayEnd)));
  args.push_back(fmt::arg("periodStart", std::string_view(facts.periodStart)));
  args.push_back(fmt::arg("periodEnd", std::string_view(facts.periodEnd)));
  args.push_back(fmt::arg("remark", std::string_view(facts.remark)));
  args.push_back(fmt::arg("sourceId", z9::z9SourceID));
  args.push_back(fmt::arg("sampleCount", sampleCount));
  args.push_back(fmt::arg("selected", selected));
  args.push_back(fmt::arg("tolerance", mileageTolerance));
  args.push_back(fmt::arg("sourceKey", SourceKeyOf{}));
  for (const NamedText& named : extra) args.push_back(fmt::arg(named.name, named.text));
  // Formats are parsed at run time: an unknown name throws format_error, which ends the program if
  // it happens while the header's constants are initialised. Inserted texts are not parsed again,
  // so an extra must arrive with its own placeholders already filled.
  return fmt::vformat(format, args);
}

std::string sourceUpdateOn(std::string_view table) {
  return statementText(sourceUpdateFormat, {{"table", table}});
}

}  // namespace applyWrites
