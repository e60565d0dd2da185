// The connection's list of object transactions: one record per change an object request made on a
// resource manager, kept until ZORBeginTran empties the list and reported by ZOREndTran.
//
// An object request takes the record it will fill before it sends anything, so that a list that
// cannot take one more record stops the request before the resource manager acts:
//
//   int32_t code = 0;
//   _ZOROBJTRXSTRUCT* record = nextObjectTrx(connection, code);   // cleared, at sNumOfObjects
//   if (!record) return code;                                     // 7000, or 7123: the list is full
//   ... exchange; fill the record from the arguments and the reply ...
//   appendObjectTrx(connection);                                  // only once the reply was complete
#pragma once

#include <cstdint>

#include "zorclient.h"

namespace zor {

// sAction of the records.
constexpr int16_t kObjTrxStore = 0;
constexpr int16_t kObjTrxReplace = 2;
constexpr int16_t kObjTrxStorageSettings = 3;
constexpr int16_t kObjTrxPlacement = 6;  // move, replicate

// The array grows by this many records.
constexpr int32_t kObjTrxBlock = 100;
// The most records the list counts (sNumOfObjects is a short).
constexpr int16_t kMostObjTrx = 32767;

// The cleared record at index sNumOfObjects, the array allocated or grown first (with no array:
// kObjTrxBlock records; with sNumOfObjects a positive multiple of kObjTrxBlock: that many more).
// Null when the list holds kMostObjTrx records (code 7123) or its array cannot grow (code 7000);
// the list is then unchanged.
_ZOROBJTRXSTRUCT* nextObjectTrx(_ZORCONNECTSTRUCT* connection, int32_t& code);

// Counts the record nextObjectTrx handed out.
inline void appendObjectTrx(_ZORCONNECTSTRUCT* connection) { ++connection->sNumOfObjects; }

}  // namespace zor
