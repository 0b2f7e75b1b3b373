/*
 * Translates the client library's column type codes into the tool's own ColumnType through one
 * switch, so that code outside the database layer can tell types apart without the library's
 * header. Several codes may share one result, and a code without a case becomes other.
 */
#include "db/client_library.h"

ColumnType columnTypeOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
      return ColumnType::int8;
    case MYSQL_TYPE_SHORT:
      return ColumnType::int16;
    case MYSQL_TYPE_INT24:
      return ColumnType::int24;
    case MYSQL_TYPE_LONG:
      return ColumnType::int32;
    case MYSQL_TYPE_LONGLONG:
      return ColumnType::int64;
    case MYSQL_TYPE_YEAR:
      return ColumnType::year;
    case MYSQL_TYPE_FLOAT:
      return ColumnType::float32;
    case MYSQL_TYPE_DOUBLE:
      return ColumnType::float64;
    case MYSQL_TYPE_DECIMAL:
    // Current servers send NEWDECIMAL for DECIMAL columns; the older code is read the same way.
    case MYSQL_TYPE_NEWDECIMAL:
      return ColumnType::decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return ColumnType::date;
    case MYSQL_TYPE_DATETIME:
      return ColumnType::dateTime;
    case MYSQL_TYPE_TIMESTAMP:
      return ColumnType::timestamp;
    case MYSQL_TYPE_TIME:
      return ColumnType::time;
    // The protocol reports TEXT columns under the blob codes too, so the code alone cannot
    // separate characters from binary data, and both become text.
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_JSON:
      return ColumnType::text;
    case MYSQL_TYPE_BIT:
      return ColumnType::bit;
    default:
      // NULL, GEOMETRY, and the storage forms (TIMESTAMP2 and the like) that
      // the server never sends to a client.
      return ColumnType::other;
  }
}
