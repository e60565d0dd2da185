// The result steps of the instruct calls on the write flow: one result record per input record in
// out.first (an empty result array of one zeroed record when there are none), decoded from the
// reply, and released complete or partly decoded.
#pragma once

#include <cstdint>

#include "items/instruct.h"
#include "items/writeflow.h"

namespace zor::instruct {

// Resource items, their replicas in `layout`.
template <int16_t layout>
int32_t decodeRSItemResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply,
                            WriteResults& out) {
    _ZOR_RSITEM_OUTSTRUCT* list = nullptr;
    if (resultArray(ctx, count, out, &list)) return ctx.rc->lRC;
    return parseRSItemCLOB(ctx, reply, list, count, layout);
}
void releaseRSItemResults(WriteResults& out, int16_t count);

// Items, their replicas in `layout`.
template <int16_t layout>
int32_t decodeItemResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply,
                          WriteResults& out) {
    _ZOR_COMMON_ITEM_OUTSTRUCT* list = nullptr;
    if (resultArray(ctx, count, out, &list)) return ctx.rc->lRC;
    for (int16_t i = 0; i < count; ++i)
        if (int32_t code = parseItemOutCLOB(ctx, reply, &list[i], layout)) return code;
    return 0;
}
void releaseItemResults(WriteResults& out, int16_t count);

// Documents with their parts.
int32_t decodeDocPartResults(const ItemContext& ctx, void*, int16_t count, _ZORPARMLOB_STRUCT* reply,
                             WriteResults& out);
void releaseDocPartResults(WriteResults& out, int16_t count);

}  // namespace zor::instruct
