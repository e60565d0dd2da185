// The native methods of theWizard.NativeFunctionList: each reads its fields, calls its step and
// reports, through the helpers of bridge.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "migrate/export/driver.h"
#include "migrate/export/paths.h"
#include "migrate/jni/bridge.h"
#include "migrate/records.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/views.h"
#include "zorclient.h"
#include "zormigrate_jni.h"

using zormig::jni::CallbackScope;
using zormig::jni::guarded;
using zormig::jni::Native;
using zormig::jni::Print;

namespace {

// The letters a to z become A to Z; every other byte stays.
void upperCase(char* s) {
    // Works in place on a terminated text, one byte at a time and without the locale. The bytes of
    // a multi-byte UTF-8 character lie outside a to z, so they pass through unharmed and the
    // length stays the same: "db2adm" becomes "DB2ADM".
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// The steps that read no field: the block, then the step, then the report.
template <class Step>
jstring plainStep(JNIEnv* env, jobject params, Step step, Print print) {
    // The lambda captures by reference, which holds because guarded runs it before plainStep
    // returns its result.
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        // Without a block the step is not called at all; the answer is the plain error text.
        if (!cb) return n.error();
        // The step is an argument of report, so it has finished, and has left its results in the
        // block, before report begins.
        return n.report(step(cb), print);
    });
}

// The steps that report progress: the callback context for the call, then as plainStep; `step`
// stores its callback in the block before it runs.
template <class Step>
jstring listenedStep(JNIEnv* env, jobject params, jobject listener, Step step, Print print) {
    // Stands outside the guarded lambda, so the context outlives the step and the report and ends
    // when this function returns. Moved below the step call, it would come too late for the
    // callbacks the step makes.
    CallbackScope scope(env, listener);
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        // A null listener is turned away here, before the step can store a callback and run with
        // nobody to call.
        if (!cb || !listener) return n.error();
        return n.report(step(*cb), print);
    });
}

// JNI signature of a void method taking an int array and one String array; the arguments given to
// invoke must match it in number and order.
constexpr const char* kOneTextList = "([I[Ljava/lang/String;)V";
// The same with a second String array, for lists whose rows carry two texts.
constexpr const char* kTwoTextList = "([I[Ljava/lang/String;[Ljava/lang/String;)V";

// Who frees a list step's array: the caller (languages, privilege sets) or the block, which keeps
// it as its list (object servers, resource managers).
enum class Array { CallerFrees, BlockKeeps };

// A list step's records handed to the receiver's setValues: the int column, then one or two text
// columns (cols(record, i) gives the code and the texts). "Error" when the receiver lacks the
// method (looked up before the step runs), an array cannot be made or the receiver throws; the
// step's failure is reported.
template <class R, size_t Texts, class Step, class Columns>
jstring listStep(JNIEnv* env, jobject params, jobject receiver, Array owner, Step step, Columns cols) {
    using zormig::jni::Local;
    // The order is fixed: block, receiver's method, step, ownership of the array, columns, call.
    // The step's code is judged after Release is in place, so a failing step that has already made
    // an array does not leak it.
    return guarded(env, [&] {
        Native n(env, params);
        ControlBlock* cb = n.block();
        // Looked up only when there is a block. A missing block therefore also ends in a null
        // setValues, and the one test below covers both cases. The signature follows Texts, as the
        // invoke further down does.
        jmethodID setValues =
            cb ? zormig::jni::methodOf(env, receiver, "setValues", Texts == 1 ? kOneTextList : kTwoTextList) : nullptr;
        if (!setValues) return n.error();
        int32_t count = 0;
        R* records = nullptr;
        const int32_t rc = step(cb, &count, &records);
        // Frees the array on whichever way the lambda is left, by return or by exception. It is
        // declared before the columns, so it is destroyed after them, while the texts read from
        // the records are no longer needed. A null array is harmless to free.
        struct Release {
            R* r;
            bool mine;
            ~Release() {
                // With BlockKeeps the array must survive this call, because the block goes on
                // using it.
                if (mine) std::free(r);
            }
        } release{records, owner == Array::CallerFrees};
        // A failed step is reported with its own code and the receiver is not called, even if some
        // records were read.
        if (rc != 0) return n.report(rc, Print::Line);
        // A null array or a negative count becomes zero rows. The receiver is then still called,
        // with empty columns, so that an empty list reaches it as such: count -1 gives 0 rows,
        // count 3 with an array gives 3.
        const size_t rows = records ? static_cast<size_t>(std::max(count, 0)) : 0;
        // cols is run again for every cell and builds a whole Row of which one member is taken. It
        // should therefore stay cheap and free of side effects.
        Local codes(env, zormig::jni::intColumn(env, rows, [&](size_t i) { return cols(records[i], i).code; }));
        Local first(env, zormig::jni::textColumn(env, rows, [&](size_t i) { return cols(records[i], i).texts[0]; }));
        // For a one-text list no second array is made and the reference stays null, which is why
        // the test below looks at it only when Texts is 2.
        Local second(env, Texts == 2 ? zormig::jni::textColumn(env, rows, [&](size_t i) {
            return cols(records[i], i).texts[1];
        })
                                     : nullptr);
        if (!codes || !first || (Texts == 2 && !second)) return n.error();
        // Passes exactly as many arrays as the signature chosen above names; JNI does not check a
        // mismatch.
        const bool called = Texts == 1 ? zormig::jni::invoke(env, receiver, setValues, codes.get(), first.get())
                                       : zormig::jni::invoke(env, receiver, setValues, codes.get(), first.get(),
                                                             second.get());
        // False from invoke means the call did not go through, and becomes the error text although
        // the step itself succeeded.
        return called ? n.okText() : n.error();
    });
}

// One row of a list: its code and its texts.
template <size_t Texts>
struct Row {
    // Handed to Java in the int column, at the same index as the texts of this row.
    int32_t code;
    // Views, not copies: they are valid only as long as the characters they refer to, so a Row
    // must not outlive its record.
    std::string_view texts[Texts];
};

}  // namespace

extern "C" {

// Makes the control block and stores its address in the Java object. The other native methods here
// work on a block obtained through that object, so this one has to come first.
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_InitializeBackend(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        // Asks for ok and not for block(), since the object has no block yet at this point.
        if (!n.ok()) return n.error();
        // The field is found before the block is made. In the other order a missing field would
        // leave a new block that no Java object could reach.
        jfieldID handle = n.field("nativeControlHandle", "J");
        if (!handle) return n.error();
        ControlBlock* cb = nullptr;
        // There is no block to take an error code from when the start fails, so the plain error
        // text is returned in place of a report.
        if (InitializeBackEnd(&cb) != 0) return n.error();
        // Registered before the address is stored, so that Java does not hold a handle of a block
        // that is not yet registered.
        zormig::jni::registerBlock(cb);
        // A jlong has 64 bits and so holds the pointer on 32-bit and 64-bit platforms alike; going
        // through intptr_t keeps the conversion well defined.
        env->SetLongField(params, handle, static_cast<jlong>(reinterpret_cast<intptr_t>(cb)));
        return n.okText();
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV7Auth(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        // The three texts of the Java object go to the block fields of the same names before the
        // step reads them there. Null here means that the block or one of the texts could not be
        // had.
        ControlBlock* cb = n.blockWithTexts(
            {ZORMIG_BLOCK_TEXT(QV7DBName), ZORMIG_BLOCK_TEXT(QV7AdminID), ZORMIG_BLOCK_TEXT(QV7AdminPW)});
        if (!cb) return n.error();
        // Changes the block's copy, after the texts are in and before the step uses it. The
        // password and the database name keep their case.
        upperCase(cb->QV7AdminID);
        return n.report(VerifyQV7Auth(cb), Print::AsIs);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV8Auth(JNIEnv* env, jobject, jobject params) {
    return guarded(env, [&] {
        Native n(env, params);
        // As for the QV7 check, with the schema id as a fourth text.
        ControlBlock* cb = n.blockWithTexts({ZORMIG_BLOCK_TEXT(QV8DBName), ZORMIG_BLOCK_TEXT(QV8AdminID),
                                             ZORMIG_BLOCK_TEXT(QV8AdminPW), ZORMIG_BLOCK_TEXT(QV8SchemaID)});
        if (!cb) return n.error();
        // Here the schema id is folded to capitals, while the administrator id stays as it was
        // entered.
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
        // Every code other than the two answers above comes here, 0 included, and is reported in
        // the usual way.
        return n.report(rc, Print::AsIs);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ResetMigData(JNIEnv* env, jobject, jobject params) {
    // ResetMigData already has the shape plainStep wants, a block in and a code out, so it is
    // passed without a wrapper.
    return plainStep(env, params, ResetMigData, Print::Line);
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ComputeSize(JNIEnv* env, jobject self, jobject params) {
    // The listener is the NativeFunctionList object itself: this method has no listener parameter,
    // and progress goes back to the object it was called on.
    return listenedStep(
        env, params, self,
        [](ControlBlock& cb) {
            // Set on each call before ComputeSize starts, since the step finds its callback in the
            // block.
            cb.SizeComputedCallback = zormig::jni::sizeComputed;
            return ComputeSize(&cb);
        },
        Print::Line);
}

// Builds two parallel columns, states and names, and hands them to the receiver's check method.
// The rows are the index classes first, then the fixed user-data steps: with 3 classes, step k
// stands in row 3 + k. A reader of the result depends on that order.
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
        // No class list, or a negative number of classes, counts as no classes; the fixed steps
        // are listed all the same.
        const size_t classes = cb->IndexClassList ? static_cast<size_t>(std::max(cb->NumIndexClasses, 0)) : 0;
        const size_t count = classes + zormig::kUserDataStepCount;
        // State 0 is the default and means that no file was found or that none was looked for, as
        // when ReexportAll is set.
        std::vector<int32_t> states(count, 0);
        jobjectArray names = zormig::jni::newStringArray(env, count);
        if (!names) return n.error();
        // Turns false at the first name that cannot be stored. Both loops test it, so no further
        // JNI work is done after a failure, and the clean-up below still runs.
        bool ok = true;
        for (size_t i = 0; i < classes && ok; ++i) {
            const IndexClassRecord& c = cb->IndexClassList[i];
            // State 4 marks a class whose items file is already there. The tests are ordered so
            // that the directory is touched only when the answer matters and dir holds a valid
            // path.
            if (!cb->ReexportAll && haveDir && zormig::ItemsFileExists(dir.c_str(), c.lOldClassID)) states[i] = 4;
            const std::string_view name = zormig::fieldText(c.szOldName);
            ok = zormig::jni::setElement(env, names, i, name.data(), name.size());
        }
        for (size_t k = 0; k < zormig::kUserDataStepCount && ok; ++k) {
            // A reference into the shared table, not a copy: clearing bPending below changes the
            // entry for the code that uses the table afterwards.
            zormig::UserDataStepEntry& step = zormig::UserDataSteps[k];
            if (!cb->ReexportAll && haveDir && step.pfnFileExists(dir.c_str(), 0)) {
                states[classes + k] = 4;
                step.bPending = 0;  // found: the export leaves it
            }
            const std::string_view name = zormig::fieldText(step.szName);
            ok = zormig::jni::setElement(env, names, classes + k, name.data(), name.size());
        }
        // The states are copied to Java only now, when both loops have finished filling them.
        jintArray codes = ok ? zormig::jni::newIntArray(env, states.data(), count) : nullptr;
        ok = codes && zormig::jni::callReceiver(env, receiver, "check", "([I[Ljava/lang/String;)V", codes, names);
        // DeleteLocalRef is given the two arrays on success and failure alike, once the receiver
        // has returned.
        if (codes) env->DeleteLocalRef(codes);
        env->DeleteLocalRef(names);
        return ok ? n.okText() : n.error();
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_PrepareUserDataNative(JNIEnv* env, jobject, jobject params,
                                                                                  jobject listener) {
    return listenedStep(
        env, params, listener,
        [](ControlBlock& cb) {
            // PrepareUserData takes its progress callback from the block, so it is stored before
            // the call.
            cb.UpdateCompleteCallback = zormig::jni::updateComplete;
            return zormig::PrepareUserData(cb);
        },
        Print::AsIs);
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getPrivSetListNative(JNIEnv* env, jobject, jobject params,
                                                                                 jobject receiver) {
    // GetPrivilegeList fits listStep's call as it is. Its array belongs to this side and is freed
    // after the rows have been handed over.
    return listStep<PrivilegeSetRecord, 1>(env, params, receiver, Array::CallerFrees, GetPrivilegeList,
                                           [](const PrivilegeSetRecord& r, size_t) {
                                               // One text per row, hence the one-text signature of
                                               // setValues; the row index is not needed.
                                               return Row<1>{r.lOldCode, {zormig::fieldText(r.szName)}};
                                           });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getObjServerListNative(JNIEnv* env, jobject,
                                                                                   jobject params, jobject receiver) {
    return listStep<ObjectServerRecord, 2>(
        env, params, receiver, Array::BlockKeeps,
        [](ControlBlock* cb, int32_t* count, ObjectServerRecord** records) {
            // The wrapper supplies the fourth argument, 0, so that the step has the three
            // parameters listStep passes.
            return GetObjectServerList(cb, count, records, 0);
        },
        [](const ObjectServerRecord& r, size_t) {
            return Row<2>{r.lCode, {zormig::fieldText(r.szName), zormig::fieldText(r.szText)}};
        });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getResMgrListNative(JNIEnv* env, jobject, jobject params,
                                                                                jobject receiver) {
    return listStep<_ZORRESOURCEMGR_STRUCT, 2>(env, params, receiver, Array::BlockKeeps, GetResMgrList,
                                               [](const _ZORRESOURCEMGR_STRUCT& r, size_t) {
                                                   // The code and two texts of a resource manager; the
                                                   // name comes first and the address second, the order
                                                   // in which the receiver gets the columns.
                                                   return Row<2>{r.sRMCode, {zormig::fieldText(r.szRMName),
                                                                             zormig::fieldText(r.szINetAddr)}};
                                               });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getLanguageListNative(JNIEnv* env, jobject, jobject params,
                                                                                  jobject codeReceiver,
                                                                                  jobject nameReceiver) {
    // The indexes 0..n-1 with the names to the name receiver, then with the codes to the code receiver;
    // both receivers' methods are looked up before the step runs.
    return guarded(env, [&] {
        using zormig::jni::Local;
        Native n(env, params);
        ControlBlock* cb = n.block();
        // A chain of lookups: each is tried only if the one before succeeded, so testing codes
        // alone proves that the block and both methods are there.
        jmethodID names = cb ? zormig::jni::methodOf(env, nameReceiver, "setValues", kOneTextList) : nullptr;
        jmethodID codes = names ? zormig::jni::methodOf(env, codeReceiver, "setValues", kOneTextList) : nullptr;
        if (!codes) return n.error();
        int32_t count = 0;
        LanguageRecord* records = nullptr;
        const int32_t rc = GetLanguageList(cb, &count, &records);
        // The list belongs to the caller, so it is freed on every way out, also when the step
        // fails.
        struct Release {
            LanguageRecord* r;
            ~Release() { std::free(r); }
        } release{records};
        if (rc != 0) return n.report(rc, Print::Line);
        const size_t rows = records ? static_cast<size_t>(std::max(count, 0)) : 0;
        // For three languages this is 0, 1, 2. The same array goes to both receivers, so a row
        // number chosen in the names finds its code in the other list.
        Local index(env, zormig::jni::intColumn(env, rows, [](size_t i) { return static_cast<int32_t>(i); }));
        Local nameColumn(env, zormig::jni::textColumn(env, rows, [&](size_t i) { return zormig::fieldText(records[i].szName); }));
        Local codeColumn(env, zormig::jni::textColumn(env, rows, [&](size_t i) { return zormig::fieldText(records[i].szCode); }));
        if (!index || !nameColumn || !codeColumn) return n.error();
        // The code receiver is called only if the name receiver took its values. If the second
        // call fails, the names have already been delivered, though the answer is an error.
        const bool called = zormig::jni::invoke(env, nameReceiver, names, index.get(), nameColumn.get()) &&
                            zormig::jni::invoke(env, codeReceiver, codes, index.get(), codeColumn.get());
        return called ? n.okText() : n.error();
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_setOStoRMMapping(JNIEnv* env, jobject, jobject params,
                                                                             jintArray osCodes, jintArray rmCodes) {
    return guarded(env, [&] {
        Native n(env, params);
        // Numbers and arrays are read into locals first. The block's settings are changed only
        // after all of them have proved readable, so a bad argument does not leave it half
        // updated.
        int32_t codePage = 0, privCode = 0;
        unsigned char migItemNames = 0;
        if (!n.readInt("CodePage", codePage) || !n.readInt("PrivCode", privCode) ||
            !n.readBool("MigItemNames", migItemNames) || !osCodes || !rmCodes)
            return n.error();
        // Pairs are element i of each array: arrays of unequal length pair nothing.
        const jsize pairs = env->GetArrayLength(osCodes);
        if (env->GetArrayLength(rmCodes) != pairs) return n.error();
        // Two empty arrays are accepted and give zero pairs.
        std::vector<int32_t> os(static_cast<size_t>(pairs)), rm(static_cast<size_t>(pairs));
        // The casts below write jint values straight into int32_t storage, which needs the two to
        // be of equal size.
        static_assert(sizeof(jint) == sizeof(int32_t));
        env->GetIntArrayRegion(osCodes, 0, pairs, reinterpret_cast<jint*>(os.data()));
        env->GetIntArrayRegion(rmCodes, 0, pairs, reinterpret_cast<jint*>(rm.data()));
        // GetIntArrayRegion returns nothing; a failure shows only as a pending Java exception, so
        // this must be asked before the copied codes are used.
        if (zormig::jni::cleared(env)) return n.error();
        ControlBlock* cb = n.blockWithTexts({ZORMIG_BLOCK_TEXT(LangCode), ZORMIG_BLOCK_TEXT(ExportPath)});
        if (!cb) return n.error();
        // From here on nothing can fail before the step, so the three values are set together.
        cb->CodePage = codePage;
        cb->PrivCode = privCode;
        cb->MigItemNames = migItemNames;
        // Must follow blockWithTexts, which fills LangCode, and precede the step, which reads the
        // names.
        zormig::SetQueryLanguage(cb->LangCode);  // the old side's names are read in this language
        // The two vectors end with this lambda, so the pointers given to the step are good for the
        // length of the call.
        return n.report(SetOStoRMMapping(cb, pairs, os.data(), rm.data()), Print::Line);
    });
}

ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_migrateSysDef(JNIEnv* env, jobject, jobject params,
                                                                          jobject listener) {
    return listenedStep(
        env, params, listener,
        [](ControlBlock& cb) {
            // The callback is in the block before the migration begins, so that progress can be
            // reported from its start.
            cb.SysDefMigrationUpdateCallback = zormig::jni::sysDefMigrationUpdate;
            return MigrateSysDefinitions(&cb);
        },
        Print::Line);
}

}  // extern "C"
