#pragma once
// What the database layer's sources share of MariaDB Connector/C. Included
// by sources in db/ only: no other layer sees the client library's types.

#include <mysql.h>

#include <vector>

#include "db/column_type.h"
#include "db/db_types.h"

// The column type the server's type code stands for.
[[nodiscard]] ColumnType columnTypeOf(enum_field_types type);

// The columns of the result a statement returns, in the form Rows gives.
[[nodiscard]] std::vector<Column> describeColumns(const MYSQL_FIELD* fields, unsigned count,
                                                  bool columnsWithAlias);
