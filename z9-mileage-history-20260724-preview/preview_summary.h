#pragma once
// The summary: what the apply would do, on one screen.

#include <span>
#include <string>
#include <string_view>

#include "preview_left_out.h"
#include "preview_settings.h"

// The summary's text, from the summary statement's header and one row of
// values (preview_queries.h) and the left-out plates: the staged vehicles
// and days, a table of days and vehicles per change kind, the kilometres
// before, after and their difference, the flagged days and vehicles with
// the bounds, and the left-out plates counted per reason, each reason with
// its first plates, quoted and escaped (%q) so that any bytes show safely on
// a terminal. 15 lines, whatever the fleet. A value missing from the row
// shows as "?".
[[nodiscard]] std::string summaryText(std::span<const std::string_view> header, std::span<const std::string> values,
                                      std::span<const LeftOutPlate> leftOut, const PreviewSettings& settings);
