#pragma once
// The preview's picture: one self-contained SVG (no script, no reference to
// anything outside it) of what the apply would do to the staged fleet's
// kilometres.

#include <span>
#include <string>
#include <vector>

// One point of a series, the kilometres as the server's DECIMAL text.
struct ChartDay {
  std::string date;  // YYYY-MM-DD
  std::string kmBefore;
  std::string kmAfter;
};
struct ChartVehicle {
  std::string vin;
  std::string plate;
  std::string kmBefore;
  std::string kmAfter;
  std::string differenceKm;
};

// The SVG document: on top, the staged vehicles' total kilometres per day
// before and after the apply, two lines over the dates; below, one row per
// vehicle in the given order, its half-year kilometres before and after as
// two bars side by side, with its difference. Both panels have axes with
// ticks, units and a legend. Every point carries its values exactly as
// given: a day as data-date, data-km-before and data-km-after on an element
// of class "day", a vehicle as data-vin, data-plate, data-km-before,
// data-km-after and data-difference-km on one of class "vehicle", each with
// a <title> a viewer shows on hover. Texts that are not valid printable
// UTF-8 (a plate's bytes, say) appear %q-escaped; everything is
// XML-escaped. The size depends only on the number of points given.
[[nodiscard]] std::string chartSvg(std::span<const ChartDay> days, std::span<const ChartVehicle> vehicles);
