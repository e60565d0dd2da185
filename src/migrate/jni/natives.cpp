// The native methods of theWizard.NativeFunctionList: each reads its fields, calls its step and
// reports, through the pieces of bridge.h.
#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "migrate/export/driver.h"
#include "migrate/export/paths.h"
#include "migrate/jni/bridge.h"
#include "migrate/records.h"
#include "migrate/runtime/text.h"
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

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_CheckUserDataMigrationNative(JNIEnv* env, jobject,
                                                                                         jobject params,
                                                                                         jobject receiver) {
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        if (!cb || !receiver) return n.error();
        // A directory that is no path below the export root holds no file.
        std::string dir;
        const bool haveDir = zormig::exportDataDir(*cb, dir) == 0;
        const size_t classes = cb->IndexClassList ? static_cast<size_t>(std::max(cb->NumIndexClasses, 0)) : 0;
        const size_t count = classes + zormig::kUserDataStepCount;
        std::vector<int32_t> states(count, 0);
        jobjectArray names = zormig::jni::newStringArray(env, count);
        if (!names) return n.error();
        bool ok = true;
        for (size_t i = 0; i < classes && ok; ++i) {
            const IndexClassRecord& c = cb->IndexClassList[i];
            if (!cb->ReexportAll && haveDir && zormig::ItemsFileExists(dir.c_str(), c.lOldClassID)) states[i] = 4;
            const std::string_view name = zormig::fieldText(c.szOldName);
            ok = zormig::jni::setElement(env, names, i, name.data(), name.size());
        }
        for (size_t k = 0; k < zormig::kUserDataStepCount && ok; ++k) {
            zormig::UserDataStepEntry& step = zormig::UserDataSteps[k];
            if (!cb->ReexportAll && haveDir && step.pfnFileExists(dir.c_str(), 0)) {
                states[classes + k] = 4;
                step.bPending = 0;  // found: the export leaves it
            }
            const std::string_view name = zormig::fieldText(step.szName);
            ok = zormig::jni::setElement(env, names, classes + k, name.data(), name.size());
        }
        jintArray codes = ok ? zormig::jni::newIntArray(env, states.data(), count) : nullptr;
        ok = codes && zormig::jni::callReceiver(env, receiver, "check", "([I[Ljava/lang/String;)V", codes, names);
        if (codes) env->DeleteLocalRef(codes);
        env->DeleteLocalRef(names);
        return ok ? n.okText() : n.error();
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_PrepareUserDataNative(JNIEnv* env, jobject, jobject params,
                                                                                  jobject listener) {
    CallbackScope scope(env, listener);
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        if (!cb || !listener) return n.error();
        cb->UpdateCompleteCallback = zormig::jni::updateComplete;
        return n.report(zormig::PrepareUserData(*cb), Print::AsIs);
    });
}

}  // extern "C"
