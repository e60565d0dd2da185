// The natives of theWizard.TestHarness: standard output captured into a memory file, the control
// block's non-secret text fields read back as bytes.
#include <jni.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

extern "C" {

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
    else return nullptr;
    return bytes(env, v);
}

}  // extern "C"
