/*
 * zormigrate.h - C interface of the zormigrate migration library.
 *
 * A migration starts with InitializeBackEnd, which hands out a zero-filled control block; every
 * step takes that block as its first argument and returns 0, 100 (ZOR_MIGERR_NOINDEX_TYPE_MISSING)
 * or one of the ZOR_MIGERR_* codes below, which it also leaves in the block together with the
 * underlying code, the comma-separated message inserts and an English message:
 *
 *   ControlBlock *cb = NULL;
 *   if (InitializeBackEnd(&cb) != 0) return;            // no block: the reason went to stdout
 *   strcpy(cb->QV7DBName, "OLDLS");  ...
 *   if (SomeStep(cb) != 0) printf("%s: %s", cb->ErrorInserts, cb->ErrorMessage);
 *
 * The error fields keep the last failure until the next one; only ExtErrorCode moves with every
 * call a step makes. Every value the interface types "long" is a 32-bit signed integer (int32_t).
 * Nothing in the library is safe for concurrent use: one caller drives one block, step by step.
 */
#ifndef ZORMIGRATE_H
#define ZORMIGRATE_H

#include <stdint.h>

#if defined(ZORMIG_BUILDING_LIBRARY)
#define ZORMIG_API __attribute__((visibility("default")))
#else
#define ZORMIG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Migration error codes (ErrorCode of the control block). 22010 and 22011 are the two answers of
 * the check for data of an earlier migration rather than failures. The other numbers of the range
 * 22000 to 22098 are not used.
 * ------------------------------------------------------------------------------------------- */
#define ZOR_MIGERR_NOINDEX_TYPE_MISSING 100     /* the new system has no item type NOINDEX */
#define ZOR_MIGERR_NO_MEMORY 22000              /* an allocation failed */
#define ZOR_MIGERR_CONNECT_OLD_DB 22001         /* connecting to the old library server (or object server) */
#define ZOR_MIGERR_BIND_OLD 22002               /* binding a package to an old server */
#define ZOR_MIGERR_CREATE_MAPPING_TABLES 22003  /* creating mapping or work tables, default rows */
#define ZOR_MIGERR_CONNECT_NEW_DB 22004         /* connecting to the new database, auth id, ZORConnect */
#define ZOR_MIGERR_LOGON 22005                  /* ZORLogon to the new library server */
#define ZOR_MIGERR_SET_PATH 22006               /* ZORSetPath2 */
#define ZOR_MIGERR_LIST_ADMIN 22007             /* ZORListUser for the new administrator */
#define ZOR_MIGERR_COUNT_MAPPING 22009          /* counting the rows of a mapping table */
#define ZOR_MIGERR_PREVIOUS_DATA_EXISTS 22010   /* a mapping table holds rows of an earlier run */
#define ZOR_MIGERR_NO_PREVIOUS_DATA 22011       /* all mapping tables are empty */
#define ZOR_MIGERR_RESET_MAPPING 22012          /* deleting the rows of a mapping table */
#define ZOR_MIGERR_COMPUTE_SIZE 22013           /* computing the export size */
#define ZOR_MIGERR_READ_LANGUAGES 22014         /* reading the old languages */
#define ZOR_MIGERR_READ_PRIV_SETS 22015         /* reading the old privilege sets */
#define ZOR_MIGERR_READ_OBJECT_SERVERS 22016    /* reading the old object servers */
#define ZOR_MIGERR_LIST_RMS 22017               /* ZORListResourceMgr */
#define ZOR_MIGERR_OS_RM_MAPPING 22018          /* storing an object-server to resource-manager pair */
#define ZOR_MIGERR_READ_COLLECTIONS 22019       /* reading the old collections */
#define ZOR_MIGERR_READ_ACLS 22020              /* reading the old access-control lists */
#define ZOR_MIGERR_READ_USERS 22021             /* reading the old users */
#define ZOR_MIGERR_READ_GROUPS 22022            /* reading the old groups */
#define ZOR_MIGERR_READ_ACL_USERS 22023         /* reading the old access-list user entries */
#define ZOR_MIGERR_READ_ATTRIBUTES 22024        /* reading the old attributes */
#define ZOR_MIGERR_READ_INDEX_CLASSES 22025     /* reading the old index classes */
#define ZOR_MIGERR_READ_ROOT_COMPS 22026        /* reading the old index classes as root components */
#define ZOR_MIGERR_READ_WORKBASKETS 22028       /* reading the old work baskets */
#define ZOR_MIGERR_READ_CHILD_COMPS 22030       /* reading the old multi-value tables as child components */
#define ZOR_MIGERR_BIND_NEW 22031               /* binding a package to the new library server */
#define ZOR_MIGERR_DEFINE_LANGUAGE 22032        /* ZORDefineNLSLanguage */
#define ZOR_MIGERR_DEFINE_PRIV_SET 22033        /* ZORDefinePrivilegeSet */
#define ZOR_MIGERR_DEFINE_COLLECTION 22035      /* ZORDefineCollection or ZORDefineReplicaRules */
#define ZOR_MIGERR_DEFINE_ACL 22036             /* ZORDefineACL or ZORSetACL */
#define ZOR_MIGERR_MAP_INDEX_CLASS 22038        /* mapping an old index class in the user-data export */
#define ZOR_MIGERR_READ_WORKFLOWS 22039         /* reading the old workflows */
#define ZOR_MIGERR_RECORD_MAPPING 22040         /* inserting a migrated definition into its mapping table */
#define ZOR_MIGERR_DEFINE_ATTRIBUTE 22059       /* ZORDefineAttribute */
#define ZOR_MIGERR_DEFINE_CHILD_COMP 22062      /* defining or building a child component type */
#define ZOR_MIGERR_DEFINE_ROOT_COMP 22063       /* defining or building a root component type */
#define ZOR_MIGERR_DEFINE_ITEM_TYPE 22067       /* ZORDefineItemType */
#define ZOR_MIGERR_DEFINE_USER_GROUP 22068      /* ZORDefineUser or ZORDefineGroup */
#define ZOR_MIGERR_OPEN_FILE 22069              /* opening a script, control or export file */
#define ZOR_MIGERR_CREATE_DIR 22071             /* creating the export directory; opening a row file */
#define ZOR_MIGERR_READ_VIEWS 22073             /* reading the old views */
#define ZOR_MIGERR_DEFINE_VIEW 22075            /* defining or building a component or item-type view */
#define ZOR_MIGERR_READ_REPLICA_RULES 22078     /* reading the old replica rules */
#define ZOR_MIGERR_READ_AUTOLINKS 22082         /* reading the old auto-link rules */
#define ZOR_MIGERR_READ_CONTENT_CLASSES 22083   /* reading the old content classes, ZORListMimeType */
#define ZOR_MIGERR_READ_DB_INDEXES 22085        /* reading the old database indexes */
#define ZOR_MIGERR_EXPORT 22087                 /* the export utility reported a negative SQLCODE */
#define ZOR_MIGERR_LOAD_OS_MAPPING 22088        /* loading the object-server mapping table */
#define ZOR_MIGERR_EXPORT_OS_DATA 22089         /* exporting an old object-server table */
#define ZOR_MIGERR_LOAD_RM_DATA 22090           /* loading a resource-manager table */
#define ZOR_MIGERR_CHECK_PENDING 22091          /* tables still in check-pending state */
#define ZOR_MIGERR_PREPARE_USER_DATA 22092      /* preparing the user data of one index class or table */
#define ZOR_MIGERR_LOAD_LS_DATA 22093           /* loading an export file into the new library server */
#define ZOR_MIGERR_DEFINE_WORKBASKETS 22094     /* defining the work baskets in the new system */
#define ZOR_MIGERR_DEFINE_WORKFLOWS 22095       /* defining the workflows in the new system */
#define ZOR_MIGERR_WRITE_FILE 22096             /* writing a row to an export file */
#define ZOR_MIGERR_ITEM_QUERY 22097             /* opening the item query of the time-stamp scripts */
#define ZOR_MIGERR_RUN_SCRIPT 22098             /* a script of the command processor could not run */

/* ---------------------------------------------------------------------------------------------
 * Control block
 * ------------------------------------------------------------------------------------------- */

struct ControlBlock;
struct IndexClassRecord;         /* an old index class of the user-data export */
struct ObjectServerRecord;       /* an old object server */
struct LanguageRecord;           /* an old language */
struct PrivilegeSetRecord;       /* an old privilege set */
struct _ZORRESOURCEMGR_STRUCT;   /* a resource manager of the new system (zorclient.h) */

/* Progress callbacks: the block first, then the step's own values; the result is not read. */
typedef int32_t (*SizeComputedFunc)(struct ControlBlock *pControlBlock, double dSize, int32_t lValue1,
                                    int32_t lValue2, int32_t lValue3, int32_t lValue4);
typedef int32_t (*SysDefMigrationUpdateFunc)(struct ControlBlock *pControlBlock, int32_t lGroup,
                                             int32_t lPhase, int32_t lTotal);
typedef int32_t (*UpdateCompleteFunc)(struct ControlBlock *pControlBlock, int32_t lValue1,
                                      int32_t lValue2, int32_t lValue3, int32_t lValue4);

/* The state every step shares. Text fields are zero-terminated; their size includes the zero. */
typedef struct ControlBlock {
    unsigned char MigItemNames;   /* 0/1: old item names become an item-name attribute */
    unsigned char ReexportAll;    /* 0/1: export files already present are exported again */
    unsigned char OldSideLocal;   /* 0/1: the old-side database is local (ZOR_LOCALDB) */
    unsigned char NewSideLocal;   /* 0/1: the new-side database is local (ZOR_LOCALDB) */
    char QV7DBName[129];          /* old library-server (or object-server) database */
    char QV7AdminID[33];          /* old administrator id */
    char QV7AdminPW[129];         /* old administrator password: used to connect, never shown */
    char QV8DBName[129];          /* new library-server database */
    char QV8AdminID[33];          /* new administrator id */
    char QV8AdminPW[129];         /* new administrator password: used to connect, never shown */
    char QV8SchemaID[129];        /* schema of the new library server */
    char ErrorInserts[255];       /* inserts of the last failure, its code first */
    char ErrorMessage[1024];      /* English message of the last failure */
    char ExportPath[260];         /* root directory of the export files */
    char LangCode[6];             /* language in which names are read from the old system */
    void *ApiConnection;          /* zorclient connection handle of the last logon */
    void *ApiSession;             /* zorclient session handle of the last logon */
    int32_t CodePage;             /* code page of the migrated text data */
    int32_t PrivCode;             /* old privilege-set code chosen for the migrated users */
    int32_t ServerSystemFlag;     /* system flag of the new library server */
    int32_t NumIndexClasses;      /* entries of IndexClassList */
    int32_t NumObjectServers;     /* entries of ObjectServerList */
    int32_t NumResMgrs;           /* entries of ResMgrList */
    int32_t ItemNameAttrID;       /* id of the item-name attribute defined in the new system */
    int32_t ErrorCode;            /* migration error code of the last failure */
    int32_t ExtErrorCode;         /* underlying code of the last call a step made */
    struct IndexClassRecord *IndexClassList;
    struct ObjectServerRecord *ObjectServerList;
    struct _ZORRESOURCEMGR_STRUCT *ResMgrList;
    SizeComputedFunc SizeComputedCallback;                   /* null: no progress calls */
    SysDefMigrationUpdateFunc SysDefMigrationUpdateCallback; /* null: no progress calls */
    UpdateCompleteFunc UpdateCompleteCallback;               /* null: no progress calls */
} ControlBlock;

/* ---------------------------------------------------------------------------------------------
 * Steps
 * ------------------------------------------------------------------------------------------- */

/* Allocates a zero-filled control block and sets OldSideLocal and NewSideLocal from the first
 * character of ZOR_LOCALDB ("0": 0 0, "1": 0 1, "2": 1 0, anything else or unset: 1 1).
 * *ppControlBlock is null until the block exists. 0, or 22000 when no block can be had. */
ZORMIG_API int32_t InitializeBackEnd(ControlBlock **ppControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Mapping tables of the old library server (QV7DBName, QV7AdminID, QV7AdminPW). Each connects
 * and disconnects itself; a failed connect is 22001.
 * ------------------------------------------------------------------------------------------- */

/* Whether an earlier migration left rows in the mapping tables: 22011 when all 18 are empty,
 * 22010 when one holds a row, 22009 when one cannot be counted (its name in the inserts). Never
 * 0. A null block: 22009. */
ZORMIG_API int32_t CheckExistingMigData(ControlBlock *pControlBlock);

/* Deletes every row of the 18 mapping tables and sets ReexportAll to 1: 0, or 22012 when a
 * deletion or its commit fails; then nothing is deleted and ReexportAll stays. A null block:
 * 22012. */
ZORMIG_API int32_t ResetMigData(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Verifying the old and new databases
 * ------------------------------------------------------------------------------------------- */

/* Connects to the old library server (QV7DBName, QV7AdminID, QV7AdminPW), binds "zorpmiqv.bnd" and
 * "zorpmic7.bnd" into it (problems in "qv7bind.err"), creates the mapping and work tables and
 * reads its default language; no connection is left open. 0, or 22001 (connect; also an
 * administrator id that is no ordinary identifier), 22002 (a bind), 22003 (the tables). */
ZORMIG_API int32_t VerifyQV7Auth(ControlBlock *pControlBlock);

/* Connects to the new database (QV8DBName, QV8AdminID, QV8AdminPW), binds "zorpmiqv.bnd" and the
 * workflow library's "zorpmic8.bnd" for schema QV8SchemaID (problems in "qv8bind.err"), reads
 * ServerSystemFlag, then opens the zorclient connection and session of ApiConnection and
 * ApiSession and checks that QV8AdminID is a user there. 0, or 22004 (connect, authorization id,
 * ZORConnect; also an id or schema that is no ordinary identifier), 22031 (a bind), 22006
 * (ZORSetPath2), 22005 (ZORLogon), 22007 (ZORListUser, or no such user). */
ZORMIG_API int32_t VerifyQV8Auth(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Command-line steps on an old object server (QV7DBName: its database and name, QV7AdminID,
 * QV7AdminPW; QV8SchemaID: the table space of its parts mapping table). PrepareOSDB connects
 * and leaves the connection open for the others of the same process; they never connect.
 * ------------------------------------------------------------------------------------------- */

/* Binds the common package, creates QV2ZORPARTS (empty, replacing an earlier one) and the five
 * BASE_SYNC* tables (kept when they exist): 0, 22001 (connect), 22002 (bind), 22003 (a table,
 * or a table space that is no ordinary identifier). On a failure nothing is made and the
 * connection is closed. */
ZORMIG_API int32_t PrepareOSDB(ControlBlock *pControlBlock);
/* QV2ZORPARTS in the table space: 0 or the failing SQLCODE. */
ZORMIG_API int32_t CreatePartsMappingTable(const char *pszTableSpace);
/* The five synchronisation tables: 0, or the failing SQLCODE with the table's name copied into
 * pszTable (lSize bytes, cut and terminated). */
ZORMIG_API int32_t CreateSyncTables(char *pszTable, int32_t lSize);
/* Loads NAMEOBJS.DEL (replacing) and NAMEREPLICAS.DEL (adding) of the current directory into
 * QV2ZORPARTS as one unit of work, committed together, and refreshes its statistics: 0, or 22088
 * with the table as it was. */
ZORMIG_API int32_t LoadOSMappingTable(ControlBlock *pControlBlock);
/* Writes the 19 export files of the object server's tables into the current directory: 0 or
 * 22089. "ACCESS.DEL" (the object server's passwords) is readable by its owner only. */
ZORMIG_API int32_t ExportOSData(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Command-line steps on a resource manager (QV8DBName, QV8AdminID, QV8AdminPW: its database)
 * ------------------------------------------------------------------------------------------- */

/* Loads the 19 export files of the current directory into the RM* tables as one unit of work:
 * 0, 22004 (connect) or 22090 (a load; the tables stay as they were). "ACCESS.DEL" is removed
 * once the load is committed. Connects and disconnects. */
ZORMIG_API int32_t LoadRMData(ControlBlock *pControlBlock);
/* One of those loads (adding rows): 0 or the load's negative SQLCODE. */
ZORMIG_API int32_t LoadRMTable(ControlBlock *pControlBlock, const char *pszDataFile, const char *pszTable);
/* On the open connection to the resource manager's database: MGP_SINCEENTER 0 becomes -1, and
 * the operator is asked at the console for the mount point of every disk volume that has none:
 * 0, or the SQLCODE of the failing statement (the work then rolled back). */
ZORMIG_API int32_t FixUpRMTables(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Command-line steps on the new library server (QV8DBName, QV8AdminID, QV8AdminPW, QV8SchemaID)
 * ------------------------------------------------------------------------------------------- */

/* Loads the load files of the current directory (the export's "*.DEL", in name order) into the
 * new library server as one unit of work: 0, 22004, or 22093 with nothing of the run kept. Leaves
 * its connection open. */
ZORMIG_API int32_t TraverseExportFiles(ControlBlock *pControlBlock);
/* Takes the tables out of check-pending state with the script "resettbls.bat", repeated while it
 * helps: 0, 22004, 22031 (bind), 22069 (script file), 22091 (tables remain, named in the
 * message), 22098 (the script could not run). */
ZORMIG_API int32_t ResetCheckPendingTables(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * Post-load scripts: text-index references and object time stamps
 * ------------------------------------------------------------------------------------------- */

/* On the open connection to the object server's database: writes "textupdate.bat" with the
 * text-index reference of every text part for its parts component row and its part item, asking
 * at the console for the new library server, its administrator and that administrator's password
 * (handed to the script's run, never written), and runs it; the script goes after a good run. No
 * text part: nothing asked, no script, 0. Else 22069 (script file), 22096 (a value that cannot go
 * into a reference, or the script cannot be written), 22098 (no usable answer, or the run did not
 * end with every line done: the script is kept), or the SQLCODE of the failed query or fetch. */
ZORMIG_API int32_t FetchTextParts(ControlBlock *pControlBlock);
/* On the new library server (QV8DBName, QV8AdminID, QV8AdminPW, QV8SchemaID) through the workflow
 * library: the time stamps of the objects of the resource manager (QV7DBName, QV7AdminID) of the
 * part item types 300 to 304 and of the replicas, into its object table by "timeupdate.bat", run
 * after every 1,000 objects and at the end. The resource manager's password is asked at the
 * console once (QV7AdminPW, wiped at the end). 0, 22004, 22031, 22069, 22096, 22097 (the
 * workflow library's cursor) or 22098 (a run that did not end with every line done). */
ZORMIG_API int32_t GenerateUpdateObjectFile(ControlBlock *pControlBlock);
/* One pass of GenerateUpdateObjectFile on its connection: the objects of one part item type, or
 * the replicas; the password in QV7AdminPW, asked at the console when it is empty. 0, 22069, 22096,
 * 22097 or 22098. */
ZORMIG_API int32_t WriteItemTimeUpdates(ControlBlock *pControlBlock, int32_t lPartItemType);
ZORMIG_API int32_t WriteReplicaTimeUpdates(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * User-data export
 * ------------------------------------------------------------------------------------------- */

/* Estimates the user-data export on the old library server (QV7DBName, QV7AdminID, QV7AdminPW):
 * fills IndexClassList and NumIndexClasses (the classes listed; an earlier list is released) and
 * calls SizeComputedCallback once per index class (step 0, the class id) and then once per
 * auxiliary step (its id 1 to 5, class 0) with the size, its unit (0 bytes, 1 thousands,
 * 2 millions, 3 thousand millions) and an estimate in seconds. 0, 22001 (connect) or 22013. */
ZORMIG_API int32_t ComputeSize(ControlBlock *pControlBlock);

/* Writes the user data of the old library server into load files under ExportPath (after the
 * system definitions are migrated and ComputeSize has listed the index classes): per index class
 * its items and components in ExportPath/QV7DBName, then the five auxiliary steps (parts with
 * their versions and replicas, links, check-outs, work-basket and workflow items, suspended
 * items), and per entry of ObjectServerList its parts and replicas mapping files in
 * ExportPath/<server name> (the name cut at its first blank in the entry). ResMgrList names the
 * resource managers of the text parts. With ReexportAll 0, a class or step whose files a finished
 * run left is skipped. UpdateCompleteCallback reports each class (0, number, seconds, state) and
 * step (id, 0, seconds, state): 1 started, 4 done, 3 failed. 0; 22071 when a directory cannot be
 * made; 22092 when a class or step failed (the fields describe the last one; the others ran). */
ZORMIG_API int32_t PrepareUserData(ControlBlock *pControlBlock);

/* ---------------------------------------------------------------------------------------------
 * The wizard's lists and the object-server pairs
 *
 * The lists come in zero-filled arrays allocated with malloc; an empty list sets the count to 0 and
 * leaves the caller's array pointer as it was (GetResMgrList sets it to null). A failing list leaves
 * the count it read and the array, when there is one, filled as far as it got. The object-server
 * and resource-manager arrays are also the block's ObjectServerList and ResMgrList (a later call
 * frees the list it replaces; ReleaseBackEnd frees the last); the language and privilege-set
 * arrays are the caller's to free.
 * ------------------------------------------------------------------------------------------- */

/* The old languages (code and name). 0, 22001 (connect), 22014 (reading), 22000 (memory). */
ZORMIG_API int32_t GetLanguageList(ControlBlock *pControlBlock, int32_t *plCount,
                                   struct LanguageRecord **ppLanguages);

/* The old privilege sets (old code and name). 0, 22001, 22015 (reading), 22000. */
ZORMIG_API int32_t GetPrivilegeList(ControlBlock *pControlBlock, int32_t *plCount,
                                    struct PrivilegeSetRecord **ppPrivSets);

/* The old object servers (code, blank-padded name, text), also into ObjectServerList and
 * NumObjectServers. bConnected 0: the step connects to the old library server and disconnects;
 * 1: it works on the connection its caller holds. 0, 22001, 22016 (reading), 22000. */
ZORMIG_API int32_t GetObjectServerList(ControlBlock *pControlBlock, int32_t *plCount,
                                       struct ObjectServerRecord **ppObjectServers, unsigned char bConnected);

/* The new system's resource managers reached over "http", the first row of each name, copied whole
 * but without the password, also into ResMgrList and NumResMgrs (kept when there are none). Opens
 * the zorclient session of ApiConnection and ApiSession first. 0, the logon's code, 22017
 * (ZORListResourceMgr), 22000. */
ZORMIG_API int32_t GetResMgrList(ControlBlock *pControlBlock, int32_t *plCount,
                                 struct _ZORRESOURCEMGR_STRUCT **ppResMgrs);

/* Stores the n pairs (plOSCodes[i], plRMCodes[i]) of old object server and new resource manager in
 * the old library server, all or none, and logs a warning for each object server of
 * ObjectServerList left without a pair. 0, 22001, 22018 (a pair refused, -803 for a server paired
 * twice; a negative n or a missing array with n above 0). */
ZORMIG_API int32_t SetOStoRMMapping(ControlBlock *pControlBlock, int32_t lNumPairs, const int32_t *plOSCodes,
                                    const int32_t *plRMCodes);

/* ---------------------------------------------------------------------------------------------
 * The system definitions
 * ------------------------------------------------------------------------------------------- */

/* Migrates the old system's definitions kind by kind (languages ... views) after checking the new
 * system and adding the default mapping rows; reports progress through
 * SysDefMigrationUpdateCallback when it is set. 0; 100 when the new system has no item type
 * NOINDEX (nothing done); 22004 (connecting to the new database), 22001, 22003 (the default rows:
 * none kept), or the code of the first kind that failed (what that kind made is recorded). A
 * repeated call goes on where a failed one stopped. */
ZORMIG_API int32_t MigrateSysDefinitions(ControlBlock *pControlBlock);

#ifdef __cplusplus
}
#endif

#endif /* ZORMIGRATE_H */
