// ZORListCntrlParam: the system control parameters of a library server, one row per server. The
// rows carry the server's encryption key: it never reaches a trace or the per-database cache, and
// every copy the library makes or registers is zeroed before it is released.
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Params = _ZORCONTROLPARAMSTRUCT;

// The record's stamp is its size (the result is registered as ZOR_STRUCTID_CONTROL_PARAMS).
constexpr int32_t kParamsStamp = 948;
// The stamp is a hand-written number while .rowSize in kParamList is computed with sizeof. A field
// added to or removed from the record stops the build here, before the two can disagree.
static_assert(sizeof(Params) == kParamsStamp, "the control-parameter record is 948 bytes");

// Works from the record alone, so the row reader is unnamed. Of the 32 bound columns it prints 31;
// the one left out is szEncryptionKey (24). Leave it out when extending the text, because the
// result is written to the trace.
std::string dumpParams(const void* row, const RowReader*) {
    const auto* p = static_cast<const Params*>(row);
    // Values are matched to the specifiers by position, so a new field must go into the text and
    // the argument list at the same place. %-32.32s both pads and cuts: a 5-character name is
    // followed by 27 blanks, a 40-character one loses its last 8.
    return format("LibServerID %d    Name %-32.32s   Description %-80.80s\n"
                  "LanguageCode %s  SysSegmentID %d\n"
                  "SysSegmentThreshold %d ACLBindingLevel %d\n"
                  "LibraryACLCode %d   PubAccessEnabled %d \n"
                  "DfltACLChoice %d    SMSChoice %d      TraceLevel %d  \n"
                  "MaxUsers %d  MaxUserAction %d   CurrentUsers %d  \n"
                  "MaxLogonRetry %d  PasswordDuration %d   \n"
                  "SysAdminEventFlag %d SystemFlag %d  \n"
                  "MaxResultSetSize %d  DatabaseType %d  TrustedLogon %d \n"
                  "RUKUserID %-32s \n"
                  "DatabaseName %-32.32s DBSchemaName %-32.32s \n"
                  "TraceFileName %-80.80s \n"
                  "Platform %d  Timeout %d\n"
                  "RMStatusInterval %d  RMStatusTimeOut %d\n"
                  "RUKInterval %d\n",
                  p->lLibServerID, p->szLibServerName, p->szLibServerDesc, p->szLanguageCode, p->sSysSegmentID,
                  p->lSysSegmentThreshold, p->sACLBindingLevel, p->lLibraryACLCode, p->bPubAccessEnabled,
                  p->sDfltACLChoice, p->sSMSChoice, p->sSTTraceLevel, p->lMaxUsers, p->sMaxUserAction,
                  p->lCurrentUsers, p->sMaxLogonRetry, p->sPasswordDuration, p->sSysAdminEventFlag, p->sSystemFlag,
                  p->lMaxResultSetSize, p->sDatabaseType, p->sTrustedLogon, p->szRUKUserID, p->szDatabaseName,
                  p->szDBSchemaName, p->szTraceFileName, p->sPlatform, p->sSysTimeOut, p->sRMStatusInterval,
                  p->sRMStatusTimeOut, p->sRUKInterval);
}

// Every column but the text-search user (20) and the trace file (23) is bound without an
// indicator: a NULL there fails the fetch.
constexpr OnNull kNo = OnNull::Refused;
// The first argument is the position in the server's result row, the offset says where the value
// lands in the record; the two orders are independent. The numbers must follow the procedure's
// result, and the width (i16 or i32) must fit the field, or a neighbouring field is overwritten or
// left partly filled. The 0 in the text columns is written out only because the NULL rule comes
// after it.
constexpr ColumnSpec kParamColumns[] = {
    col::i32(1, offsetof(Params, lLibServerID), kNo),
    col::text(2, offsetof(Params, szLibServerName), sizeof(Params::szLibServerName), 0, kNo),
    col::text(3, offsetof(Params, szLibServerDesc), sizeof(Params::szLibServerDesc), 0, kNo),
    col::text(4, offsetof(Params, szLanguageCode), sizeof(Params::szLanguageCode), 0, kNo),
    col::i16(5, offsetof(Params, sSysSegmentID), kNo),
    col::i32(6, offsetof(Params, lSysSegmentThreshold), kNo),
    col::i16(7, offsetof(Params, sACLBindingLevel), kNo),
    col::i32(8, offsetof(Params, lLibraryACLCode), kNo),
    col::i16(9, offsetof(Params, bPubAccessEnabled), kNo),
    col::i16(10, offsetof(Params, sDfltACLChoice), kNo),
    col::i16(11, offsetof(Params, sSMSChoice), kNo),
    col::i16(12, offsetof(Params, sSTTraceLevel), kNo),
    col::i32(13, offsetof(Params, lMaxUsers), kNo),
    col::i16(14, offsetof(Params, sMaxUserAction), kNo),
    col::i32(15, offsetof(Params, lCurrentUsers), kNo),
    col::i16(16, offsetof(Params, sMaxLogonRetry), kNo),
    col::i16(17, offsetof(Params, sPasswordDuration), kNo),
    col::i16(18, offsetof(Params, sSysAdminEventFlag), kNo),
    col::i16(19, offsetof(Params, sSystemFlag), kNo),
    col::text(20, offsetof(Params, szRUKUserID), sizeof(Params::szRUKUserID), 0, OnNull::Zero),
    col::text(21, offsetof(Params, szDatabaseName), sizeof(Params::szDatabaseName), 0, kNo),
    col::text(22, offsetof(Params, szDBSchemaName), sizeof(Params::szDBSchemaName), 0, kNo),
    col::text(23, offsetof(Params, szTraceFileName), sizeof(Params::szTraceFileName), 0, OnNull::Zero),
    col::text(24, offsetof(Params, szEncryptionKey), sizeof(Params::szEncryptionKey), 0, kNo),
    col::i32(25, offsetof(Params, lMaxResultSetSize), kNo),
    col::i16(26, offsetof(Params, sDatabaseType), kNo),
    col::i16(27, offsetof(Params, sPlatform), kNo),
    col::i16(28, offsetof(Params, sTrustedLogon), kNo),
    col::i16(29, offsetof(Params, sSysTimeOut), kNo),
    col::i16(30, offsetof(Params, sRMStatusInterval), kNo),
    col::i16(31, offsetof(Params, sRMStatusTimeOut), kNo),
    col::i16(32, offsetof(Params, sRUKInterval), kNo),
};

// A server id that matches no row is reported as a bad parameter, not as an empty list with code
// 0.
const ListShape kParams{kParamColumns, dumpParams,
                        {.code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid Library ServerID"}};

// No .key is given, as in the other lists that keep no rows in the per-database cache; the domain
// and MIME-type lists, which are kept by id, have one. Keep .secret set as long as column 24 is
// bound: it marks these rows as carrying the key.
const ListSpec kParamList{
    .function = "ZORListCntrlParam",
    .procedure = "ZORLISTCNTRLPARM",
    .markers = 11,
    .type = ZOR_STRUCTID_CONTROL_PARAMS,
    .stamp = kParamsStamp,
    .rowSize = sizeof(Params),
    .callText = "Call stored procedure",
    .titles = {{"System control parameters", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
    .registration = Registration::WhileCaching,
    .secret = true,
};

}  // namespace

// Runs in a fixed order: open the request, check the arguments, trace them, bind the markers, and
// let answer() call the procedure and build the result. Each early return hands back r.result(),
// so the caller gets the code the request recorded.
extern "C" ZOR_API int32_t ZORListCntrlParam(void* hConnection, void* hSession, const int32_t* plLibServerID,
                                             const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kParamList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        // The pointer is checked here because the id is read through it right after refused().
        // Neither check changes the caller's value, which is why the parameter can be a pointer to
        // const.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plLibServerID, .message = "Invalid pointer to library server ID"},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        int32_t id = *plLibServerID;  // sent as it stands, negative or not
        // Asked for only after the language check has passed. The trace entry and the marker below
        // use this value, not pszLanguageCode, so the trace shows the language that is really
        // sent.
        const char* language = r.language();
        // Traced after the checks, since tp::num takes the id itself and not a pointer to it. A
        // refused call therefore returns without this entry.
        r.input(ZOR_TRACE_DATA, {tp::num("Library Server ID", id), tp::text("Language Code    ", language)});
        // The markers hold addresses, not values: id and the language text must stay alive and
        // unchanged until answer() returns. The cast only meets the non-const type of .value.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &id},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(language), .size = 3},
        };
        // The server is chosen by the id marker alone; with no row key in kParamList, the code
        // argument is simply 0.
        return r.answer(kParams, markers, 0, {});
    });
}
