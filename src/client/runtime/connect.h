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
    // Per slot, not 0 when the database's name was longer than szDBName holds: the stored copy is
    // only its beginning, so no name is ever found in that slot.
    unsigned char bNameCut[kMaxDatabases];
};

// The table, or null before the first successful connect of the process.
const _GLOBALSTRUCT* databaseTable();

// True when `cc` is the per-database cache of a slot of the table.
bool isDatabaseCache(const _ZOR_CACHE_CONTROL* cc);

// The whole connect user of a connection that ZORConnect made (the record's szUserID keeps at
// most its first 32 characters). The text lies in the block of the record, behind it, so only a
// record that ZORConnect allocated may be passed.
const char* connectUser(const _ZORCONNECTSTRUCT* connection);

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
