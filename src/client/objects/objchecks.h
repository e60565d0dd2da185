// Check rows the object requests share (runtime/admin.h runs them), and a list to gather a
// request's rows in the order it checks them:
//
//   rm::CheckList<40> checks;
//   checks << Check{.kind = CheckKind::Language, .arg = language}
//          << rm::codeChecks(psPriRMCode, "Invalid pointer to PriRMCode", "Invalid PriRMCode", End::Exit);
//   if (const Refusal r = runChecks(st, checks.rows())) return call.end(r.end);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/admin.h"

namespace zor::rm {

// At most N rows, in the order they are added (one more aborts: the tables are fixed).
template <size_t N>
class CheckList {
public:
    CheckList& operator<<(const Check& row) {
        if (n_ == N) __builtin_trap();
        rows_[n_++] = row;
        return *this;
    }
    template <size_t M>
    CheckList& operator<<(const std::array<Check, M>& rows) {
        for (const Check& row : rows) *this << row;
        return *this;
    }
    std::span<const Check> rows() const { return {rows_.data(), n_}; }

private:
    std::array<Check, N> rows_{};
    size_t n_ = 0;
};

// A text that goes into the request: readable, at most `limit` characters, no '&', CR or LF (and
// not empty unless emptyOk; NULL passes with nullOk). Ends the call at once.
constexpr Check requestTextCheck(const char* text, const char* message, int32_t limit, bool emptyOk = true,
                                 bool nullOk = false) {
    return {.kind = CheckKind::Text, .arg = text, .message = message, .limit = limit, .emptyOk = emptyOk,
            .nullOk = nullOk, .requestText = true};
}

// The arguments every request checks first.
struct Leading {
    const char* language;
    const char* method;
    const char* lsHost;
    const char* database;
    const char* schema;
    const char* token;
};

// The first checks of a request whose method word is compared in any case (`differs` answers
// whether the caller's word is another, with the exit entry): language, method (at most 5
// characters), the library server's host, database and schema, the token.
std::array<Check, 7> leadingChecks(const Leading& l, bool (*differs)(const CheckState&, const void*));

// The first checks of a request whose method word must be exactly "PUT", each ending the call at
// once: language, method (1 to 5 characters), then the host, database and schema (not empty).
std::array<Check, 6> exactPutChecks(const Leading& l);

// The object in memory of a request with content: readable, and a text of at most `limit`
// characters (its length goes into `length`). True when refused (a negative limit too).
bool objectTextRefused(const void* text, int32_t limit, size_t& length);

// The arguments of a third-party transfer, which the requests check and send nowhere.
struct ThirdParty {
    const short* syncAsync;
    const char* host;
    const char* user;
    const char* password;
    const char* protocol;
    const short* port;
    const int32_t* bitRate;
    const short* accessMode;
    const int32_t* duration;
};

// The rows of the third-party arguments, each applying when `applies` answers true: the mode (1
// or 2), the texts (host 128, user, password and protocol 32), the port, the bit rate, the access
// mode (0 to 2) and the duration.
std::array<Check, 11> thirdPartyChecks(const ThirdParty& t, bool (*applies)(const CheckState&));

// A code of a resource manager or a collection: readable (`pointerMessage`), then not negative
// (`valueMessage`; a negative code would ask a lookup for every entry). Both end with `end`.
std::array<Check, 2> codeChecks(const short* code, const char* pointerMessage, const char* valueMessage, End end);

}  // namespace zor::rm
