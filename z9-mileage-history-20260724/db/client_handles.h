#pragma once
// The handles of MariaDB Connector/C that the database layer's classes hold,
// declared without <mysql.h>, so that the client library's declarations stay
// inside the layer's sources. The names are the library's own typedefs of
// these structs; redeclaring them is harmless where <mysql.h> is included.

struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_res;
struct st_mysql_bind;
struct st_mysql_time;

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;
typedef struct st_mysql_res MYSQL_RES;
typedef struct st_mysql_bind MYSQL_BIND;
typedef struct st_mysql_time MYSQL_TIME;
