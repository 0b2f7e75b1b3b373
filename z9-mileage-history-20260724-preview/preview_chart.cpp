/*
 * Draws two panels into one SVG string: a line chart of kilometres per day and, below it, paired
 * bars per vehicle. chartSvg works out the height, opens the document and has each panel append
 * its elements in painting order. Each panel first finds the range of its values, builds a Scale
 * from it and uses that for the grid as well as the data. Numbers are parsed only to place shapes;
 * the texts shown on hover and in the data attributes are the given strings, escaped by xmlText.
 */
#include "preview_chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "platform/text_quote.h"
#include "platform/unicode_text.h"

namespace {

constexpr double width = 960;
constexpr std::string_view beforeColour = "#9a9a9a";
constexpr std::string_view afterColour = "#1f6fb4";

// The days' panel and the vehicles' panel: plot areas in SVG units.
struct Area {
  // SVG's y grows downwards, so top is the smaller number and bottom the larger.
  double left, top, right, bottom;
};
constexpr Area daysArea{90, 90, 930, 330};
// The gap below the days' plot, which ends at 330, holds that panel's date labels and axis title
// (down to 368), then this panel's title at 410, its legend from 422 and its column headings at
// 462.
constexpr double vehiclesTop = 470;
// One row holds two bars of 10 units and 3 units of space above and below them.
constexpr double vehicleRow = 26;
// Plates end 8 units left of this edge and differences start 10 units right of vehiclesRight, so
// moving either edge moves its text too.
constexpr double vehiclesLeft = 230;
constexpr double vehiclesRight = 830;

// Text that does not start with a number, or whose number is out of range, leaves value at 0,
// because from_chars then does not touch it. It does accept "inf" and "nan", which would spoil
// every coordinate of a scale, so these become 0 as well. Characters after the number are ignored.
double number(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return std::isfinite(value) ? value : 0;
}

// Text as XML character data or an attribute value; bytes that would not
// show as themselves are %q-escaped first.
std::string xmlText(std::string_view text) {
  bool plain = true;
  // One invalid or unprintable rune is enough to end the loop and have the whole text quoted.
  for (std::string_view rest = text; !rest.empty() && plain;) {
    const DecodedRune rune = decodeRune(rest);
    plain = rune.valid && isPrint(rune.rune);
    rest.remove_prefix(static_cast<std::size_t>(rune.size));
  }
  // Quoting comes before the XML escaping, so markup characters in the quoted form are escaped
  // too.
  const std::string shown = plain ? std::string(text) : quoteText(text);
  std::string escaped;
  for (const char c : shown) {
    // Each source character is looked at once, so the ampersand of an entity just written is not
    // escaped again. The apostrophe can stay as it is because the attributes here stand in double
    // quotes.
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Coordinates: one decimal is finer than a pixel.
std::string at(double value) { return fmt::format("{:.1f}", value); }

// A scale from 0 (or the lowest value, when negative) to a round number at
// or above the highest, with ticks 1, 2 or 5 times a power of ten apart.
struct Scale {
  double low = 0, high = 1, step = 1;
  // from may exceed to: the days' panel passes the bottom pixel first, so that higher values lie
  // higher up.
  double from, to;  // the pixels of low and high

  // Aims at about five intervals. For 0 to 812 the rough step is 162.4 and the power 100; 162.4 is
  // above 100 but not above 200, so the step is 200 and the axis runs from 0 to 1000.
  Scale(double lowest, double highest, double fromPixel, double toPixel) : from(fromPixel), to(toPixel) {
    // Zero is kept inside the range, so that a bar can start at it.
    lowest = std::min(lowest, 0.0);
    highest = std::max(highest, 0.0);
    // A span of 1 stands in when all values are zero, since the logarithm of 0 is not finite.
    const double span = highest - lowest > 0 ? highest - lowest : 1;
    const double rough = span / 5;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    step = power * (rough <= power ? 1 : rough <= 2 * power ? 2 : rough <= 5 * power ? 5 : 10);
    // Both ends move outwards to multiples of the step: a lowest value of -30 with a step of 50
    // gives -50.
    low = std::floor(lowest / step) * step;
    high = std::ceil(highest / step) * step;
    // With nothing but zeros both ends are 0; one step of room keeps the division in operator()
    // from being by zero.
    if (high <= low) high = low + step;
  }
  [[nodiscard]] double operator()(double value) const { return from + (value - low) / (high - low) * (to - from); }
  [[nodiscard]] std::vector<double> ticks() const {
    std::vector<double> values;
    // The quotient can land just beside a whole number, so it is rounded rather than cut. It
    // counts intervals, hence one more tick than count.
    const auto count = static_cast<int>(std::lround((high - low) / step));
    // Multiplying by i, rather than adding the step again and again, keeps rounding errors from
    // piling up.
    for (int i = 0; i <= count; ++i) values.push_back(low + step * i);
    return values;
  }
  // A tick's label with as many decimals as the step has, so that sums of
  // binary fractions (0.1 + 0.2) show as written.
  [[nodiscard]] std::string label(double value) const {
    // A step of 0.2 has a logarithm of about -0.7, whose floor of -1 gives one decimal; a step of
    // 200 gives none.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step))));
    const std::string text = fmt::format("{:.{}f}", value, decimals);
    // A tiny negative value rounds to "-0" or "-0.0"; the sign is dropped so that the axis reads
    // 0.
    return text == fmt::format("-{:.{}f}", 0.0, decimals) ? text.substr(1) : text;
  }
};

constexpr std::string_view monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// x and y are the top left corner of the first swatch. The second swatch lies 18 units lower, and
// each text's baseline is 10 units below the top of its swatch.
void legend(std::string& svg, double x, double y) {
  svg += fmt::format(
      "<g class=\"legend\" font-size=\"13\">"
      "<rect x=\"{0}\" y=\"{1}\" width=\"14\" height=\"10\" fill=\"{2}\"/>"
      "<text x=\"{3}\" y=\"{4}\">before the apply (stored final rows; a missing row counts 0 km)</text>"
      "<rect x=\"{0}\" y=\"{5}\" width=\"14\" height=\"10\" fill=\"{6}\"/>"
      "<text x=\"{3}\" y=\"{7}\">after the apply (the import's kilometres)</text></g>\n",
      at(x), at(y), beforeColour, at(x + 20), at(y + 10), at(y + 18), afterColour, at(y + 28));
}

void daysPanel(std::string& svg, std::span<const ChartDay> days) {
  const Area a = daysArea;
  double lowest = 0, highest = 0;
  for (const ChartDay& day : days) {
    lowest = std::min({lowest, number(day.kmBefore), number(day.kmAfter)});
    highest = std::max({highest, number(day.kmBefore), number(day.kmAfter)});
  }
  const Scale y(lowest, highest, a.bottom, a.top);
  // Each day gets an equal slot with its point in the middle: 30 days share 840 units, 28 each, so
  // the first point is at 90 + 14 = 104. Counting at least one day avoids dividing by zero.
  const double slot = (a.right - a.left) / static_cast<double>(std::max<std::size_t>(days.size(), 1));
  const auto x = [&](std::size_t index) { return a.left + slot * (static_cast<double>(index) + 0.5); };

  svg += fmt::format("<text x=\"{}\" y=\"30\" font-size=\"16\" font-weight=\"bold\">"
                     "Staged vehicles' total kilometres per day, before and after the apply</text>\n",
                     at(a.left));
  // Axes, grid and tick labels.
  svg += "<g class=\"axes\" font-size=\"12\" stroke-width=\"1\">";
  for (const double tick : y.ticks()) {
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"#e3e3e3\"/>"
                       "<text x=\"{3}\" y=\"{4}\" text-anchor=\"end\">{5}</text>",
                       at(a.left), at(y(tick)), at(a.right), at(a.left - 6), at(y(tick) + 4), y.label(tick));
  }
  for (std::size_t i = 0; i < days.size(); ++i) {
    const std::string_view date = days[i].date;
    // Only the first of a month gets a label, so a range without one shows no dates on its axis.
    // The length check also keeps the substr calls in range, which would throw past the end.
    if (date.size() < 10 || date.substr(8, 2) != "01") continue;
    // The clamp keeps the index inside monthNames even if the month's digits do not parse.
    const int month = std::clamp(static_cast<int>(number(date.substr(5, 2))), 1, 12);
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#333\"/>"
                       "<text x=\"{0}\" y=\"{3}\" text-anchor=\"middle\">{4} {5}</text>",
                       at(x(i)), at(a.bottom), at(a.bottom + 5), at(a.bottom + 19), monthNames[month - 1],
                       xmlText(date.substr(0, 4)));
  }
  // The horizontal line marks the scale's low end, which lies below zero when a value is negative.
  svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#333\"/>"
                     "<line x1=\"{0}\" y1=\"{2}\" x2=\"{3}\" y2=\"{2}\" stroke=\"#333\"/>",
                     at(a.left), at(a.top), at(a.bottom), at(a.right));
  svg += fmt::format("<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\" transform=\"rotate(-90 {0} {1})\">"
                     "kilometres per day (km)</text>",
                     at(a.left - 62), at((a.top + a.bottom) / 2));
  svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">date (one point per day)</text></g>\n",
                     at((a.left + a.right) / 2), at(a.bottom + 38));

  // The two series, then one hover column per day that carries its values.
  for (const auto& [colour, dash, before] : {std::tuple{beforeColour, " stroke-dasharray=\"5 3\"", true},
                                             std::tuple{afterColour, "", false}}) {
    std::string points;
    for (std::size_t i = 0; i < days.size(); ++i) {
      points += fmt::format("{}{},{}", i == 0 ? "" : " ", at(x(i)),
                            at(y(number(before ? days[i].kmBefore : days[i].kmAfter))));
    }
    // The dashed before line is painted first, so the solid after line covers it where both agree.
    svg += fmt::format("<polyline class=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"{} points=\"{}\"/>\n",
                       before ? "series-before" : "series-after", colour, dash, points);
  }
  // The columns are transparent rather than unfilled: a shape with fill "none" would not catch the
  // pointer over its inside, and its title would not show.
  svg += "<g class=\"days\" fill=\"#000\" fill-opacity=\"0\">\n";
  for (std::size_t i = 0; i < days.size(); ++i) {
    const ChartDay& day = days[i];
    svg += fmt::format("<rect class=\"day\" data-date=\"{0}\" data-km-before=\"{1}\" data-km-after=\"{2}\""
                       " x=\"{3}\" y=\"{4}\" width=\"{5}\" height=\"{6}\">"
                       "<title>{0}: {1} km before, {2} km after</title></rect>\n",
                       xmlText(day.date), xmlText(day.kmBefore), xmlText(day.kmAfter), at(x(i) - slot / 2),
                       at(a.top), at(slot), at(a.bottom - a.top));
  }
  svg += "</g>\n";
  legend(svg, a.left, 42);
}

void vehiclesPanel(std::string& svg, std::span<const ChartVehicle> vehicles) {
  const double top = vehiclesTop;
  // An empty list still takes up one row, which holds the "no vehicle is staged" note.
  const double bottom = top + vehicleRow * static_cast<double>(std::max<std::size_t>(vehicles.size(), 1));
  double lowest = 0, highest = 0;
  for (const ChartVehicle& vehicle : vehicles) {
    lowest = std::min({lowest, number(vehicle.kmBefore), number(vehicle.kmAfter)});
    highest = std::max({highest, number(vehicle.kmBefore), number(vehicle.kmAfter)});
  }
  const Scale x(lowest, highest, vehiclesLeft, vehiclesRight);

  svg += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"16\" font-weight=\"bold\">"
                     "The {} vehicles with the largest differences: kilometres over the period, before beside after"
                     "</text>\n",
                     at(daysArea.left), at(top - 60), vehicles.size());
  svg += "<g class=\"axes\" font-size=\"12\">";
  for (const double tick : x.ticks()) {
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#e3e3e3\"/>"
                       "<text x=\"{0}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>",
                       at(x(tick)), at(top), at(bottom), at(bottom + 16), x.label(tick));
  }
  // The vertical line stands at zero, not at the plot's left edge, so bars for negative kilometres
  // reach to its left.
  svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#333\"/>"
                     "<line x1=\"{0}\" y1=\"{2}\" x2=\"{3}\" y2=\"{2}\" stroke=\"#333\"/>"
                     "<text x=\"{4}\" y=\"{5}\" text-anchor=\"middle\">kilometres over the period (km)</text>"
                     "<text x=\"{6}\" y=\"{7}\" text-anchor=\"end\">plate</text>"
                     "<text x=\"{8}\" y=\"{7}\">difference</text></g>\n",
                     at(x(0)), at(top), at(bottom), at(vehiclesRight), at((vehiclesLeft + vehiclesRight) / 2),
                     at(bottom + 36), at(vehiclesLeft - 8), at(top - 8), at(vehiclesRight + 10));
  if (vehicles.empty()) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"13\">no vehicle is staged</text>\n",
                       at(vehiclesLeft + 10), at(top + 17));
  }
  svg += "<g class=\"vehicles\" font-size=\"12\">\n";
  for (std::size_t i = 0; i < vehicles.size(); ++i) {
    const ChartVehicle& v = vehicles[i];
    // The first row has its bars at 473 to 483 and 483 to 493; the next row's bars start at 499.
    const double rowTop = top + vehicleRow * static_cast<double>(i) + 3;
    const double bar = (vehicleRow - 6) / 2;
    const auto barRect = [&](std::string_view km, double y, std::string_view colour) {
      // An SVG width must not be negative, so a bar for a negative value starts at its own end and
      // runs to zero.
      const double from = x(0), to = x(number(km));
      return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>", at(std::min(from, to)),
                         at(y), at(std::abs(to - from)), at(bar), colour);
    };
    svg += fmt::format(
        "<g class=\"vehicle\" data-vin=\"{0}\" data-plate=\"{1}\" data-km-before=\"{2}\" data-km-after=\"{3}\""
        " data-difference-km=\"{4}\"><title>{1} ({0}): {2} km before, {3} km after, difference {4} km</title>"
        "<text x=\"{5}\" y=\"{6}\" text-anchor=\"end\">{1}</text>{7}{8}"
        "<text x=\"{9}\" y=\"{6}\">{4} km</text></g>\n",
        xmlText(v.vin), xmlText(v.plate), xmlText(v.kmBefore), xmlText(v.kmAfter), xmlText(v.differenceKm),
        at(vehiclesLeft - 8), at(rowTop + bar + 4), barRect(v.kmBefore, rowTop, beforeColour),
        barRect(v.kmAfter, rowTop + bar, afterColour), at(vehiclesRight + 10));
  }
  svg += "</g>\n";
  legend(svg, daysArea.left, top - 48);
}

}  // namespace

std::string chartSvg(std::span<const ChartDay> days, std::span<const ChartVehicle> vehicles) {
  // The row count must match the one in vehiclesPanel. The last 60 units hold the tick labels and
  // the axis title: 20 vehicles give 470 + 520 + 60 = 1050.
  const double height =
      vehiclesTop + vehicleRow * static_cast<double>(std::max<std::size_t>(vehicles.size(), 1)) + 60;
  // The white background comes first because SVG paints later elements over earlier ones.
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\""
      " font-family=\"sans-serif\">\n"
      "<title>What the apply would change: kilometres before and after</title>\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"#fff\"/>\n",
      at(width), at(height));
  daysPanel(svg, days);
  vehiclesPanel(svg, vehicles);
  svg += "</svg>\n";
  return svg;
}
