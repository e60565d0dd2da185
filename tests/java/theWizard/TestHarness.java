package theWizard;

// Test-only natives (the library zor.harness.library names): standard output captured, a field of
// the control block read back.
public class TestHarness {
    static {
        System.load(System.getProperty("zor.harness.library"));
    }

    // Descriptor 1 goes to a buffer until captured() hands back what was written.
    public static native void captureStdout();
    public static native byte[] captured();

    // The bytes of a text field of the block behind the handle, up to its terminator (non-secret
    // fields only: QV7DBName, QV7AdminID, QV8DBName, QV8AdminID, QV8SchemaID, LangCode, ExportPath;
    // MigItemNames, CodePage and PrivCode as decimal text).
    public static native byte[] blockField(long handle, String name);
    // Sets the block's ExportPath (the wizard's mapping step sets it otherwise).
    public static native void setExportPath(long handle, byte[] path);

    // The old library server OLDLS (the reference old schema, made afresh): the administrator
    // QV7ADMIN's password. A row inserted as the owner; the server dropped.
    public static native String oldServer();
    public static native void oldInsert(String table, String values);
    // The rows of a table's columns, ordered by the first: "a|b;c|d".
    public static native String oldRows(String table, String columns);
    public static native void dropOldServer();
}
