// The native methods of theWizard.NativeFunctionList: each reads its fields, calls its step and
// reports, through the pieces of bridge.h.
#include <cstring>

#include "migrate/jni/bridge.h"
#include "zormigrate_jni.h"

using zormig::jni::CallbackScope;
using zormig::jni::guarded;
using zormig::jni::Native;
using zormig::jni::Print;

namespace {

// The letters a to z become A to Z; every other byte stays.
void upperCase(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// The steps that read no field: the block, then the step, then the report.
template <class Step>
jstring plainStep(JNIEnv* env, jobject params, Step step, Print print) {
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        if (!cb) return n.error();
        return n.report(step(cb), print);
    });
}

}  // namespace

extern "C" {

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_InitializeBackend(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        if (!n.ok()) return n.error();
        jfieldID handle = n.field("nativeControlHandle", "J");
        if (!handle) return n.error();
        ControlBlock* cb = nullptr;
        if (InitializeBackEnd(&cb) != 0) return n.error();
        zormig::jni::registerBlock(cb);
        env->SetLongField(params, handle, static_cast<jlong>(reinterpret_cast<intptr_t>(cb)));
        return n.okText();
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV7Auth(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.blockWithTexts(
            {ZORMIG_BLOCK_TEXT(QV7DBName), ZORMIG_BLOCK_TEXT(QV7AdminID), ZORMIG_BLOCK_TEXT(QV7AdminPW)});
        if (!cb) return n.error();
        upperCase(cb->QV7AdminID);
        return n.report(VerifyQV7Auth(cb), Print::AsIs);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV8Auth(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.blockWithTexts({ZORMIG_BLOCK_TEXT(QV8DBName), ZORMIG_BLOCK_TEXT(QV8AdminID),
                                             ZORMIG_BLOCK_TEXT(QV8AdminPW), ZORMIG_BLOCK_TEXT(QV8SchemaID)});
        if (!cb) return n.error();
        upperCase(cb->QV8SchemaID);
        return n.report(VerifyQV8Auth(cb), Print::AsIs);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_CheckExistingMigData(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        if (!cb) return n.error();
        const int32_t rc = CheckExistingMigData(cb);
        // Both answers of the check are no failure; the wizard tells them apart by ErrorCode.
        if (rc == ZOR_MIGERR_PREVIOUS_DATA_EXISTS || rc == ZOR_MIGERR_NO_PREVIOUS_DATA)
            return n.setError("OK") ? n.okText() : n.error();
        return n.report(rc, Print::AsIs);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ResetMigData(JNIEnv* env, jobject, jobject params) {
    return plainStep(env, params, ResetMigData, Print::Line);
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ComputeSize(JNIEnv* env, jobject self, jobject params) {
    CallbackScope scope(env, self);
    return plainStep(
        env, params,
        [](ControlBlock* cb) {
            cb->SizeComputedCallback = zormig::jni::sizeComputed;
            return ComputeSize(cb);
        },
        Print::Line);
}

}  // extern "C"
