package theWizard;

import java.util.ArrayList;
import java.util.List;

// The wizard's view of the migration library: its native methods, loaded from the library that the
// system property zor.migrate.library names, and the progress method ComputeSize calls on it.
public class NativeFunctionList {
    static {
        System.load(System.getProperty("zor.migrate.library"));
    }

    public native String InitializeBackend(Object params);
    public native String VerifyQV7Auth(Object params);
    public native String VerifyQV8Auth(Object params);
    public native String CheckExistingMigData(Object params);
    public native String ResetMigData(Object params);
    public native String ComputeSize(Object params);
    public native String getPrivSetListNative(Object params, Object receiver);
    public native String getLanguageListNative(Object params, Object codeReceiver, Object nameReceiver);
    public native String getObjServerListNative(Object params, Object receiver);
    public native String getResMgrListNative(Object params, Object receiver);
    public native String setOStoRMMapping(Object params, int[] osCodes, int[] rmCodes);
    public native String migrateSysDef(Object params, Object listener);
    public native String CheckUserDataMigrationNative(Object params, Object receiver);
    public native String PrepareUserDataNative(Object params, Object listener);

    // Every SizeComputed call, as "size unit step class seconds".
    public final List<String> sizes = new ArrayList<>();

    public void SizeComputed(float size, int unit, int step, int classId, long seconds) {
        sizes.add(size + " " + unit + " " + step + " " + classId + " " + seconds);
    }
}
