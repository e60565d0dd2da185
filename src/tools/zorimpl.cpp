// zorimpl: the migration's steps on the servers, run from the command line.
//
//   zorimpl [--qv7-db NAME] [--qv7-user ID] [--qv8-db NAME] [--qv8-user ID] [--qv8-schema NAME] STEP...
//
// Steps, run in the order given, in one process on one control block, so that the steps on an
// object server share the connection that os-prepare or os-connect opened:
//   os-prepare       PrepareOSDB          --qv7-db, --qv7-user, --qv8-schema (the table space)
//   os-connect       connects to the object server only, for the steps after it: --qv7-db, --qv7-user
//   os-load-mapping  LoadOSMappingTable   --qv7-db (the object server's name), --qv7-user
//   os-export        ExportOSData         --qv7-db
//   rm-load          LoadRMData           --qv8-db, --qv8-user (the resource manager's database)
//   rm-fixup         FixUpRMTables        --qv8-db, --qv8-user: connects, fixes up, disconnects
//   ls-load          TraverseExportFiles  --qv8-db, --qv8-user, --qv8-schema
//   ls-reset         ResetCheckPendingTables   the same
//   os-text-parts    FetchTextParts       on the object server's connection (after os-prepare or
//                                         os-connect); asks for the library server, its
//                                         administrator and password when a text part is found
//   ls-time-updates  GenerateUpdateObjectFile  --qv8-db, --qv8-user, --qv8-schema (the library
//                                         server), --qv7-db, --qv7-user (the resource manager's
//                                         database; its password is asked when an object is found)
// A step that needs a password asks for it once per database side: at the terminal with echo off,
// else as the next line of standard input. A password is never an argument or a variable of the
// environment. Database names are plain names (letters, digits, "_", "$", "#", "@"), ids and schemas
// ordinary identifiers; both are checked before anything runs.
//
// The run stops at the first step that fails; its code and message go to standard error. Exit
// status: 0 when every step succeeded, else the failing step's code modulo 256 (1 when that is 0);
// 2 for a command line that cannot be run (then no step runs).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/oldconnect.h"
#include "migrate/runtime/backend.h"
#include "migrate/runtime/console.h"
#include "migrate/runtime/format.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmiqv.h"
#include "zormigrate.h"

namespace {

using zormig::format;

enum Needs : unsigned {
    kQV7Db = 1, kQV7User = 2, kQV7Password = 4, kQV8Db = 8, kQV8User = 16, kQV8Password = 32, kQV8Schema = 64
};

int32_t osConnect(ControlBlock* cb) { return zormig::ConnectOldLibraryServer(*cb); }

int32_t rmFixup(ControlBlock* cb) {
    if (int32_t rc = zormig::ConnectNewDatabase(*cb)) return rc;
    const int32_t rc = FixUpRMTables(cb);
    if (rc != 0) zormig::Rollback();
    zormig::Disconnect();
    return rc;
}

struct Step {
    std::string_view name;
    int32_t (*run)(ControlBlock*);
    unsigned needs;
};

constexpr Step kSteps[] = {
    {"os-prepare", PrepareOSDB, kQV7Db | kQV7User | kQV7Password | kQV8Schema},
    {"os-connect", osConnect, kQV7Db | kQV7User | kQV7Password},
    {"os-load-mapping", LoadOSMappingTable, kQV7Db | kQV7User},
    {"os-export", ExportOSData, kQV7Db},
    {"rm-load", LoadRMData, kQV8Db | kQV8User | kQV8Password},
    {"rm-fixup", rmFixup, kQV8Db | kQV8User | kQV8Password},
    {"ls-load", TraverseExportFiles, kQV8Db | kQV8User | kQV8Password | kQV8Schema},
    {"ls-reset", ResetCheckPendingTables, kQV8Db | kQV8User | kQV8Password | kQV8Schema},
    {"os-text-parts", FetchTextParts, 0},
    {"ls-time-updates", GenerateUpdateObjectFile, kQV8Db | kQV8User | kQV8Password | kQV8Schema | kQV7Db | kQV7User},
};

struct Option {
    std::string_view flag;
    unsigned field;
    const char* what;
};

constexpr Option kOptions[] = {
    {"--qv7-db", kQV7Db, "a database name"},    {"--qv7-user", kQV7User, "a user id"},
    {"--qv8-db", kQV8Db, "a database name"},    {"--qv8-user", kQV8User, "a user id"},
    {"--qv8-schema", kQV8Schema, "a schema or table space name"},
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "zorimpl: %s\nusage: zorimpl [--qv7-db NAME] [--qv7-user ID] [--qv8-db NAME] [--qv8-user ID] "
                 "[--qv8-schema NAME] STEP...\nsteps: os-prepare os-connect os-load-mapping os-export rm-load rm-fixup "
                 "ls-load ls-reset os-text-parts ls-time-updates\n",
                 why);
    return 2;
}

char* fieldOf(ControlBlock& cb, unsigned field, size_t& size) {
    switch (field) {
    case kQV7Db: size = sizeof cb.QV7DBName; return cb.QV7DBName;
    case kQV7User: size = sizeof cb.QV7AdminID; return cb.QV7AdminID;
    case kQV8Db: size = sizeof cb.QV8DBName; return cb.QV8DBName;
    case kQV8User: size = sizeof cb.QV8AdminID; return cb.QV8AdminID;
    default: size = sizeof cb.QV8SchemaID; return cb.QV8SchemaID;
    }
}

bool valid(unsigned field, std::string_view value, size_t size) {
    if (value.size() >= size) return false;
    return field == kQV7Db || field == kQV8Db ? zormig::isPlainName(value) : zormig::isOrdinaryIdentifier(value);
}

bool askPassword(char* password, size_t size, const char* user, const char* database) {
    return zormig::askPassword(user, database, password, size) == zormig::Answer::Ok;
}

int exitStatus(int32_t rc) {
    if (rc == 0) return 0;
    const int s = static_cast<int>(static_cast<uint32_t>(rc) & 0xFF);
    return s != 0 ? s : 1;
}

int run(ControlBlock& cb, int argc, char** argv) {
    unsigned given = 0, needed = 0;
    std::vector<const Step*> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        const Option* o = nullptr;
        for (const Option& k : kOptions)
            if (a == k.flag) o = &k;
        if (o) {
            if (i + 1 >= argc) return usage(format("%s needs a value", a).c_str());
            const std::string_view value(argv[++i]);
            size_t size = 0;
            char* field = fieldOf(cb, o->field, size);
            if (!valid(o->field, value, size)) return usage(format("%s: %s is not %s", a, value, o->what).c_str());
            std::memcpy(field, value.data(), value.size());
            field[value.size()] = '\0';
            given |= o->field;
            continue;
        }
        const Step* s = nullptr;
        for (const Step& k : kSteps)
            if (a == k.name) s = &k;
        if (!s) return usage(format("unknown step or option %s", a).c_str());
        steps.push_back(s);
        needed |= s->needs;
    }
    if (steps.empty()) return usage("no step given");
    for (const Option& o : kOptions)
        if ((needed & o.field) && !(given & o.field)) return usage(format("the steps need %s", o.flag).c_str());

    if ((needed & kQV7Password) && !askPassword(cb.QV7AdminPW, sizeof cb.QV7AdminPW, cb.QV7AdminID, cb.QV7DBName)) {
        std::fprintf(stderr, "zorimpl: no password for %s on %s\n", cb.QV7AdminID, cb.QV7DBName);
        return 2;
    }
    if ((needed & kQV8Password) && !askPassword(cb.QV8AdminPW, sizeof cb.QV8AdminPW, cb.QV8AdminID, cb.QV8DBName)) {
        std::fprintf(stderr, "zorimpl: no password for %s on %s\n", cb.QV8AdminID, cb.QV8DBName);
        return 2;
    }
    for (const Step* s : steps) {
        const int32_t rc = s->run(&cb);
        if (rc != 0) {
            zormig::printTo(stderr, "zorimpl: %s failed with %d\n%s", s->name, rc, cb.ErrorMessage);
            return exitStatus(rc);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    zormig::OpenMigrationLog();
    ControlBlock* cb = nullptr;
    if (InitializeBackEnd(&cb) != 0 || !cb) {
        std::fprintf(stderr, "zorimpl: no memory for the control block\n");
        return 1;
    }
    int status;
    try {
        status = run(*cb, argc, argv);
    } catch (...) {
        std::fprintf(stderr, "zorimpl: out of memory\n");
        status = 1;
    }
    zormig::Disconnect();  // what a step left open (its work is committed or rolled back already)
    zormig::ReleaseBackEnd(cb);
    return status;
}
