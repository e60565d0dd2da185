// The natives of theWizard.TestHarness: standard output captured into a memory file, the control
// block's non-secret text fields read back as bytes, the old library server made in the run's
// test cluster.
#include <jni.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pgdatabase.h"
#include "tempdir.h"
#include "zormigrate.h"

namespace {

int g_saved = -1;
int g_buffer = -1;

jbyteArray bytes(JNIEnv* env, std::string_view s) {
    jbyteArray a = env->NewByteArray(static_cast<jsize>(s.size()));
    if (!a) return nullptr;
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<const jbyte*>(s.data()));
    return a;
}

template <size_t N>
std::string_view text(const char (&f)[N]) {
    return {f, strnlen(f, N)};
}

// The old library server: a database of the reference old schema behind QV7DB, which the database
// directory names OLDLS.
struct OldServer {
    zorls::OdbcEnv env{{"NEWLS"}};
    zortest::PgDatabase qv7{env, "QV7DB", "QV7ADMIN"};
    zortest::ScopedEnv directory{"ZOR_DBDIRECTORY", ""};
    OldServer() {
        qv7.loadOldSchema();
        const std::string file = env.dir() + "/databases";
        FILE* f = std::fopen(file.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + file);
        std::fputs("OLDLS=QV7DB\n", f);
        std::fclose(f);
        directory.set(file);
    }
};
std::unique_ptr<OldServer> g_old;

// Runs a harness step; a failure becomes a RuntimeException with its text.
template <class F>
void throwing(JNIEnv* env, F&& f) {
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
    const jsize n = std::min<jsize>(env->GetArrayLength(path), sizeof cb->ExportPath - 1);
    std::memset(cb->ExportPath, 0, sizeof cb->ExportPath);
    env->GetByteArrayRegion(path, 0, n, reinterpret_cast<jbyte*>(cb->ExportPath));
}

JNIEXPORT jstring JNICALL Java_theWizard_TestHarness_oldServer(JNIEnv* env, jclass) {
    jstring password = nullptr;
    throwing(env, [&] {
        g_old.reset();
        g_old = std::make_unique<OldServer>();
        password = env->NewStringUTF(zortest::PgDatabase::password("QV7ADMIN").c_str());
    });
    return password;
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_oldInsert(JNIEnv* env, jclass, jstring table, jstring values) {
    std::string texts[2];
    jstring from[2] = {table, values};
    for (int i = 0; i < 2; ++i) {
        const char* s = env->GetStringUTFChars(from[i], nullptr);
        if (!s) return;
        texts[i] = s;
        env->ReleaseStringUTFChars(from[i], s);
    }
    throwing(env, [&] {
        if (!g_old) throw std::runtime_error("no old server");
        g_old->qv7.execAsOwner("INSERT INTO " + g_old->qv7.qualified(texts[0]) + " VALUES (" + texts[1] + ")");
    });
}

JNIEXPORT jstring JNICALL Java_theWizard_TestHarness_oldRows(JNIEnv* env, jclass, jstring table, jstring columns) {
    std::string texts[2];
    jstring from[2] = {table, columns};
    for (int i = 0; i < 2; ++i) {
        const char* s = env->GetStringUTFChars(from[i], nullptr);
        if (!s) return nullptr;
        texts[i] = s;
        env->ReleaseStringUTFChars(from[i], s);
    }
    std::string out;
    throwing(env, [&] {
        if (!g_old) throw std::runtime_error("no old server");
        for (const zorls::Row& r : g_old->qv7.query("SELECT " + texts[1] + " FROM " + g_old->qv7.qualified(texts[0]) +
                                                    " ORDER BY 1")) {
            if (!out.empty()) out += ";";
            for (size_t k = 0; k < r.size(); ++k) out += (k ? "|" : "") + r[k].bytes();
        }
    });
    return env->ExceptionCheck() ? nullptr : env->NewStringUTF(out.c_str());
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_dropOldServer(JNIEnv* env, jclass) {
    throwing(env, [&] { g_old.reset(); });
}

JNIEXPORT void JNICALL Java_theWizard_TestHarness_captureStdout(JNIEnv*, jclass) {
    std::fflush(stdout);
    g_buffer = memfd_create("stdout", 0);
    g_saved = dup(1);
    dup2(g_buffer, 1);
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_captured(JNIEnv* env, jclass) {
    std::fflush(stdout);
    dup2(g_saved, 1);
    close(g_saved);
    std::string out;
    char buf[4096];
    lseek(g_buffer, 0, SEEK_SET);
    for (ssize_t n; (n = read(g_buffer, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(g_buffer);
    return bytes(env, out);
}

JNIEXPORT jbyteArray JNICALL Java_theWizard_TestHarness_blockField(JNIEnv* env, jclass, jlong handle, jstring name) {
    const auto* cb = reinterpret_cast<const ControlBlock*>(static_cast<intptr_t>(handle));
    const char* n = env->GetStringUTFChars(name, nullptr);
    if (!n) return nullptr;
    const std::string field(n);
    env->ReleaseStringUTFChars(name, n);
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
