package theWizard;

// A parameter object whose class lacks the error fields.
public class NoErrorFields {
    public long nativeControlHandle;
    public String QV7DBName;
    public String QV7AdminID;
    public String QV7AdminPW;
}
