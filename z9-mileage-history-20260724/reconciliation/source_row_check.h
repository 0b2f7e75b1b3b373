#pragma once
// The import's data-source row, checked before anything is staged: its
// update is the apply's last statement, and a seen-at time it cannot write
// back under the server's sql_mode would fail the apply after the whole
// load.

#include <optional>
#include <string>
#include <string_view>

#include "db/db_client.h"
#include "db/deadline.h"
#include "platform/error.h"

// What the update would write back into `column` (first_seen_at, which keeps
// a value earlier than the period's first instant, or latest_seen_at, which
// keeps one later than its last) when the row holds `value` ("YYYY-MM-DD
// hh:mm:ss[.ffffff]" as the server casts it to text; nullopt for NULL), and
// whether `sqlMode` lets it: strict mode with NO_ZERO_DATE refuses a zero
// date, with NO_ZERO_IN_DATE a zero month or day. Fails with one line
// naming the column and its value.
[[nodiscard]] Status checkSeenAtValue(std::string_view column, const std::optional<std::string>& value,
                                      std::string_view sqlMode);

// Reads the session's sql_mode and the row's two seen-at times (no row: no
// check) and checks both as above. Fails with the server's error too.
[[nodiscard]] Status checkSourceRow(const Deadline& deadline, Connection& connection);
