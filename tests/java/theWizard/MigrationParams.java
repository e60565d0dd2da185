package theWizard;

// The wizard's parameter object, with the fields the bridge reads and writes.
public class MigrationParams {
    public long nativeControlHandle;
    public String QV7DBName;
    public String QV7AdminID;
    public String QV7AdminPW;
    public String QV8DBName;
    public String QV8AdminID;
    public String QV8AdminPW;
    public String QV8SchemaID;
    public int CodePage;
    public String LangCode;
    public String ExportPath;
    public int PrivCode;
    public boolean MigItemNames;
    public int ErrorCode;
    public int ExtErrorCode;
    public String ErrorString;
}
