/*
 * Keeps one process-wide log of calls and armed faults. A call goes through enter, which numbers
 * it and looks for a fault, then leave, which fills in the newest entry's result.
 */
#include "zorworkflow_control.h"

#include <algorithm>
#include <map>
#include <utility>

namespace zorwf {

namespace {

struct State {
    std::vector<CallSeen> calls;
    std::map<std::pair<std::string, int>, int32_t> faults;  // (name, ordinal) -> code
    std::map<std::string, int> counts;                     // calls of each name
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void reset() { state() = State{}; }

// Arming the same name and ordinal again replaces the code; an ordinal already passed cannot fire
// until a reset restarts the counts.
void failCall(const std::string& name, int ordinal, int32_t rc) { state().faults[{name, ordinal}] = rc; }

const std::vector<CallSeen>& calls() { return state().calls; }

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const CallSeen& c : state().calls) names.push_back(c.name);
    return names;
}

std::optional<int32_t> enter(std::string name, std::vector<std::string> args) {
    State& s = state();
    // Counted before name is moved from below, and from 1: a fault at ordinal 2 misses the first
    // call and answers the second.
    const int ordinal = ++s.counts[name];
    CallSeen seen{std::move(name), std::move(args)};
    std::optional<int32_t> forced;
    if (auto f = s.faults.find({seen.name, ordinal}); f != s.faults.end()) {
        forced = f->second;
        seen.forced = true;
        seen.result = f->second;
        s.faults.erase(f);
    }
    s.calls.push_back(std::move(seen));
    return forced;
}

void leave(int32_t result) {
    State& s = state();
    // The log is empty if a reset came after enter; the result is then dropped.
    if (!s.calls.empty()) s.calls.back().result = result;
}

}  // namespace zorwf
