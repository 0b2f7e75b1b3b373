// The summary's text from the summary statement's row and the left-out
// plates.

#include "preview_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "preview_queries.h"

namespace {

// Every value in its place, the first three plates of a reason and a count
// of the rest, and a plate's bytes escaped for the terminal.
TEST(PreviewSummary, OneScreenWithEscapedPlates) {
  // Only the header of this query is used: it gives each value its name by position, and no
  // statement is run.
  const PreviewQuery query = previewQuery(PreviewStatement::summary);
  // The total of days is not in this row: 357 + 182 + 1 + 1 + 183 gives the 724 expected below.
  // The vehicle counts add up to 9, not 4, because one vehicle can have days under several
  // changes.
  const std::vector<std::string> values = {"4", "357", "2", "182", "2", "1", "1", "1", "1", "183", "3",
                                           "18462.000", "18999.500", "537.500", "1", "1", "1", "2"};
  // Stops here if the statement gains or loses a column, since the values would then stand under
  // the wrong names.
  ASSERT_EQ(values.size(), query.header.size());
  const std::vector<std::string> unmapped = {"A", "B\x1b[2J", "C", "D"};
  // The literal is split because a hex escape takes every hex digit after it, and the A and the
  // digits would be read into \xe3. The byte e3 cannot follow c4 in UTF-8.
  const std::vector<std::string> gbk = {"\xc4\xe3" "A12345"};
  const std::vector<LeftOutPlate> leftOut = {{unmapped[0], LeftOutReason::unmapped},
                                             {unmapped[1], LeftOutReason::unmapped},
                                             {unmapped[2], LeftOutReason::unmapped},
                                             {unmapped[3], LeftOutReason::unmapped},
                                             {gbk[0], LeftOutReason::notUtf8}};
  PreviewSettings settings;
  settings.dailyBoundKm = 1500;
  settings.vehicleBoundKm = 250.5;
  // Four unmapped plates show three and "1 more", and reasons without plates still get a line with
  // 0.
  EXPECT_EQ(summaryText(query.header, values, leftOut, settings),
            "staged: 4 vehicles, 724 days\n"
            "change             days  vehicles\n"
            "new                 357         2\n"
            "changed             182         2\n"
            "source_only           1         1\n"
            "reselected            1         1\n"
            "unchanged           183         3\n"
            "kilometres: before 18462.000, after 18999.500, difference 537.500\n"
            "flagged days: 1 above_daily_bound (1500 km a day)\n"
            "flagged vehicles: 2 (1 above_daily_bound, 1 total_moved by more than 250.5 km)\n"
            "left out: 5 plates\n"
            "         4  unmapped  \"A\", \"B\\x1b[2J\", \"C\" and 1 more\n"
            "         0  ambiguous\n"
            "         0  colliding\n"
            "         1  not valid UTF-8: is the file in another encoding?  \"\\xc4\\xe3A12345\"\n");
}

}  // namespace
