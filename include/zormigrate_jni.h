/*
 * zormigrate_jni.h - the native methods of the wizard's Java class theWizard.NativeFunctionList,
 * exported by the zormigrate library under their JNI names.
 *
 * Every method takes the wizard's parameter object first and returns "OK", "Error" (a missing
 * class, field, method, text or handle, a text too long for its field, or a Java exception) or the
 * inserts of the step's failure, which it also stores in ErrorString beside ErrorCode and
 * ExtErrorCode, printing the step's message to standard output. InitializeBackend stores the
 * control block's handle in nativeControlHandle; every other method accepts only a handle it
 * stored. One native call at a time.
 */
#ifndef ZORMIGRATE_JNI_H
#define ZORMIGRATE_JNI_H

#include <jni.h>

#include "zormigrate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * The control block, verification and the mapping tables
 * ------------------------------------------------------------------------------------------- */
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_InitializeBackend(JNIEnv *env, jobject self, jobject params);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV7Auth(JNIEnv *env, jobject self, jobject params);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_VerifyQV8Auth(JNIEnv *env, jobject self, jobject params);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_CheckExistingMigData(JNIEnv *env, jobject self, jobject params);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ResetMigData(JNIEnv *env, jobject self, jobject params);

/* ---------------------------------------------------------------------------------------------
 * The export-size estimate: SizeComputed(float size, int unit, int step, int class, long seconds)
 * is called on the object itself for every estimate
 * ------------------------------------------------------------------------------------------- */
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_ComputeSize(JNIEnv *env, jobject self, jobject params);

/* ---------------------------------------------------------------------------------------------
 * The wizard's lists, each handed to setValues(int[] codes, String[] names) of its receiver
 * (object servers and resource managers: setValues(int[], String[] names, String[] texts)); the
 * language list calls the name receiver with the indexes 0..n-1 and the names, then the code
 * receiver with the indexes and the codes. setOStoRMMapping reads CodePage, LangCode, ExportPath,
 * PrivCode and MigItemNames and stores the pairs (osCodes[i], rmCodes[i]) of two arrays of one
 * length. migrateSysDef reports through SysDefMigrationUpdate(int, int, int) of the listener.
 * ------------------------------------------------------------------------------------------- */
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getPrivSetListNative(JNIEnv *env, jobject self, jobject params, jobject receiver);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getLanguageListNative(JNIEnv *env, jobject self, jobject params, jobject codeReceiver, jobject nameReceiver);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getObjServerListNative(JNIEnv *env, jobject self, jobject params, jobject receiver);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_getResMgrListNative(JNIEnv *env, jobject self, jobject params, jobject receiver);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_setOStoRMMapping(JNIEnv *env, jobject self, jobject params, jintArray osCodes, jintArray rmCodes);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_migrateSysDef(JNIEnv *env, jobject self, jobject params, jobject listener);

/* ---------------------------------------------------------------------------------------------
 * The user-data export. CheckUserDataMigrationNative hands the receiver's check(int[] states,
 * String[] names) an entry per index class of the estimate, then one per auxiliary step: 4 when
 * its export file is in ExportPath/QV7DBName (a step so found is not exported again), else 0
 * (always 0 once the earlier data were reset). PrepareUserDataNative reports the export's
 * progress through updateComplete(int step, int class, long seconds, int state) of the listener.
 * ------------------------------------------------------------------------------------------- */
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_CheckUserDataMigrationNative(JNIEnv *env, jobject self, jobject params, jobject receiver);
ZORMIG_API jstring JNICALL Java_theWizard_NativeFunctionList_PrepareUserDataNative(JNIEnv *env, jobject self, jobject params, jobject listener);

#ifdef __cplusplus
}
#endif

#endif /* ZORMIGRATE_JNI_H */
