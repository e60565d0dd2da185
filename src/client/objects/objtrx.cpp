// The object-transaction list of a connection and ZORBeginTran.
#include "objects/objtrx.h"

#include <cstdlib>
#include <cstring>

#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

_ZOROBJTRXSTRUCT* nextObjectTrx(_ZORCONNECTSTRUCT* c, int32_t& code) {
    const int32_t count = c->sNumOfObjects < 0 ? 0 : c->sNumOfObjects;
    if (count >= kMostObjTrx) {
        code = ZOR_RC_INVALID_PARAMETER;
        return nullptr;
    }
    _ZOROBJTRXSTRUCT* list = c->pObjTrxStruct;
    if (list == nullptr || (count > 0 && count % kObjTrxBlock == 0)) {
        // Without an array, room for the records counted so far too (none, after ZORConnect).
        const size_t records = list == nullptr ? static_cast<size_t>(count / kObjTrxBlock + 1) * kObjTrxBlock
                                               : static_cast<size_t>(count) + kObjTrxBlock;
        list = static_cast<_ZOROBJTRXSTRUCT*>(std::realloc(list, records * sizeof *list));
        if (list == nullptr) {
            code = ZOR_RC_NO_MEMORY;
            return nullptr;
        }
        c->pObjTrxStruct = list;
    }
    c->sNumOfObjects = static_cast<short>(count);
    _ZOROBJTRXSTRUCT* record = &list[count];
    std::memset(record, 0, sizeof *record);
    code = 0;
    return record;
}

}  // namespace zor

using namespace zor;

extern "C" ZOR_API int32_t ZORBeginTran(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORBeginTran", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        _ZORCONNECTSTRUCT* c = call.connection();
        // An open transaction is not refused: its records are dropped. The arrays are kept.
        c->sTran = 1;
        c->sNumOfRMgrs = 0;
        c->sNumOfObjects = 0;
        return call.finish();
    });
}
