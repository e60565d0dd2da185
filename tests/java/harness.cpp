// The natives of theWizard.TestHarness: standard output captured into a file, the control
// block's non-secret text fields read back as bytes, the migration's test world made in the run's
// test cluster and its databases and definition server queried.
#include <jni.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "newserver_world.h"
#include "oldsystem_tables.h"
#include "pgdatabase.h"
#include "secrets.h"
#include "storage.h"
#include "zorimpl_run.h"
#include "zormigrate.h"

namespace {

std::unique_ptr<zortest::CapturedOutput> g_stdout;  // standard output, from captureStdout to captured

// The result is a byte array and not a jstring, so bytes that are no valid modified UTF-8 reach
// Java unchanged. When NewByteArray fails, it returns null with the JVM's exception pending.
jbyteArray bytes(JNIEnv* env, std::string_view s) {
    jbyteArray a = env->NewByteArray(static_cast<jsize>(s.size()));
    if (!a) return nullptr;
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<const jbyte*>(s.data()));
    return a;
}

// A field that fills its whole array has no terminating NUL, so the scan is bounded by N. The view
// points into the field itself and is valid only as long as the field is.
template <size_t N>
std::string_view text(const char (&f)[N]) {
    return {f, strnlen(f, N)};
}

// The migration's test world, made whole before the first connect: the new library server of
// newserver_world.h and two old library servers of the reference old schema, OLDLS behind QV7DB
// and OLDSYS behind QV7SYS (owner QV7ADMIN for both), named by the database directory.
struct World : zortest::NewServerWorld {
    zortest::PgDatabase qv7{env, "QV7DB", "QV7ADMIN"};
    zortest::PgDatabase sys{env, "QV7SYS", "QV7ADMIN"};
    std::vector<std::pair<std::string, std::string>> names{{"OLDLS", "QV7DB"}, {"OLDSYS", "QV7SYS"}};

    // The members above are already constructed when this body runs, so both old databases exist
    // before their schemas are loaded.
    World() {
        qv7.loadOldSchema();
        sys.loadOldSchema();
        prepareNewServer();
        mapServers(env.dir() + "/databases", names);
        resetServers();
    }
    // Appends and then passes the whole list again, so the names given earlier stay mapped. A
    // server name given twice becomes a second entry; the first is not replaced.
    void name(const std::string& server, const std::string& dsn) {
        names.emplace_back(server, dsn);
        mapServers(env.dir() + "/databases", names);
    }
    // The databases made later (an object server's, a resource manager's).
    std::vector<std::unique_ptr<zortest::PgDatabase>> more;

    zortest::PgDatabase* find(const std::string& dsn) {
        for (zortest::PgDatabase* db : {&qv7, &sys, &qv8})
            if (db->dsn() == dsn) return db;
        for (auto& db : more)
            if (db->dsn() == dsn) return db.get();
        return nullptr;
    }
    // For callers that need the database to exist. Those for which a missing one is normal, such
    // as addDatabase, use find and test for null.
    zortest::PgDatabase& database(const std::string& dsn) {
        if (zortest::PgDatabase* db = find(dsn)) return *db;
        throw std::runtime_error("no database " + dsn);
    }
};
std::unique_ptr<World> g_world;

// Throws until makeWorld has succeeded and again after dropWorld, so the natives call it inside
// throwing, which turns the failure into a Java exception.
World& world() {
    if (!g_world) throw std::runtime_error("no world");
    return *g_world;
}

// Rows as "a|b;c|d": texts as their bytes, other values as the server describes them.
std::string rendered(const std::vector<zorls::Row>& rows) {
    std::string out;
    for (const zorls::Row& r : rows) {
        if (!out.empty()) out += ";";
        // The separator goes before every value but the first, so a row of three values gets two.
        // Separators inside a text are not escaped; a query whose texts hold "|" or ";" cannot be
        // split back reliably.
        for (size_t k = 0; k < r.size(); ++k)
            out += (k ? "|" : "") + (r[k].kind() == zorls::Value::Kind::Text ? r[k].bytes() : r[k].describe());
    }
    return out;
}

// The texts of Java strings (modified UTF-8, which is UTF-8 for the harness's texts); false when
// one cannot be read (an exception is pending then).
template <size_t N>
bool texts(JNIEnv* env, const jstring (&from)[N], std::string (&to)[N]) {
    // N is deduced from both arrays, so a native that passes two strings and room for three does
    // not compile.
    for (size_t i = 0; i < N; ++i) {
        const char* s = from[i] ? env->GetStringUTFChars(from[i], nullptr) : nullptr;
        if (!s) return false;
        // Copied before the release, because the JVM's buffer is gone afterwards. A U+0000 in the
        // Java string does not cut the copy short: modified UTF-8 writes it as two non-zero bytes.
        to[i] = s;
        env->ReleaseStringUTFChars(from[i], s);
    }
    return true;
}

// Runs a harness step; a failure becomes a RuntimeException with its text.
template <class F>
void throwing(JNIEnv* env, F&& f) {
    // A C++ exception must not unwind into the JVM's frames. ThrowNew only marks the Java
    // exception as pending and the native runs on, so natives that make further JNI calls
    // afterwards test ExceptionCheck first. If FindClass fails, its own exception is the one Java
    // sees.
    try {
        f();
    } catch (const std::exception& e) {
        jclass c = env->FindClass("java/lang/RuntimeException");
        if (c) env->ThrowNew(c, e.what());
    }
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_theWizard_TestHarness_setExportPath(JNIEnv* env, jclass, jlong handle, jbyteArray path) {
    auto* cb = reinterpret_cast<ControlBlock*>(static_cast<intptr_t>(handle));
    // One byte is held back for the terminating NUL: a path exactly as long as the field loses its
    // last byte.
    const jsize n = std::min<jsize>(env->GetArrayLength(path), sizeof cb->ExportPath - 1);
    // Clearing the whole field first supplies the NUL and leaves no tail of a longer, earlier
    // path.
    std::memset(cb->ExportPath, 0, sizeof cb->ExportPath);
    env->GetByteArrayRegion(path, 0, n, reinterpret_cast<jbyte*>(cb->ExportPath));
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_makeWorld(JNIEnv* env, jclass) {
    throwing(env, [&] {
        // The old world must be gone before the new one is built, since both use the same database
        // names; assignment alone would construct the new one first. If the constructor throws,
        // g_world stays null and later steps report "no world".
        g_world.reset();
        g_world = std::make_unique<World>();
    });
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_dropWorld(JNIEnv* env, jclass) {
    throwing(env, [&] { g_world.reset(); });
}

JNIEXPORT jstring JNICALL Java_theWizard_TestHarness_password(JNIEnv* env, jclass, jstring role) {
    std::string r[1];
    if (!texts(env, {role}, r)) return nullptr;
    jstring password = nullptr;
    // The variable stays null if the lookup throws, so the return below needs no check of its own.
    throwing(env, [&] { password = env->NewStringUTF(zortest::PgDatabase::password(r[0]).c_str()); });
    return password;
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_exec(JNIEnv* env, jclass, jstring dsn, jstring sql) {
    std::string t[2];
    if (!texts(env, {dsn, sql}, t)) return;
    // The name may be that of an old database, of the new server's or of one made by addDatabase;
    // another name becomes a RuntimeException.
    throwing(env, [&] { world().database(t[0]).execScriptAsOwner(t[1]); });
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_queryBytes(JNIEnv* env, jclass, jstring dsn, jstring sql) {
    std::string t[2];
    if (!texts(env, {dsn, sql}, t)) return nullptr;
    std::string out;
    throwing(env, [&] { out = rendered(world().database(t[0]).ownerConnection().query(t[1])); });
    // With an exception pending, NewByteArray must not be called, hence the check before the
    // conversion.
    return env->ExceptionCheck() ? nullptr : bytes(env, out);
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_serverBytes(JNIEnv* env, jclass, jstring table) {
    std::string t[1];
    if (!texts(env, {table}, t)) return nullptr;
    std::string out;
    // Reads a table of the world's server object and not of a PostgreSQL database, which is why no
    // database name is taken.
    throwing(env, [&] { out = rendered(world().server.table(t[0])); });
    return env->ExceptionCheck() ? nullptr : bytes(env, out);
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_addDatabase(JNIEnv* env, jclass, jstring dsn, jstring ddl) {
    std::string t[2];
    if (!texts(env, {dsn, ddl}, t)) return;
    throwing(env, [&] {
        World& w = world();
        zortest::PgDatabase* db = w.find(t[0]);
        // An existing database is reused, so repeated calls can load several DDL files into one.
        // The vector holds pointers, so a database keeps its address when the vector grows.
        if (!db) db = w.more.emplace_back(std::make_unique<zortest::PgDatabase>(w.env, t[0])).get();
        // The DDL is a file name under tests/support of the source tree; an empty one makes the
        // database without loading anything.
        if (!t[1].empty()) db->loadDdlAsOwner(std::string(ZOR_SOURCE_DIR) + "/tests/support/" + t[1]);
    });
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_makePartAttrClass(JNIEnv* env, jclass, jstring dsn) {
    std::string t[1];
    if (!texts(env, {dsn}, t)) return;
    throwing(env, [&] { zortest::makePartAttrClass(world().database(t[0])); });
}

JNIEXPORT jstring JNICALL Java_theWizard_TestHarness_secretsIn(JNIEnv* env, jclass, jstring secret, jstring dir,
                                                                jstring text) {
    std::string t[3];
    if (!texts(env, {secret, dir, text}, t)) return nullptr;
    std::string found;
    throwing(env, [&] {
        zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
        scan.add(t[0]);
        // The directory tree is searched first and the text only if that reported nothing, so a
        // single report comes back even when both hold a secret.
        found = scan.inTree(t[1]);
        if (found.empty()) found = scan.inText(t[2], "the output");
    });
    return env->ExceptionCheck() ? nullptr : env->NewStringUTF(found.c_str());
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_nameServer(JNIEnv* env, jclass, jstring server, jstring dsn) {
    std::string t[2];
    if (!texts(env, {server, dsn}, t)) return;
    // The database name is not checked against the world's databases, so a server can be named
    // before its database is added.
    throwing(env, [&] { world().name(t[0], t[1]); });
}

JNIEXPORT jstring JNICALL Java_theWizard_TestHarness_tableSpace(JNIEnv* env, jclass) {
    return env->NewStringUTF(zortest::PgDatabase::tableSpace());
}

JNIEXPORT jobjectArray JNICALL Java_theWizard_TestHarness_runZorimpl(JNIEnv* env, jclass, jstring dir, jstring input,
                                                                    jobjectArray args) {
    std::string t[2];
    if (!texts(env, {dir, input}, t)) return nullptr;
    std::vector<std::string> words;
    for (jsize i = 0, n = env->GetArrayLength(args); i < n; ++i) {
        std::string word[1];
        auto arg = static_cast<jstring>(env->GetObjectArrayElement(args, i));
        const bool read = texts(env, {arg}, word);
        // Releasing the reference in each round keeps a long argument list from filling the JVM's
        // local reference table. The outcome of texts is kept in a variable so that the release
        // also happens on failure.
        env->DeleteLocalRef(arg);
        if (!read) return nullptr;
        words.push_back(word[0]);
    }
    zortest::ToolRun r;
    throwing(env, [&] {
        // The working directory belongs to the whole process, the JVM included, so it is saved
        // here and restored after the run. With a null buffer getcwd allocates the text, which is
        // why it is given to free; free accepts the null of a failed getcwd.
        char* here = getcwd(nullptr, 0);
        if (!here || chdir(t[0].c_str()) != 0) {
            std::free(here);
            throw std::runtime_error("cannot run in " + t[0]);
        }
        r = zortest::runZorimpl(words, t[1]);
        // The result is held back so that the saved path is freed before a failed return is
        // thrown.
        const int back = chdir(here);
        std::free(here);
        if (back != 0) throw std::runtime_error("cannot return to the run's directory");
    });
    if (env->ExceptionCheck()) return nullptr;
    jclass byteArray = env->FindClass("[B");
    jobjectArray out = byteArray ? env->NewObjectArray(3, byteArray, nullptr) : nullptr;
    if (!out) return nullptr;
    // Java gets the exit status as decimal text, then standard output, then standard error; a run
    // that ends with status 0 and prints "ok" gives "0", "ok" and an empty array.
    const std::string parts[3] = {std::to_string(r.status), r.out, r.err};
    for (jsize i = 0; i < 3; ++i) {
        jbyteArray b = bytes(env, parts[i]);
        if (!b) return nullptr;
        env->SetObjectArrayElement(out, i, b);
        env->DeleteLocalRef(b);
    }
    return out;
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_addResourceManager(JNIEnv* env, jclass, jint code, jstring name,
                                                                      jstring address, jint domain, jint accessType) {
    std::string t[2];
    if (!texts(env, {name, address}, t)) return;
    throwing(env, [&] {
        // Starts from the seeded record, so fields not set below keep its values. The port follows
        // from the code: code 12 gets port 7012.
        zorls::storage::ResourceManager rm = zorls::storage::seededResourceManager();
        rm.code = static_cast<int16_t>(code);
        rm.name = t[0];
        rm.inetAddr = t[1];
        rm.port = 7000 + code;
        rm.domain = domain;
        rm.accessType = accessType;
        zorls::storage::putResourceManager(world().server, rm);
    });
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_oldInsert(JNIEnv* env, jclass, jstring table, jstring values) {
    std::string t[2];
    if (!texts(env, {table, values}, t)) return;
    throwing(env, [&] {
        // The values are placed in the statement as they are, so the caller writes them as SQL
        // literals with their quotes, for example 1, 'a'. The row goes to QV7DB, never to QV7SYS.
        world().qv7.execAsOwner("INSERT INTO " + world().qv7.qualified(t[0]) + " VALUES (" + t[1] + ")");
    });
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_captureStdout(JNIEnv* env, jclass) {
    throwing(env, [&] {
        // Ends a capture still running before the next one takes over the same descriptor;
        // assignment alone would start the new one while the old was in place.
        g_stdout.reset();
        g_stdout = std::make_unique<zortest::CapturedOutput>(STDOUT_FILENO);
    });
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_captured(JNIEnv* env, jclass) {
    std::string out;
    // The text is read before the reset destroys the capture. Without a capture, or on a second
    // call, the result is an empty array and not null.
    if (g_stdout) out = g_stdout->text();
    g_stdout.reset();
    return bytes(env, out);
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_blockField(JNIEnv* env, jclass, jlong handle, jstring name) {
    const auto* cb = reinterpret_cast<const ControlBlock*>(static_cast<intptr_t>(handle));
    const char* n = env->GetStringUTFChars(name, nullptr);
    if (!n) return nullptr;
    const std::string field(n);
    env->ReleaseStringUTFChars(name, n);
    // Views a field of the control block, which outlives the call. The numeric fields return
    // directly instead, because a view of the temporary string from to_string would dangle. An
    // unlisted name gives null without an exception.
    std::string_view v;
    if (field == "QV7DBName") v = text(cb->QV7DBName);
    else if (field == "QV7AdminID") v = text(cb->QV7AdminID);
    else if (field == "QV8DBName") v = text(cb->QV8DBName);
    else if (field == "QV8AdminID") v = text(cb->QV8AdminID);
    else if (field == "QV8SchemaID") v = text(cb->QV8SchemaID);
    else if (field == "LangCode") v = text(cb->LangCode);
    else if (field == "ExportPath") v = text(cb->ExportPath);
    else if (field == "MigItemNames") return bytes(env, std::to_string(cb->MigItemNames));
    else if (field == "CodePage") return bytes(env, std::to_string(cb->CodePage));
    else if (field == "PrivCode") return bytes(env, std::to_string(cb->PrivCode));
    else return nullptr;
    return bytes(env, v);
}

}  // extern "C"
