#pragma once
// Statements sent as text: without parameters, or with the parameters
// written into the text on the client when the connection interpolates them.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/db_rows.h"
#include "db/db_session.h"
#include "db/db_types.h"
#include "platform/error.h"
#include "platform/time_zone.h"

// Runs a statement, discarding any rows it returns (and, for a text of
// several statements, the results of the others). Fails with the first
// statement's error.
[[nodiscard]] Result<ExecResult> execText(Session& session, std::string_view sql,
                                          const Deadline& deadline);

// Runs a query whose rows are then streamed; see Rows. `zone` is set when
// time columns are to be read as time values in it.
[[nodiscard]] Result<Rows> queryText(Session& session, std::string_view sql,
                                     const Deadline& deadline,
                                     std::shared_ptr<const TimeZone> zone, bool columnsWithAlias);

// Reads the first row of a query and discards the rest. Fails with
// "sql: no rows in result set" when there is none.
[[nodiscard]] Result<Row> firstRow(Rows& rows);

// Writes the statement with each parameter in place of its placeholder into
// `out` (cleared first, capacity kept): texts as quoted, escaped literals for
// the connection's character set and SQL mode, integers in decimal, floats
// as the shortest text that reads back the same. `pieces` has one element
// more than `params`. Fails for a float that is not finite.
[[nodiscard]] Status interpolate(Session& session, std::span<const std::string_view> pieces,
                                 std::span<const Param> params, std::string& out);
