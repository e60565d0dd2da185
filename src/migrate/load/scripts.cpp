// The scripts of the command processor that finish the migration after the load: the text-index
// references of the text parts in the new library server ("textupdate.bat", FetchTextParts, read on
// the object server's connection) and the objects' time stamps in the resource manager
// ("timeupdate.bat", GenerateUpdateObjectFile, read through the workflow library on the new
// library server).
//
// A script line holds numbers, names and values read from the databases; every value stands inside
// single quotes with its quotes doubled, and a value that could shift the fields of a text-index
// reference ("#", a line break) is refused before any line is written for it. The connect line names
// the database and the user, never the password: the runner gets it through its pipe (runscript.h).
// A run that does not end with every line done fails the step (22098) and keeps its script.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "migrate/load/runscript.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/console.h"
#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/descriptor.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate/verify/verify.h"
#include "zormigrate.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

constexpr const char* kTextScript = "textupdate.bat";
constexpr const char* kTimeScript = "timeupdate.bat";

constexpr const char* kTextPartQuery =
    "SELECT QVCOMPID, ZOROBJECTID, VERSIONNUM, USERID, COL_COLLNAME, OBJ_FILENAME, RMACCESS, INETADDR, "
    "INT(OBJ_SIZE), PORT, LSDBNAME FROM QV2ZORPARTS, BASE_OBJECTS, BASE_COLLECTIONS WHERE TEXTFLAG=1 AND "
    "QVPARTID=OBJ_OBJECTNAME AND OBJ_COLLECTIONid=COL_COLLID";

constexpr int32_t kCommitEvery = 500;  // text parts between commit lines
constexpr int32_t kRunEvery = 1000;    // time updates between runs

// A password typed at the console, never formatted (a registered secret) and wiped when it goes.
class TypedSecret {
public:
    TypedSecret() { registerSecret(text, sizeof text); }
    ~TypedSecret() {
        explicit_bzero(text, sizeof text);
        unregisterSecret(text);
    }
    TypedSecret(const TypedSecret&) = delete;
    TypedSecret& operator=(const TypedSecret&) = delete;
    char text[129] = {};
};

// A script file: lines written, every write checked; removed unless kept.
class Script {
public:
    explicit Script(const char* name) : name_(name) {}
    ~Script() { close(); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    bool open() {
        close();
        file_ = std::fopen(name_, "w");
        ok_ = file_ != nullptr;
        return ok_;
    }
    bool isOpen() const { return file_ != nullptr; }
    void line(std::string_view text) {
        if (file_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) ok_ = false;
    }
    void connectLine(std::string_view database, std::string_view user) {
        line(format("xan connect to %s user %s\n", database, user));
    }
    // Closes the file: false when a write or the close failed.
    bool close() {
        if (!file_) return ok_;
        ok_ = std::fclose(file_) == 0 && ok_;
        file_ = nullptr;
        return ok_;
    }
    void remove() {
        close();
        ::unlink(name_);
    }
    const char* name() const { return name_; }

private:
    const char* name_;
    std::FILE* file_ = nullptr;
    bool ok_ = true;
};

int32_t openFailure(ControlBlock& cb, const char* script) {
    return fail(cb, kTagUT, ZOR_MIGERR_OPEN_FILE, errno).message("Error Opening file: %s (%s %d)\n", script);
}

int32_t writeFailure(ControlBlock& cb, Script& script) {
    script.remove();
    return fail(cb, kTagUT, ZOR_MIGERR_WRITE_FILE, errno).message("Error writing the script %s (%s %d)\n", script.name());
}

int32_t notAnswered(ControlBlock& cb, Script& script, const char* what) {
    script.remove();
    return fail(cb, kTagUT, ZOR_MIGERR_RUN_SCRIPT, 0)
        .message("No usable %s was given: the script %s cannot be run (%s %d)\n", what, script.name());
}

// Runs the closed script with the password: 0, or 22098 (the script kept for a run by hand).
int32_t run(ControlBlock& cb, Script& script, const char* password) {
    const int status = runScript(script.name(), password);
    cb.ExtErrorCode = status;
    if (status == 0) return 0;
    return fail(cb, kTagUT, ZOR_MIGERR_RUN_SCRIPT, status)
        .message("Error running the script %s. Return Code: %d (%s %d)\n", script.name(), status);
}

// ---------------------------------------------------------------------------------------------
// Text parts.

// One row of the text-part query, in its buffers.
struct TextPart {
    int32_t compId;
    char itemId[45];
    int32_t version;
    char userId[27];
    char collection[45];
    char fileName[13];
    char access[129];
    char address[129];
    int32_t size;
    int32_t port;
    char database[132];
};

// The query's eleven columns in the row's buffers, texts with an indicator (a cut value shows).
struct TextPartColumns {
    sql::SqlColumn column[11] = {};
    int16_t indicator[11] = {};
    sql::SqlDescriptor descriptor{.column = column};

    void bind(TextPart& p) {
        struct Buffer {
            void* data;
            int32_t size;
            bool text;
        };
        const Buffer buffers[11] = {
            {&p.compId, sizeof p.compId, false},         {p.itemId, sizeof p.itemId, true},
            {&p.version, sizeof p.version, false},       {p.userId, sizeof p.userId, true},
            {p.collection, sizeof p.collection, true},   {p.fileName, sizeof p.fileName, true},
            {p.access, sizeof p.access, true},           {p.address, sizeof p.address, true},
            {&p.size, sizeof p.size, false},             {&p.port, sizeof p.port, false},
            {p.database, sizeof p.database, true}};
        for (int i = 0; i < 11; ++i) {
            column[i].data = buffers[i].data;
            column[i].capacity = buffers[i].size;
            column[i].type = buffers[i].text ? 460 : 496;  // terminated text, int32_t
            column[i].indicator = buffers[i].text ? &indicator[i] : nullptr;
        }
    }
};

// The field of the reference that cannot go into it, or null: a value cut to its buffer, or one
// holding "#" (the reference's separator) or a line break (the script's).
const char* refusedField(const TextPart& p, const TextPartColumns& cols) {
    struct Field {
        const char* name;
        const char* text;
        int column;
    };
    const Field fields[] = {{"item id", p.itemId, 1},       {"user id", p.userId, 3},
                            {"collection name", p.collection, 4}, {"file name", p.fileName, 5},
                            {"access data", p.access, 6},   {"network address", p.address, 7},
                            {"database name", p.database, 10}};
    for (const Field& f : fields) {
        if (cols.indicator[f.column] > 0 || std::strpbrk(f.text, "#\r\n")) return f.name;
    }
    return nullptr;
}

// The two lines of a text part, the reference in both.
std::string textPartLines(const TextPart& p) {
    const std::string item = literalText(p.itemId);
    const std::string reference =
        format("%s#%d#%s#%s#%s#%s#%s#%s#%d#%d#1#%s##", item, p.version, literalText(p.userId), literalText(p.address),
               literalText(p.collection), literalText(p.fileName), literalText(p.access),
               "                          ", p.size, p.port, literalText(p.database));
    const int64_t component = int64_t{p.compId} + 1;
    return format("xan update ZORUT%05d001 set rukflag=1, rukref= '%s' where rtargetitemid = '%s'\n", component,
                  reference, item) +
           format("xan update ZORUT00301001 set rukflag=1, rukref= '%s' where itemid = '%s'\n", reference, item);
}

// At the first text part: the script opened, the operator asked for the library server, its
// administrator and the password, the connect line written.
int32_t startTextScript(ControlBlock& cb, Script& script, TypedSecret& password) {
    if (!script.open()) return openFailure(cb, script.name());
    console().write("Found resource which must be indexed for text search.\n");
    console().write("The migration utility will need to connect to the QV8\n");
    console().write("Library server\n");
    char server[129] = "", admin[33] = "";
    if (askWord("Enter the QV8 Library server name\n", kPlainNameWord, server, sizeof server) != Answer::Ok)
        return notAnswered(cb, script, "QV8 Library server name");
    if (askWord("Enter the QV8 Library server admin ID\n", kUserIdWord, admin, sizeof admin) != Answer::Ok)
        return notAnswered(cb, script, "QV8 Library server admin ID");
    if (askPassword(admin, server, password.text, sizeof password.text) != Answer::Ok)
        return notAnswered(cb, script, "password");
    script.connectLine(server, admin);
    return 0;
}

int32_t fetchTextParts(ControlBlock& cb) {
    TextPart part{};
    TextPartColumns cols;
    const int32_t opened = FetchColumns(0, kTextPartQuery, 11, &cols.descriptor);
    if (opened != 0) {
        cb.ExtErrorCode = opened;
        setMessage(cb, kTagUT, "Error Opening fetch columns cursor Query Text: %s, SQL Code: %d (%s %d)\n",
                   kTextPartQuery, opened);
        return opened;
    }
    cols.bind(part);

    Script script(kTextScript);
    TypedSecret password;
    int32_t rc = 0, fetched = 0;
    for (int32_t counter = 1; (fetched = FetchColumns(1, nullptr, 11, &cols.descriptor)) == 0; ++counter) {
        if (!script.isOpen() && (rc = startTextScript(cb, script, password)) != 0) break;
        for (char* text : {part.userId, part.address, part.collection, part.access, part.database, part.itemId})
            TrimTrailingBlanks(text);
        if (const char* field = refusedField(part, cols)) {
            script.remove();
            rc = fail(cb, kTagUT, ZOR_MIGERR_WRITE_FILE, ZOR_MIGERR_WRITE_FILE)
                     .message("Error writing the text-index reference of part %s: its %s does not fit the "
                              "reference (%s %d)\n",
                              part.itemId, field);
            break;
        }
        script.line(textPartLines(part));
        if ((counter + 1) % kCommitEvery == 0) script.line("xan commit\n");
        part = TextPart{};
    }
    FetchColumns(2, nullptr, 11, &cols.descriptor);
    if (rc != 0) return rc;
    if (fetched != sql::kSqlNoRow) {
        // A fetch that fails is no end of the text parts: the script is not run.
        script.remove();
        cb.ExtErrorCode = fetched;
        setMessage(cb, kTagUT, "Error fetching the text parts. SQL Code: %d (%s %d)\n", fetched);
        return fetched;
    }
    if (!script.isOpen()) return 0;  // no text part: nothing asked, no script
    script.line("xan commit\n");
    if (!script.close()) return writeFailure(cb, script);
    if (int32_t status = run(cb, script, password.text)) return status;
    ::unlink(kTextScript);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Time stamps.

// A cursor of the workflow library over the objects of one part item type, or over the replicas.
struct ChangedObjects {
    bool replicas;
    int32_t partItemType;
    int32_t operator()(int32_t op, const char* rm, char* item, char* collection, int32_t* version, char* created,
                       char* updated) const {
        return replicas ? FetchReplicaChanged(op, rm, item, collection, version, created, updated)
                                 : FetchResItemChanged(op, partItemType, rm, item, collection, version, created,
                                                       updated);
    }
};

// "YYYY-MM-DD-HH.MM.SS.ffffff" as the database reads it in a literal, "YYYY-MM-DD HH:MM:SS.ffffff";
// false when the text is not of that form.
bool literalStamp(const char* stamp, char (&out)[27]) {
    static constexpr char kForm[] = "dddd-dd-dd-dd.dd.dd.dddddd";
    if (strnlen(stamp, 27) != 26) return false;
    for (int i = 0; i < 26; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kForm[i] == 'd' ? !digit : stamp[i] != kForm[i]) return false;
    }
    std::memcpy(out, stamp, 27);
    out[10] = ' ';
    out[13] = ':';
    out[16] = ':';
    return true;
}

// The password of the resource manager's administrator, asked at the first run that needs it.
bool havePassword(ControlBlock& cb) {
    if (cb.QV7AdminPW[0] != '\0') return true;
    return askPassword(fieldText(cb.QV7AdminID), fieldText(cb.QV7DBName), cb.QV7AdminPW, sizeof cb.QV7AdminPW) ==
           Answer::Ok;
}

// Closes the script and runs it when it holds an update; 0 or the step's code.
int32_t runTimeScript(ControlBlock& cb, Script& script, bool updates) {
    script.line("xan commit\n");
    if (!script.close()) return writeFailure(cb, script);
    if (!updates) return 0;  // a connect and a commit only: nothing to run
    if (!havePassword(cb)) return notAnswered(cb, script, "password");
    return run(cb, script, cb.QV7AdminPW);
}

int32_t writeTimeUpdates(ControlBlock& cb, ChangedObjects objects) {
    Script script(kTimeScript);
    if (!script.open()) return openFailure(cb, kTimeScript);
    char item[27] = "", collection[45] = "", created[27] = "", updated[27] = "";
    int32_t version = 0;
    const int32_t opened = objects(0, cb.QV7DBName, item, collection, &version, created, updated);
    if (opened != 0) {
        script.close();
        return fail(cb, kTagUT, ZOR_MIGERR_ITEM_QUERY, opened)
            .inserts("%d,%d", opened)
            .message("Error opening item query cursor. Return Code: %d ( %s %d)\n", opened, kTagUT.text, __LINE__);
    }
    script.connectLine(fieldText(cb.QV7DBName), fieldText(cb.QV7AdminID));
    int32_t counter = 0, fetched = 0, rc = 0;
    while ((fetched = objects(1, cb.QV7DBName, item, collection, &version, created, updated)) == 0) {
        TrimTrailingBlanks(item);
        TrimTrailingBlanks(collection);
        char createdAt[27], updatedAt[27];
        if (!literalStamp(created, createdAt) || !literalStamp(updated, updatedAt)) {
            fetched = sql::kSqlBadArgument;  // no row of the cursor's form
            break;
        }
        script.line(format("xan update RMOBJECTS set OBJ_UPDATEDATE='%s', OBJ_CREATEDATE='%s', OBJ_REFERENCEDDATE = "
                           "CURRENT TIMESTAMP - CURRENT TIMEZONE where obj_itemid = '%s' and obj_version = %d and "
                           "OBJ_COLLECTIONID IN (SELECT COL_COLLID FROM RMCOLLECTIONS where col_collname = '%s')\n",
                           updatedAt, createdAt, literalText(item), version, literalText(collection)));
        if (++counter % kRunEvery == 0) {
            if ((rc = runTimeScript(cb, script, true)) != 0) break;
            if (!script.open()) {
                rc = openFailure(cb, kTimeScript);
                break;
            }
            script.connectLine(fieldText(cb.QV7DBName), fieldText(cb.QV7AdminID));
        }
        std::memset(item, 0, sizeof item);
        std::memset(collection, 0, sizeof collection);
    }
    objects(2, cb.QV7DBName, item, collection, &version, created, updated);
    if (rc != 0) return rc;
    if (fetched != sql::kSqlNoRow) {
        // Neither a row nor the end: the rows since the last run are not run.
        script.close();
        return fail(cb, kTagUT, ZOR_MIGERR_ITEM_QUERY, fetched)
            .inserts("%d,%d", fetched)
            .message("Error fetching item query cursor. Return Code: %d ( %s %d)\n", fetched, kTagUT.text, __LINE__);
    }
    return runTimeScript(cb, script, counter % kRunEvery != 0);
}

int32_t generateUpdateObjectFile(ControlBlock& cb) {
    // The resource manager's names go into the script's connect line and the cursor.
    if (!plainName(cb.QV7DBName)) return refusePlainName(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV7DBName");
    if (!ordinaryIdentifier(cb.QV7AdminID))
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV7AdminID");
    if (int32_t rc = ConnectNewServerWorkflow(cb)) return rc;
    // The resource manager's password is asked of the operator once, for all the runs.
    explicit_bzero(cb.QV7AdminPW, sizeof cb.QV7AdminPW);
    int32_t rc = 0;
    for (int32_t type = 300; type <= 304 && rc == 0; ++type) rc = WriteItemTimeUpdates(&cb, type);
    if (rc == 0) rc = WriteReplicaTimeUpdates(&cb);
    explicit_bzero(cb.QV7AdminPW, sizeof cb.QV7AdminPW);
    if (rc != 0) {
        RollbackAndDisconnect();
        return rc;
    }
    Disconnect();
    return 0;
}

}  // namespace

}  // namespace zormig

extern "C" {

ZORMIG_API int32_t FetchTextParts(ControlBlock* cb) {
    if (!cb) return zormig::sql::kSqlBadArgument;
    return zormig::guardStep(cb, zormig::sql::kSqlServerError, [&] { return zormig::fetchTextParts(*cb); });
}

ZORMIG_API int32_t GenerateUpdateObjectFile(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_ITEM_QUERY;
    return zormig::guardStep(cb, ZOR_MIGERR_ITEM_QUERY, [&] { return zormig::generateUpdateObjectFile(*cb); });
}

ZORMIG_API int32_t WriteItemTimeUpdates(ControlBlock* cb, int32_t partItemType) {
    if (!cb) return ZOR_MIGERR_ITEM_QUERY;
    return zormig::guardStep(cb, ZOR_MIGERR_ITEM_QUERY,
                             [&] { return zormig::writeTimeUpdates(*cb, zormig::ChangedObjects{false, partItemType}); });
}

ZORMIG_API int32_t WriteReplicaTimeUpdates(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_ITEM_QUERY;
    return zormig::guardStep(cb, ZOR_MIGERR_ITEM_QUERY,
                             [&] { return zormig::writeTimeUpdates(*cb, zormig::ChangedObjects{true, 0}); });
}

}  // extern "C"
