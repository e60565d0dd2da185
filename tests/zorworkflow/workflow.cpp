// The calls of the workflow library's stand-in (zorworkflow.h), on the process connection.
#include <new>
#include <string>
#include <vector>

#include "zorworkflow_control.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "zorpmic8.h"
#include "zorworkflow.h"

namespace zorwf {

Package& c8() {
    static Package p(kPackageDef);
    return p;
}

namespace {

// One call: recorded on entry (with the fault armed for it, if any) and its result on the way out.
class Seen {
public:
    Seen(const char* name, std::vector<std::string> args) : forced_(enter(name, std::move(args))) {}
    bool forced() const { return forced_.has_value(); }
    int32_t result() const { return *forced_; }
    int32_t done(int32_t rc) {
        leave(rc);
        return rc;
    }

private:
    std::optional<int32_t> forced_;
};

std::string text(const char* s) { return s ? s : "(null)"; }

// No C++ exception leaves the library: memory running out is the server's generic failure.
template <class Body>
int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return kSqlServerError;
    }
}

}  // namespace

}  // namespace zorwf

using namespace zorwf;
using zormig::sql::Connection;

extern "C" {

ZORWF_API int32_t ConnectDBXAN(const char* pszDBName, const char* pszUserID, const char* pszPassword) {
    return guarded([&] {
        Seen call("ConnectDBXAN", {text(pszDBName), text(pszUserID)});
        if (call.forced()) return call.result();
        return call.done(Connection::process().connectDatabase(c8().sqlca(), pszDBName, pszUserID, pszPassword));
    });
}

ZORWF_API int32_t BindDBXAN(const char* pszBindFile, const char* pszQualifier, const char* pszMessageFile) {
    return guarded([&] {
        Seen call("BindDBXAN", {text(pszBindFile), text(pszQualifier), text(pszMessageFile)});
        if (call.forced()) return call.result();
        const PackageDef* packages[] = {&kPackageDef};
        return call.done(zormig::sql::bindPackage(pszBindFile, pszQualifier, pszMessageFile, packages));
    });
}

ZORWF_API int32_t GetSystemFlag(int32_t* plSystemFlag) {
    return guarded([&] {
        Seen call("GetSystemFlag", {});
        if (call.forced()) return call.result();
        if (!plSystemFlag) return call.done(c8().refuse(kSqlBadArgument));
        int32_t flag = 0;
        const int32_t rc = c8().run(kGetSystemFlag, {}, {flag});
        if (rc == 0) *plSystemFlag = flag;
        return call.done(rc);
    });
}

ZORWF_API int32_t CommitDBXAN(void) {
    return guarded([&] {
        Seen call("CommitDBXAN", {});
        if (call.forced()) return call.result();
        return call.done(Connection::process().commit(c8().sqlca()));
    });
}

}  // extern "C"
