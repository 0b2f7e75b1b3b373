#pragma once
// The way back from a backup's text to a value the server stores: which
// texts can be written back exactly, and as what.

#include <optional>
#include <string>
#include <string_view>

#include "db/db_types.h"
#include "platform/error.h"
#include "platform/time_zone.h"

// How a TIMESTAMP's backup text goes back: refused, or as the wall clock it
// shows, which the server reads in the session's time zone, the zone it was
// read in when the apply's session had the same one.
enum class TimestampValues { refuse, asWallClock };

// The value to write into `column` for its backup text `text`: empty for
// NULL, else the text to bind. Fails, with a reason that the caller puts
// after the row's name, when the text does not say exactly what the column
// held:
// - "\N" in a nullable text column (NULL and the text \N read the same);
//   in a NOT NULL text column it is the text, in any other column NULL;
// - a TIMESTAMP column (its text depends on the session's time zone),
//   unless `timestamps` says to take its wall clock;
// - the zero date (0001-01-01T00:00:00Z);
// - a date-time that is no wall-clock reading of `zone`, or that two
//   readings give (the hour a daylight-saving change skips).
// DATE and DATETIME texts (RFC 3339) come back as the wall clock in `zone`,
// "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss[.ffffff]"; every other text as it is.
[[nodiscard]] Result<std::optional<std::string>> storedValueOf(
    const Column& column, std::string_view text, const TimeZone& zone,
    TimestampValues timestamps = TimestampValues::refuse);

// Whether two DECIMAL texts hold the same number, whatever their scale
// ("7.500" and "7.5").
[[nodiscard]] bool sameDecimal(std::string_view a, std::string_view b);
