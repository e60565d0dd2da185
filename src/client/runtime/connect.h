// Connections and the process-wide table of databases whose connections share one cache.
#pragma once

#include <cstdint>
#include <string>

#include "zorclient.h"

namespace zor {

constexpr int kMaxDatabases = 50;
constexpr int kDatabaseNameLength = 16;  // characters of a name kept in the table

struct _GLOBALSTRUCT {
    int32_t lStructType;
    int32_t lStructSize;
    char chStructID[16];
    short sCountConnection[kMaxDatabases];
    char szDBName[kMaxDatabases][kDatabaseNameLength + 1];
    _ZOR_CACHE_CONTROL* pZORCacheControl[kMaxDatabases];
};

// The table, or null before the first successful connect of the process.
const _GLOBALSTRUCT* databaseTable();

// The connect string: DSN, UID, PWD, the optional NEWPWD, then "AUTOCOMMIT=0;CONNECTTYPE=1;". A
// value holding ';' or starting with '{' is enclosed in braces with every '}' doubled, so that no
// value can add or change a keyword.
std::string connectString(const char* dbName, const char* userID, const char* password,
                          const char* newPassword);

// Sets the SQL path to SYSKEL, SYSFUN and "ZORADMIN" on hstmt. Returns 0 or 7015.
short ZORSetPath(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, void* hstmt, _ZORRC_STRUCT* rc);

// "SET PATH = SYSKEL, SYSFUN, " and the schema as a delimited identifier ('"' doubled).
std::string setPathText(const char* schema);

}  // namespace zor
