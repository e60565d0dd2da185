package theWizard;

import java.nio.charset.StandardCharsets;

// Test-only natives (the library zor.harness.library names): standard output captured, a field of
// the control block read back, the migration's test world made and looked into.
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

    // The world, made afresh before the first connect of the process (the ODBC setup a process
    // reads then stays its setup): the old library servers OLDLS (DSN QV7DB) and OLDSYS (QV7SYS) of
    // the reference old schema, owner QV7ADMIN; the new library server NEWLS: the definition server
    // and the new database QV8DB, owner QV8ADMIN.
    public static native void makeWorld();
    public static native void dropWorld();
    // A role's password in the test cluster.
    public static native String password(String role);

    // A database of the cluster behind a DSN (made unless the world has it), with the tables of a
    // DDL file of tests/support ("" for none) loaded as its owner.
    public static native void addDatabase(String dsn, String ddl);

    // The old system's class of the parts' attribute rows (class 8, attributes 201 to 221, its
    // attribute tables) in the old library server behind a DSN.
    public static native void makePartAttrClass(String dsn);

    // Where the cluster's passwords or `secret` are found in the files below `dir` or in `text`
    // (the place, never the secret); "" when nowhere.
    public static native String secretsIn(String secret, String dir, String text);

    // The database directory names one more server: its name, then its DSN.
    public static native void nameServer(String server, String dsn);
    // The cluster's table space, an ordinary identifier.
    public static native String tableSpace();

    // The tool zorimpl run in a directory with the process's environment (its ODBC setup and
    // database directory), standard input from `input`, without a terminal: the exit status,
    // standard output and standard error.
    public record Tool(int status, String out, String err) {}
    public static Tool zorimpl(String dir, String input, String... args) {
        byte[][] r = runZorimpl(dir, input, args);
        return new Tool(Integer.parseInt(new String(r[0], StandardCharsets.UTF_8)),
                new String(r[1], StandardCharsets.UTF_8), new String(r[2], StandardCharsets.UTF_8));
    }

    // A script of statements as the owner of the database behind a DSN.
    public static native void exec(String dsn, String sql);
    // What a query as the owner answers, rows as "a|b;c|d" (texts as they are, numbers as digits).
    public static String query(String dsn, String sql) {
        return new String(queryBytes(dsn, sql), StandardCharsets.UTF_8);
    }
    // The rows of a table of the definition server, in the same form.
    public static String server(String table) {
        return new String(serverBytes(table), StandardCharsets.UTF_8);
    }

    // A resource manager of the definition server, as the seeded one but for these fields (its
    // port 7000 + code).
    public static native void addResourceManager(int code, String name, String address, int domain, int accessType);

    // A row inserted into a table of OLDLS as the owner; the rows of its columns, by the first.
    public static native void oldInsert(String table, String values);
    public static String oldRows(String table, String columns) {
        return query("QV7DB", "SELECT " + columns + " FROM \"QV7ADMIN\"." + table + " ORDER BY 1");
    }

    private static native byte[][] runZorimpl(String dir, String input, String[] args);
    private static native byte[] queryBytes(String dsn, String sql);
    private static native byte[] serverBytes(String table);
}
