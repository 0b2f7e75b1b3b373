#pragma once
// The types of result columns as the rest of the tool tells them apart.
// The server's own type codes stay inside the database layer: it reads them
// once, when it describes a result's columns.

// A column's type as the server reports it for a result. Integers of every
// width read alike; whether one is unsigned is a flag of the column.
enum class ColumnType {
  int8,       // TINYINT
  int16,      // SMALLINT
  int24,      // MEDIUMINT
  int32,      // INT
  int64,      // BIGINT
  year,       // YEAR
  float32,    // FLOAT
  float64,    // DOUBLE
  decimal,    // DECIMAL
  date,       // DATE
  dateTime,   // DATETIME
  timestamp,  // TIMESTAMP
  time,       // TIME
  text,       // CHAR, VARCHAR, TEXT, BLOB, ENUM, SET, JSON: bytes as stored
  bit,        // BIT
  other,      // NULL, GEOMETRY and whatever else the tool passes on as bytes
};

// The integer types, YEAR among them: read as 64-bit integers.
[[nodiscard]] constexpr bool isInteger(ColumnType type) {
  switch (type) {
    case ColumnType::int8:
    case ColumnType::int16:
    case ColumnType::int24:
    case ColumnType::int32:
    case ColumnType::int64:
    case ColumnType::year:
      return true;
    default:
      return false;
  }
}

// FLOAT and DOUBLE.
[[nodiscard]] constexpr bool isFloatingPoint(ColumnType type) {
  return type == ColumnType::float32 || type == ColumnType::float64;
}

// DATE, DATETIME and TIMESTAMP: the types that read as time values. TIME is
// a duration, not a point in time.
[[nodiscard]] constexpr bool isTime(ColumnType type) {
  return type == ColumnType::date || type == ColumnType::dateTime ||
         type == ColumnType::timestamp;
}

// A time type without a time of day.
[[nodiscard]] constexpr bool isDateOnly(ColumnType type) { return type == ColumnType::date; }

// CHAR, VARCHAR, TEXT, BLOB, ENUM, SET and JSON: the types whose values are
// any text at all.
[[nodiscard]] constexpr bool isText(ColumnType type) { return type == ColumnType::text; }
