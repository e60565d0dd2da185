// Ids up to 999 belong to the system's own definitions: a predefined view is never deleted and is
// updated only in a language other than "ENU", and views are added to user-defined types only. The
// tests of Check rows (CheckKind::Test) with the id's pointer checked by an earlier row.
#pragma once

#include <cstdint>

#include "runtime/admin.h"

namespace zor {

constexpr int32_t kLastPredefinedID = 999;

// The id a view call names is a predefined view that the action in use may not touch.
inline bool predefinedView(const CheckState& st, const void* id) {
    if (*static_cast<const int32_t*>(id) > kLastPredefinedID) return false;
    return st.action() == ACTION_DELETE || (st.action() == ACTION_UPDATE && st.languageIs("ENU"));
}

// The id names a predefined definition.
inline bool predefinedID(const CheckState&, const void* id) {
    return *static_cast<const int32_t*>(id) <= kLastPredefinedID;
}

}  // namespace zor
