// The preview through the built executable: its lines against what an apply
// of the same input then does to the tables, its totals against its own
// lines and the dry run's report, and the importer's errors, against the
// throwaway server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "fleet_db.h"
#include "input_fixture.h"
#include "platform/byte_source.h"
#include "platform/csv_reader.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

const std::string importer = Z9_EXECUTABLE;
const std::string preview = Z9_PREVIEW_EXECUTABLE;

using Rows = std::vector<std::vector<std::string>>;

const std::string dayHeader =
    "vin,plate,stat_date,change,final_km_before,source_id_before,import_km,difference_km,deselected_sources,flags\n";
const std::string vehicleHeader =
    "vin,plate,days_new,days_changed,days_reselected,days_unchanged,km_before,km_after,difference_km,"
    "difference_percent,largest_daily_difference_km,largest_difference_date,days_source_only,flags\n";
const std::string leftOutHeader = "plate,reason\n";
const std::string notUtf8 = "not valid UTF-8: is the file in another encoding?";
// A GBK export's plate: "\u4f60A12345" in GBK bytes, not valid UTF-8.
const std::string gbkPlate = "\xc4\xe3"
                             "A12345";

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), text_.size());
    std::copy_n(text_.begin(), n, buffer.begin());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// The records of a CSV text, header included.
Rows parseCsv(std::string_view text) {
  StringSource source(text);
  CsvReader reader(source);
  Rows records;
  for (;;) {
    auto more = reader.next();
    EXPECT_TRUE(more) << more.error().text;
    if (!more || !*more) break;
    records.emplace_back(reader.fields().begin(), reader.fields().end());
  }
  return records;
}

// Kilometres with three decimals as thousandths, and back.
std::int64_t milli(std::string_view km) {
  const bool negative = km.starts_with('-');
  if (negative) km.remove_prefix(1);
  const auto point = km.find('.');
  std::string digits(km.substr(0, point));
  std::string fraction = point == std::string_view::npos ? "" : std::string(km.substr(point + 1));
  fraction.resize(3, '0');
  const std::int64_t value = std::stoll(digits) * 1000 + std::stoll(fraction);
  return negative ? -value : value;
}

std::string kmText(std::int64_t thousandths) {
  const std::int64_t magnitude = std::llabs(thousandths);
  return fmt::format("{}{}.{:03}", thousandths < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
}

// The 181 days of the period.
std::vector<std::string> periodDates() {
  std::vector<std::string> dates;
  const int days[] = {31, 28, 31, 30, 31, 30};
  for (int month = 1; month <= 6; ++month) {
    for (int day = 1; day <= days[month - 1]; ++day) dates.push_back(fmt::format("2026-{:02}-{:02}", month, day));
  }
  return dates;
}

// A number of the dry run's report, by its section and key.
std::string reportValue(const std::string& report, std::string_view section, std::string_view key) {
  const auto start = report.find(fmt::format("\"{}\": {{", section));
  const std::regex value(fmt::format("\"{}\": ([-0-9.]+)", key));
  std::smatch match;
  const std::string rest = start == std::string::npos ? "" : report.substr(start);
  return std::regex_search(rest, match, value) ? match[1].str() : "<missing>";
}

struct FinalRow {
  std::string sourceId;  // "NULL" when NULL
  std::string km;
};

// The JT808 rows of the fixture's vehicles: final rows by pair, and the
// selection flag of every candidate by pair and source key.
struct Tables {
  std::map<std::pair<std::string, std::string>, FinalRow> finals;
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> selected;
};

class Preview : public ::testing::Test {
 protected:
  // The vehicles of the fixture and their plates; the third plate needs
  // quoting in CSV.
  const std::map<std::string, std::string> plates = {
      {"E2EPRV01", "E2E-PV1"}, {"E2EPRV02", "E2E-PV2"}, {"E2EPRV03", "E2E,PV3"}, {"E2EPRV04", "E2E-PV4"}};

  // Input plates the apply leaves out, one or two per reason: one no source
  // maps, one two vehicles share (ambiguous), two that map to one vehicle
  // (colliding), and a GBK plate, which no UTF-8 plate of the database
  // matches.
  const std::vector<std::string> leftOut = {"E2E-NOBODY", "E2E-AMB", "E2E-CO1", "E2E-CO2", gbkPlate};

  void SetUp() override {
    removeFixture();
    for (const auto& [vin, plate] : plates) {
      db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES (?, ?)", {vin, plate});
    }
    for (const auto& [vin, plate] : std::vector<std::pair<std::string, std::string>>{
             {"E2EPRV06", "E2E-AMB"}, {"E2EPRV07", "E2E-AMB"}, {"E2EPRV08", "E2E-CO1"}, {"E2EPRV08", "E2E-CO2"}}) {
      db.exec("INSERT INTO fleet.vehicle (vin, plate) VALUES (?, ?)", {vin, plate});
    }
  }

  void TearDown() override {
    removeFixture();
    db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,3) NOT NULL");
  }

  void removeFixture() {
    db.exec("DELETE FROM fleet.vehicle WHERE vin LIKE 'E2EPRV%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage WHERE vin LIKE 'E2EPRV%'");
    db.exec("DELETE FROM fleet.vehicle_daily_mileage_source WHERE vin LIKE 'E2EPRV%'");
  }

  // Every kind of day: E2EPRV01 has a day whose final row is another
  // source's with another value, days unchanged, reselected, changed by its
  // source alone and by 0.001 km, a day with a final row of another protocol
  // only, new days, and two days the import puts above the daily bound, one
  // already stored as it (unchanged, so not flagged) and one changed; candidates selected with 1 and 2, unselected, of
  // another protocol, the import's own, and a day with more selected
  // sources than 1024 bytes of list. E2EPRV02 has every day as the import
  // leaves it, E2EPRV03 none, and E2EPRV04 every day far from the import,
  // as a plate mapped to the wrong VIN would.
  void installFixture() {
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at) VALUES
        ('E2EPRV01', '2026-01-01', 'JT808', 5, 7.5, 1234.5, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-02', 'JT808', 661200, 10.5, NULL, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-03', 'JT808', 661200, 10.5, 99, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-04', 'JT808', NULL, 10.5, NULL, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-05', 'JT808', 661200, 10.499, NULL, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-06', 'GBT32960', 5, 10.5, NULL, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-08', 'JT808', 661200, 1600, NULL, '2026-07-01 00:00:00'),
        ('E2EPRV01', '2026-01-09', 'JT808', 661200, 10.5, NULL, '2026-07-01 00:00:00'))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
        (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)
        WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 180)
        SELECT v.vin, DATE '2026-01-01' + INTERVAL d.n DAY, 'JT808', v.source_id, v.km, NULL, '2026-07-01 00:00:00'
        FROM (SELECT 'E2EPRV02' AS vin, 661200 AS source_id, 3 AS km
              UNION ALL SELECT 'E2EPRV04', 5, 100) v JOIN d)");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected) VALUES
        ('E2EPRV01', '2026-01-01', 'JT808', 'JT808:E2EPRV01@10.0.0.2', '10.0.0.2', 7.5, 3, 'OK', 1),
        ('E2EPRV01', '2026-01-01', 'JT808', 'JT808:E2EPRV01@10.0.0.1', '10.0.0.1', 7.5, 3, 'OK', 2),
        ('E2EPRV01', '2026-01-01', 'JT808', 'JT808:E2EPRV01@10.0.0.3', '10.0.0.3', 7.5, 3, 'OK', 0),
        ('E2EPRV01', '2026-01-01', 'JT808', 'JT808:E2EPRV01@PLATFORM:z9s_excel', 'manual-z9s-excel', 7.5, 1, 'OK', 1),
        ('E2EPRV01', '2026-01-01', 'GBT32960', 'GBT32960:E2EPRV01@10.0.0.4', '10.0.0.4', 7.5, 3, 'OK', 1),
        ('E2EPRV01', '2026-01-02', 'JT808', 'JT808:E2EPRV01@PLATFORM:z9s_excel', 'manual-z9s-excel', 10.5, 1, 'OK', 1),
        ('E2EPRV01', '2026-01-03', 'JT808', 'JT808:E2EPRV01@10.0.0.1', '10.0.0.1', 10.5, 3, 'OK', 1),
        ('E2EPRV01', '2026-01-03', 'GBT32960', 'GBT32960:E2EPRV01@10.0.0.4', '10.0.0.4', 7.5, 3, 'OK', 1),
        ('E2EPRV02', '2026-03-01', 'JT808', 'JT808:E2EPRV02@10.0.0.1', '10.0.0.1', 3, 3, 'OK', 0))");
    db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage_source
        (vin, stat_date, protocol, source_key, source_ip, daily_mileage_km, sample_count, quality_status, is_selected)
        WITH RECURSIVE g(n) AS (SELECT 10 UNION ALL SELECT n + 1 FROM g WHERE n < 21)
        SELECT 'E2EPRV01', '2026-01-07', 'JT808', CONCAT('JT808:E2EPRV01@gateway-', n, '-', REPEAT('x', 80)),
               '10.0.1.1', 1, 3, 'OK', 1 FROM g)");
  }

  Tables tables() {
    Tables t;
    for (const auto& row : db.rows("SELECT vin, stat_date, source_id, daily_mileage_km FROM fleet.vehicle_daily_mileage "
                                   "WHERE vin LIKE 'E2EPRV%' AND protocol = 'JT808'")) {
      t.finals[{row[0], row[1]}] = FinalRow{row[2], row[3]};
    }
    for (const auto& row : db.rows("SELECT vin, stat_date, source_key, is_selected FROM fleet.vehicle_daily_mileage_source "
                                   "WHERE vin LIKE 'E2EPRV%' AND protocol = 'JT808'")) {
      t.selected[{row[0], row[1]}][row[2]] = row[3];
    }
    return t;
  }

  // The vehicles' rows, each day with its vehicle's mileage but for the
  // days the daily bound is about (E2EPRV03 new on a day above it and on one
  // at it), then the left-out plates' rows when asked.
  std::string input(std::span<const std::string> vins, bool withLeftOut = false) {
    const std::map<std::string, std::string> mileage = {
        {"E2EPRV01", "10.5"}, {"E2EPRV02", "3"}, {"E2EPRV03", "1.25"}, {"E2EPRV04", "1"}};
    const std::map<std::pair<std::string, std::string>, std::string> special = {
        {{"E2EPRV01", "2026-01-08"}, "1600"},
        {{"E2EPRV01", "2026-01-09"}, "2500"},
        {{"E2EPRV03", "2026-01-10"}, "2500"},
        {{"E2EPRV03", "2026-01-11"}, "1500"}};
    std::string text(inputHeader);
    for (const std::string& vin : vins) {
      const std::string& plate = plates.at(vin);
      const std::string field = plate.find(',') == std::string::npos ? plate : "\"" + plate + "\"";
      for (const std::string& date : periodDates()) {
        const auto km = special.find({vin, date});
        text += fmt::format("{},{},{}\n", field, date, km == special.end() ? mileage.at(vin) : km->second);
      }
    }
    if (withLeftOut) {
      for (const std::string& plate : leftOut) text += periodRows(plate, "1");
    }
    return dir.write("fleet.csv", text);
  }

  // The DSN sets MySQL's default group_concat_max_len, which MariaDB's
  // default far exceeds: the preview must not depend on the server's.
  static ProcessOutcome run(const std::string& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.environment["MYSQL_DSN"] = testdb::env("TESTDB_APP_DSN") + "?group_concat_max_len=1024";
    options.environment["TZ"] = "UTC";
    return runProcess(program, arguments, options);
  }

  FleetDb db;
  TempDir dir;
};

// The lines the preview must print, worked out from the tables before and
// after the apply: a staged pair without a final row before is new; one
// whose final row's value the apply changed is changed; one whose final
// row's source alone it changed is source_only; one of whose other
// candidates the apply deselected is reselected. A line's flag: above the
// default daily bound.
Rows expectedDays(const Tables& before, const Tables& after, const std::map<std::string, std::string>& plates,
                  const std::set<std::string>& staged) {
  Rows lines;
  for (const std::string& vin : staged) {
    for (const std::string& date : periodDates()) {
      const std::pair<std::string, std::string> pair{vin, date};
      const FinalRow& applied = after.finals.at(pair);
      std::string deselected;
      if (before.selected.contains(pair)) {
        for (const auto& [key, flag] : before.selected.at(pair)) {
          if (flag != "0" && after.selected.at(pair).at(key) == "0") deselected += (deselected.empty() ? "" : ";") + key;
        }
      }
      const std::string flags = milli(applied.km) > 1'500'000 ? "above_daily_bound" : "";
      const auto old = before.finals.find(pair);
      if (old == before.finals.end()) {
        lines.push_back({vin, plates.at(vin), date, "new", "", "", applied.km, "", deselected, flags});
        continue;
      }
      const FinalRow& was = old->second;
      std::string change;
      if (was.km != applied.km) {
        change = "changed";
      } else if (was.sourceId != applied.sourceId) {
        change = "source_only";
      } else if (!deselected.empty()) {
        change = "reselected";
      } else {
        continue;
      }
      lines.push_back({vin, plates.at(vin), date, change, was.km, was.sourceId == "NULL" ? "" : was.sourceId,
                       applied.km, kmText(milli(applied.km) - milli(was.km)), deselected, flags});
    }
  }
  return lines;
}

// The summary's numbers by name: "vehicles", "days", "days_KIND" and
// "vehicles_KIND", "km_before", "km_after", "difference_km",
// "days_above_daily_bound", "vehicles_flagged", "vehicles_above_daily_bound",
// "vehicles_total_moved"; and its left-out part, from "left out:" on.
struct Summary {
  std::map<std::string, std::string> values;
  std::string leftOut;
};

Summary parseSummary(const std::string& text) {
  Summary summary;
  std::smatch match;
  const auto find = [&](const std::string& pattern, std::vector<std::string> names) {
    if (!std::regex_search(text, match, std::regex(pattern))) {
      ADD_FAILURE() << pattern << " not in\n" << text;
      return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) summary.values[names[i]] = match[i + 1].str();
  };
  find(R"(staged: (\d+) vehicles, (\d+) days\n)", {"vehicles", "days"});
  for (const std::string kind : {"new", "changed", "source_only", "reselected", "unchanged"}) {
    find("\n" + kind + R"( +(\d+) +(\d+)\n)", {"days_" + kind, "vehicles_" + kind});
  }
  find(R"(kilometres: before (\S+), after (\S+), difference (\S+)\n)", {"km_before", "km_after", "difference_km"});
  find(R"(flagged days: (\d+) above_daily_bound \(1500 km a day\)\n)", {"days_above_daily_bound"});
  find(R"(flagged vehicles: (\d+) \((\d+) above_daily_bound, (\d+) total_moved by more than 1000 km\)\n)",
       {"vehicles_flagged", "vehicles_above_daily_bound", "vehicles_total_moved"});
  const auto at = text.find("left out:");
  summary.leftOut = at == std::string::npos ? "" : text.substr(at);
  return summary;
}

// Every value of `attribute` on the elements of `kind` ("day", "vehicle")
// in the chart, in document order.
std::vector<std::string> chartValues(const std::string& svg, const std::string& kind, const std::string& attribute) {
  std::vector<std::string> values;
  const std::regex element("<[a-z]+ class=\"" + kind + "\"[^>]* " + attribute + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1].str());
  }
  return values;
}

// rsvg-convert from the PATH; the tests' dependencies install it, so its
// absence fails the test rather than skipping the render.
std::string rsvgConvert() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "/usr/bin" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "rsvg-convert";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "";
}

TEST_F(Preview, LinesAgreeWithTheApplyAndTheDryRun) {
  installFixture();
  const std::vector<std::string> vins = {"E2EPRV01", "E2EPRV02", "E2EPRV03", "E2EPRV04"};
  const std::string in = input(vins, true);
  const Tables before = tables();
  const auto checksums = db.checksums();

  std::map<std::string, ProcessOutcome> outputs;
  for (const std::string by : {"day", "vehicle", "summary", "left-out", "chart"}) {
    outputs[by] = run(preview, {"-input", in, "-by", by});
    ASSERT_EQ(outputs[by].exitStatus, 0) << by << ": " << outputs[by].err;
    EXPECT_EQ(outputs[by].err, "") << by;
  }
  const ProcessOutcome& days = outputs["day"];
  const ProcessOutcome& vehicles = outputs["vehicle"];
  const ProcessOutcome dryRun = run(importer, {"-input", in});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.err;
  EXPECT_EQ(db.checksums(), checksums);

  const ProcessOutcome applied = run(importer, {"-input", in, "-apply", "-backup-dir", (dir.path() / "b").string()});
  ASSERT_EQ(applied.exitStatus, 0) << applied.err;
  const Tables after = tables();

  // -by day, row for row.
  ASSERT_TRUE(days.out.starts_with(dayHeader)) << days.out.substr(0, 300);
  Rows dayLines = parseCsv(days.out);
  dayLines.erase(dayLines.begin());
  const std::set<std::string> staged(vins.begin(), vins.end());
  EXPECT_EQ(dayLines, expectedDays(before, after, plates, staged));
  // The kinds the fixture is made of, the flagged days, and the quoting of
  // a plate with a comma.
  std::map<std::string, int> kinds;
  int flaggedDays = 0;
  for (const auto& line : dayLines) {
    ++kinds[line[3]];
    flaggedDays += line[9] == "above_daily_bound";
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"changed", 3 + 181}, {"new", 174 + 181}, {"reselected", 1}, {"source_only", 1}}));
  EXPECT_EQ(flaggedDays, 2);
  EXPECT_NE(days.out.find("\nE2EPRV03,\"E2E,PV3\",2026-01-01,new,,,1.250,,,\n"), std::string::npos);
  EXPECT_NE(days.out.find("\nE2EPRV03,\"E2E,PV3\",2026-01-10,new,,,2500.000,,,above_daily_bound\n"),
            std::string::npos);
  EXPECT_NE(days.out.find("\nE2EPRV01,E2E-PV1,2026-01-01,changed,7.500,5,10.500,3.000,"
                          "JT808:E2EPRV01@10.0.0.1;JT808:E2EPRV01@10.0.0.2,\n"),
            std::string::npos);
  EXPECT_NE(days.out.find("\nE2EPRV01,E2E-PV1,2026-01-04,source_only,10.500,,10.500,0.000,,\n"), std::string::npos);

  // -by vehicle: one line per vehicle, worked out from the tables and
  // checked against the day lines.
  ASSERT_TRUE(vehicles.out.starts_with(vehicleHeader)) << vehicles.out;
  Rows vehicleLines = parseCsv(vehicles.out);
  vehicleLines.erase(vehicleLines.begin());
  Rows expected;
  for (const std::string& vin : vins) {
    std::map<std::string, int> count;
    bool aboveBound = false;
    for (const auto& line : dayLines) {
      if (line[0] != vin) continue;
      ++count[line[3]];
      aboveBound = aboveBound || line[9] == "above_daily_bound";
    }
    // The largest difference among the days with a final row: their
    // difference_km as the day lines have it.
    std::int64_t kmBefore = 0, kmAfter = 0, largest = 0, moved = 0;
    std::string largestDate;
    for (const std::string& date : periodDates()) {
      const auto old = before.finals.find({vin, date});
      const std::int64_t now = milli(after.finals.at({vin, date}).km);
      kmAfter += now;
      if (old == before.finals.end()) continue;
      const std::int64_t was = milli(old->second.km);
      kmBefore += was;
      moved += now - was;
      if (largestDate.empty() || std::llabs(now - was) > std::llabs(largest)) {
        largest = now - was;
        largestDate = date;
      }
    }
    const std::int64_t difference = kmAfter - kmBefore;
    // Hundredths of a percent, half away from zero.
    std::string percent;
    if (kmBefore != 0) {
      const std::int64_t scaled = std::llabs(difference) * 10000;
      const std::int64_t hundredths = (2 * scaled + kmBefore) / (2 * kmBefore);
      percent = fmt::format("{}{}.{:02}", difference < 0 ? "-" : "", hundredths / 100, hundredths % 100);
    }
    std::string flags = aboveBound ? "above_daily_bound" : "";
    if (std::llabs(moved) > 1'000'000) flags += (flags.empty() ? "" : ";") + std::string("total_moved");
    expected.push_back({vin, plates.at(vin), std::to_string(count["new"]), std::to_string(count["changed"]),
                        std::to_string(count["reselected"]),
                        std::to_string(181 - count["new"] - count["changed"] - count["reselected"] -
                                       count["source_only"]),
                        kmText(kmBefore), kmText(kmAfter), kmText(difference), percent,
                        largestDate.empty() ? "" : kmText(largest), largestDate,
                        std::to_string(count["source_only"]), flags});
  }
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    const std::int64_t x = std::llabs(milli(a[8])), y = std::llabs(milli(b[8]));
    return x != y ? x > y : a[0] < b[0];
  });
  EXPECT_EQ(vehicleLines, expected);
  // Each flag on the vehicle the fixture gives it.
  std::map<std::string, std::string> vehicleFlags;
  for (const auto& line : vehicleLines) vehicleFlags[line[0]] = line[13];
  EXPECT_EQ(vehicleFlags, (std::map<std::string, std::string>{{"E2EPRV01", "above_daily_bound;total_moved"},
                                                              {"E2EPRV02", ""},
                                                              {"E2EPRV03", "above_daily_bound"},
                                                              {"E2EPRV04", "total_moved"}}));

  // The totals against the dry run's report. Its "changed" counts values
  // only, as the preview's does, and its selected candidates the flag 1
  // only; the preview's any flag the apply clears (one 2 here).
  const std::string& report = dryRun.out;
  std::int64_t daysNew = 0, daysExisting = 0, daysChanged = 0, daysSourceOnly = 0, kmBefore = 0, kmAfter = 0;
  for (const auto& line : vehicleLines) {
    daysNew += std::stoll(line[2]);
    daysExisting += std::stoll(line[3]) + std::stoll(line[4]) + std::stoll(line[5]) + std::stoll(line[12]);
    daysChanged += std::stoll(line[3]);
    daysSourceOnly += std::stoll(line[12]);
    kmBefore += milli(line[6]);
    kmAfter += milli(line[7]);
  }
  std::int64_t sourceOnly = 0;
  for (const auto& [pair, was] : before.finals) {
    if (was.km == after.finals.at(pair).km && was.sourceId != after.finals.at(pair).sourceId) ++sourceOnly;
  }
  EXPECT_EQ(daysSourceOnly, sourceOnly);
  std::int64_t deselected = 0;
  for (const auto& line : dayLines) {
    if (!line[8].empty()) deselected += std::count(line[8].begin(), line[8].end(), ';') + 1;
  }
  EXPECT_EQ(std::to_string(vehicleLines.size()), reportValue(report, "stage", "vehicles"));
  EXPECT_EQ(std::to_string(daysNew), reportValue(report, "existing", "new_final_rows"));
  EXPECT_EQ(std::to_string(daysExisting), reportValue(report, "existing", "existing_final_rows"));
  EXPECT_EQ(std::to_string(daysChanged), reportValue(report, "existing", "changed_existing_final_rows"));
  EXPECT_EQ(std::to_string(deselected - 1), reportValue(report, "existing", "other_selected_candidate_rows"));
  EXPECT_EQ(fmt::format("{}", static_cast<double>((kmBefore + 5) / 10) / 100),
            reportValue(report, "existing", "existing_final_total_km"));
  EXPECT_EQ(fmt::format("{}", static_cast<double>(kmAfter) / 1000), reportValue(report, "stage", "total_km"));

  // -by summary: its counts against the day lines, its kilometres against
  // the tables before and after the apply, its flags against the vehicle
  // lines, and the plates left out against the dry run's report.
  const Summary summary = parseSummary(outputs["summary"].out);
  EXPECT_LE(std::count(outputs["summary"].out.begin(), outputs["summary"].out.end(), '\n'), 24);
  std::map<std::string, std::string> counted = {{"vehicles", std::to_string(vins.size())},
                                                {"days", std::to_string(vins.size() * 181)},
                                                {"days_above_daily_bound", std::to_string(flaggedDays)}};
  std::map<std::string, std::set<std::string>> vehiclesOfKind;
  for (const auto& line : dayLines) vehiclesOfKind[line[3]].insert(line[0]);
  int linedDays = 0;
  for (const std::string kind : {"new", "changed", "source_only", "reselected"}) {
    counted["days_" + kind] = std::to_string(kinds[kind]);
    counted["vehicles_" + kind] = std::to_string(vehiclesOfKind[kind].size());
    linedDays += kinds[kind];
  }
  counted["days_unchanged"] = std::to_string(vins.size() * 181 - linedDays);
  // A vehicle has unchanged days when the day lines miss some of its days.
  int vehiclesUnchanged = 0;
  for (const std::string& vin : vins) {
    vehiclesUnchanged += std::count_if(dayLines.begin(), dayLines.end(), [&](const auto& l) { return l[0] == vin; }) < 181;
  }
  counted["vehicles_unchanged"] = std::to_string(vehiclesUnchanged);
  std::int64_t tableBefore = 0, tableAfter = 0;
  for (const std::string& vin : vins) {
    for (const std::string& date : periodDates()) {
      const auto old = before.finals.find({vin, date});
      if (old != before.finals.end()) tableBefore += milli(old->second.km);
      tableAfter += milli(after.finals.at({vin, date}).km);
    }
  }
  counted["km_before"] = kmText(tableBefore);
  counted["km_after"] = kmText(tableAfter);
  counted["difference_km"] = kmText(tableAfter - tableBefore);
  int aboveVehicles = 0, movedVehicles = 0, flaggedVehicles = 0;
  for (const auto& [vin, flags] : vehicleFlags) {
    aboveVehicles += flags.find("above_daily_bound") != std::string::npos;
    movedVehicles += flags.find("total_moved") != std::string::npos;
    flaggedVehicles += !flags.empty();
  }
  counted["vehicles_above_daily_bound"] = std::to_string(aboveVehicles);
  counted["vehicles_total_moved"] = std::to_string(movedVehicles);
  counted["vehicles_flagged"] = std::to_string(flaggedVehicles);
  EXPECT_EQ(summary.values, counted) << outputs["summary"].out;
  EXPECT_EQ(summary.leftOut,
            "left out: 5 plates\n"
            "         1  unmapped  \"E2E-NOBODY\"\n"
            "         1  ambiguous  \"E2E-AMB\"\n"
            "         2  colliding  \"E2E-CO1\", \"E2E-CO2\"\n"
            "         1  not valid UTF-8: is the file in another encoding?  \"\\xc4\\xe3A12345\"\n");
  EXPECT_EQ("2", reportValue(report, "stage", "unmapped_plates"));
  EXPECT_EQ("1", reportValue(report, "stage", "ambiguous_plates"));
  EXPECT_EQ("2", reportValue(report, "stage", "vin_collision_plates"));

  // -by left-out: every plate with its reason, the GBK plate as its bytes.
  EXPECT_EQ(outputs["left-out"].out, leftOutHeader + "E2E-NOBODY,unmapped\nE2E-AMB,ambiguous\nE2E-CO1,colliding\n"
                                         "E2E-CO2,colliding\n" + gbkPlate + "," + notUtf8 + "\n");

  // -by chart: a real renderer draws it; its days sum to the summary's
  // kilometres and each is the tables' total of its date before and after
  // the apply; its vehicles are the vehicle lines' first ones.
  const std::string& svg = outputs["chart"].out;
  const std::string chartFile = dir.write("chart.svg", svg);
  const std::string renderer = rsvgConvert();
  ASSERT_NE(renderer, "") << "rsvg-convert is not installed (scripts/install-deps installs librsvg2-bin)";
  const std::string png = (dir.path() / "chart.png").string();
  const ProcessOutcome rendered = runProcess(renderer, {"--format", "png", "--output", png, chartFile});
  EXPECT_EQ(rendered.exitStatus, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);

  const std::vector<std::string> dates = chartValues(svg, "day", "data-date");
  const std::vector<std::string> dayBefore = chartValues(svg, "day", "data-km-before");
  const std::vector<std::string> dayAfter = chartValues(svg, "day", "data-km-after");
  EXPECT_EQ(dates, periodDates());
  ASSERT_EQ(dayBefore.size(), dates.size());
  ASSERT_EQ(dayAfter.size(), dates.size());
  std::int64_t chartBefore = 0, chartAfter = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    std::int64_t wasOnDate = 0, nowOnDate = 0;
    for (const std::string& vin : vins) {
      const auto old = before.finals.find({vin, dates[i]});
      if (old != before.finals.end()) wasOnDate += milli(old->second.km);
      nowOnDate += milli(after.finals.at({vin, dates[i]}).km);
    }
    EXPECT_EQ(milli(dayBefore[i]), wasOnDate) << dates[i];
    EXPECT_EQ(milli(dayAfter[i]), nowOnDate) << dates[i];
    chartBefore += milli(dayBefore[i]);
    chartAfter += milli(dayAfter[i]);
  }
  EXPECT_EQ(kmText(chartBefore), summary.values.at("km_before"));
  EXPECT_EQ(kmText(chartAfter), summary.values.at("km_after"));
  Rows chartVehicles;
  const std::vector<std::string> chartVins = chartValues(svg, "vehicle", "data-vin");
  const std::vector<std::string> chartPlates = chartValues(svg, "vehicle", "data-plate");
  const std::vector<std::string> chartKmBefore = chartValues(svg, "vehicle", "data-km-before");
  const std::vector<std::string> chartKmAfter = chartValues(svg, "vehicle", "data-km-after");
  const std::vector<std::string> chartDifference = chartValues(svg, "vehicle", "data-difference-km");
  for (std::size_t i = 0; i < chartVins.size(); ++i) {
    chartVehicles.push_back({chartVins.at(i), chartPlates.at(i), chartKmBefore.at(i), chartKmAfter.at(i),
                             chartDifference.at(i)});
  }
  Rows firstVehicles;
  for (const auto& line : vehicleLines) firstVehicles.push_back({line[0], line[1], line[6], line[7], line[8]});
  EXPECT_EQ(chartVehicles, firstVehicles);
}

// The chart holds 20 vehicles at most, the vehicle grouping's first 20.
TEST_F(Preview, ChartKeepsTheTwentyLargestDifferences) {
  db.exec(R"(INSERT INTO fleet.vehicle (vin, plate)
      WITH RECURSIVE v(n) AS (SELECT 10 UNION ALL SELECT n + 1 FROM v WHERE n < 34)
      SELECT CONCAT('E2EPRV', n), CONCAT('E2E-V', n) FROM v)");
  std::string text(inputHeader);
  for (int n = 10; n <= 34; ++n) text += periodRows(fmt::format("E2E-V{}", n), fmt::format("{}", n % 7 + 1));
  const std::string in = dir.write("many.csv", text);
  const ProcessOutcome chart = run(preview, {"-input", in, "-by", "chart"});
  ASSERT_EQ(chart.exitStatus, 0) << chart.err;
  const ProcessOutcome vehicles = run(preview, {"-input", in, "-by", "vehicle"});
  ASSERT_EQ(vehicles.exitStatus, 0) << vehicles.err;
  std::vector<std::string> first;
  Rows lines = parseCsv(vehicles.out);
  for (std::size_t i = 1; i <= 20; ++i) first.push_back(lines.at(i)[0]);
  EXPECT_EQ(lines.size(), 26u);
  EXPECT_EQ(chartValues(chart.out, "vehicle", "data-vin"), first);
}

// -bom puts the UTF-8 byte order mark before a CSV, and changes nothing else.
TEST_F(Preview, ByteOrderMarkStartsTheCsv) {
  installFixture();
  const std::string in = input(std::vector<std::string>{"E2EPRV01", "E2EPRV02"}, true);
  for (const std::string by : {"day", "vehicle", "left-out"}) {
    const ProcessOutcome plain = run(preview, {"-input", in, "-by", by});
    const ProcessOutcome marked = run(preview, {"-input", in, "-by", by, "-bom"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    ASSERT_EQ(marked.exitStatus, 0) << marked.err;
    EXPECT_EQ(marked.out, "\xEF\xBB\xBF" + plain.out) << by;
  }
}

// The bounds are options: lowered, more days and vehicles are flagged.
TEST_F(Preview, BoundsAreOptions) {
  installFixture();
  const std::string in = input(std::vector<std::string>{"E2EPRV02", "E2EPRV03"});
  const ProcessOutcome days = run(preview, {"-input", in, "-daily-bound-km", "2"});
  ASSERT_EQ(days.exitStatus, 0) << days.err;
  // E2EPRV02 changes on no day; E2EPRV03's every day is new, 1.25 km but
  // for the two the fixture sets.
  Rows lines = parseCsv(days.out);
  lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 181u);
  std::map<std::string, int> flagged;
  for (const auto& line : lines) ++flagged[line[9]];
  EXPECT_EQ(flagged, (std::map<std::string, int>{{"", 179}, {"above_daily_bound", 2}}));
  const ProcessOutcome vehicles = run(preview, {"-input", in, "-by", "vehicle", "-vehicle-bound-km", "0"});
  ASSERT_EQ(vehicles.exitStatus, 0) << vehicles.err;
  // E2EPRV02's stored days are the import's: no move, even at a bound of 0.
  EXPECT_NE(vehicles.out.find("\nE2EPRV02,E2E-PV2,0,0,0,181,543.000,543.000,0.000,0.00,0.000,2026-01-01,0,\n"),
            std::string::npos)
      << vehicles.out;
  EXPECT_NE(vehicles.out.find(",0,above_daily_bound\n"), std::string::npos) << vehicles.out;
}

// A header line always, when no staged pair changes and when nothing is
// staged at all.
TEST_F(Preview, HeaderWhenNothingChanges) {
  installFixture();
  const std::string unchanged = input(std::vector<std::string>{"E2EPRV02"});
  const std::string unmapped = dir.write("unmapped.csv", std::string(inputHeader) + periodRows("E2E-NOBODY", "1"));
  struct Case {
    std::string input;
    std::string by;
    std::string out;
  };
  const std::vector<Case> cases = {
      {unchanged, "day", dayHeader},
      {unchanged, "vehicle",
       vehicleHeader + "E2EPRV02,E2E-PV2,0,0,0,181,543.000,543.000,0.000,0.00,0.000,2026-01-01,0,\n"},
      {unmapped, "day", dayHeader},
      {unmapped, "vehicle", vehicleHeader},
      {unmapped, "left-out", leftOutHeader + "E2E-NOBODY,unmapped\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(preview, {"-input", c.input, "-by", c.by});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.out);
  }
  // Nothing staged: the summary counts nothing and names the plate it left
  // out; the chart is a document without a point.
  const ProcessOutcome summary = run(preview, {"-input", unmapped, "-by", "summary"});
  EXPECT_EQ(summary.exitStatus, 0) << summary.err;
  EXPECT_TRUE(summary.out.starts_with("staged: 0 vehicles, 0 days\n")) << summary.out;
  EXPECT_NE(summary.out.find("\n         1  unmapped  \"E2E-NOBODY\"\n"), std::string::npos) << summary.out;
  const ProcessOutcome chart = run(preview, {"-input", unmapped, "-by", "chart"});
  EXPECT_EQ(chart.exitStatus, 0) << chart.err;
  EXPECT_TRUE(chart.out.ends_with("</svg>\n"));
  EXPECT_EQ(chartValues(chart.out, "day", "data-date"), std::vector<std::string>{});
}

// A stored value within the apply's 0.0005 km of the import is no change;
// one beyond it is, shown to the stored value's own decimals.
TEST_F(Preview, ToleranceIsTheApplys) {
  db.exec("ALTER TABLE fleet.vehicle_daily_mileage MODIFY daily_mileage_km decimal(12,4) NOT NULL");
  db.exec(R"(INSERT INTO fleet.vehicle_daily_mileage
      (vin, stat_date, protocol, source_id, daily_mileage_km, latest_total_mileage_km, updated_at)
      WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 180)
      SELECT 'E2EPRV02', DATE '2026-01-01' + INTERVAL d.n DAY, 'JT808', 661200,
             CASE d.n WHEN 0 THEN 3.0005 WHEN 1 THEN 2.9995 WHEN 2 THEN 3.0006 ELSE 3 END, NULL, '2026-07-01'
      FROM d)");
  const ProcessOutcome outcome = run(preview, {"-input", input(std::vector<std::string>{"E2EPRV02"})});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, dayHeader + "E2EPRV02,E2E-PV2,2026-01-03,changed,3.0006,661200,3.000,-0.0006,,\n");
}

// The importer's checks, with the importer's texts, before anything is
// written to standard output; the database as it was.
TEST_F(Preview, ImportersErrors) {
  const std::string pv1 = plates.at("E2EPRV01");
  const std::string full = std::string(inputHeader) + periodRows(pv1, "1");
  struct Case {
    std::string input;
    std::vector<std::string> more;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir.write("short.csv", std::string(inputHeader) + periodRows(pv1, "1", 45)), {},
       "unexpected input range: 2026-01-01..2026-06-30 (180 dates)"},
      {dir.write("full.csv", full), {"-mapping-csv", dir.write("vins.csv", "VIN,plate\n")},
       "unexpected mapping CSV header: [VIN plate]"},
      {dir.write("gap.csv", full + periodRows("E2E-PV2", "1", 100)), {},
       "stage row count mismatch: got 361, expected 362"},
      {dir.write("deadline.csv", full), {"-timeout", "0"}, "context deadline exceeded"},
  };
  const auto before = db.checksums();
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-input", c.input};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ProcessOutcome imported = run(importer, arguments);
    for (const std::string by : {"day", "vehicle", "summary", "left-out", "chart"}) {
      std::vector<std::string> previewArguments = arguments;
      previewArguments.insert(previewArguments.end(), {"-by", by});
      const ProcessOutcome outcome = run(preview, previewArguments);
      EXPECT_EQ(outcome.exitStatus, 1) << c.error;
      EXPECT_EQ(outcome.err, c.error + "\n");
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.exitStatus, imported.exitStatus);
      EXPECT_EQ(outcome.err, imported.err);
    }
  }
  EXPECT_EQ(db.checksums(), before);
}

// A server's refusal names no step; the preview's error line puts the step
// in front of the importer's own text for the same refusal.
TEST_F(Preview, ServerErrorsNameTheStep) {
  const std::string input = dir.write("in.csv", std::string(inputHeader) + periodRows(plates.at("E2EPRV01"), "1"));
  ProcessOptions options;
  // An account that may not read the vehicles.
  options.environment["MYSQL_DSN"] = testdb::env("TESTDB_RESTORE_DSN");
  const ProcessOutcome imported = runProcess(importer, {"-input", input}, options);
  ASSERT_EQ(imported.exitStatus, 1);
  ASSERT_TRUE(imported.err.starts_with("Error 1142 ")) << imported.err;
  const ProcessOutcome previewed = runProcess(preview, {"-input", input, "-by", "summary"}, options);
  EXPECT_EQ(previewed.exitStatus, 1);
  EXPECT_EQ(previewed.err, "mappings: " + imported.err);
  EXPECT_EQ(previewed.out, "");
}

// The help names the importer's shared options with the importer's texts;
// -by takes its five values only and a bound a number only, refused as
// every option error is.
TEST(PreviewCommandLine, HelpAndOptionErrors) {
  const std::string help = "Usage of " + preview + ":\n" +
                           "  -bom\n"
                           "    \tstart the CSV with a UTF-8 byte order mark, for spreadsheets\n"
                           "  -by string\n"
                           "    \tone line per changed day of a vehicle (day) or per vehicle (vehicle), a summary on one "
                           "screen (summary), the plates left out with their reasons (left-out), or an SVG picture "
                           "(chart) (default \"day\")\n"
                           "  -daily-bound-km float\n"
                           "    \tflag a changed day whose staged kilometres exceed this (default 1500)\n"
                           "  -input string\n"
                           "    \tnormalized CSV or CSV.gz\n"
                           "  -mapping-csv string\n"
                           "    \toptional existing vin,plate mapping CSV\n"
                           "  -mysql-dsn string\n"
                           "    \tMySQL DSN\n"
                           "  -timeout duration\n"
                           "    \toverall timeout (default 30m0s)\n"
                           "  -vehicle-bound-km float\n"
                           "    \tflag a vehicle whose days with a stored row move by more than this in total "
                           "(default 1000)\n";
  ProcessOptions options;
  options.environment["MYSQL_DSN"] = "user:secret@tcp(db:3306)/fleet";
  const ProcessOutcome asked = runProcess(preview, {"-h"}, options);
  EXPECT_EQ(asked.exitStatus, 0);
  EXPECT_EQ(asked.err, help);
  const ProcessOutcome importerHelp = runProcess(importer, {"-h"}, options);
  for (const std::string option : {"-input", "-mapping-csv", "-mysql-dsn", "-timeout"}) {
    const auto at = importerHelp.err.find("  " + option + " ");
    ASSERT_NE(at, std::string::npos) << option;
    const auto end = importerHelp.err.find('\n', importerHelp.err.find('\n', at) + 1);
    EXPECT_NE(help.find(importerHelp.err.substr(at, end - at + 1)), std::string::npos) << option;
  }

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-by", "week"}, "invalid value \"week\" for flag -by: must be day, vehicle, summary, left-out or chart"},
      {{"-by=Day"}, "invalid value \"Day\" for flag -by: must be day, vehicle, summary, left-out or chart"},
      {{"-daily-bound-km", "1,500"}, "invalid value \"1,500\" for flag -daily-bound-km: parse error"},
      {{"-vehicle-bound-km="}, "invalid value \"\" for flag -vehicle-bound-km: parse error"},
      {{"-input", "x", "-by"}, "flag needs an argument: -by"},
      {{"-apply"}, "flag provided but not defined: -apply"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runProcess(preview, c.arguments, options);
    EXPECT_EQ(outcome.exitStatus, 2) << c.message;
    EXPECT_EQ(outcome.err, c.message + "\n" + help);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
