// What the kinds whose definitions belong to administrative domains share (privilege sets and
// ACLs): each definition is made, then assigned to the domains 1000, 2 and 1 in this order, one
// call per domain; the making and the assignments are the sub-steps of one resumable unit, keyed
// by the old code.
//
//   struct AssignSet {   // the kind's assignment call and its texts
//       static void logCalling(const ControlBlock&, const R&, int32_t domain);
//       static int32_t call(ControlBlock&, R&, const int32_t* domain, _ZORRC_STRUCT&);
//       static constexpr LogFormat<int32_t> kOutcome{"..."};
//       static int32_t refused(ControlBlock&, const R&, int32_t domain, const _ZORRC_STRUCT&);
//   };
//   constexpr DefineCall<R> kCalls[] = {kMake, domainCall<R, AssignSet, 0>(), ..., domainCall<R, AssignSet, 2>()};
#pragma once

#include <cstdint>
#include <cstdio>

#include "migrate/kinds/pattern.h"

namespace zormig::kinds {

inline constexpr short kAdd = 1;
inline constexpr short kOneCode = 1;  // the number of codes an assignment sends
inline constexpr int32_t kAdminDomains[] = {1000, 2, 1};

// The assignment to kAdminDomains[D] as a call of the define step.
template <class R, class A, size_t D>
constexpr DefineCall<R> domainCall() {
    static_assert(D < std::size(kAdminDomains));
    return {.logCalling = [](const ControlBlock& cb, const R& r) { A::logCalling(cb, r, kAdminDomains[D]); },
            .call = [](ControlBlock& cb, R& r, SubStep&, _ZORRC_STRUCT& rc) {
                return A::call(cb, r, &kAdminDomains[D], rc);
            },
            .outcome = A::kOutcome,
            .refused = [](ControlBlock& cb, const R& r, const _ZORRC_STRUCT& rc) {
                return A::refused(cb, r, kAdminDomains[D], rc);
            }};
}

// The units of such a kind: keyed by the old code; the new code comes back from the first sub-step.
template <class R>
constexpr Units<R> domainUnits(int32_t kind) {
    return {.kind = kind,
            .key = [](const R& r, char (&key)[kPendingKeySize]) { std::snprintf(key, sizeof key, "%d", r.lOldCode); },
            .resume = [](R& r, size_t subStep, const SubStep& s) {
                if (subStep == 0) r.lNewCode = s.id;
            }};
}

}  // namespace zormig::kinds
