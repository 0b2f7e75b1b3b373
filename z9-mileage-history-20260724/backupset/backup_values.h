#pragma once
// The text of one result value in a backup file, chosen by the column's type
// so that a restore reads back exactly the value the server held.
//
//   NULL                                  \N (the CSV writer never quotes it)
//   TINYINT SMALLINT MEDIUMINT INT YEAR,  the server's digits as a signed
//   signed BIGINT                         64-bit integer: 0042 -> 42, 0000 -> 0
//   BIGINT UNSIGNED                       as an unsigned 64-bit integer
//   FLOAT / DOUBLE                        the shortest decimal that reads back
//                                         as the same 32-bit / 64-bit number:
//                                         plain when its decimal exponent lies
//                                         in -4..5 (100000, 0.0001, 123456.7),
//                                         else d.ddde+XX (1.234567e+06, 1e-05);
//                                         zero is 0, negative zero -0
//   DATE DATETIME TIMESTAMP               the time value in RFC 3339
//                                         (2025-03-15T08:30:00+08:00; the zero
//                                         date 0001-01-01T00:00:00Z)
//   everything else (DECIMAL, text,       the server's bytes unchanged
//   BLOB, TIME, BIT, ENUM, SET, JSON...)
//
// Under NullSpelling::apart (backup_set.h), a text that begins with a
// backslash is written with one more backslash before it, so \N alone is
// NULL and "\\N" the text \N; only texts can begin with a backslash.

#include <optional>
#include <string>
#include <string_view>

#include "backupset/backup_set.h"
#include "db/db_types.h"
#include "platform/error.h"

// The spelling of NULL in a backup file.
inline constexpr std::string_view backupNullText = "\\N";

// The field text of `value`, a value of `column`. The result views either the
// value's own bytes or `scratch`, which it may overwrite; it stays valid while
// both do. A time column must come from a connection that reads time values
// (every normalized DSN does): its text is made from `value.time` alone.
//
// Fails when a number column holds digits that do not read as its type,
// worded as Go's strconv does: "strconv.ParseInt: parsing \"x\": invalid
// syntax", "strconv.ParseUint: parsing ...: value out of range",
// "strconv.ParseFloat: ...".
[[nodiscard]] Result<std::string_view> backupFieldText(const Column& column, const Value& value,
                                                       std::string& scratch,
                                                       NullSpelling spelling = NullSpelling::sharedWithText);

// A field of a file that keeps NULL apart, read back: empty for NULL, else
// the value's text, one leading backslash taken off.
[[nodiscard]] std::optional<std::string_view> readApartField(std::string_view field);
