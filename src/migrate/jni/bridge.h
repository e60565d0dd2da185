// The building blocks of every native method of the wizard's bridge: the parameter object's fields,
// the control block behind its handle, the report of a step, the progress-callback context.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "zormigrate.h"

namespace zormig::jni {

// Clears a pending Java exception: true when there was one.
bool cleared(JNIEnv* env);

// A Java string of a UTF-8 text (bytes that are no UTF-8 become U+FFFD), or null when it cannot be
// made (the exception cleared).
jstring newString(JNIEnv* env, const char* utf8, size_t n);
jstring newString(JNIEnv* env, const char* utf8);

// How a step's message goes to standard output: as it stands, or with a newline added.
enum class Print { AsIs, Line };

// A text field of the parameter object and the block's field of the same name.
struct TextField {
    const char* name;
    size_t offset;  // in ControlBlock
    size_t size;
};
#define ZORMIG_BLOCK_TEXT(f) ::zormig::jni::TextField{#f, offsetof(ControlBlock, f), sizeof(ControlBlock::f)}

// One native call on the parameter object: everything it reads and writes goes through here, so
// that a missing class, field, text or handle ends the call with "Error" and nothing written.
class Native {
public:
    Native(JNIEnv* env, jobject params);
    ~Native();
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    JNIEnv* env() const { return env_; }
    // The parameter object's class was had.
    bool ok() const { return class_ != nullptr; }

    // A field id of the parameter object's class, or null (the exception cleared).
    jfieldID field(const char* name, const char* sig);

    // The text field `name` as UTF-8 into out (cap bytes, terminated): false for a missing field, a
    // null value or a text that does not fit (out untouched then).
    bool text(const char* name, char* out, size_t cap);
    bool readInt(const char* name, int32_t& out);
    bool readBool(const char* name, unsigned char& out);

    // The control block of nativeControlHandle: null unless InitializeBackend made it.
    ControlBlock* block();
    // The texts, in this order, then the block, into whose fields they are copied once all were
    // had: null when a text or the block is missing (nothing copied then).
    ControlBlock* blockWithTexts(std::initializer_list<TextField> texts);

    // "OK" for 0; otherwise ErrorCode, ExtErrorCode and ErrorString (the inserts) are set, the
    // message printed and the inserts returned. "Error" when an error field is missing.
    jstring report(int32_t rc, Print print);
    // ErrorCode and ExtErrorCode of the block and `text` in ErrorString: false when one is missing.
    bool setError(const char* text);

    jstring error() { return newString(env_, "Error"); }
    jstring okText() { return newString(env_, "OK"); }

private:
    JNIEnv* env_;
    jobject params_;
    jclass class_ = nullptr;
};

// Arrays for a receiver, null when they cannot be made (the exception cleared): an int array of
// the values, a string array of n elements, each "" until set. setElement: false when the string
// cannot be made.
jintArray newIntArray(JNIEnv* env, const int32_t* values, size_t n);
jobjectArray newStringArray(JNIEnv* env, size_t n);
bool setElement(JNIEnv* env, jobjectArray array, size_t i, const char* utf8, size_t n);

// The method `name` with `sig` of the object's class: null when the object, its class or the method
// is missing (the exception cleared).
jmethodID methodOf(JNIEnv* env, jobject object, const char* name, const char* sig);

// Calls the method `name` with `sig` on the receiver: false when the receiver, its class or the
// method is missing, or when the method raised (the exception cleared).
template <class... A>
bool invoke(JNIEnv* env, jobject receiver, jmethodID m, A... values) {
    env->CallVoidMethod(receiver, m, values...);
    return !cleared(env);
}
template <class... A>
bool callReceiver(JNIEnv* env, jobject receiver, const char* name, const char* sig, A... values) {
    jmethodID m = methodOf(env, receiver, name, sig);
    return m && invoke(env, receiver, m, values...);
}

// A local reference deleted at the end of its scope.
template <class T>
class Local {
public:
    Local(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~Local() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// A receiver's column of n rows: value(i) is row i's int32_t, or its UTF-8 text (string_view).
template <class F>
jintArray intColumn(JNIEnv* env, size_t n, F value) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = value(i);
    return newIntArray(env, v.data(), n);
}
template <class F>
jobjectArray textColumn(JNIEnv* env, size_t n, F value) {
    jobjectArray a = newStringArray(env, n);
    for (size_t i = 0; a && i < n; ++i) {
        const std::string_view t = value(i);
        if (!setElement(env, a, i, t.data(), t.size())) {
            env->DeleteLocalRef(a);
            a = nullptr;
        }
    }
    return a;
}

// The blocks InitializeBackend handed out: a handle is accepted only when it is one of them.
void registerBlock(ControlBlock* cb);
ControlBlock* registeredBlock(jlong handle);

// The environment and the object the progress callbacks call, for the length of one native call;
// outside it a callback does nothing.
class CallbackScope {
public:
    CallbackScope(JNIEnv* env, jobject listener);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// The progress callbacks, to be stored in the block's callback fields.
int32_t sizeComputed(ControlBlock* cb, double size, int32_t unit, int32_t step, int32_t classId, int32_t seconds);
int32_t sysDefMigrationUpdate(ControlBlock* cb, int32_t group, int32_t phase, int32_t total);
int32_t updateComplete(ControlBlock* cb, int32_t step, int32_t classNumber, int32_t seconds, int32_t state);

// Runs a native method's body: a C++ exception becomes "Error", a Java exception left pending is
// cleared.
template <class F>
jstring guarded(JNIEnv* env, F&& body) noexcept {
    if (!env) return nullptr;
    try {
        return body();
    } catch (...) {
        cleared(env);
        try {
            return newString(env, "Error");
        } catch (...) {
            return nullptr;
        }
    }
}

}  // namespace zormig::jni
