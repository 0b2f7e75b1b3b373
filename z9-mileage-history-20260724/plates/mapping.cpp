#include "plates/mapping.h"

#include <fmt/format.h>

#include <array>

#include "platform/csv_reader.h"
#include "platform/file_source.h"
#include "platform/text_quote.h"
#include "platform/unicode_text.h"

namespace {

// MySQL's TRIM strips spaces only, so a plate padded with a tab keeps it and
// matches no trimmed input plate. Rows without a usable plate or VIN are left
// out here, which lets both columns be read as plain text. Each part names
// its result's character set and collation: MySQL refuses a UNION of two
// tables whose columns differ in collation, and the tool compares the
// values as bytes anyway.
constexpr std::string_view mappingQuery = R"(
SELECT plate, vin
FROM (
  SELECT CONVERT(TRIM(plate) USING utf8mb4) COLLATE utf8mb4_bin AS plate,
    CONVERT(TRIM(vin) USING utf8mb4) COLLATE utf8mb4_bin AS vin
  FROM vehicle
  WHERE plate IS NOT NULL AND TRIM(plate) <> ''
    AND vin IS NOT NULL AND TRIM(vin) <> ''
  UNION ALL
  SELECT CONVERT(TRIM(plate) USING utf8mb4) COLLATE utf8mb4_bin AS plate,
    CONVERT(TRIM(vin) USING utf8mb4) COLLATE utf8mb4_bin AS vin
  FROM vehicle_identifier
  WHERE enabled = 1 AND plate IS NOT NULL AND TRIM(plate) <> ''
    AND vin IS NOT NULL AND TRIM(vin) <> ''
) mappings)";

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The query never returns NULL; should a server do so anyway, reading the
// value as text fails the way a scan into a string does.
Result<std::string_view> textValue(const Rows& rows, std::size_t index) {
  const Value& value = rows.values()[index];
  if (value.isNull) {
    return failure(fmt::format(
        "sql: Scan error on column index {}, name {}: converting NULL to string is unsupported",
        index, quoteText(rows.columns()[index].name)));
  }
  return value.bytes;
}

Status checkHeader(std::span<const std::string_view> header) {
  if (header.size() < 2) return failure("mapping CSV must contain vin,plate");
  std::array<std::string, 2> names{std::string(header[0]), std::string(header[1])};
  if (names[0].starts_with(byteOrderMark)) names[0].erase(0, byteOrderMark.size());
  if (names[0] != "vin" || names[1] != "plate") {
    return failure(fmt::format("unexpected mapping CSV header: {}", formatList(names)));
  }
  return {};
}

}  // namespace

void foldMapping(mappings& table, std::string_view plate, std::string_view vin) {
  const auto found = table.find(plate);
  if (found == table.end()) {
    table.emplace(std::string(plate), mapping{std::string(vin), false});
    return;
  }
  if (found->second.VIN != vin) found->second.Ambiguous = true;
}

Result<mappings> loadMappings(const Deadline& deadline, Connection& connection) {
  auto rows = connection.query(deadline, mappingQuery);
  if (!rows) return failure(rows.error());

  mappings table;
  while (rows->next()) {
    auto plate = textValue(*rows, 0);
    if (!plate) return failure(plate.error());
    auto vin = textValue(*rows, 1);
    if (!vin) return failure(vin.error());
    foldMapping(table, *plate, *vin);
  }
  if (auto ended = rows->error(); !ended) return failure(ended.error());
  return table;
}

Status mergeMappingCSV(const std::string& inputPath, mappings& table) {
  // Read as it is: a mapping file is never decompressed, whatever its name.
  auto file = FileSource::open(inputPath);
  if (!file) return failure(file.error());
  CsvReader reader(**file);

  auto header = reader.next();
  if (!header) return failure(header.error());
  if (!*header) return failure("EOF");
  if (auto checked = checkHeader(reader.fields()); !checked) return checked;

  for (;;) {
    auto more = reader.next();
    if (!more) return failure(more.error());
    if (!*more) return {};
    // The header fixed the field count at two or more.
    const auto fields = reader.fields();
    const std::string_view vin = trimSpace(fields[0]);
    const std::string_view plate = trimSpace(fields[1]);
    if (vin.empty() || plate.empty()) continue;
    foldMapping(table, plate, vin);
  }
}
