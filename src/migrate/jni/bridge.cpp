/*
 * Carries data between the Java parameter object and the native control block. A Native reads
 * fields by name, finds the block behind the object's handle in the list of registered blocks, and
 * writes a step's outcome back. Progress goes the other way: the callbacks at the end pass their
 * figures to the Java listener that a CallbackScope has set. JNI exceptions are cleared where they
 * arise and turned into null or false, so callers test results and not exceptions.
 */
#include "migrate/jni/bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "migrate/jni/utf.h"
#include "migrate/runtime/log.h"

namespace zormig::jni {

namespace {

constexpr const char* kStringSig = "Ljava/lang/String;";

// Created on first use, so it does not depend on the order of static initialisation. Entries are
// added but not removed, so a registered block has to stay allocated for as long as its handle may
// be presented.
std::vector<ControlBlock*>& blocks() {
    static std::vector<ControlBlock*> all;
    return all;
}

struct CallbackContext {
    JNIEnv* env = nullptr;
    jobject listener = nullptr;
};
// Holds one context for the whole process, so one native call at a time can have a listener. A
// JNIEnv is valid only on its own thread, so callbacks must arrive on the thread that made the
// native call.
CallbackContext g_callback;

// A text's UTF-16 units, wiped when done (they may be a password).
struct Units {
    std::vector<uint16_t> v;
    ~Units() {
        // A plain memset of memory about to be freed may be optimised away; explicit_bzero is not.
        if (!v.empty()) explicit_bzero(v.data(), v.size() * sizeof(uint16_t));
    }
};

// Calls `name` with `sig` on the callback context's listener. A listener that lacks the method is
// skipped; an exception it raises is cleared and logged, and the step goes on.
template <class... A>
void callListener(const char* name, const char* sig, A... values) {
    JNIEnv* env = g_callback.env;
    if (!env) return;
    jmethodID m = methodOf(env, g_callback.listener, name, sig);
    if (!m) return;
    // The arguments pass through C varargs unchecked, so their types must match sig exactly; hence
    // the casts in the callbacks below.
    env->CallVoidMethod(g_callback.listener, m, values...);
    if (cleared(env)) logLine("%s: %s: the listener raised an exception; it was cleared\n", name);
}

}  // namespace

// Most JNI functions must not be called while an exception is pending, so this follows the calls
// that can raise one.
bool cleared(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

jmethodID methodOf(JNIEnv* env, jobject object, const char* name, const char* sig) {
    if (!object) return nullptr;
    jclass cls = env->GetObjectClass(object);
    if (!cls) return nullptr;
    jmethodID m = env->GetMethodID(cls, name, sig);
    // JNI permits DeleteLocalRef with an exception pending, so the reference is released before
    // the lookup's outcome is examined.
    env->DeleteLocalRef(cls);
    if (cleared(env)) return nullptr;
    return m;
}

jstring newString(JNIEnv* env, const char* utf8, size_t n) {
    // Goes through UTF-16 because JNI's own NewStringUTF expects modified UTF-8, which differs for
    // supplementary characters and NUL.
    const std::vector<uint16_t> units = decodeUtf8({utf8, n});
    jstring s = env->NewString(units.data(), static_cast<jsize>(units.size()));
    if (cleared(env)) return nullptr;
    return s;
}

jstring newString(JNIEnv* env, const char* utf8) { return newString(env, utf8, std::strlen(utf8)); }

Native::Native(JNIEnv* env, jobject params) : env_(env), params_(params) {
    // A null object leaves class_ null; field() then returns null, and every read fails without
    // touching JNI.
    if (params_) class_ = env_->GetObjectClass(params_);
}

Native::~Native() {
    if (class_) env_->DeleteLocalRef(class_);
}

jfieldID Native::field(const char* name, const char* sig) {
    if (!class_) return nullptr;
    jfieldID id = env_->GetFieldID(class_, name, sig);
    if (cleared(env_)) return nullptr;
    return id;
}

bool Native::text(const char* name, char* out, size_t cap) {
    jfieldID id = field(name, kStringSig);
    if (!id) return false;
    auto value = static_cast<jstring>(env_->GetObjectField(params_, id));
    if (!value) return false;
    Units units;
    // Sized once, before any text arrives: growing the vector later could leave an unwiped copy in
    // freed memory.
    units.v.resize(static_cast<size_t>(env_->GetStringLength(value)));
    env_->GetStringRegion(value, 0, static_cast<jsize>(units.v.size()), units.v.data());
    env_->DeleteLocalRef(value);
    if (cleared(env_)) return false;
    return encodeUtf8(units.v.data(), units.v.size(), out, cap);
}

bool Native::readInt(const char* name, int32_t& out) {
    // The signature must match the declared Java type; a field of the same name but another type
    // counts as missing, and out keeps its value.
    jfieldID id = field(name, "I");
    if (!id) return false;
    out = env_->GetIntField(params_, id);
    return true;
}

bool Native::readBool(const char* name, unsigned char& out) {
    jfieldID id = field(name, "Z");
    if (!id) return false;
    out = env_->GetBooleanField(params_, id) ? 1 : 0;
    return true;
}

ControlBlock* Native::block() {
    jfieldID id = field("nativeControlHandle", "J");
    if (!id) return nullptr;
    return registeredBlock(env_->GetLongField(params_, id));
}

ControlBlock* Native::blockWithTexts(std::initializer_list<TextField> texts) {
    // Read into one staging buffer first (wiped: it holds passwords), copied when all fit.
    struct Staging {
        char bytes[sizeof(ControlBlock)] = {};
        ~Staging() { explicit_bzero(bytes, sizeof bytes); }
    } staging;
    size_t used = 0;
    for (const TextField& t : texts) {
        // The texts are packed end to end: with sizes 9 and 33 the second starts at 9 and used
        // ends at 42. The room is tested before text() writes, and a failure returns with the
        // block still unchanged.
        if (used + t.size > sizeof staging.bytes || !text(t.name, staging.bytes + used, t.size)) return nullptr;
        used += t.size;
    }
    ControlBlock* cb = block();
    if (!cb) return nullptr;
    // The second pass must walk the texts in the same order to find each at its staged position.
    used = 0;
    for (const TextField& t : texts) {
        // Copies the field's full size, so nothing of an older, longer text remains behind the new
        // terminator.
        std::memcpy(reinterpret_cast<char*>(cb) + t.offset, staging.bytes + used, t.size);
        used += t.size;
    }
    return cb;
}

bool Native::setError(const char* text) {
    ControlBlock* cb = block();
    jfieldID code = field("ErrorCode", "I");
    jfieldID ext = field("ExtErrorCode", "I");
    jfieldID str = field("ErrorString", kStringSig);
    // Everything that can be missing is obtained before the first field is set, so a failure does
    // not leave the three fields half updated.
    if (!cb || !code || !ext || !str) return false;
    jstring s = newString(env_, text);
    if (!s) return false;
    env_->SetIntField(params_, code, cb->ErrorCode);
    env_->SetIntField(params_, ext, cb->ExtErrorCode);
    env_->SetObjectField(params_, str, s);
    env_->DeleteLocalRef(s);
    return true;
}

jstring Native::report(int32_t rc, Print print) {
    if (rc == 0) return okText();
    ControlBlock* cb = block();
    if (!cb) return error();
    // The length is capped at the array size, so a field filled to its last byte without a
    // terminator is not read past its end.
    const std::string_view inserts(cb->ErrorInserts, strnlen(cb->ErrorInserts, sizeof cb->ErrorInserts));
    // Gives setError the terminated text it needs.
    const std::string copy(inserts);
    if (!setError(copy.c_str())) return error();
    std::printf(print == Print::Line ? "%.*s\n" : "%.*s", static_cast<int>(strnlen(cb->ErrorMessage, sizeof cb->ErrorMessage)),
                cb->ErrorMessage);
    // Standard output may be buffered; flushing puts the message out before control returns to
    // Java.
    std::fflush(stdout);
    return newString(env_, copy.data(), copy.size());
}

jintArray newIntArray(JNIEnv* env, const int32_t* values, size_t n) {
    jintArray a = env->NewIntArray(static_cast<jsize>(n));
    if (cleared(env) || !a) return nullptr;
    static_assert(sizeof(jint) == sizeof(int32_t));
    // Skipped for no values, where the pointer may be null; the result is then an empty array.
    if (n) env->SetIntArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jint*>(values));
    return a;
}

jobjectArray newStringArray(JNIEnv* env, size_t n) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (cleared(env) || !stringClass) return nullptr;
    jstring empty = newString(env, "");
    jobjectArray a = empty ? env->NewObjectArray(static_cast<jsize>(n), stringClass, empty) : nullptr;
    if (cleared(env)) a = nullptr;
    env->DeleteLocalRef(stringClass);
    if (empty) env->DeleteLocalRef(empty);
    return a;
}

bool setElement(JNIEnv* env, jobjectArray array, size_t i, const char* utf8, size_t n) {
    jstring s = newString(env, utf8, n);
    if (!s) return false;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    // Released for each element, since a long column would otherwise pile up local references
    // until the native call returns.
    env->DeleteLocalRef(s);
    return !cleared(env);
}

void registerBlock(ControlBlock* cb) { blocks().push_back(cb); }

ControlBlock* registeredBlock(jlong handle) {
    if (handle == 0) return nullptr;
    auto* cb = reinterpret_cast<ControlBlock*>(static_cast<intptr_t>(handle));
    const auto& all = blocks();
    // The handle is only compared with known addresses, so a stale or made-up number gives null
    // without being dereferenced.
    return std::find(all.begin(), all.end(), cb) != all.end() ? cb : nullptr;
}

CallbackScope::CallbackScope(JNIEnv* env, jobject listener) { g_callback = {env, listener}; }

// Resets the context and does not restore an earlier one, so scopes must not be nested.
CallbackScope::~CallbackScope() { g_callback = {}; }

int32_t sizeComputed(ControlBlock*, double size, int32_t unit, int32_t step, int32_t classId, int32_t seconds) {
    // Size is narrowed to a Java float and seconds widened to a long, as F and J in the signature
    // require. The 0 returned does not depend on whether the listener was reached.
    callListener("SizeComputed", "(FIIIJ)V", static_cast<jfloat>(size), static_cast<jint>(unit),
                 static_cast<jint>(step), static_cast<jint>(classId), static_cast<jlong>(seconds));
    return 0;
}

int32_t sysDefMigrationUpdate(ControlBlock*, int32_t group, int32_t phase, int32_t total) {
    callListener("SysDefMigrationUpdate", "(III)V", static_cast<jint>(group), static_cast<jint>(phase),
                 static_cast<jint>(total));
    return 0;
}

int32_t updateComplete(ControlBlock*, int32_t step, int32_t classNumber, int32_t seconds, int32_t state) {
    // Method names are matched exactly, including case: this one begins with a small letter,
    // unlike the other two. Seconds are the third argument and the only long.
    callListener("updateComplete", "(IIJI)V", static_cast<jint>(step), static_cast<jint>(classNumber),
                 static_cast<jlong>(seconds), static_cast<jint>(state));
    return 0;
}

}  // namespace zormig::jni
