// The command-line steps on the new library server after the export: loading the export's load
// files (TraverseExportFiles) and taking the loaded tables out of check-pending state with a script
// of the command processor (ResetCheckPendingTables).
//
// The load is one unit of work: a file that fails leaves the library server as it was before the
// run, and the items table's key refuses a second run rather than doubling its rows. Only the
// load files the export writes are loaded; any other "*.DEL" is named and left alone.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/dbutil.h"
#include "migrate/load/runscript.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/console.h"
#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"
#include "zormigrate.h"

namespace zormig {

namespace {

constexpr std::string_view kItemsPrefix = "ZORSTITEMS";
constexpr const char* kItemsTable = "ZORSTITEMS001001";
constexpr const char* kResetScript = "resettbls.bat";

bool digits(std::string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `table` (a file name without ".DEL") is one the export writes.
bool isLoadFile(std::string_view table) {
    static constexpr std::string_view kFixed[] = {"ZORSTITEMSPARTS",  "ZORSTITEMVER001001",   "ZORSTREPLICAS",
                                                  "ZORSTRI001001",    "ZORSTLINKS001001",     "ZORSTCHECKEDOUT"};
    if (std::find(std::begin(kFixed), std::end(kFixed), table) != std::end(kFixed)) return true;
    if (table.starts_with(kItemsPrefix)) return digits(table.substr(kItemsPrefix.size()), 1, 10);
    // ZORUT + a component id of five digits + 001
    return table.size() == 13 && table.starts_with("ZORUT") && table.ends_with("001") && digits(table.substr(5, 5), 5, 5);
}

// The entries of the current directory that end in ".DEL", in name order.
bool listLoadFiles(std::vector<std::string>& files) {
    DIR* dir = ::opendir(".");
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() > 4 && name.ends_with(".DEL")) files.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return true;
}

int32_t setAuthIdFailed(ControlBlock& cb, int32_t code) {
    RollbackAndDisconnect();
    return fail(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, code)
        .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, code)
        .message("Error Setting sql auth id.  DB Name: %s schema Name: %s Connect Return Code: %ld (%s %d)\n",
                 cb.QV8DBName, cb.QV8SchemaID, code);
}

// The administrator id and the schema go into statements and scripts: ordinary identifiers only.
int32_t refuseNames(ControlBlock& cb) {
    if (!ordinaryIdentifier(cb.QV8AdminID)) return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV8AdminID");
    if (!ordinaryIdentifier(cb.QV8SchemaID))
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV8SchemaID");
    return 0;
}

int32_t traverseExportFiles(ControlBlock& cb) {
    if (int32_t rc = refuseNames(cb)) return rc;
    if (int32_t rc = ConnectNewDatabase(cb)) return rc;
    if (const int32_t code = SetAuthId(cb.QV8SchemaID)) return setAuthIdFailed(cb, code);

    std::vector<std::string> files;
    if (!listLoadFiles(files)) {
        const int32_t err = errno;
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_LOAD_LS_DATA, err)
            .message("Error listing the load files of the current directory: %s\n", std::strerror(err));
    }
    Console& out = console();
    if (files.empty()) {
        out.write("The Load Process did not find any files to load into the\n");
        out.write("QV8 Library Server database.  Please verify that 'zorimpl'\n");
        out.write("command was executed from the correct direcoty\n");
        return 0;
    }
    for (const std::string& file : files) {
        const std::string_view base = std::string_view(file).substr(0, file.size() - 4);
        if (!isLoadFile(base)) {
            out.write(format("Skipping %s: not a load file of the library server\n", file));
            continue;
        }
        const bool items = base.starts_with(kItemsPrefix);
        const std::string table = items ? std::string(kItemsTable) : std::string(base);
        out.write(format("Loading data from %s into %s\n", file, table));
        const std::string messages = table + "LOAD.ERR";
        const int32_t rc = LoadTable(file.c_str(), messages.c_str(), table.c_str(), items ? 0 : 1);
        cb.ExtErrorCode = rc;
        if (rc != 0) {
            Rollback();  // nothing of the run stays
            return fail(cb, kTagUT, ZOR_MIGERR_LOAD_LS_DATA, rc)
                .message("Error Loading Data in the Lib Server Table\nTable Name: %s, Load Error Code: %d\nLoad Error "
                         "File: %s\n",
                         table, rc, messages);
        }
    }
    if (const int32_t code = CommitChecked(); code < 0) {
        Rollback();
        return fail(cb, kTagUT, ZOR_MIGERR_LOAD_LS_DATA, code)
            .message("Error Loading Data in the Lib Server Table\nTable Name: %s, Load Error Code: %d\nLoad Error "
                     "File: %s\n",
                     "", code, "");
    }
    return 0;
}

// A name as CheckPendingTables gives it ("schema"."table", quoted where needed) that may enter a
// script line: two parts, each plain or quoted around letters, digits, "_", "$", "#", "@".
bool scriptableName(std::string_view name) {
    const size_t dot = name.find("\".") != std::string_view::npos ? name.find("\".") + 1 : name.find('.');
    if (dot == std::string_view::npos) return false;
    auto part = [](std::string_view p) {
        if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
        return isPlainName(p);
    };
    return part(name.substr(0, dot)) && part(name.substr(dot + 1));
}

int32_t countFailed(ControlBlock& cb, int32_t code) {
    RollbackAndDisconnect();
    return fail(cb, kTagUT, ZOR_MIGERR_CHECK_PENDING, code)
        .message("Error counting the tables in check pending state. SQL Code: %d (%s %d)\n", code);
}

// Writes the script: the connect line and a line per pending table whose name may enter it.
bool writeResetScript(ControlBlock& cb) {
    std::FILE* f = std::fopen(kResetScript, "w");
    if (!f) return false;
    bool ok = printTo(f, "xan connect to %s user %s\n", cb.QV8DBName, cb.QV8AdminID);
    if (CheckPendingTables(0, nullptr) == 0) {
        char name[128] = "";
        while (CheckPendingTables(1, name) == 0) {
            if (scriptableName(name)) ok = printTo(f, "xan +o set integrity for %s immediate checked\n", name) && ok;
            std::memset(name, 0, sizeof name);
        }
        cb.ExtErrorCode = CheckPendingTables(2, nullptr);
    }
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

int32_t resetCheckPendingTables(ControlBlock& cb) {
    // The database name reaches the script's connect line too: the runner refuses any but a plain
    // name there (the run fails as a whole), and the connect before it resolves it first.
    if (int32_t rc = refuseNames(cb)) return rc;
    if (int32_t rc = ConnectNewDatabase(cb)) return rc;
    const int32_t bound = BindPackage("zorpmiqv.bnd", cb.QV8SchemaID, "qv8bind.err");
    cb.ExtErrorCode = bound;
    if (bound != 0) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_BIND_NEW, bound)
            .inserts("%d,%d,%s,%s,%s", bound, "qv8bind.err", "zorpmiqv.bnd", cb.QV8DBName)
            .message("Error bidning to the QV8 Library Server.  DB Name: %s Bind File: %s Bind Return Code: %ld "
                     "Bind Error File: %s (%s %d)\n",
                     cb.QV8DBName, "zorpmiqv.bnd", bound, "qv8bind.err");
    }
    Commit();  // the bind's locks go before the script's connection works on the tables
    if (const int32_t code = SetAuthId(cb.QV8SchemaID)) return setAuthIdFailed(cb, code);

    int32_t n = 0;
    if (const int32_t code = CountCheckPending(&n)) return countFailed(cb, code);
    Commit();
    // Every pass that helps validates at least one table: no more passes than tables pending.
    for (int32_t passes = n; n != 0 && passes > 0; --passes) {
        if (!writeResetScript(cb)) {
            RollbackAndDisconnect();
            return fail(cb, kTagUT, ZOR_MIGERR_OPEN_FILE, errno)
                .message("Error opening reset table script file. File Name: %s (%s %d)\n", kResetScript);
        }
        const int status = runScript(kResetScript, cb.QV8AdminPW);
        cb.ExtErrorCode = status;
        if (status != 0 && status != 1) {  // 1: a table is still pending, which the count tells
            RollbackAndDisconnect();
            return fail(cb, kTagUT, ZOR_MIGERR_RUN_SCRIPT, status)
                .message("Error running the reset table script. File Name: %s Return Code: %d (%s %d)\n", kResetScript,
                         status);
        }
        int32_t m = 0;
        if (const int32_t code = CountCheckPending(&m)) return countFailed(cb, code);
        Commit();
        if (m == n) break;
        n = m;
    }
    if (n != 0) {
        std::string message = "Following Tables still in check pending state:\n";
        if (CheckPendingTables(0, nullptr) == 0) {
            char name[128] = "";
            while (CheckPendingTables(1, name) == 0) {
                message += name;
                message += '\n';
                std::memset(name, 0, sizeof name);
            }
            CheckPendingTables(2, nullptr);
        }
        Disconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_CHECK_PENDING, n).message("%s", message);
    }
    Disconnect();
    ::unlink(kResetScript);
    return 0;
}

}  // namespace

}  // namespace zormig

extern "C" {

ZORMIG_API int32_t TraverseExportFiles(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_LOAD_LS_DATA;
    return zormig::guardStep(cb, ZOR_MIGERR_LOAD_LS_DATA, [&] { return zormig::traverseExportFiles(*cb); });
}

ZORMIG_API int32_t ResetCheckPendingTables(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_CHECK_PENDING;
    return zormig::guardStep(cb, ZOR_MIGERR_CHECK_PENDING, [&] { return zormig::resetCheckPendingTables(*cb); });
}

}  // extern "C"
