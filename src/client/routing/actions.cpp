// The routing actions on work packages: ZORStartProcess, ZORItemRoute, ZORUpdateWorkPkg and
// ZOREndProcess, each one call of its procedure on the routing frame.
//
// ZORSTARTPROCESS, markers from 10 on: 10 CHAR(26) item id, 11 INTEGER item type, 12 CHAR(18)
// component id, 13 INTEGER component type, 14 CHAR(32) process name, 15 INTEGER priority, 16
// CHAR(32) assigned user, 17 out CHAR(18) the new work package's component id, 18 out CHAR(26) its
// work node's item id, 19/20 the container-data stream, 21 SMALLINT its number of entries.
// ZORITEMROUTE: 10 CHAR(18) work-package component id, 11 CHAR(26) current work node, 12 CHAR(32)
// menu name, 13 CHAR(32) assigned user, 14 out CHAR(26) the next work node, 15/16 the container-data
// stream, 17 SMALLINT its number of entries.
// ZORUPDATEWORKPKG: 10 SMALLINT action, 11 CHAR(18) component id, 12 CHAR(26) work node, 13 INTEGER
// suspend time, 14 INTEGER priority, 15 CHAR(32) assigned user, 16 SMALLINT resume-list size, 17/18
// the resume-list stream, 19/20 the container-data stream, 21 SMALLINT its number of entries.
// ZORENDPROCESS: 10 CHAR(18) component id, 11 CHAR(26) work node.
//
// The container-data stream holds per entry 178 the name and 179 the value (CHAR each), the
// resume-list stream per entry 96 the structure id and 55 the item type (LONG each) and 114 the
// quantity (SHORT); neither holds a count.
#include <cstddef>

#include "routing/frame.h"

namespace zor::routing {

namespace {

constexpr int32_t kCompIDWidth = 18;
constexpr int32_t kItemIDWidth = 26;
constexpr int32_t kNameWidth = 32;

constexpr const char* kAssignedUser = "Invalid pointer/length to AssignedUserID";
constexpr const char* kNoCount = "Invalid pointer to count";
constexpr const char* kBadCount = "Invalid value of count";
constexpr const char* kNoContainer = "Invalid pointer to ContainerData";

MarkerSpec charIn(const char* text, SQLULEN size, const char* unreadable = nullptr) {
    return {.kind = MarkerKind::Char, .value = const_cast<char*>(text), .size = size, .probe = unreadable != nullptr,
            .message = unreadable};
}
MarkerSpec charOut(char* buffer, SQLULEN size) {
    return {.kind = MarkerKind::Char, .value = buffer, .io = Io::Out, .size = size};
}
MarkerSpec streamIn(StreamHolder& s) { return {.kind = MarkerKind::Stream, .value = s.get()}; }
template <class T>
MarkerSpec numberIn(const T* v) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    return {.kind = sizeof(T) == 2 ? MarkerKind::SmallInt : MarkerKind::Integer, .value = const_cast<T*>(v)};
}

// The resume-list entries, one record of three elements each.
constexpr FieldSpec kResumeFields[] = {
    {ZOR_ELEM_STRUCT_ID, PARM_TYPE_LONG, offsetof(_ZORRESUMELISTSTRUCT, lStructID), 4},
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(_ZORRESUMELISTSTRUCT, lItemType), 4},
    {ZOR_ELEM_QUANTITY, PARM_TYPE_SHORT, offsetof(_ZORRESUMELISTSTRUCT, sQuantity), 2},
};

// The resume-list stream. True when the call must return lRC: at once after a stream that could not
// be started (7000); after a failing entry with the builder's code, the entry's index in lParam1
// and the list in pParam1, through the exit entry.
bool resumeStreamFailed(Call& call, StreamHolder& stream, const _ZORRESUMELISTSTRUCT* list, int16_t size) {
    _ZORRC_STRUCT* rc = call.rc();
    if (const int32_t code = stream.start()) {
        rc->lRC = code;
        return true;
    }
    const bool data = call.traceOn(ZOR_TRACE_DATA);
    for (int16_t i = 0; i < size; ++i) {
        const _ZORRESUMELISTSTRUCT& e = list[i];
        if (data)
            call.trace("ResumeList Input", {tp::num("StructID        ", e.lStructID),
                                            tp::num("ItemTypeID      ", e.lItemType),
                                            tp::num("QtyRequired     ", e.sQuantity)});
        if (const Appended a = appendRecords(stream.get(), kResumeFields, &e, 1, sizeof e); a.code != 0) {
            call.trace("ZOR Parm Build failed.");
            rc->lRC = a.code;
            rc->lParam1 = i;
            rc->pParam1 = const_cast<_ZORRESUMELISTSTRUCT*>(list);
            call.exit();
            return true;
        }
    }
    return false;
}

}  // namespace

}  // namespace zor::routing

using namespace zor;
using namespace zor::routing;

extern "C" ZOR_API int32_t ZORStartProcess(void* hConnection, void* hSession, const char* pszItemID,
                                           int32_t* plItemType, const char* pszCompID, int32_t* plCompType,
                                           const char* pszProcessName, int32_t* plPriority,
                                           const char* pszAssignedUserID, char* pszWPCompID, char* pszWNItemID,
                                           const _ZORCONTAINERDATA_STRUCT* pContainerData, short* psCount,
                                           _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kStartProcess, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({text(pszItemID), number(plItemType), text(pszCompID), number(plCompType), text(pszAssignedUserID),
                  text(pszProcessName), number(plPriority), number(psCount)});
        const RecordsArg container{pContainerData, psCount, sizeof *pContainerData};
        const Check checks[] = {
            pointerCheck(psCount, kNoCount),
            countCheck(psCount, kBadCount),
            pointerCheck(plItemType, "Invalid pointer to ItemType"),
            pointerCheck(plCompType, "Invalid pointer to CompType"),
            pointerCheck(plPriority, "Invalid pointer to Priority"),
            pointerCheck(pszWPCompID, "Invalid pointer to WPCompID"),
            pointerCheck(pszWNItemID, "Invalid pointer to WNItemID"),
            recordsCheck(&container, kNoContainer),
            textCheck(pszItemID, "Invalid pointer/length to ItemID", kItemIDWidth),
            textCheck(pszCompID, "Invalid pointer/length to CompID", kCompIDWidth),
            textCheck(pszProcessName, "Invalid pointer/length to ProcessName", kNameWidth),
            textCheck(pszAssignedUserID, kAssignedUser, kNameWidth),
        };
        if (rc.refused(checks)) return pRC->lRC;

        const int16_t count = *psCount;
        StreamHolder stream(rc.call().connection(), pRC);
        if (containerStreamFailed(rc.call(), stream, pContainerData, count)) return pRC->lRC;

        const MarkerSpec markers[] = {
            charIn(pszItemID, kItemIDWidth),   numberIn(plItemType),
            charIn(pszCompID, kCompIDWidth),   numberIn(plCompType),
            charIn(pszProcessName, kNameWidth), numberIn(plPriority),
            charIn(pszAssignedUserID, kNameWidth), charOut(pszWPCompID, kCompIDWidth),
            charOut(pszWNItemID, kItemIDWidth), streamIn(stream),
            numberIn(&count),
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        return rc.executeWrite({&stream});
    });
}

extern "C" ZOR_API int32_t ZORItemRoute(void* hConnection, void* hSession, const char* pszWPCompID,
                                        const char* pszCurrentWNItemID, const char* pszMenuName,
                                        const char* pszAssignedUserID, char* pszNextWNItemID,
                                        const _ZORCONTAINERDATA_STRUCT* pContainerData, short* psCount,
                                        _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kItemRoute, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({text(pszWPCompID), text(pszCurrentWNItemID), text(pszMenuName), text(pszAssignedUserID),
                  number(psCount)});
        // The count is tested before anything reads through it, the texts once the stream is built.
        const RecordsArg container{pContainerData, psCount, sizeof *pContainerData};
        const Check before[] = {
            pointerCheck(psCount, kNoCount),
            countCheck(psCount, kBadCount),
            recordsCheck(&container, kNoContainer),
        };
        if (rc.refused(before)) return pRC->lRC;

        const int16_t count = *psCount;
        StreamHolder stream(rc.call().connection(), pRC);
        if (containerStreamFailed(rc.call(), stream, pContainerData, count)) return pRC->lRC;

        // The buffer of the next work node's id must hold a short enough text already.
        const Check texts[] = {
            textCheck(pszWPCompID, "Invalid pointer/length to WorkpackageCompID", kCompIDWidth),
            textCheck(pszCurrentWNItemID, "Invalid pointer/length to CurrentWorkNodeItemID", kItemIDWidth),
            textCheck(pszMenuName, "Invalid pointer/length to MenuName", kNameWidth),
            textCheck(pszNextWNItemID, "Invalid pointer/length to NextWNItemID", kItemIDWidth),
            textCheck(pszAssignedUserID, kAssignedUser, kNameWidth),
        };
        if (rc.refused(texts)) return pRC->lRC;

        const MarkerSpec markers[] = {
            charIn(pszWPCompID, kCompIDWidth),   charIn(pszCurrentWNItemID, kItemIDWidth),
            charIn(pszMenuName, kNameWidth),     charIn(pszAssignedUserID, kNameWidth),
            charOut(pszNextWNItemID, kItemIDWidth), streamIn(stream),
            numberIn(&count),
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        return rc.executeWrite({&stream});
    });
}

extern "C" ZOR_API int32_t ZORUpdateWorkPkg(void* hConnection, void* hSession, short sAction, const char* pszWPCompID,
                                            const char* pszWNItemID, int32_t lSuspendTime, int32_t lPriority,
                                            const char* pszAssignedUserID, short sSizeOfList,
                                            const _ZORRESUMELISTSTRUCT* pZORResumeList,
                                            const _ZORCONTAINERDATA_STRUCT* pContainerData, short* psCount,
                                            _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kUpdateWorkPkg, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        Call& call = rc.call();
        const _ZORCONNECTSTRUCT* conn = call.connection();
        // The connection's transaction flag and id are traced, never sent.
        rc.input({number(&conn->sTran), text(conn->szTranID, sizeof conn->szTranID), number(&sAction),
                  text(pszWPCompID), text(pszWNItemID), number(&lSuspendTime), text(pszAssignedUserID),
                  number(&sSizeOfList), number(psCount)});
        pRC->lParam1 = -1;
        pRC->lParam2 = -1;
        if (!rc.prepare()) return pRC->lRC;

        const RecordsArg resume{pZORResumeList, &sSizeOfList, sizeof *pZORResumeList};
        const RecordsArg container{pContainerData, psCount, sizeof *pContainerData};
        const Check checks[] = {
            pointerCheck(psCount, kNoCount),
            countCheck(psCount, kBadCount),
            countCheck(&sSizeOfList, "Invalid value of SizeOfList"),
            recordsCheck(&resume, "Invalid pointer to ResumeList"),
            recordsCheck(&container, kNoContainer),
            textCheck(pszAssignedUserID, kAssignedUser, kNameWidth),
        };
        if (rc.refused(checks)) return pRC->lRC;

        const int16_t count = *psCount;
        StreamHolder resumeStream(call.connection(), pRC);
        if (resumeStreamFailed(call, resumeStream, pZORResumeList, sSizeOfList)) return pRC->lRC;
        StreamHolder containerStream(call.connection(), pRC);
        if (containerStreamFailed(call, containerStream, pContainerData, count)) return pRC->lRC;

        const MarkerSpec markers[] = {
            numberIn(&sAction),
            charIn(pszWPCompID, kCompIDWidth, "Invalid pointer to WPCompID"),
            charIn(pszWNItemID, kItemIDWidth, "Invalid pointer to WNItemID"),
            numberIn(&lSuspendTime),
            numberIn(&lPriority),
            charIn(pszAssignedUserID, kNameWidth),
            numberIn(&sSizeOfList),
            streamIn(resumeStream),
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        if (call.traceOn(ZOR_TRACE_DATA)) {
            const _ZORPARMLOB_STRUCT& ps = resumeStream.ps();
            const auto clob = static_cast<int32_t>(ps.lClobOffset);
            const auto blob = static_cast<int32_t>(ps.lBlobOffset);
            call.trace("clob/blob input length",
                       {tp::num("lClobOffset      ", clob), tp::num("lBlobOffset      ", blob)});
        }
        call.stream(containerStream.ps(), false);
        call.in(count);
        if (pRC->lRC != 0) return rc.endBinding(call.failedMarker());
        return rc.executeWrite({&resumeStream, &containerStream});
    });
}

extern "C" ZOR_API int32_t ZOREndProcess(void* hConnection, void* hSession, const char* pszWPCompID,
                                         const char* pszWNItemID, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        RoutingCall rc(kEndProcess, hConnection, hSession, pRC);
        if (rc.check()) return rc.check();
        if (!rc.prepare()) return pRC->lRC;
        rc.input({text(pszWPCompID), text(pszWNItemID)});
        const MarkerSpec markers[] = {
            charIn(pszWPCompID, kCompIDWidth, "Invalid pointer to WPCompID"),
            charIn(pszWNItemID, kItemIDWidth, "Invalid pointer to WNItemID"),
        };
        if (rc.bindFailed(markers)) return pRC->lRC;
        return rc.executeWrite({});
    });
}
