// The chart's SVG: self-contained, every point carrying its values as given,
// and any text made safe for XML. Its rendering is checked by a real
// renderer in the preview's end-to-end tests.

#include "preview_chart.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

std::size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(PreviewChart, PointsCarryTheirValuesAndTextsAreEscaped) {
  const std::vector<ChartDay> days = {
      {"2026-01-01", "10.500", "12.000"}, {"2026-01-02", "0", "1.250"}, {"2026-02-01", "7.000", "7.000"}};
  const std::vector<ChartVehicle> vehicles = {
      {"VIN1", "A<&\"1", "100.000", "20.000", "-80.000"},
      {"VIN2", "\xc4\xe3" "A12345", "0", "5.500", "5.500"},
      {"VIN3", "B\x1b", "1", "2", "1"},
  };
  const std::string svg = chartSvg(days, vehicles);

  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  // Nothing to run, nothing fetched: the namespace is the only address.
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(count(svg, std::regex("https?:")), 1u);

  EXPECT_NE(svg.find("class=\"day\" data-date=\"2026-01-02\" data-km-before=\"0\" data-km-after=\"1.250\""),
            std::string::npos);
  EXPECT_EQ(count(svg, std::regex("class=\"day\"")), days.size());
  EXPECT_EQ(count(svg, std::regex("class=\"vehicle\"")), vehicles.size());
  EXPECT_NE(svg.find("data-vin=\"VIN1\" data-plate=\"A&lt;&amp;&quot;1\" data-km-before=\"100.000\""
                     " data-km-after=\"20.000\" data-difference-km=\"-80.000\""),
            std::string::npos);
  // Bytes that are not printable UTF-8 are %q-escaped, so the document stays
  // valid UTF-8 XML.
  EXPECT_NE(svg.find("data-plate=\"&quot;\\xc4\\xe3A12345&quot;\""), std::string::npos);
  EXPECT_NE(svg.find("data-plate=\"&quot;B\\x1b&quot;\""), std::string::npos);
  EXPECT_EQ(svg.find('\x1b'), std::string::npos);
  EXPECT_EQ(svg.find('\xc4'), std::string::npos);
  // Month ticks at the first day of each month present, the axes' units
  // and the legend.
  EXPECT_NE(svg.find(">Jan 2026</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Feb 2026</text>"), std::string::npos);
  EXPECT_NE(svg.find("kilometres per day (km)"), std::string::npos);
  EXPECT_NE(svg.find("kilometres over the period (km)"), std::string::npos);
  EXPECT_EQ(count(svg, std::regex("class=\"legend\"")), 2u);
}

// Nothing staged: a document still, with its axes and no point.
TEST(PreviewChart, EmptySeries) {
  const std::string svg = chartSvg({}, {});
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  EXPECT_EQ(svg.find("class=\"day\""), std::string::npos);
  EXPECT_NE(svg.find("no vehicle is staged"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// Ticks fall on round steps labelled with the step's decimals, however the
// binary fractions add up.
TEST(PreviewChart, TickLabelsShowTheStepsDecimals) {
  const std::vector<ChartDay> small = {{"2026-01-01", "0.000", "0.300"}};
  const std::string svg = chartSvg(small, {});
  for (const std::string label : {">0.0</text>", ">0.1</text>", ">0.2</text>", ">0.3</text>"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  EXPECT_EQ(svg.find("0.30000"), std::string::npos);
  const std::vector<ChartDay> large = {{"2026-01-01", "0", "58136.826"}};
  EXPECT_NE(chartSvg(large, {}).find(">60000</text>"), std::string::npos);
}

}  // namespace
