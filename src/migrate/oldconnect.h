// Connecting a step to the old library server (or an old object server) with the old-side fields of its
// control block, or to a new-side database with the new-side fields.
//
//   if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;   // reported
//   ... statements of the packages ...
//   Disconnect();
//
// 0 when connected (also with a warning). Otherwise 22001: ExtErrorCode the connect result, inserts "%d,%s,%s,%d" (code,
// database name, administrator id, result) and the message "Error Connecting to the QV7 Database.
// DB Name: ... Admin ID: ... Connect Return Code: ..." with the tag of the reporting module (ZORPMIUT
// unless given); never the password.
// ExtErrorCode receives the result on success too.
//
// The fields that a step puts into statement texts, scripts or qualifiers as names are checked
// before anything runs:
//
//   if (!ordinaryIdentifier(cb.QV8SchemaID))
//       return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV8SchemaID");
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "zormigrate.h"

namespace zormig {

int32_t ConnectOldLibraryServer(ControlBlock& cb, Tag tag = kTagUT);

// The same for the new side (QV8DBName, QV8AdminID, QV8AdminPW: the new library server or a
// resource manager's database): 22004, "Error Connecting to the QV8 Database. ...".
int32_t ConnectNewDatabase(ControlBlock& cb, Tag tag = kTagUT);

// Ends a failed step's connection: its work rolled back, then disconnected.
void RollbackAndDisconnect();

// A field that holds an ordinary identifier (terminated within the field).
template <size_t N>
bool ordinaryIdentifier(const char (&field)[N]) {
    const size_t n = strnlen(field, N);
    return n < N && isOrdinaryIdentifier(std::string_view(field, n));
}

// A field that holds a plain name (terminated within the field): a database name.
template <size_t N>
bool plainName(const char (&field)[N]) {
    const size_t n = strnlen(field, N);
    return n < N && isPlainName(std::string_view(field, n));
}

// Reports the field named `field` as no plain name: `code`, inserts "%d,%s", the message
// "Invalid FIELD: a plain name (...) is expected".
int32_t refusePlainName(ControlBlock& cb, Tag tag, int32_t code, const char* field);

// Reports the field named `field` as no ordinary identifier: `code`, inserts "%d,%s", the message
// "Invalid FIELD: an ordinary identifier (...) is expected".
int32_t refuseIdentifier(ControlBlock& cb, Tag tag, int32_t code, const char* field);

}  // namespace zormig
