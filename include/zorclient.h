/*
 * zorclient.h - C interface of the zorclient document-management client.
 *
 * Every value of the interface typed "long" is a 32-bit signed integer (int32_t), so ranges and
 * wire sizes are the same on every platform. Handles are passed as void*; the records behind them
 * are public and may be read by the application.
 */
#ifndef ZORCLIENT_H
#define ZORCLIENT_H

#include <stdint.h>

#if defined(ZOR_BUILDING_LIBRARY)
#define ZOR_API __attribute__((visibility("default")))
#else
#define ZOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Return codes. Any other non-zero code comes from a stored procedure of the library server.
 * (ZORPERR.H is generated from these lines: keep one "#define ZOR_RC_<name> <code>" per line.)
 * ------------------------------------------------------------------------------------------- */
#define ZOR_RC_OK 0
#define ZOR_RC_OBJECT_FILE_ERROR -1
#define ZOR_RC_STEP_FAILED 1
#define ZOR_RC_NO_MEMORY 7000
#define ZOR_RC_STREAM_BUILD_ERROR 7004
#define ZOR_RC_SQL_ERROR 7015
#define ZOR_RC_BIND_COMMON_PARMS_ERROR 7028
#define ZOR_RC_INVALID_COMPONENT_LIST 7037
#define ZOR_RC_INVALID_CHILD_TYPE_LIST 7040
#define ZOR_RC_STREAM_ELEMENT_MISMATCH 7046
#define ZOR_RC_STREAM_TYPE_MISMATCH 7047
#define ZOR_RC_STREAM_UNKNOWN_TYPE 7048
#define ZOR_RC_STREAM_VALUE_TOO_LONG 7049
#define ZOR_RC_STREAM_ELEMENT_ID_ZERO 7050
#define ZOR_RC_STREAM_VALUE_PTR_NULL 7055
#define ZOR_RC_STREAM_NULL_NOT_ALLOWED 7056
#define ZOR_RC_INVALID_ATTR_LIST 7057
#define ZOR_RC_NO_EVENTS 7070
#define ZOR_RC_INVALID_ACTION 7102
#define ZOR_RC_UNSUPPORTED_ATTR_TYPE 7103
#define ZOR_RC_INVALID_PARAMETER 7123
#define ZOR_RC_CONNECT_AUTH_FAILED 7127
#define ZOR_RC_INVALID_RC_STRUCT 7151
#define ZOR_RC_INVALID_CONNECTION_PTR 7152
#define ZOR_RC_INVALID_CONNECTION_ID 7153
#define ZOR_RC_INVALID_SESSION_PTR 7154
#define ZOR_RC_INVALID_SESSION_ID 7155
#define ZOR_RC_NO_PRIVILEGES 7156
#define ZOR_RC_NO_PRIV_SETS 7158
#define ZOR_RC_CONNECT_SECURITY_FAILED 7159
#define ZOR_RC_NO_PRIV_GROUPS 7161
#define ZOR_RC_CONNECT_NO_DATABASE_MANAGER 7165
#define ZOR_RC_DISCONNECT_FAILED 7176
#define ZOR_RC_PRIVILEGE_ERROR 7191
#define ZOR_RC_CHECKED_OUT_BY_OTHER 7400
#define ZOR_RC_NO_WORK 7503
#define ZOR_RC_RMCHECKOUT_NOTICE1 7660
#define ZOR_RC_RMCHECKOUT_NOTICE2 7661
#define ZOR_RC_NEGATIVE_NUM_COMPONENTS 7971
#define ZOR_RC_NEGATIVE_NUM_ATTRS 7973
#define ZOR_RC_NEGATIVE_NUM_CHILD_TYPES 7975
#define ZOR_RC_INVALID_ACTION_CODE 7987
#define ZOR_RC_INVALID_PART_LIST 7999
#define ZOR_RC_SOCKET_STARTUP_FAILED 8601
#define ZOR_RC_RM_CONNECT_FAILED 8602
#define ZOR_RC_RM_SEND_FAILED 8603
#define ZOR_RC_RM_REPLY_ERROR 8604

/* ---------------------------------------------------------------------------------------------
 * Structure identifiers: the lStructID / lStruct of records and the types of cache entries.
 * ------------------------------------------------------------------------------------------- */
#define ZOR_STRUCTID_CONNECTION 1000
#define ZOR_STRUCTID_SESSION 1001
#define ZOR_STRUCTID_USERINFO 1002
#define ZOR_STRUCTID_ATTRIBUTE 1003
#define ZOR_STRUCTID_PRIVCODE 1004
#define ZOR_STRUCTID_ACLINFO 1005
#define ZOR_STRUCTID_PRIVSET 1006
#define ZOR_STRUCTID_PRIVSET_PRIVS 1007
#define ZOR_STRUCTID_COMPOSITE_ATTR 1008
#define ZOR_STRUCTID_GROUP 1009
#define ZOR_STRUCTID_CREATE_ITEM 1011
#define ZOR_STRUCTID_UPDATE_ITEM 1012
#define ZOR_STRUCTID_CHILD_TYPE 1013
#define ZOR_STRUCTID_COMPONENT 1014
#define ZOR_STRUCTID_AUTOLINK 1017
#define ZOR_STRUCTID_COMP_TYPE_INFO 1018
#define ZOR_STRUCTID_CONTROL_PARAMS 1022
#define ZOR_STRUCTID_SEARCH_RESULT 1024
#define ZOR_STRUCTID_LINKED_ITEM 1025
#define ZOR_STRUCTID_PRIV_GROUP 1026
#define ZOR_STRUCTID_PRIV_GROUP_PRIVS 1027
#define ZOR_STRUCTID_COLLECTION 1028
#define ZOR_STRUCTID_RM_TYPE 1029
#define ZOR_STRUCTID_RESOURCE_MGR 1030
#define ZOR_STRUCTID_KEYWORD 1031
#define ZOR_STRUCTID_USER 1032
#define ZOR_STRUCTID_LANGUAGE 1033
#define ZOR_STRUCTID_EVENT 1035
#define ZOR_STRUCTID_MIME_TYPE 1036
#define ZOR_STRUCTID_OBJECT_CLASS 1041
#define ZOR_STRUCTID_GET_ITEM_TYPE 1043
#define ZOR_STRUCTID_GET_COMP_TYPE 1044
#define ZOR_STRUCTID_GET_COMP_VIEW 1045
#define ZOR_STRUCTID_GET_COMP_ATTR 1046
#define ZOR_STRUCTID_GET_VIEW_ATTR 1047
#define ZOR_STRUCTID_GET_IT_VIEW 1048
#define ZOR_STRUCTID_GET_TEXT_INDEX 1049
#define ZOR_STRUCTID_GET_AUTOLINK 1050
#define ZOR_STRUCTID_GET_FOREIGN_KEYS 1051
#define ZOR_STRUCTID_COMPILED_ACL 1053
#define ZOR_STRUCTID_ITEM_TYPE_REL 1055
#define ZOR_STRUCTID_GET_ITEM_TYPE_REL 1056
#define ZOR_STRUCTID_WORKLIST_RESULT 1057
#define ZOR_STRUCTID_CREATE_DOC 1059
#define ZOR_STRUCTID_PART 1060
#define ZOR_STRUCTID_DELETE_DOC 1062
#define ZOR_STRUCTID_UPDATE_DOC 1063
#define ZOR_STRUCTID_DOC_TOC 1064
#define ZOR_STRUCTID_DOMAIN 1068
#define ZOR_STRUCTID_REPL_DEFS 1069

/* ---------------------------------------------------------------------------------------------
 * Bits of the client trace level (sTraceClientLevel of the connection).
 * ------------------------------------------------------------------------------------------- */
#define ZOR_TRACE_ENTRY_EXIT 0x1
#define ZOR_TRACE_FLOW 0x2
#define ZOR_TRACE_DATA 0x4
#define ZOR_TRACE_TIMING 0x8
#define ZOR_TRACE_STREAM 0x10
#define ZOR_TRACE_CACHE 0x100
#define ZOR_TRACE_CACHE_INIT 0x200
#define ZOR_TRACE_CACHE_DETAIL 0x400

/* ---------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------- */

/* Return-code block: owned by the application, cleared and filled by every call. */
typedef struct _ZORRC_STRUCT {
    int32_t lStruct;
    int32_t lRC;
    int32_t lReason;
    int32_t lParam1;
    void *pParam1;
    int32_t lParam2;
    void *pParam2;
    int32_t lExtRC;
    int32_t lExtReason;
    char *pApplData;
    int32_t lApplData;
} _ZORRC_STRUCT;

/* One cache entry. The entries of a list lie one after the other at a fixed spacing of the
 * library's own; each has a character-id area (lCharIDLength bytes in use, at most 40) that starts
 * at chStorageID. Reach them through the cache calls rather than by computing addresses. */
typedef struct _ZOR_STORAGE {
    void *pStructure;
    void *pOwningStruct;
    int32_t lStructureSize;
    short sStructureType;
    int32_t lStructureID;
    char chLanguageCode[4];
    char *chStorageID[1];
} _ZOR_STORAGE;

/* One list of cache entries. */
typedef struct _ZOR_CACHE_LIST {
    _ZOR_STORAGE *pZORStorage;
    int32_t lArraySize;
    int32_t lFirstAvailable;
    int32_t lLastUsed;
    int32_t lUnused;
    int32_t lReduceCheckCount;
} _ZOR_CACHE_LIST;

/* Settings and lists of one cache (session, per-database or connection cache). */
typedef struct _ZOR_CACHE_CONTROL {
    _ZOR_CACHE_LIST *pZORCache;
    int32_t lCacheSize;
    int32_t lCharIDLength;
    int32_t lInitialStorageSize;
    int32_t lIncrementStorageSize;
    int32_t lLogLevel;
    int32_t lReduceWhenSparsePercent;
    int32_t lReduceWhenSparseRows;
    int32_t lReduceCheckFrequency;
} _ZOR_CACHE_CONTROL;

struct _ZORRMTRXSTRUCT;  /* resource-manager transaction (records: see the object requests) */
struct _ZOROBJTRXSTRUCT; /* object transaction */

/* Connection handle (lStructID ZOR_STRUCTID_CONNECTION). */
typedef struct _ZORCONNECTSTRUCT {
    int32_t lStructID;
    int32_t lStructSize;
    char szDBName[129];
    void *henv; /* SQL/CLI environment handle */
    void *hdbc; /* SQL/CLI connection handle */
    void *hstmt; /* SQL/CLI statement handle of the last call */
    char szAPIReleaseLevel[20];
    char szLSReleaseLevel[20];
    char szTraceFile[60];
    short bReplaceFile;
    short sTraceClientLevel;
    short sTraceServerLevel;
    int32_t lReserved1;
    int32_t lReserved;
    char szUserID[33];
    short sEnableCaching;
    int32_t lCachedACL;
    int32_t lCachedPrivileges;
    int32_t lCachedItemTypes;
    int32_t lCachedAttributeTypes;
    _ZOR_CACHE_CONTROL ZORCacheControl;
    _ZOR_CACHE_CONTROL *pGlobalCacheControl;
    short sTran;
    char szTranID[27];
    short sNumOfRMgrs;
    struct _ZORRMTRXSTRUCT *pRMTrxStruct;
    short sNumOfObjects;
    struct _ZOROBJTRXSTRUCT *pObjTrxStruct;
    void *hSearchStmt; /* SQL/CLI statement handle of the open search (ZORSearch), or NULL; the
                          library's own: any other call on the connection ends the search */
} _ZORCONNECTSTRUCT;

/* Session handle (lStructID ZOR_STRUCTID_SESSION). */
typedef struct _ZOR_STRUCT_SESSION {
    int32_t lStructID;
    int32_t lStructSize;
    char szUserID[33];
    char szUserName[129];
    char szUserInfo[255];
    char szUserToken[33];
    char szLanguage[4];
    char szPrivSetName[33];
    _ZOR_CACHE_CONTROL ZORCacheControl;
    char szIPAddress[16];
    char szTranID[42];
} _ZOR_STRUCT_SESSION;

/* One privilege. */
typedef struct _ZORPRIVCODE {
    int32_t lStruct;
    int32_t lDomainID;
    int32_t lPrivCode;
    char szLanguageCode[4];
    char szPrivCodeName[33];
    char szPrivCodeDesc[255];
} _ZORPRIVCODE;

/* User information: the result of ZORLogon (hSession is the session handle) and the row of the
 * user list. */
typedef struct _ZORUSERINFO_STRUCT {
    int32_t lStruct;
    char szUserID[33];
    char szUserName[129];
    int32_t lUserDomainID;
    char szApplication[32671];
    int32_t lUserPrivSetCode;
    char szUserPrivSet[33];
    short sNumPrivCodes;
    _ZORPRIVCODE *pZORPrivCode;
    int32_t lGrantPrivSetCode;
    char szGrantPrivSet[33];
    int32_t lDfltItemACLCode;
    char szDfltItemACL[33];
    short sRMCode;
    char szRMName[129];
    short sSMSCollectionCode;
    char szSMSCollectionName[45];
    short sLoggedOn;
    int32_t lLastAccess;
    char szLanguage[4];
    char szLDAPInfo[1025];
    void *hSession;
} _ZORUSERINFO_STRUCT;

/* ---------------------------------------------------------------------------------------------
 * Trace file and error reporting
 * ------------------------------------------------------------------------------------------- */

/* Sets the trace levels of a connection; the first call names its trace file (default ZOR.LOG),
 * bReplaceFile starts the file anew. */
ZOR_API void ZORTraceInit(void *hConnection, short sTraceClientLevel, short sTraceServerLevel,
                          int bReplaceFile, const char *szTraceFileName);

/* Writes the error entry of a failed call to the connection's trace file. */
ZOR_API void ZORLogError(_ZORCONNECTSTRUCT *pConnection, _ZOR_STRUCT_SESSION *pSession,
                         const char *pszFunction, int32_t lLineNumber, const char *msg,
                         _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Connection
 * ------------------------------------------------------------------------------------------- */

/* Connects to a library-server database; on success pRC->pParam1 is the connection handle.
 * pszNewPassword may be NULL or empty (no password change); bCache switches the caching of the
 * list calls on. */
ZOR_API int32_t ZORConnect(const char *pszDBName, const char *pszUserID, const char *pszPassword,
                           const char *pszNewPassword, unsigned char bCache, _ZORRC_STRUCT *pRC);

/* Closes the connection and releases its handle. */
ZOR_API int32_t ZORDisconnect(void *hConnection, _ZORRC_STRUCT *pRC);

/* Sets the SQL path of a statement handle of the connection to SYSKEL, SYSFUN and pPathName. */
ZOR_API short ZORSetPath2(_ZORCONNECTSTRUCT *pConnection, void *hstmt, const char *pPathName,
                          _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------------------------- */

/* Records an event (code, item id of at most 26 characters and five texts of at most 254). */
ZOR_API int32_t ZORWriteEvent(void *hConnection, void *hSession, int32_t *plEventCode,
                              const char *pszItemID, const char *pszEventData1,
                              const char *pszEventData2, const char *pszEventData3,
                              const char *pszEventData4, const char *pszEventData5,
                              _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Logon and logoff
 * ------------------------------------------------------------------------------------------- */

/* Starts a session; on success pRC->pParam1 is the _ZORUSERINFO_STRUCT* whose hSession is the
 * session handle (released with ZORFree and, at the latest, by ZORLogoff). */
ZOR_API int32_t ZORLogon(void *hConnection, const char *pszUserID, const char *pszPassword,
                         const char *pszNewPassword, const char *pszApplication,
                         const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Ends a session and releases everything registered with it, the session last. */
ZOR_API int32_t ZORLogoff(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Caches and releasing results
 * ------------------------------------------------------------------------------------------- */

/* Registers a structure in a cache (session, per-database or connection cache). Nothing is
 * registered when chLanguageCode or pAllocatedSpace is NULL or memory is exhausted; the caller's
 * result is not affected. chStructureID (the character id) may be NULL or empty. */
ZOR_API void ZORCacheAdd(_ZORCONNECTSTRUCT *pConnection, _ZOR_STRUCT_SESSION *pSession,
                         _ZOR_CACHE_CONTROL *pCacheControl, short sCacheList, short sStructureType,
                         int32_t lAllocatedSize, void *pAllocatedSpace, void *pOwningStruct,
                         int32_t lStructureID, const char *chLanguageCode, const char *chStructureID);

/* The first entry of the type whose character id equals chStructureID (when that is not empty)
 * or whose id equals lStructureID; NULL when there is none. sCacheList, pStartSearch and
 * chLanguageCode play no part in the search. */
ZOR_API _ZOR_STORAGE *ZORCacheSearch(_ZORCONNECTSTRUCT *pConnection, _ZOR_STRUCT_SESSION *pSession,
                                     _ZOR_CACHE_CONTROL *pCacheControl, short sCacheList,
                                     _ZOR_STORAGE *pStartSearch, short sStructureType,
                                     int32_t lStructureID, const char *chLanguageCode,
                                     const char *chStructureID);

/* Releases the entries holding pStructure or owned by it (their structures unless the entry's id
 * is -1; the session record pSession is never touched). Returns 0, or 1 when nothing is
 * registered under the pointer. */
ZOR_API int32_t ZORCacheFree(_ZORCONNECTSTRUCT *pConnection, _ZOR_STRUCT_SESSION *pSession,
                             _ZOR_CACHE_CONTROL *pCacheControl, short sCacheList,
                             short sStructureType, void *pStructure);

/* Moves the used entries of a sparse list down into its free slots. */
ZOR_API void ZORCacheCompress(_ZORCONNECTSTRUCT *pConnection, _ZOR_STRUCT_SESSION *pSession,
                              _ZOR_CACHE_CONTROL *pCacheControl, _ZOR_CACHE_LIST *pCL);

/* Writes the session cache and the connection's per-database cache to the trace file. */
ZOR_API void ZORCacheShow(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* Empties the connection's per-database cache (for every connection to the database). */
ZOR_API void ZORCacheFlush(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* Releases a result registered with the session (and what it owns). Returns 0, or 1 when the
 * pointer is not registered: such a result is released with free(). */
ZOR_API int32_t ZORFree(void *hConnection, void *hSession, void *pVoid, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Items: vocabulary, records and the classic item write calls
 * ------------------------------------------------------------------------------------------- */

/* Action of a component, part or definition (held in 32 bits; a short where the field is one). */
typedef enum ACTION_CODE {
    ACTION_ADD = 1,
    ACTION_UPDATE = 2,
    ACTION_DELETE = 3,
    ACTION_QUERY = 4,
    ACTION_CHECKIN = 5,
    ACTION_CHECKOUT = 6,
    ACTION_ALTER = 7,
    ACTION_REORG = 8,
    ACTION_REINDEX = 9,
    ACTION_CLEANUP = 10,
    ACTION_FORCEENUM_TOULONG = 1000000
} ACTION_CODE;

/* SQL type code of an attribute (held in 32 bits; records keep it in the short sAttributeType).
 * Supported in attribute values: DATE, TIME, TIMESTAMP, CLOB, VARCHAR, CHAR and LVARCHAR (text),
 * INTEGER, SMALLINT, FLOAT and DECIMAL (a double), BLOB, DBCLOB and BIGINT (raw bytes). */
typedef enum ATTRIBUTETYPE {
    ATTRTYPE_NULL = 0,
    ATTRTYPE_DATE = 384,
    ATTRTYPE_TIME = 388,
    ATTRTYPE_TIMESTAMP = 392,
    ATTRTYPE_DATALINK = 396,
    ATTRTYPE_BLOB = 404,
    ATTRTYPE_CLOB = 408,
    ATTRTYPE_DBCLOB = 412,
    ATTRTYPE_VARCHAR = 448,
    ATTRTYPE_CHAR = 452,
    ATTRTYPE_LVARCHAR = 456,
    ATTRTYPE_FLOAT = 480,
    ATTRTYPE_DECIMAL = 484,
    ATTRTYPE_BIGINT = 492,
    ATTRTYPE_INTEGER = 496,
    ATTRTYPE_SMALLINT = 500,
    ATTRTYPE_ROWID = 904,
    ATTRTYPE_RESERVED = 32767,
    ATTRTYPE_FORCEENUM_TOULONG = 1000000
} ATTRIBUTETYPE;

/* Element numbers of the data stream used by the item calls. */
#define ZOR_ELEM_ACCESS_DATA 10
#define ZOR_ELEM_ACCESS_MOD_NAME 12
#define ZOR_ELEM_ACCESS_MOD_STATUS 13
#define ZOR_ELEM_ACTION 15
#define ZOR_ELEM_ATTRIBUTE_ID 16
#define ZOR_ELEM_ATTRIBUTE_LENGTH 18
#define ZOR_ELEM_ATTRIBUTE_TYPE 19
#define ZOR_ELEM_ATTRIBUTE_VALUE 20
#define ZOR_ELEM_CHECKIN 22
#define ZOR_ELEM_CHECKOUT 23
#define ZOR_ELEM_COLLECTION_CODE 27
#define ZOR_ELEM_COMPONENT_ID 33
#define ZOR_ELEM_COMPOSITE_ATTR_ID 36
#define ZOR_ELEM_COMP_TYPE_ID 37
#define ZOR_ELEM_HOST_NAME 47
#define ZOR_ELEM_INDEX_TO_NEW_PARENT 50
#define ZOR_ELEM_ITEM_ID 53
#define ZOR_ELEM_ITEM_REQ_NUM 54
#define ZOR_ELEM_ITEM_TYPE_ID 55
#define ZOR_ELEM_LINK_OPTION 62
#define ZOR_ELEM_LINK_TYPE_CODE 63
#define ZOR_ELEM_NUM_OF_CHILD_TYPES 68
#define ZOR_ELEM_NUM_OF_ATTRS 69
#define ZOR_ELEM_NUM_OF_COMPONENTS 70
#define ZOR_ELEM_NUM_OF_URLS 76
#define ZOR_ELEM_PARENT_COMP_ID 77
#define ZOR_ELEM_PARENT_COMP_TYPE_ID 78
#define ZOR_ELEM_PARENT_ITEM_ID 79
#define ZOR_ELEM_PARENT_ITEM_TYPE_ID 80
#define ZOR_ELEM_PORT 83
#define ZOR_ELEM_PROTOCOL 86
#define ZOR_ELEM_RM_CODE 88
#define ZOR_ELEM_OBJECT_TOKEN 92
#define ZOR_ELEM_SEMANTIC_TYPE 93
#define ZOR_ELEM_STRUCT_ID 96
#define ZOR_ELEM_VERSION_FLAG 106
#define ZOR_ELEM_VERSION_ID 107
#define ZOR_ELEM_RESOURCE_FLAG 146
#define ZOR_ELEM_RM_FLAGS 158

/* One attribute value; sAttributeType selects the member of AttributeValue. A text or binary
 * value is lAttributeLength bytes at pszValue (a text ends earlier at its terminating zero). */
typedef struct _ZORATTRIBUTEVALUE_STRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_ATTRIBUTE when sent */
    int32_t lAttributeID;
    int32_t lCompositeAttrID;
    int32_t lAttributeLength;
    short sAttributeType;
    union {
        short sValue;
        int32_t lValue;
        char *pszValue;
        double dValue;
    } AttributeValue;
} _ZORATTRIBUTEVALUE_STRUCT;

/* A component type. */
typedef struct _ZORCOMPTYPEINFOSTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_COMP_TYPE_INFO when sent */
    int32_t lCompTypeID;
    int32_t lParentCompTypeID;
    char szAccessModName[9];
    short sAccessModStatus;
} _ZORCOMPTYPEINFOSTRUCT;

/* One component of an item's component tree; pChildTypeStruct is a _ZORCHILDTYPESTRUCT array. */
typedef struct _ZORCOMPONENTSTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_COMPONENT when sent */
    short sAction;     /* an ACTION_CODE */
    char szComponentID[19];
    char szParentCompID[19];
    short sNumOfAttrs;
    _ZORATTRIBUTEVALUE_STRUCT *pAttributeStruct;
    short sNumOfChildTypes;
    void *pChildTypeStruct;
} _ZORCOMPONENTSTRUCT;

/* A component type below a component, with its components. */
typedef struct _ZORCHILDTYPESTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_CHILD_TYPE when sent */
    _ZORCOMPTYPEINFOSTRUCT *pCompTypeInfo;
    short sNumOfComponents;
    _ZORCOMPONENTSTRUCT *pComponent;
} _ZORCHILDTYPESTRUCT;

/* Links a new item to a parent item. */
typedef struct _AUTOLINKSTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_AUTOLINK when sent */
    int32_t lParentItemTypeID;
    short sIndexToNewParent;
    char szParentItemID[27];
    int32_t lLinkTypeCode;
} _AUTOLINKSTRUCT;

/* One item to create. pAutoLinkStruct is read only when sLinkOption is 1 or 2. */
typedef struct _ZORCREATEITEMSTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_CREATE_ITEM when sent */
    int32_t lSemanticType;
    int32_t lItemTypeID;
    short bCheckOut;
    short sNumOfSystemAttrs;
    _ZORATTRIBUTEVALUE_STRUCT *pAttributeStruct;
    short sLinkOption;
    _AUTOLINKSTRUCT *pAutoLinkStruct;
    _ZORCOMPTYPEINFOSTRUCT *pCompTypeInfo;
    _ZORCOMPONENTSTRUCT *pComponent;
} _ZORCREATEITEMSTRUCT;

/* One resource-manager address. */
typedef struct _ZORURLSTRUCT {
    int32_t lStructID;
    char szProtocol[33];
    char szHostName[129];
    int32_t lPort;
    char szAccessData[129];
    short sResourceFlag;
    short sRMFlags;
} _ZORURLSTRUCT;

struct _ZORCHILDTYPEIDSTRUCT;

/* One created component and the child types below it. */
typedef struct _ZORCOMPONENTIDSTRUCT {
    int32_t lStructID;
    char szComponentID[19];
    short sNumOfChildTypeIDs;
    struct _ZORCHILDTYPEIDSTRUCT *pChildTypeIDStruct;
} _ZORCOMPONENTIDSTRUCT;

/* One child type of a created or updated component. pComponentIDStruct is a
 * _ZORCOMPONENTIDSTRUCT array in create results, a _ZORCOMPIDFORUPDATESTRUCT array in update
 * results. */
typedef struct _ZORCHILDTYPEIDSTRUCT {
    int32_t lStructID;
    int32_t lCompTypeID;
    short sNumOfComponentIDs;
    void *pComponentIDStruct;
} _ZORCHILDTYPEIDSTRUCT;

/* The result of one created item. */
typedef struct _ZORITEMIDSTRUCT {
    int32_t lStructID;
    char szItemID[27];
    short sItemReqNum;
    short sRMCode;
    short sCollCode;
    char szSecurityToken[257];
    short sNumOfURLs;
    _ZORURLSTRUCT *pURL;
    _ZORCOMPONENTIDSTRUCT *pComponentIDStruct;
} _ZORITEMIDSTRUCT;

/* One item to update; its component ids are sent as given. */
typedef struct _ZORUPDATEITEMSTRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_UPDATE_ITEM when sent */
    char szItemID[27];
    short sVersionID;
    short sVersionFlag;
    int32_t lItemTypeID;
    short bCheckIn;
    short bResourceFlag; /* non-zero: the result goes to the _ZORUPDATEITEMOUT_STRUCT array */
    short sNumOfSystemAttrs;
    _ZORATTRIBUTEVALUE_STRUCT *pAttributeStruct;
    _ZORCOMPTYPEINFOSTRUCT *pCompTypeInfo;
    _ZORCOMPONENTSTRUCT *pComponent;
} _ZORUPDATEITEMSTRUCT;

/* One component of an updated tree and the child types below it (their pComponentIDStruct
 * arrays hold _ZORCOMPIDFORUPDATESTRUCT records). */
typedef struct _ZORCOMPIDFORUPDATESTRUCT {
    int32_t lStructID;
    short sAction;
    char szComponentID[19];
    short sNumOfChildTypeIDs;
    _ZORCHILDTYPEIDSTRUCT *pChildTypeIDStruct;
} _ZORCOMPIDFORUPDATESTRUCT;

/* The result of one updated item with content. */
typedef struct _ZORUPDATEITEMOUT_STRUCT {
    int32_t lStructID;
    char szItemID[27];
    short sVersionID;
    short sItemReqNum;
    short sRMCode;
    short sCollCode;
    char szSecurityToken[257];
    short sNumOfURLs;
    _ZORURLSTRUCT *pURL;
    _ZORCOMPIDFORUPDATESTRUCT *pComponentIDStruct;
} _ZORUPDATEITEMOUT_STRUCT;

/* The result of one updated item without content. */
typedef struct _ZORVERSIONIDSTRUCT {
    int32_t lStructID;
    char szItemID[27];
    short sVersionID;
    short sItemReqNum;
    _ZORCOMPIDFORUPDATESTRUCT *pComponentIDStruct;
} _ZORVERSIONIDSTRUCT;

/* Creates *psNumOfItems items. *plLibraryID is set to 1; the structure ids of the records sent are
 * set and the component ids of every component are emptied. On success pRC->pParam1 is an array of
 * *psNumOfItems _ZORITEMIDSTRUCT (lParam1 -1). The results are released with free(), one call per
 * block: the array, each pURL array, each component-id record that pComponentIDStruct points to,
 * and each pChildTypeIDStruct and pComponentIDStruct array below it. When the procedure fails,
 * lParam1 is the index of the failing item and pParam1 its record (the first record for a negative
 * index, NULL for an index beyond the array). */
ZOR_API int32_t ZORCreateItem(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                              _ZORCREATEITEMSTRUCT *pCreateItemStruct, _ZORRC_STRUCT *pRC);

/* Updates *psNumOfItems items. *plLibraryID is set to 1 and the structure ids of the records sent
 * are set. On success pRC->pParam1 is an array of *psNumOfItems _ZORUPDATEITEMOUT_STRUCT holding,
 * in order, the results of the items with bResourceFlag set, and pRC->pParam2 an array of
 * *psNumOfItems _ZORVERSIONIDSTRUCT holding those of the other items (lParam1 and lParam2 -1); the
 * first record of an array that receives none has an empty szItemID. Released with free() block by
 * block as the results of ZORCreateItem. When the procedure fails, lParam1 and lParam2 are the
 * index of the failing item and pParam1 its record. */
ZOR_API int32_t ZORUpdateItem(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                              _ZORUPDATEITEMSTRUCT *pUpdateItemStruct, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Documents: creating and updating documents with their parts, check-in and check-out, the
 * document table of contents
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data stream used by the document calls. */
#define ZOR_ELEM_COMP_VIEW_ID 38
#define ZOR_ELEM_TOC_NUM_OF_PARTS 74
#define ZOR_ELEM_USER_ID 105
#define ZOR_ELEM_CHECKED_OUT_BY_OTHER 122
#define ZOR_ELEM_COMP_TYPE_REF 129
#define ZOR_ELEM_ITEM_TYPE_VIEW_ID 138
#define ZOR_ELEM_PART_NUM 149
#define ZOR_ELEM_NUM_OF_PARTS 150
#define ZOR_ELEM_URL_COLL_NAME 151
#define ZOR_ELEM_URL_PREFETCH_COLL_NAME 152
#define ZOR_ELEM_TOKEN_OPTION 155
#define ZOR_ELEM_CREATED_TS 157
#define ZOR_ELEM_API_VERSION 180
#define ZOR_ELEM_FORCE_CHECKIN 211

/* One part of a document: a part item carrying the placement of one object. */
typedef struct _ZORPART_STRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_PART when sent */
    short sAction;     /* an ACTION_CODE */
    char szPartItemID[27];
    char szPartComponentID[19];
    short sPartVersionID;
    short sPartVersionFlag;
    int32_t lPartNum;
    int32_t lSemanticType;
    int32_t lPartItemTypeID;
    int32_t lPartCompViewID;
    short sNumOfAttrs;
    _ZORATTRIBUTEVALUE_STRUCT *pAttributeStruct;
} _ZORPART_STRUCT;

/* One document to create. pAutoLinkStruct is read only when sLinkOption is 1 or 2. */
typedef struct _ZORCREATEDOC_STRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_CREATE_DOC when sent */
    int32_t lSemanticType;
    int32_t lItemTypeID;
    int32_t lCompTypeID; /* component type of the root component */
    short bCheckOut;
    short sLinkOption;
    _AUTOLINKSTRUCT *pAutoLinkStruct;
    _ZORCOMPONENTSTRUCT *pComponent;
    short sNumOfParts;
    _ZORPART_STRUCT *pPartStruct;
} _ZORCREATEDOC_STRUCT;

/* One document to update, with the parts to add, change or delete. */
typedef struct _ZORUPDATEDOC_STRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_UPDATE_DOC when sent */
    char szDocItemID[27];
    short sDocVersionID;
    short sVersionFlag;
    int32_t lDocItemTypeID;
    int32_t lDocCompViewID;
    short bCheckIn;
    _ZORCOMPONENTSTRUCT *pComponent;
    short sNumOfParts;
    _ZORPART_STRUCT *pPartStruct;
} _ZORUPDATEDOC_STRUCT;

/* One resource-manager placement of a part's object. */
typedef struct _ZORRESOURCEURL_STRUCT {
    int32_t lStructID;
    short sRMCode;
    short sSMSCollCode;
    char szCollName[45];
    char szPrefCollName[45];
    char szProtocol[33];
    char szHostName[129];
    int32_t lPort;
    char szAccessData[129];
    short sResourceFlag;
    short sRMFlags;
} _ZORRESOURCEURL_STRUCT;

/* The result of one part of a created or updated document. */
typedef struct _ZORPARTOUT_STRUCT {
    int32_t lStructID;
    short sAction;
    char szPartItemID[27];
    char szPartCompID[19];
    short sPartVersionID;
    int32_t lPartNum;
    char szSecurityToken[257];
    short sNumOfURLs;
    _ZORRESOURCEURL_STRUCT *pResourceURL;
} _ZORPARTOUT_STRUCT;

/* One child type of a component of a created or updated document; pCompIDOutStruct is a
 * _ZORCOMPIDOUT_STRUCT array. */
typedef struct _ZORCHILDTYPEOUT_STRUCT {
    int32_t lStructID;
    int32_t lCompTypeID;
    short sNumOfComponentIDs;
    void *pCompIDOutStruct;
} _ZORCHILDTYPEOUT_STRUCT;

/* One component of a created or updated document and the child types below it. */
typedef struct _ZORCOMPIDOUT_STRUCT {
    int32_t lStructID;
    short sAction;
    char szComponentID[19];
    short sNumOfChildTypes;
    _ZORCHILDTYPEOUT_STRUCT *pChildTypeOutStruct;
} _ZORCOMPIDOUT_STRUCT;

/* The result of one created or updated document. */
typedef struct _ZORDOCUMENTOUT_STRUCT {
    int32_t lStructID;
    short sDocReqNum;
    char szDocItemID[27];
    char szDocCompID[19];
    short sDocVersionID;
    short sNumOfChildTypes;
    _ZORCHILDTYPEOUT_STRUCT *pChildTypeOutStruct; /* below the root component */
    short sNumOfParts;
    _ZORPARTOUT_STRUCT *pPartOutStruct;
} _ZORDOCUMENTOUT_STRUCT;

/* One item to check in. */
typedef struct _ZORCHKIN_STRUCT {
    int32_t lItemTypeViewID;
    char szItemID[27];
} _ZORCHKIN_STRUCT;

/* One item to check out; the call writes the fields below sTokenVersionID (and szItemID). */
typedef struct _ZORCHKOUT_STRUCT {
    int32_t lItemTypeViewID;
    char szItemID[27];
    short sTokenType; /* non-zero: the item's security token is asked for */
    short sTokenVersionID;
    char szUserID[33];
    char szCreatedTS[27];
    char szSecToken[257];
    short sCheckedOutByOther;
} _ZORCHKOUT_STRUCT;

/* One document whose table of contents is asked for. */
typedef struct _ZORDOCTOC_STRUCT {
    int32_t lStructID; /* set to ZOR_STRUCTID_DOC_TOC when sent */
    int32_t lItemTypeID;
    int32_t lCompTypeID;
    char szDocItemID[27];
    short sVersionID;
} _ZORDOCTOC_STRUCT;

/* One part in a document's table of contents. */
typedef struct _ZORPARTOC_OUTPUT_STRUCT {
    int32_t lStructID;
    int32_t lPartItemTypeID;
    int32_t lPartCompTypeID;
    char szPartItemID[27];
    char szPartCompID[19];
    short sPartVersionID;
    int32_t lPartNum;
} _ZORPARTOC_OUTPUT_STRUCT;

/* The table of contents of one document. */
typedef struct _ZORDOCTOC_OUTPUT_STRUCT {
    int32_t lStructID;
    char szDocItemID[27];
    short sDocVersionID;
    short sNumOfParts;
    _ZORPARTOC_OUTPUT_STRUCT *pParTOCOut;
} _ZORDOCTOC_OUTPUT_STRUCT;

/* Creates *psNumOfItems documents with their component trees and parts. *plLibraryID is set to 1;
 * the structure ids of the records sent are set; component ids are sent as given. On success
 * pRC->pParam1 is an array of *psNumOfItems _ZORDOCUMENTOUT_STRUCT (lParam1 -1), released with
 * free() one block at a time: the array, each pChildTypeOutStruct array and each pCompIDOutStruct
 * array below it, each pPartOutStruct array and each pResourceURL array. When the procedure fails,
 * lParam1 is the index of the failing document and pParam1 its record (the first record for a
 * negative index, NULL for an index beyond the array). */
ZOR_API int32_t ZORCreateDoc(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                             _ZORCREATEDOC_STRUCT *pCreateDocStruct, _ZORRC_STRUCT *pRC);

/* Updates *psNumOfItems documents and their parts; results as for ZORCreateDoc. When the procedure
 * fails, lParam1 and lParam2 are the index of the failing document and pParam1 its record. */
ZOR_API int32_t ZORUpdateDoc(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                             _ZORUPDATEDOC_STRUCT *pUpdateDocStruct, _ZORRC_STRUCT *pRC);

/* Checks *plNumOfItems (at least 1) items in. When the procedure fails, lParam1 is the index of
 * the failing item and pParam1 its record (the first record for -1, NULL beyond the array). */
ZOR_API int32_t ZORCheckInItem(void *hConnection, void *hSession, const char *pszRelVersion,
                               short *psForceCheckIn, int32_t *plNumOfItems, _ZORCHKIN_STRUCT *pCheckinStruct,
                               _ZORRC_STRUCT *pRC);

/* Checks *plNumOfItems (at least 1) items out and rewrites each record from the server's reply;
 * returns ZOR_RC_CHECKED_OUT_BY_OTHER (committed, records rewritten) when another user holds some
 * of them. pParam1 is pCheckOut, lParam1 -1. A call that fails leaves the records as they were. */
ZOR_API int32_t ZORCheckOutItem(void *hConnection, void *hSession, short *psIsCheckedOut, short *psForceCheckOut,
                                int32_t *plNumOfItems, const char *pszRelVersion, _ZORCHKOUT_STRUCT *pCheckOut,
                                _ZORRC_STRUCT *pRC);

/* The tables of contents of *psNumOfDocs documents. Each request record's lStructID is set to
 * ZOR_STRUCTID_DOC_TOC. On success pRC->pParam1 is an array of *psNumOfDocs
 * _ZORDOCTOC_OUTPUT_STRUCT (NULL for none; lParam1 -1), released with free(): the array and each
 * pParTOCOut array. */
ZOR_API int32_t ZORGetDocTOC(void *hConnection, void *hSession, short *psNumOfDocs, _ZORDOCTOC_STRUCT *pDocTOC,
                             _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Resource managers, access types, collections and replica rules: definitions and lists
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data stream used by the resource-manager definitions, besides those the
 * item, document and instruct sections define (ZOR_ELEM_ACCESS_DATA, _ACCESS_TYPE, _ACTION,
 * _API_VERSION, _INET_ADDR, _PASSWORD, _PORT, _REPLICA_RM_CODE, _REPLICA_COLL_CODE,
 * _RESOURCE_LENGTH, _RM_FLAGS, _USER_ID). */
#define ZOR_ELEM_PLATFORM 184
#define ZOR_ELEM_RM_NAME 185
#define ZOR_ELEM_DURATION 186
#define ZOR_ELEM_DOMAIN_ID 187

/* One resource manager: the row of ZORListResourceMgr (lStruct ZOR_STRUCTID_RESOURCE_MGR) and the
 * record of ZORDefineRM. szRMPassword is the resource manager's password in clear text. */
typedef struct _ZORRESOURCEMGR_STRUCT {
    int32_t lStruct;
    short sRMCode;
    short sRMPlatform;
    int32_t lPort;
    char szUserID[33];
    char szLastChanged[27];
    short sRMFlags;
    char szRMName[129];
    char szINetAddr[129];
    int32_t lTokenDuration;
    int32_t lDomainID;
    char szRMUserID[33];
    char szRMPassword[49];
    int32_t lRMAccessType;
    char szRMAccessTypeName[33];
    char szRMAccessTypeDesc[255];
    char szRMAccessData[129];
    char szLanguageCode[4];
    char szCurrentVersion[129];
    double dCacheObjSizeLimit;
} _ZORRESOURCEMGR_STRUCT;

/* One resource manager as ZORDefineRMs sends it (sAction and dCacheObjSizeLimit are not read). */
typedef struct _ZOR_RM_STRUCT {
    char szAPIVersion[129];
    short sAction;
    short sRMPlatform;
    char szRMName[129];
    char szINetAddr[129];
    int32_t lPort;
    short sRMFlags;
    int32_t lTokenDuration;
    int32_t lDomainID;
    int32_t lRMAccessType;
    char szRMAccessData[129];
    char szRMUserID[33];
    char szRMPassword[49];
    char szCurrentVersion[129];
    double dCacheObjSizeLimit;
} _ZOR_RM_STRUCT;

/* One resource-manager access type: the row of ZORListRMType (lStruct ZOR_STRUCTID_RM_TYPE). */
typedef struct _ZORRMTYPEINFOSTRUCT {
    int32_t lStruct;
    int32_t lRMTypeCode;
    char szRMTypeName[33];
    char szRMTypeDesc[255];
    char szLanguageCode[4];
} _ZORRMTYPEINFOSTRUCT;

/* One storage collection: the row of ZORListCollection (lStruct ZOR_STRUCTID_COLLECTION). The
 * name holds the whole name a collection can have (44 characters). */
typedef struct _ZORCOLLECTION_STRUCT {
    int32_t lStruct;
    short sRMCode;
    short sSmsCollCode;
    char szUserID[33];
    char szCreated[27];
    short sPrefetchInd;
    int32_t lDomainID;
    char szSmsCollName[45];
} _ZORCOLLECTION_STRUCT;

/* One replication rule: the row of ZORListReplicaRules (lStructID ZOR_STRUCTID_REPL_DEFS) and a
 * rule of ZORDefineReplicaRules (which reads only the two target fields). */
typedef struct _ZORREPLDEFS_STRUCT {
    int32_t lStructID;
    short sSourceRMCode;
    short sSourceSmsCollCode;
    short sTargetRMCode;
    short sTargetSmsCollCode;
    short sPriority;
} _ZORREPLDEFS_STRUCT;

/* Defines a resource manager (*psAction 1 add, 2 update, 3 delete, 4 query). On add and update the
 * trailing blanks of pRM->szRMPassword are removed in place (at most 32 characters are accepted);
 * on add the new code is written into pRM->sRMCode and comes back in lParam1 with pParam1 = pRM,
 * otherwise lParam1 is pRM->sRMCode. Nothing is allocated. */
ZOR_API int32_t ZORDefineRM(void *hConnection, void *hSession, short *psAction, _ZORRESOURCEMGR_STRUCT *pRM,
                            _ZORRC_STRUCT *pRC);

/* Defines a resource manager from a _ZOR_RM_STRUCT and the cache object size limit. On add
 * *psRMCode is set to -1 first and receives the new code (lParam1, pParam1 = pRM); otherwise it is
 * sent as given and lParam1 is its value afterwards. The password (at most 36 characters once its
 * trailing blanks are removed in place) is refused with 7123 when longer. */
ZOR_API int32_t ZORDefineRMs(void *hConnection, void *hSession, short *psAction, short *psRMCode,
                             double *pdCacheObjSizeLimit, _ZOR_RM_STRUCT *pRM, _ZORRC_STRUCT *pRC);

/* Defines a resource-manager access type (*psAction 1 add, 2 update, 3 delete). An unreadable or
 * empty language code on add and update means the session's language. On add the new code is
 * written into *plRMAccessType and comes back in lParam1. */
ZOR_API int32_t ZORDefineRMType(void *hConnection, void *hSession, short *psAction, int32_t *plRMAccessType,
                                const char *pszRMAccessTypeName, const char *pszRMAccessTypeDesc,
                                const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Defines (*psAction 1) or deletes (3) a storage collection of resource manager *psRMCode; the name
 * has 1 to 44 characters. On add the new code is written into *psSmsCollCode and comes back in
 * lParam1. Delete reads neither the prefetch indicator, the domain nor the name. */
ZOR_API int32_t ZORDefineCollection(void *hConnection, void *hSession, short *psAction, short *psRMCode,
                                    short *psSmsCollCode, short *psPrefetchInd, int32_t *plDomainID,
                                    const char *pszSmsCollName, _ZORRC_STRUCT *pRC);

/* Adds (*psAction 1) or replaces (2) the replication targets of a source collection: *psNumOfRules
 * rules (0 or more) of which only sTargetRMCode and sTargetSmsCollCode are read, in array order. */
ZOR_API int32_t ZORDefineReplicaRules(void *hConnection, void *hSession, short *psAction, short *psSourceRMCode,
                                      short *psSourceSmsCollCode, short *psNumOfRules,
                                      _ZORREPLDEFS_STRUCT *pReplRules, _ZORRC_STRUCT *pRC);

/* Lists resource managers of a domain (negative: all, written back as -1) with code *psRMCode
 * (negative: all, written back as -1), names in the given language (unreadable or empty: the
 * session's). pParam1 is an array of lParam1 _ZORRESOURCEMGR_STRUCT, released with ZORFree. No
 * row is 7123. */
ZOR_API int32_t ZORListResourceMgr(void *hConnection, void *hSession, int32_t *plDomainID, short *psRMCode,
                                   const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Lists resource-manager access types (*plRMTypeCode negative: all, written back as -1).
 * pParam1 is an array of lParam1 _ZORRMTYPEINFOSTRUCT, released with ZORFree. */
ZOR_API int32_t ZORListRMType(void *hConnection, void *hSession, int32_t *plRMTypeCode,
                              const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Lists storage collections by domain, resource manager and collection code (each negative: all,
 * written back as -1). pParam1 is an array of lParam1 _ZORCOLLECTION_STRUCT, released with
 * ZORFree. */
ZOR_API int32_t ZORListCollection(void *hConnection, void *hSession, int32_t *plDomainID, short *psRMCode,
                                  short *psSmsCollCode, _ZORRC_STRUCT *pRC);

/* Lists the replication rules of a source collection. pParam1 is an array of lParam1
 * _ZORREPLDEFS_STRUCT in priority order; it is not registered: release it with free(). */
ZOR_API int32_t ZORListReplicaRules(void *hConnection, void *hSession, short *psSourceRMCode,
                                    short *psSourceSmsCollCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Objects on resource managers: storing, replacing, retrieving, replicating, prefetching and moving
 * objects, their storage settings, and the connection's object transactions
 *
 * The object requests talk to a resource manager over TCP, not to the library server. They look
 * the resource manager and the collection up through ZORListResourceMgr and ZORListCollection,
 * send one request, read a reply of fixed length and, when the resource manager answers with
 * return code 0, append an object-transaction record to the connection and write an event
 * (ZORWriteEvent). Besides the handle-check codes, the transport codes ZOR_RC_SOCKET_STARTUP_FAILED
 * to ZOR_RC_RM_REPLY_ERROR (8601 to 8604) are only returned: the block keeps what the lookups left
 * in it. A non-zero code of the resource manager is returned with its reason in the block.
 * ------------------------------------------------------------------------------------------- */

/* One requested replica: an element of the replica array of an object request. */
typedef struct _ZORRM_LIST_STRUCT {
    int32_t lStruct; /* not read */
    short sRMCode;
    short sCollCode;
} _ZORRM_LIST_STRUCT;

/* One object transaction: a change the object requests made on a resource manager, reported to
 * the library server by ZOREndTran. sAction: 0 store, 2 replace, 3 change or query of storage
 * settings, 6 move or replicate. sPrefetchCollCode is -1 when there is none. */
typedef struct _ZOROBJTRXSTRUCT {
    int32_t lStructID; /* set by no request */
    short sAction;
    char szItemID[27];
    short sBaseVersionID;
    short sNewVersionID;
    char szObjectName[129];
    short sCollCode;
    short sPrefetchCollCode;
    short sRMCode;
    int32_t lObjLen;
    char szChangedTS[27];
    char szCreatedTS[27]; /* set by no request */
    unsigned char bCheckin;
} _ZOROBJTRXSTRUCT;

/* One resource-manager transaction (the connection's pRMTrxStruct; no call of this library fills
 * the list). */
typedef struct _ZORRMTRXSTRUCT {
    int32_t lStructID;
    short sRMCode;
    char szRMName[129];
    int32_t lRMAccessType;
    char szINetAddr[129];
    int32_t lPort;
    char szUserID[33];
    char szChangedTS[27];
    short sRMFlags;
    char szEncryptionKey[129];
    char szRMAccessData[129];
} _ZORRMTRXSTRUCT;

/* Opens an explicit transaction: sTran becomes 1 and both transaction lists of the connection are
 * emptied (their arrays are kept for reuse; szTranID is not changed). Calls no procedure. */
ZOR_API int32_t ZORBeginTran(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* Stores a new object on resource manager *psPriRMCode, collection *psPriCollCode (neither may be
 * negative), with *psNumReplicaRMs replicas from pReplicaRMList. pszPutOrPost must be "PUT" in any
 * case. The object is the text pszObject (at most *plObjLen characters; *plObjLen becomes its
 * length when it is shorter), or, when pszObject is NULL, the whole file pszObjFileName in the
 * directory pszObjFilePath (joined with '/'; an empty path is the current directory), whose length
 * is written into *plObjLen. A file that cannot be opened or read returns ZOR_RC_OBJECT_FILE_ERROR
 * (-1). pszFilePath and pszFileName, when both are given, extend the request's path. The texts that
 * go into the request (host, database, schema, token, item id, content type, time stamp, file
 * path and name) must not hold '&', CR or LF. The arguments from ps3rdPartyStore on are checked
 * (those after it only when *ps3rdPartyStore is 1 or 2) and go nowhere else. On success the
 * connection has one more object-transaction record (action 0, the name the resource manager gave
 * the object) and the block holds what ZORWriteEvent left in it (event 534). */
ZOR_API int32_t ZORStoreObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                               const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                               const char *pszLSSchema, const char *pszSecToken, const char *pszItemId,
                               short *psVersion, const char *pszContentType, const char *pszCreateTS,
                               int32_t *plRetention, const char *pszFileName, const char *pszFilePath,
                               int32_t *plObjLen, const char *pszObject, const char *pszObjFileName,
                               const char *pszObjFilePath, short *psPriCollCode, short *psPriRMCode,
                               short *psNumReplicaRMs, _ZORRM_LIST_STRUCT *pReplicaRMList,
                               unsigned char *pbCheckin, short *ps3rdPartyStore, short *psSyncAsync,
                               const char *psz3rdHostName, const char *psz3rdUserId, const char *psz3rdPW,
                               const char *psz3rdProtocol, short *ps3rdPort, int32_t *pl3rdBitRate,
                               short *psAccessMode, int32_t *plDuration, const char *pszAssetGroup,
                               const char *pszFileList, _ZORRC_STRUCT *pRC);

/* Replaces the content of object pszObjectName on resource manager *psPriRMCode, collection
 * *psCollCode. pszPutOrPost must be "PUT" exactly. The object is the text pszObject (at most
 * *plObjLen characters; *plObjLen becomes its length), or, when pszObject is NULL or empty, the
 * whole file pszObjFileName in the directory pszObjFilePath, whose length is written into
 * *plObjLen; a file that cannot be opened or read returns ZOR_RC_OBJECT_FILE_ERROR (-1). The body
 * sent is a line "&OBJNAME=" with the name, the object and a line end, and CONTENT-LENGTH= gives
 * its length. pszFileName and pszFilePath may be empty, not NULL; when both are non-empty they
 * extend the request's path. The *psNumRMs replicas of pReplicaRMList are named to the resource
 * manager. On success the connection has one more object-transaction record (action 2, the
 * change time from the reply) and the block holds what ZORWriteEvent left in it (event 532). */
ZOR_API int32_t ZORReplaceObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                                 const char *pszPutOrPost, short *psPriRMCode, const char *pszLSHostName,
                                 const char *pszLibDBName, const char *pszSchema, const char *pszSecToken,
                                 const char *pszItemId, short *psVersion, short *psCollCode,
                                 const char *pszObjectName, const char *pszContentType, const char *pszFileName,
                                 const char *pszFilePath, int32_t *plObjLen, const char *pszObject,
                                 const char *pszObjFileName, const char *pszObjFilePath, short *psNumRMs,
                                 _ZORRM_LIST_STRUCT *pReplicaRMList, unsigned char *pbCheckin, _ZORRC_STRUCT *pRC);

/* Retrieves *plContentLength bytes of object pszObjectName (from *plContentStart; the range's end
 * is *plContentEnd, or *plContentLength when it is 0). pszPutOrPost must be "PUT" exactly (the
 * request itself is a GET). *plObjLen is the capacity of pszObject in bytes: it may not be
 * negative nor smaller than *plContentLength, and pszObject must hold that many bytes. The content
 * (what follows the reply's head, as long as its "Content-Length:" says, at most *plContentLength
 * bytes) is copied into pszObject and *plObjLen becomes its length; pszObject gets no terminator.
 * No object-transaction record is appended; the block holds what ZORWriteEvent left (event 531).
 * The arguments from ps3rdPartyRetrieve on are checked (those after it only when it is 1). */
ZOR_API int32_t ZORRetrieveObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                                  const char *pszPutOrPost, short *psPriRMCode, const char *pszLSHostName,
                                  const char *pszLibDBName, const char *pszSchema, const char *pszSecToken,
                                  const char *pszItemId, short *psVersion, short *psCollCode,
                                  int32_t *plContentStart, int32_t *plContentEnd, int32_t *plContentLength,
                                  const char *pszObjectName, char *pszObject, int32_t *plObjLen,
                                  const char *pszUpdateTS, short *ps3rdPartyRetrieve, short *psSyncAsync,
                                  const char *psz3rdHostName, const char *psz3rdUserId, const char *psz3rdPW,
                                  const char *psz3rdProtocol, short *ps3rdPort, int32_t *pl3rdBitRate,
                                  short *psAccessMode, int32_t *plDuration, const char *pszFileName,
                                  const char *pszFilePath, _ZORRC_STRUCT *pRC);

/* The requests below take, after the handles, the language, the method word (compared in any
 * case; the caller's buffer is never written), the library server's host, database and schema,
 * and the security token; pszFileName and pszFilePath may be NULL, and extend the request's path
 * when both are non-empty. Resource-manager and collection codes may not be negative. */

/* Copies object pszObjName into the *psNumReplicaRMs replica collections of pReplicaRMList
 * (method "POST"). Appends a record (action 6, the size from the reply); event 537. */
ZOR_API int32_t ZORReplicateObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                                   const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                                   const char *pszLSSchema, const char *pszSecToken, const char *pszObjName,
                                   const char *pszItemId, short *psVersion, const char *pszCreateTS,
                                   const char *pszFileName, const char *pszFilePath, short *psPriCollCode,
                                   short *psPriRMCode, short *psNumReplicaRMs, _ZORRM_LIST_STRUCT *pReplicaRMList,
                                   _ZORRC_STRUCT *pRC);

/* Brings object pszObjName into a cache collection (method "POST"). Appends no record; event 535. */
ZOR_API int32_t ZORPrefetchObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                                  const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                                  const char *pszLSSchema, const char *pszSecToken, const char *pszObjName,
                                  const char *pszItemId, short *psVersion, const char *pszUpdateTS,
                                  const char *pszFileName, const char *pszFilePath, short *psPriCollCode,
                                  short *psPriRMCode, short *psNumReplicaRMs, _ZORRM_LIST_STRUCT *pReplicaRMList,
                                  _ZORRC_STRUCT *pRC);

/* Moves object pszObjName from one resource manager and collection to another (method "PUT"; the
 * request goes to the source). Appends a record (action 6, the target codes, size and change time
 * from the reply); event 536. */
ZOR_API int32_t ZORMoveObject(void *hConnection, void *hSession, const char *pszLanguageCode,
                              const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                              const char *pszLSSchema, const char *pszSecToken, const char *pszObjName,
                              const char *pszItemId, short *psVersion, const char *pszFileName,
                              const char *pszFilePath, short *psFromRMCode, short *psFromCollCode,
                              short *psToRMCode, short *psToCollCode, unsigned char *pbCheckin,
                              _ZORRC_STRUCT *pRC);

/* Changes the collection, retention, management and storage class (at most 8 characters each) of
 * the object of item pszItemId (method "POST"). Appends a record (action 3, the name and size from
 * the reply); event 533. */
ZOR_API int32_t ZORChangeSMSInfo(void *hConnection, void *hSession, const char *pszLanguageCode,
                                 const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                                 const char *pszLSSchema, const char *pszSecToken, const char *pszItemId,
                                 short *psVersion, const char *pszCreateTS, int32_t *plRetention,
                                 const char *pszFileName, const char *pszFilePath, short *psSourceCollCode,
                                 short *psTargetCollCode, short *psPriRMCode, const char *pszMgmtClass,
                                 const char *pszStorClass, unsigned char *pbCheckin, _ZORRC_STRUCT *pRC);

/* Asks for the storage settings of the object of item pszItemId (method "POST"). Appends a record
 * (action 3, the name and size from the reply); the classes the reply carries go into
 * pszMgmtClass and pszStorClass (buffers of 9 bytes), which keep what they held otherwise;
 * event 538. */
ZOR_API int32_t ZORQuerySMSInfo(void *hConnection, void *hSession, const char *pszLanguageCode,
                                const char *pszPutOrPost, const char *pszLSHostName, const char *pszLibDBName,
                                const char *pszLSSchema, const char *pszSecToken, const char *pszItemId,
                                short *psVersion, const char *pszUpdateTS, const char *pszFileName,
                                const char *pszFilePath, short *psPriCollCode, short *psPriRMCode,
                                char *pszMgmtClass, char *pszStorClass, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Instruct records: the arguments of the preparation and batch calls for resource items and
 * documents with parts, and the results those calls hand back
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data stream used by the instruct records and their results. */
#define ZOR_ELEM_ACCESS_TYPE 14
#define ZOR_ELEM_COLLECTION_NAME 26
#define ZOR_ELEM_ENCRYPTION_KEY 43
#define ZOR_ELEM_OBJECT_NAME 44
#define ZOR_ELEM_INET_ADDR 51
#define ZOR_ELEM_PREFETCH_COLL_NAME 84
#define ZOR_ELEM_RESOURCE_LENGTH 87
#define ZOR_ELEM_RUK_REF_FLAG 100
#define ZOR_ELEM_ACL_CODE 136
#define ZOR_ELEM_REPLICA_RM_CODE 161
#define ZOR_ELEM_REPLICA_COLL_CODE 162
#define ZOR_ELEM_RET_OBJ_TOKEN 173
#define ZOR_ELEM_INITIAL_RM_CODE 174
#define ZOR_ELEM_INITIAL_COLL_CODE 175
#define ZOR_ELEM_COMPONENT_FLAG 176
#define ZOR_ELEM_CHECKIN_OUT 177
#define ZOR_ELEM_NUM_OF_REPLICAS 181
#define ZOR_ELEM_PRIORITY 182
#define ZOR_ELEM_OBJECT_UPDATED 183
#define ZOR_ELEM_PASSWORD 188
#define ZOR_ELEM_OBJECT_CREATED 207
#define ZOR_ELEM_DESTROY_FLAG 212

/* Input records belong to the caller; the calls read them (ZORPrepareCreateRSItem also writes the
 * fields it documents). A count of 0 leaves its pointer unread; a negative count is refused. */

/* One attribute value; sAttributeType selects the member of AttributeValue. A text value is sent
 * up to its terminating zero, a binary one as lAttributeLength bytes; -1 sends no value (null). */
typedef struct _ZOR_ATTRIBUTEVALUE_INSTRUCT {
    int32_t lAttributeID;
    int32_t lCompositeAttrID;
    int32_t lAttributeLength;
    short sAttributeType;
    union {
        short sValue;
        int32_t lValue;
        char *pszValue;
        double dValue;
    } AttributeValue;
} _ZOR_ATTRIBUTEVALUE_INSTRUCT;

/* One component of an item tree; pChildTypeIn is an array of sNumOfChildTypes
 * _ZOR_CHILDTYPE_INSTRUCT. */
typedef struct _ZOR_COMPONENT_INSTRUCT {
    short sAction; /* an ACTION_CODE */
    char szComponentID[19];
    char szParentCompID[19];
    short sNumOfAttrs;
    _ZOR_ATTRIBUTEVALUE_INSTRUCT *pAttributeValueList;
    short sNumOfChildTypes;
    void *pChildTypeIn;
} _ZOR_COMPONENT_INSTRUCT;

/* One child type of a component with its components. */
typedef struct _ZOR_CHILDTYPE_INSTRUCT {
    int32_t lCompViewID;
    int32_t lParentCompViewID;
    short sNumOfComponents;
    _ZOR_COMPONENT_INSTRUCT *pComponent;
} _ZOR_CHILDTYPE_INSTRUCT;

/* The base of an item record; pComponent is read only when bComponent is not 0. */
typedef struct _ZOR_CREATE_BASEITEM_INSTRUCT {
    char szAPIVersion[129];
    int32_t lSemanticType;
    int32_t lItemTypeID;
    int32_t lItemTypeViewID;
    int32_t lCompViewID;
    short bCheckInOut;
    int32_t lACLCode;
    short bDestroyFlag;
    char szItemID[27];
    char szComponentID[19];
    short sVersionID;
    short bComponent;
    _ZOR_COMPONENT_INSTRUCT *pComponent;
} _ZOR_CREATE_BASEITEM_INSTRUCT;

/* One requested replica. */
typedef struct _ZOR_REPLICA_INSTRUCT {
    short sRMCode;
    short sSMSCollCode;
    short sPriority;
} _ZOR_REPLICA_INSTRUCT;

/* A reference of an external object for the text index. */
typedef struct _ZOR_RUKREF_INSTRUCT {
    char szItemID[27];
    short sVersionID;
    char szUserID[33];
    char szINetAddr[129];
    char szSMSCollName[45];
    char szExtObjName[129];
    char szObjectToken[257];
    char szRMAccessData[129];
    char szEncryptionKey[129];
    double dResourceLength;
    int32_t lPort;
    short sAccessTokenType;
    char szPrfCollName[45];
    int32_t lMimeTypeID; /* not sent */
    short lRUKFlag;      /* not sent */
} _ZOR_RUKREF_INSTRUCT;

/* An item to create (also the body of an update). The create fields (bRetObjToken to pRUKRef) are
 * sent for the item-type classes 1 (resource items) and 3 (document parts) only. */
typedef struct _ZOR_CREATE_ITEM_INSTRUCT {
    _ZOR_CREATE_BASEITEM_INSTRUCT *pBaseItem;
    short bRetObjToken;
    short sInitialRMCode;
    short sInitialSMSCollCode;
    short sNumOfReplicas;
    _ZOR_REPLICA_INSTRUCT *pReplica;
    short bRUKRef;
    _ZOR_RUKREF_INSTRUCT *pRUKRef;
} _ZOR_CREATE_ITEM_INSTRUCT;

/* An item to update. */
typedef struct _ZOR_UPDATE_ITEM_INSTRUCT {
    _ZOR_CREATE_ITEM_INSTRUCT *pCreateItem;
    short sNewVersionID;
    short sVersionFlag; /* 1: the update makes a new version */
} _ZOR_UPDATE_ITEM_INSTRUCT;

/* One part of a document: sAction 1 adds pAddPart, 2 updates pUpdPart, 3 deletes pDelPart. */
typedef struct _ZOR_PART_INSTRUCT {
    short sAction;
    int32_t lPartNum;
    _ZOR_CREATE_ITEM_INSTRUCT *pAddPart;
    _ZOR_UPDATE_ITEM_INSTRUCT *pUpdPart;
    _ZOR_CREATE_BASEITEM_INSTRUCT *pDelPart;
} _ZOR_PART_INSTRUCT;

/* A document to create with its parts. */
typedef struct _ZOR_CREATE_DOCPART_INSTRUCT {
    _ZOR_CREATE_ITEM_INSTRUCT *pDoc;
    short sNumOfParts;
    _ZOR_PART_INSTRUCT *pPart;
} _ZOR_CREATE_DOCPART_INSTRUCT;

/* A document to update with its parts. */
typedef struct _ZOR_UPDATE_DOCPART_INSTRUCT {
    _ZOR_UPDATE_ITEM_INSTRUCT *pDoc;
    short sNumOfParts;
    _ZOR_PART_INSTRUCT *pPart;
} _ZOR_UPDATE_DOCPART_INSTRUCT;

/* Results. Every array is one block and every record reached through a pointer is a block of its
 * own, released with free(); a count of 0 or less leaves its pointer NULL. */

/* One replica of a placement, in the layout of a creation. */
typedef struct _ZOR_CREATE_REPLICA_OUTSTRUCT {
    short sRMCode;
    short sSMSCollCode;
    short sRMFlags;
    short sPriority;
} _ZOR_CREATE_REPLICA_OUTSTRUCT;

/* One replica of a placement, in the layout of an update (pReplica is a block of its own). */
typedef struct _ZOR_UPDATE_REPLICA_OUTSTRUCT {
    _ZOR_CREATE_REPLICA_OUTSTRUCT *pReplica;
    short sResourceFlag;
    char ObjectCreated[27];
    char ObjectUpdated[27];
} _ZOR_UPDATE_REPLICA_OUTSTRUCT;

/* One placement of an object on a resource manager; at most one of the replica arrays is set. */
typedef struct _ZOR_RESOURCEURL_OUTSTRUCT {
    short sRMCode;
    short sSMSCollCode;
    short sResourceFlag;
    short sRMFlags;
    char ObjectCreated[27];
    char ObjectUpdated[27];
    short sNumOfReplicas;
    _ZOR_CREATE_REPLICA_OUTSTRUCT *pCrtReplica;
    _ZOR_UPDATE_REPLICA_OUTSTRUCT *pUpdReplica;
} _ZOR_RESOURCEURL_OUTSTRUCT;

/* The security token of an object for the resource managers, with its placements. */
typedef struct _ZOR_RSTOKEN_OUTSTRUCT {
    char szObjectToken[257];
    short sNumOfURLs;
    _ZOR_RESOURCEURL_OUTSTRUCT *pURLOut;
} _ZOR_RSTOKEN_OUTSTRUCT;

struct _ZORCOMPONENT_OUTSTRUCT;

/* One child type of a result component; pComponentOut is an array of sNumOfComponentIDs
 * _ZORCOMPONENT_OUTSTRUCT. */
typedef struct _ZOR_CHILDTYPE_OUTSTRUCT {
    int32_t lCompViewID;
    short sNumOfComponentIDs;
    void *pComponentOut;
} _ZOR_CHILDTYPE_OUTSTRUCT;

/* One result component and its child types. */
typedef struct _ZORCOMPONENT_OUTSTRUCT {
    short sAction;
    char szComponentID[19];
    short sNumOfChildTypes;
    _ZOR_CHILDTYPE_OUTSTRUCT *pChildTypeOut;
} _ZORCOMPONENT_OUTSTRUCT;

/* The result of one item, document or part; pRSTokenOut is set when sRSTokenOutFlag is not 0. */
typedef struct _ZOR_COMMON_ITEM_OUTSTRUCT {
    char szItemID[27];
    short sNewVersionID;
    char szComponentID[19];
    int32_t lItemTypeViewID;
    short sNumOfChildTypes;
    _ZOR_CHILDTYPE_OUTSTRUCT *pChildTypeOut;
    short sRSTokenOutFlag;
    _ZOR_RSTOKEN_OUTSTRUCT *pRSTokenOut;
} _ZOR_COMMON_ITEM_OUTSTRUCT;

/* The result of one part (pPartItemOut is one record). */
typedef struct _ZOR_PART_OUTSTRUCT {
    short sAction;
    int32_t lPartNum;
    _ZOR_COMMON_ITEM_OUTSTRUCT *pPartItemOut;
} _ZOR_PART_OUTSTRUCT;

/* The result of one document with parts (pDocItemOut is one record). */
typedef struct _ZOR_COMMON_DOCPART_OUTSTRUCT {
    _ZOR_COMMON_ITEM_OUTSTRUCT *pDocItemOut;
    short sNumOfParts;
    _ZOR_PART_OUTSTRUCT *pPartOut;
} _ZOR_COMMON_DOCPART_OUTSTRUCT;

/* The result of one resource item (pRSTokenOut is one record). */
typedef struct _ZOR_RSITEM_OUTSTRUCT {
    char szItemID[27];
    char szComponentID[19];
    short sNewVersionID;
    int32_t lItemTypeViewID;
    _ZOR_RSTOKEN_OUTSTRUCT *pRSTokenOut;
} _ZOR_RSITEM_OUTSTRUCT;

/* ---------------------------------------------------------------------------------------------
 * Preparing new resource items and document parts
 *
 * Both calls write 1 into *plLibraryID and send it, refuse a negative *psNumOfItems with 7123, and
 * carry the connection's transaction id (szTranID takes the library server's value once the
 * procedure succeeded). Their results are plain allocations, not registered with the session:
 * release them with free(), block by block as the records above say. With no items the procedure
 * still runs, and a result array of one zeroed record comes back. When the procedure fails,
 * lParam1 is the request number it names and pParam1 that input record (NULL for a number beyond
 * the array, the first record for a negative one).
 * ------------------------------------------------------------------------------------------- */

/* Prepares *psNumOfItems resource items for their content. Before anything is sent, each record's
 * base item is set to item id "0", component id "0", version -1 and no component, and the record
 * to no replicas and no text-index reference; the records keep these values. On success pRC->pParam1
 * is an array of *psNumOfItems _ZOR_RSITEM_OUTSTRUCT (replicas in the creation layout). A record
 * that is unreadable, whose base item is unreadable or whose bCheckInOut is not 0 or 1 fails with
 * 7123 before anything is sent; lParam1 is its index and pParam1 the start of the array (also for
 * a failure while encoding). */
ZOR_API int32_t ZORPrepareCreateRSItem(void *hConnection, void *hSession, int32_t *plLibraryID,
                                       short *psNumOfItems, _ZOR_CREATE_ITEM_INSTRUCT *pCreateItemStruct,
                                       _ZORRC_STRUCT *pRC);

/* Prepares *psNumOfItems documents with parts: each document goes as its base item, each part as
 * its create-item record with its replicas; no component tree and no text-index reference is sent.
 * psItemTypeClass is accepted and not read. On success pRC->pParam1 is an array of *psNumOfItems
 * _ZOR_COMMON_DOCPART_OUTSTRUCT (lParam1 -1). An encoding failure gives lParam1 the document's index
 * and pParam1 its record. */
ZOR_API int32_t ZORPrepareCreateDocPart(void *hConnection, void *hSession, int32_t *plLibraryID,
                                        short *psNumOfItems, _ZOR_CREATE_DOCPART_INSTRUCT *pPrepCreateDocPart,
                                        short *psItemTypeClass, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Preparing updates of resource items and documents with parts; batch item and part writes
 *
 * Each call writes 1 into *plLibraryID and sends it, refuses a negative *psNumOfItems with 7123 and
 * carries the connection's transaction id (szTranID takes the library server's value once the
 * procedure succeeded, and with ZORCreateItems once its work is committed). The records are read,
 * never written. An array of shorts that a call reads (one item-type class per record) is checked
 * with the item count: NULL or unreadable is 7123. Results are plain allocations, not registered
 * with the session: release them with free(), block by block as the instruct records above say;
 * with no items the procedure still runs and a result array of one zeroed record comes back. A
 * record refused before anything is sent gives lParam1 its index and pParam1 its address. When the
 * procedure fails, lParam1 (and in the update calls lParam2 too) is the request number it names and
 * pParam1 that input record (NULL for a number beyond the array, the first record for a negative
 * one). A commit that fails hands nothing back (7015).
 * ------------------------------------------------------------------------------------------- */

/* Prepares the update of *psNumOfItems resource items: each record goes with the create fields
 * (never a replica record). A record, its pCreateItem or their pBaseItem unreadable, or a
 * bCheckInOut other than 0 or 1, fails with 7123 before anything is sent. On success pRC->pParam1
 * is an array of *psNumOfItems _ZOR_RSITEM_OUTSTRUCT (replicas in the update layout). */
ZOR_API int32_t ZORPrepareUpdateRSItem(void *hConnection, void *hSession, int32_t *plLibraryID,
                                       short *psNumOfItems, _ZOR_UPDATE_ITEM_INSTRUCT *pUpdateItemStruct,
                                       _ZORRC_STRUCT *pRC);

/* Prepares the update of *psNumOfItems documents with parts; psItemTypeClass holds the item-type
 * class of each document. On success pRC->pParam1 is an array of *psNumOfItems
 * _ZOR_COMMON_DOCPART_OUTSTRUCT. A part update that makes a new version of a document update that
 * makes none is refused with 7123 before anything is sent. */
ZOR_API int32_t ZORPrepareUpdateDocPart(void *hConnection, void *hSession, int32_t *plLibraryID,
                                        short *psNumOfItems, _ZOR_UPDATE_DOCPART_INSTRUCT *pDocPartInStruct,
                                        short *psItemTypeClass, _ZORRC_STRUCT *pRC);

/* Creates *psNumOfItems items; psStartRSItemFlag holds the item-type class of each (1 and 3 send the
 * create fields, the replicas and the text-index reference). The work is committed before the
 * reply is read: a reply that cannot be read returns its code while the items exist. On success
 * pRC->pParam1 is an array of *psNumOfItems _ZOR_COMMON_ITEM_OUTSTRUCT (replicas in the creation
 * layout), lParam1 -1. A failed binding of the common markers is 7028. */
ZOR_API int32_t ZORCreateItems(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                               short *psStartRSItemFlag, _ZOR_CREATE_ITEM_INSTRUCT *pStartCreateItem,
                               _ZORRC_STRUCT *pRC);

/* Creates *psNumOfItems documents with parts, their component trees and text-index references
 * included. psItemTypeClass is accepted and not read. On success pRC->pParam1 is an array of
 * *psNumOfItems _ZOR_COMMON_DOCPART_OUTSTRUCT, lParam1 -1. A failed binding of the common markers
 * is 7028. */
ZOR_API int32_t ZORCreateDocPart(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                                 _ZOR_CREATE_DOCPART_INSTRUCT *pCreateDocPart, short *psItemTypeClass,
                                 _ZORRC_STRUCT *pRC);

/* Updates *psNumOfItems documents and their parts; psItemTypeClass holds the item-type class of
 * each document. Results as ZORPrepareUpdateDocPart. */
ZOR_API int32_t ZORUpdateDocPart(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                                 _ZOR_UPDATE_DOCPART_INSTRUCT *pDocPartInStruct, short *psItemTypeClass,
                                 _ZORRC_STRUCT *pRC);

/* Updates *psNumOfItems items; psItemTypeClass holds the item-type class of each (any class but 0
 * sends the create fields, never a replica record). The records are checked as
 * ZORPrepareUpdateRSItem checks them. On success pRC->pParam1 is an array of *psNumOfItems
 * _ZOR_COMMON_ITEM_OUTSTRUCT (replicas in the update layout). */
ZOR_API int32_t ZORUpdateItems(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                               _ZOR_UPDATE_ITEM_INSTRUCT *pUpdateItemStruct, short *psItemTypeClass,
                               _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Reindexing items; deleting items and documents
 * ------------------------------------------------------------------------------------------- */

#define ZOR_ELEM_SOURCE_LINK_TYPE 25
#define ZOR_ELEM_DELETE_SOURCE 40
#define ZOR_ELEM_DELETE_TARGET 41
#define ZOR_ELEM_FORCE_DELETE 45
#define ZOR_ELEM_TARGET_LINK_TYPE 81
#define ZOR_ELEM_REMOVE_FROM_AUTOFLDR 147

/* An item moved into another item type: pCreateItem describes it as it is to be there. The
 * auto-link record is read only for the link options 1 and 2 (its lStructID is set to
 * ZOR_STRUCTID_AUTOLINK when sent). */
typedef struct _ZOR_REINDEX_ITEM_INSTRUCT {
    _ZOR_CREATE_ITEM_INSTRUCT *pCreateItem;
    short sVersionFlag;
    short fRemoveFromAutoFolder;
    short sLinkOption;
    _AUTOLINKSTRUCT *pAutoLinkStruct;
} _ZOR_REINDEX_ITEM_INSTRUCT;

/* Moves an item into another item type; *psItemTypeClass is the target type's class (it selects
 * the create fields of the record) and *plLibraryID is sent as given. The move is committed before
 * its reply is read. On success pRC->pParam1 is one _ZOR_COMMON_ITEM_OUTSTRUCT (released with
 * free() together with the blocks below it), lParam1 -1, and the connection's szTranID holds the
 * library server's transaction id. A failed commit hands nothing back (7015). */
ZOR_API int32_t ZORReindexItem(void *hConnection, void *hSession, int32_t *plLibraryID, short *psItemTypeClass,
                               _ZOR_REINDEX_ITEM_INSTRUCT *pReindexItem, _ZORRC_STRUCT *pRC);

/* One item to delete (read only; bDestroyFlag is not sent). */
typedef struct _ZORDELETEITEMSTRUCT {
    char szAPIVersion[129];
    int32_t lStruct; /* sent as set */
    char szItemID[27];
    short sVersionID;
    short bDeleteTarget; /* delete the links in which the item is target, of sTargetLinkType */
    short sTargetLinkType;
    short bDeleteSource; /* delete the links in which the item is source, of sSourceLinkType */
    short sSourceLinkType;
    short bForceDelete;
    short bDestroyFlag;
} _ZORDELETEITEMSTRUCT;

/* One document to delete. */
typedef struct _ZORDELETEDOCSTRUCT {
    char szAPIVersion[129];
    int32_t lStructID; /* set to ZOR_STRUCTID_DELETE_DOC when sent */
    char szDocItemID[27];
    short sDocVersionID;
    short bDestroyFlag;
} _ZORDELETEDOCSTRUCT;

/* Deletes *psNumOfItems items (the array comes before its count). A negative count, or a NULL or
 * unreadable count or record, is 7123 before anything is sent (an unreadable record gives lParam1
 * its index and pParam1 its address). When the procedure fails, lParam1 is the number of the item
 * it names and pParam1 that record: the first record for a number below 0, NULL for one beyond the
 * array. The connection's transaction fields are neither sent nor changed. */
ZOR_API int32_t ZORDeleteItem(void *hConnection, void *hSession, _ZORDELETEITEMSTRUCT *pDeleteItemStruct,
                              short *psNumOfItems, _ZORRC_STRUCT *pRC);

/* Deletes *psNumOfDocs documents; *plLibraryID is sent as given, every record's lStructID is set
 * to ZOR_STRUCTID_DELETE_DOC. A negative count, or a NULL or unreadable pointer or record, is 7123
 * before anything is sent. When the procedure fails, lParam1 is its reason code and pParam1 the
 * record of that index (NULL outside the array). The connection's transaction id is sent and, once
 * the procedure succeeded, replaced by the library server's. */
ZOR_API int32_t ZORDeleteDoc(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfDocs,
                             _ZORDELETEDOCSTRUCT *pDeleteDocStruct, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Data-model administration: building component types and views, access modules, the text index;
 * attributes and composite attributes
 * ------------------------------------------------------------------------------------------- */

/* Each builds what a definition describes: the component type (or view) id must lie in 1..46665.
 * Nothing comes back but the block. ZORDefineRUKIndex takes ACTION_ADD, _UPDATE, _DELETE, _ALTER
 * or _REORG. */
ZOR_API int32_t ZORBuildCompType(void *hConnection, void *hSession, const int32_t *plCompTypeID,
                                 _ZORRC_STRUCT *pRC);
ZOR_API int32_t ZORBuildCompView(void *hConnection, void *hSession, const int32_t *plCompViewID,
                                 _ZORRC_STRUCT *pRC);
ZOR_API int32_t ZORGenerateAccessModule(void *hConnection, void *hSession, const int32_t *plCompTypeID,
                                        _ZORRC_STRUCT *pRC);
ZOR_API int32_t ZORDefineRUKIndex(void *hConnection, void *hSession, const int32_t *plCompTypeID,
                                  const short *psAction, _ZORRC_STRUCT *pRC);

/* One attribute definition: the row of ZORListAttr (lStruct ZOR_STRUCTID_ATTRIBUTE). */
typedef struct _ZORATTRIBUTE_STRUCT {
    int32_t lStruct;
    int32_t lAttributeID;
    char szLanguageCode[4]; /* the language of the list request */
    char szAttrName[19];
    char szAttrDesc[255];
    short sAttrSQLType; /* an ATTRIBUTETYPE value */
    int32_t lAttrLength;
    int32_t lAttrScale;
    int32_t lAttrFlags;
} _ZORATTRIBUTE_STRUCT;

/* Members a composite attribute holds at most. */
#define ZOR_MAX_COMPOSITE_MEMBERS 250

/* One composite attribute with its members: the row of ZORListCompositeAttr (lStruct
 * ZOR_STRUCTID_COMPOSITE_ATTR). The name holds the 32 characters a definition may give. Entries at
 * and beyond sNumAttributes carry no meaning. */
typedef struct _ZORCOMPOSITEATTR_STRUCT {
    int32_t lStruct;
    int32_t lCompositeAttrID;
    char szLanguageCode[4];
    char szCompositeName[33];
    char szCompositeDesc[255];
    short sNumAttributes;
    int32_t lAttributes[ZOR_MAX_COMPOSITE_MEMBERS];
    short sSequence[ZOR_MAX_COMPOSITE_MEMBERS];
} _ZORCOMPOSITEATTR_STRUCT;

/* Adds (the new id comes back in *plAttributeID and pRC->lParam1), updates or deletes an attribute
 * in one language (NULL or "" for the session's). A name has at most 15 characters, a description
 * 254. Ids below 1000 are the system's: never deleted, never updated in "ENU". */
ZOR_API int32_t ZORDefineAttribute(void *hConnection, void *hSession, const short *psAction,
                                   int32_t *plAttributeID, const char *pszLanguageCode,
                                   const char *pszAttrName, const char *pszAttrDesc,
                                   const short *psAttrSQLType, const int32_t *plAttrLength,
                                   const int32_t *plAttrScale, const int32_t *plAttrUserFlags,
                                   _ZORRC_STRUCT *pRC);

/* Adds (the new id in *plCompositeAttrID and pRC->lParam1), updates or deletes a composite
 * attribute with the *psNumOfAttr member ids of plAttributeIDList, in list order. A delete sets
 * *psNumOfAttr to 0. lParam1 and lParam2 are -1 unless an add succeeded. */
ZOR_API int32_t ZORDefineCompositeAttr(void *hConnection, void *hSession, const short *psAction,
                                       const char *pszLanguageCode, const char *pszCompositeAttrName,
                                       const char *pszCompositeAttrDesc, int32_t *plCompositeAttrID,
                                       short *psNumOfAttr, const int32_t *plAttributeIDList,
                                       _ZORRC_STRUCT *pRC);

/* One attribute (or all for -1) in one language: pRC->lParam1 rows of _ZORATTRIBUTE_STRUCT in
 * pRC->pParam1, registered with the session (released with ZORFree or at logoff). */
ZOR_API int32_t ZORListAttr(void *hConnection, void *hSession, const int32_t *plAttrID,
                            const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* One composite attribute (or all for -1) with its members, as ZORListAttr. */
ZOR_API int32_t ZORListCompositeAttr(void *hConnection, void *hSession, const int32_t *plCompositeID,
                                     const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Data-model administration: extended-object classes, component types and component views
 *
 * The define calls send their records as streams, one record per array entry in array order, the
 * elements of a record in the fixed order its comment gives (an element number that occurs twice is
 * told apart by its position). Texts go up to their terminator, never past their field. lStruct is
 * neither read nor sent. Counts below 0 are refused with 7123 before anything is sent.
 * ------------------------------------------------------------------------------------------- */

#define ZOR_ELEM_ATTRIBUTE_FLAGS 17
#define ZOR_ELEM_CCSID 21
#define ZOR_ELEM_COLUMN_NAME 28
#define ZOR_ELEM_COMMIT_COUNT 29
#define ZOR_ELEM_DEFAULT_TYPE 30
#define ZOR_ELEM_DEFAULT_VALUE 31
#define ZOR_ELEM_MINIMUM_VALUE 34
#define ZOR_ELEM_MAXIMUM_VALUE 35
#define ZOR_ELEM_FORMAT 46
#define ZOR_ELEM_INDEX_DIR 48
#define ZOR_ELEM_LANGUAGE_CODE 57
#define ZOR_ELEM_MIN_CHANGES 64
#define ZOR_ELEM_MODEL_CCSID 65
#define ZOR_ELEM_MODEL_FILE 66
#define ZOR_ELEM_MODEL_NAME 67
#define ZOR_ELEM_TABLE_SCHEMA_NAME 89
#define ZOR_ELEM_ATTR_SEQUENCE_NUM 94
#define ZOR_ELEM_TARGET_TABLE_NAME 98
#define ZOR_ELEM_UDF_NAME 101
#define ZOR_ELEM_UDF_SCHEMA 102
#define ZOR_ELEM_UPDATE_FREQ 103
#define ZOR_ELEM_WORKING_DIR 108
#define ZOR_ELEM_FACTORY_SYSTEM_TYPE 123
#define ZOR_ELEM_FACTORY_COMPILE_OPTION 124
#define ZOR_ELEM_FACTORY_NAME 125
#define ZOR_ELEM_CONSTRAINT_NAME 130
#define ZOR_ELEM_DELETE_RULE 131
#define ZOR_ELEM_UPDATE_RULE 132
#define ZOR_ELEM_FOREIGN_KEY_PART 133
#define ZOR_ELEM_FOREIGN_KEY_ACTION 134
#define ZOR_ELEM_COLUMN_SEQ 135
#define ZOR_ELEM_OPERATOR 139
#define ZOR_ELEM_COMPARE_VALUE 140

/* One factory of an extended-object class: elements 123 SystemType, 124 CompileOption, 125
 * CPPQUBFactory (at most 254 characters). */
typedef struct _ZORQUBFACTORY_STRUCT {
    int32_t lStruct;
    short SystemType;
    short CompileOption;
    char CPPQUBFactory[255];
} _ZORQUBFACTORY_STRUCT;

/* One class with one of its factories: the row of ZORListQUBObject (lStruct
 * ZOR_STRUCTID_OBJECT_CLASS). A class without factories has one row with sSystemType and
 * sCompileOption -1 and szCPPQUBFactory "**". */
typedef struct _ZORQUBOBJECT {
    int32_t lStruct;
    int32_t lQUBClassID;
    int32_t lCompositeAttrID;
    char szCompositeAttrName[33];
    char szQUBClassName[255];
    char szQUBClassDesc[255];
    char szJavaQUBClassName[255];
    short sSystemType;
    short sCompileOption;
    char szCPPQUBFactory[255];
} _ZORQUBOBJECT;

/* One foreign key of a component type: elements 134 sForeignKeyAction, 130 szConstraintName, 131
 * sDeleteRule, 132 sUpdateRule, 129 lTargetCompTypeID, 98 szTargetTableName, 89 szTableSchemaName. */
typedef struct _ZORDEFINE_FOREIGN_KEY_STRUCT {
    int32_t lStruct;
    short sForeignKeyAction;
    char szConstraintName[19];
    short sDeleteRule;
    short sUpdateRule;
    int32_t lTargetCompTypeID;
    char szTargetTableName[19];
    char szTableSchemaName[129];
} _ZORDEFINE_FOREIGN_KEY_STRUCT;

/* One attribute (column) of a component type. ZORDefineCompType sends 29 elements: 16 lAttrID, 36
 * lCompositeAttrID, 94 sSequenceNum, 17 sAttrFlags, 30 sDefaultType, 34 lMinimumValue, 35
 * lMaximumValue, 31 szDefaultValue, 17 sBaseViewRepItem, 21 lCCSID, 65 lModelCCSID, 64 lMinChanges,
 * 29 lCommitCount, 57 szLanguageCode, 46 szFormat, 103 szUpdateFreq, 48 szIndexDir, 108
 * szWorkingDir, 67 szModelName, 66 szModelFile, 101 szUDFName, 102 szUDFSchema, 133
 * sForeignKeyPart, 130 szConstraintName, 135 sColumnSeq, 16 lTargetAttrID, 36 lTargetAttrGroupID,
 * 28 szColumnName, 131 sRefAttrDeleteRule. ZORModifyCompAttr sends 22: the same without
 * sSequenceNum and sForeignKeyPart to szColumnName. */
typedef struct _ZORDEFINECOMPATTR_STRUCT {
    int32_t lStruct;
    int32_t lAttrID;
    int32_t lCompositeAttrID;
    short sSequenceNum;
    short sAttrFlags;
    short sDefaultType;
    int32_t lMinimumValue;
    int32_t lMaximumValue;
    char szDefaultValue[257];
    short sBaseViewRepItem;
    int32_t lCCSID;
    int32_t lModelCCSID;
    int32_t lMinChanges;
    int32_t lCommitCount;
    char szLanguageCode[6];
    char szFormat[31];
    char szUpdateFreq[301];
    char szIndexDir[255];
    char szWorkingDir[255];
    char szModelName[255];
    char szModelFile[255];
    char szUDFName[19];
    char szUDFSchema[129];
    short sForeignKeyPart;
    char szConstraintName[19];
    short sColumnSeq;
    int32_t lTargetAttrID;
    int32_t lTargetAttrGroupID;
    char szColumnName[19];
    short sRefAttrDeleteRule;
} _ZORDEFINECOMPATTR_STRUCT;

/* One attribute of a component view: elements 16 lAttributeID, 36 lCompositeAttrID, 17
 * sAttributeFlags, 139 sOperator, 140 szCompareValue. */
typedef struct _ZORCOMPVIEWATTR_STRUCT {
    int32_t lStruct;
    int32_t lAttributeID;
    int32_t lCompositeAttrID;
    short sAttributeFlags;
    short sOperator;
    char szCompareValue[255];
} _ZORCOMPVIEWATTR_STRUCT;

/* Adds (ACTION_ADD), updates or deletes an extended-object class bound to a composite attribute,
 * with the *plNumOfQUBFactory factories of pQUBFactoryStruct (sent for every action). An add with
 * *plQUBClassID -1 makes a new class (name up to 254 characters, required); an add with another id
 * adds factories to that class. A NULL composite id, description or Java name, and a NULL or empty
 * class name, are sent as SQL NULL. A successful add leaves the class id in *plQUBClassID and
 * pRC->lParam1. */
ZOR_API int32_t ZORDefineQUBObject(void *hConnection, void *hSession, const short *psAction,
                                   int32_t *plQUBClassID, const int32_t *plCompositeAttrID,
                                   const char *pszQUBClassName, const char *pszQUBClassDesc,
                                   const char *pszJavaQUBClassName, const int32_t *plNumOfQUBFactory,
                                   const _ZORQUBFACTORY_STRUCT *pQUBFactoryStruct, _ZORRC_STRUCT *pRC);

/* One class (or all for a negative id, which becomes -1 in *plQUBClassID even when the call then
 * fails), a row per class and factory: pRC->lParam1 rows of _ZORQUBOBJECT in pRC->pParam1,
 * registered with the session (ZORFree or logoff), never kept in the per-database cache. No row:
 * 7123. */
ZOR_API int32_t ZORListQUBObject(void *hConnection, void *hSession, int32_t *plQUBClassID,
                                 const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a component type with its foreign keys and attributes. Add returns the
 * new id in *plCompTypeId and pRC->lParam1. A delete writes 0 into *psNumOfAttrs and sends no
 * attribute, but sends the foreign keys as counted; its other arguments go unchecked (a NULL one as
 * SQL NULL). An action other than 1 to 3 is 7102. */
ZOR_API int32_t ZORDefineCompType(void *hConnection, void *hSession, const short *psAction,
                                  const char *pszLanguageCode, int32_t *plCompTypeId,
                                  const char *pszCompTypeName, const char *pszCompTypeDesc,
                                  const int32_t *plItemTypeId, const int32_t *plParentCompId,
                                  const short *psCardinalityMin, const short *psCardinalityMax,
                                  const short *psDeleteRule, const short *psCompTypeClass,
                                  const short *psNumOfFKConstraints,
                                  const _ZORDEFINE_FOREIGN_KEY_STRUCT *pFKConstraintInfo,
                                  short *psNumOfAttrs, const _ZORDEFINECOMPATTR_STRUCT *pCompAttrInfo,
                                  _ZORRC_STRUCT *pRC);

/* Changes the attribute settings of a user-defined component type (ids 1000 to 46665): each
 * record's texts must fit their fields with their terminator. */
ZOR_API int32_t ZORModifyCompAttr(void *hConnection, void *hSession, const char *pszLanguageCode,
                                  const int32_t *plCompTypeID, const short *psNumOfAttrs,
                                  const _ZORDEFINECOMPATTR_STRUCT *pCompAttrInfo, _ZORRC_STRUCT *pRC);

/* Adds a view to a component type above 999 (the new id in *plCompViewID and pRC->lParam1, with
 * the *psNumOfViewAttrs attributes), or updates its name and description, or deletes it. Views up
 * to 999 are the system's: never deleted, never updated in "ENU". Every refusal is 7123. */
ZOR_API int32_t ZORDefineCompView(void *hConnection, void *hSession, const short *psAction,
                                  const char *pszLanguageCode, int32_t *plCompViewID,
                                  const char *pszViewDisplayName, const char *pszViewDisplayDesc,
                                  const int32_t *plCompTypeID, const short *psNumOfViewAttrs,
                                  const _ZORCOMPVIEWATTR_STRUCT *pCompViewAttrStruct, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Data-model administration: item types, item-type relations, item-type views, auto-foldering
 * rules and indexes on components
 *
 * The define calls send their records as streams in array order, the elements of a record in the
 * fixed order its comment gives. An action other than 1 to 3 is refused. Counts below 0 are
 * refused with 7123 before anything is sent, and every record a count names is checked readable.
 * ------------------------------------------------------------------------------------------- */

#define ZOR_ELEM_AUTOFLDR_LINK_TYPE 109
#define ZOR_ELEM_AUTOFLDR_SEQUENCE_NUM 110
#define ZOR_ELEM_INDEX_ATTR_ID 111
#define ZOR_ELEM_INDEX_COMP_ATTR_ID 112
#define ZOR_ELEM_INDEX_ORDER 113
#define ZOR_ELEM_VERSION_CONTROL 148

/* One relation between two item types: the input of ZORDefItemTypeRel and the row of
 * ZORListItemTypeRel (lStructID ZOR_STRUCTID_ITEM_TYPE_REL). An add or update sends 96 lStructID,
 * 55 lSourceItemTypeID, 55 lTargetItemTypeID, 88 sDfltRMCode, 27 sDfltCollCode, 136 lDfltACL, 27
 * sDfltPrefchCollCode, 148 sVersionControl; a delete the first three. */
typedef struct _ZORITEMTYPEREL_STRUCT {
    int32_t lStructID; /* ZORDefItemTypeRel writes ZOR_STRUCTID_ITEM_TYPE_REL here before sending */
    int32_t lSourceItemTypeID;
    int32_t lTargetItemTypeID;
    short sDfltRMCode;
    short sDfltCollCode;
    int32_t lDfltACL;
    short sDfltPrefchCollCode;
    short sVersionControl;
} _ZORITEMTYPEREL_STRUCT;

/* One auto-foldering rule: elements 55 lSourceItemTypeID, 37 lSourceCompTypeID, 55
 * lTargetItemTypeID, 37 lTargetCompTypeID, 109 lLinkType, 16 lAttributeID, 36 lCompositeAttrID,
 * 110 sSequenceNum. */
typedef struct _ZORDEFINEAUTOFOLDERING_STRUCT {
    int32_t lStruct;
    int32_t lSourceItemTypeID;
    int32_t lSourceCompTypeID;
    int32_t lTargetItemTypeID; /* the folder's type */
    int32_t lTargetCompTypeID;
    int32_t lLinkType;
    int32_t lAttributeID; /* the attribute that connects source and target */
    int32_t lCompositeAttrID;
    short sSequenceNum;
} _ZORDEFINEAUTOFOLDERING_STRUCT;

/* One column of an index to create: elements 111 lAttrID, 112 lCompAttrID, 113 sIndexOrder (0 or
 * 1). lAttrLength is neither checked nor sent. */
typedef struct ZORINDEXATTR_STRUCT {
    int32_t lAttrID;
    int32_t lCompAttrID;
    int32_t lAttrLength;
    short sIndexOrder;
} ZORINDEXATTR_STRUCT;

/* One column of an index as the database's catalogue holds it: the row of ZORListIndexOnComp
 * (lStruct 0). The index's own fields repeat on every row of its columns. The names hold what a
 * drop names (the index) and what the catalogue gives (schema and column names). */
typedef struct _ZORLISTINDEX_STRUCT {
    int32_t lStruct;
    int32_t lCompTypeID;
    char szName[33];
    char szIndschema[129];
    char szUniquerule[2];
    int32_t lColcount;
    char szColname[129];
    int32_t lColseq;
    char szColorder[2];
} _ZORLISTINDEX_STRUCT;

/* Adds (the new id in *plItemTypeId and pRC->lParam1), updates or deletes an item type in one
 * language (NULL or "" for the session's): a name and a process name of at most 32 characters, a
 * description of at most 254. Every pointer is checked; those that fail each write their message
 * and the call returns one 7123. The values go to the server unchanged; the two auto-link flags
 * arrive as INTEGER values. */
ZOR_API int32_t ZORDefineItemType(void *hConnection, void *hSession, const short *psAction,
                                  int32_t *plItemTypeId, const char *pszLanguageCode,
                                  const char *pszTypeName, const char *pszTypeDesc,
                                  const short *psItemTypeClass, const short *psItemLevelAclFlag,
                                  const int32_t *plItemTypeAclCode, const short *psDfltRmCode,
                                  const short *psDfltCollCode, const short *psDfltPrefchCollCode,
                                  const short *psDfltRetentionUnit, const short *psDfltItemRetention,
                                  const int32_t *plDfltQUBClassID, const short *psAutoLinkEnable,
                                  const short *psAutoLinkSMS, const int32_t *plSegmentThreshold,
                                  const int32_t *plPartitionThreshold, const short *psVersionControl,
                                  const short *psVersionMax, const short *psItemEventFlag,
                                  const char *pszProcessName, const int32_t *plDfltPriority,
                                  _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes the *psNumOfRel relations of pItemTyepRel, writing
 * ZOR_STRUCTID_ITEM_TYPE_REL into each record it sends. pRC->lParam1 and lParam2 are -1 unless
 * the server took the relations (lParam1 0 then). A record that cannot be streamed is 7004. */
ZOR_API int32_t ZORDefItemTypeRel(void *hConnection, void *hSession, const short *psAction,
                                  const short *psNumOfRel, _ZORITEMTYPEREL_STRUCT *pItemTyepRel,
                                  _ZORRC_STRUCT *pRC);

/* The relations of a source and a target item type (what the ids select is the server's):
 * pRC->lParam1 rows of _ZORITEMTYPEREL_STRUCT in pRC->pParam1, NULL for none. A plain allocation:
 * the caller releases it with free() (ZORFree answers 1). */
ZOR_API int32_t ZORListItemTypeRel(void *hConnection, void *hSession, const int32_t *plSourceItemTypeID,
                                   const int32_t *plTargetItemTypeID, _ZORRC_STRUCT *pRC);

/* Adds a view of the *psNumOfCompViews component views of plaCompViews (one or more) to an item
 * type above 999 (the new id in *plItemTypeViewID and pRC->lParam1), updates its name,
 * description, item type and ACL, or deletes it. A name has 1 to 32 characters, a description 1 to
 * 254. Views up to 999 are the system's: never deleted, never updated in "ENU". Every refusal is
 * 7123. */
ZOR_API int32_t ZORDefineItemTypeView(void *hConnection, void *hSession, const short *psAction,
                                      const char *pszLanguageCode, int32_t *plItemTypeViewID,
                                      const char *pszItemTypeViewName, const char *pszItemTypeViewDesc,
                                      const int32_t *plItemTypeID, const int32_t *plACLCode,
                                      const short *psNumOfCompViews, const int32_t *plaCompViews,
                                      _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes the *psNumOfLinks auto-foldering rules of pAutoFolderingInfo. A rule
 * that exists already is refused by the server (7015, lExtRC -803). */
ZOR_API int32_t ZORDefineAutoFldr(void *hConnection, void *hSession, const short *psAction,
                                  const short *psNumOfLinks,
                                  const _ZORDEFINEAUTOFOLDERING_STRUCT *pAutoFolderingInfo,
                                  _ZORRC_STRUCT *pRC);

/* Creates (ACTION_ADD) an index named pszIndexName (at most 32 characters) over the *psNumOfAttrs
 * columns of plIndexAttrInfo on the table of a component type, unique for *psIndexFlags 1 (0:
 * duplicate keys allowed), or drops (ACTION_DELETE) the index of that name. A column that fails
 * its check or cannot be streamed names its index in pRC->lParam1 and its record in pRC->pParam1.
 * An index that exists already is refused by the server (7015, lExtRC -803). */
ZOR_API int32_t ZORDefineIndexOnComp(void *hConnection, void *hSession, const short *psAction,
                                     const char *pszIndexName, const short *psIndexFlags,
                                     const int32_t *plCompTypeID, const short *psNumOfAttrs,
                                     const ZORINDEXATTR_STRUCT *plIndexAttrInfo, _ZORRC_STRUCT *pRC);

/* The index columns on the table of a component type (0 or more; -1 as the server decides):
 * pRC->lParam1 rows of _ZORLISTINDEX_STRUCT in pRC->pParam1. A plain allocation the caller
 * releases with free() (ZORFree answers 1), also when no index was found: then a zero-filled
 * block of 15 rows and lParam1 0. */
ZOR_API int32_t ZORListIndexOnComp(void *hConnection, void *hSession, const int32_t *plCompTypeID,
                                   _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Data-model administration: whole item-type definitions read back (ZORGetItemType)
 *
 * One call returns the item types of a list of ids in one language and, as a detail mask asks,
 * nine kinds of child definitions. Every array is a plain allocation of its own: the caller
 * releases each with free() (ZORFree answers 1 and releases nothing). Element [0] of the item-type
 * array alone carries the nine child arrays, each flat over all the item types asked for; the
 * rows name the definitions they belong to by id. A set holds at most 32,767 rows.
 * ------------------------------------------------------------------------------------------- */

/* The sets a detail mask asks for besides the item types, which are always read. Other bits go to
 * the server unchanged. */
#define ZOR_ITDETAIL_ALL 0x1
#define ZOR_ITDETAIL_COMP_TYPES 0x4
#define ZOR_ITDETAIL_COMP_ATTRS 0x8
#define ZOR_ITDETAIL_COMP_VIEWS 0x10
#define ZOR_ITDETAIL_VIEW_ATTRS 0x20
#define ZOR_ITDETAIL_IT_VIEWS 0x40
#define ZOR_ITDETAIL_TEXT_INDEX 0x80
#define ZOR_ITDETAIL_AUTOLINKS 0x100
#define ZOR_ITDETAIL_FOREIGN_KEYS 0x200
#define ZOR_ITDETAIL_RELATIONS 0x400

/* One item-type id asked for (element ZOR_ELEM_ITEM_TYPE_ID of the id stream). */
typedef struct _ZORGETITAPI_STRUCT {
    int32_t lItemTypeID;
} _ZORGETITAPI_STRUCT;

/* One privilege code of the caller (element ZOR_ELEM_PRIV_CODE of the privilege-code stream). */
typedef struct ZORPRIVARRAY_STRUCT {
    int32_t lPrivCode;
} ZORPRIVARRAY_STRUCT;

/* A component type of an item type (lStruct ZOR_STRUCTID_GET_COMP_TYPE). */
typedef struct _ZORGETCOMPTYPE_STRUCT {
    int32_t lStruct;
    char szKeywordName[33]; /* the name in the requested language */
    char szKeywordDesc[255];
    int32_t lCompTypeId;
    int32_t lItemTypeId;
    int32_t lParentCompTypeId;
    short sCardinalityMin;
    short sCardinalityMax;
    short sDeleteRule;
    short sCompTypeClass;
    char szUserID[33];
    char szChangedTS[27];
} _ZORGETCOMPTYPE_STRUCT;

/* An attribute of a component type (lStruct ZOR_STRUCTID_GET_COMP_ATTR). szTargetTableName and
 * sDeleteRule are always empty and 0. */
typedef struct _ZORGETCOMPATTR_STRUCT {
    int32_t lStruct;
    int32_t lItemTypeId;
    int32_t lCompTypeId;
    int32_t lAttributeId;
    int32_t lCompositeAttrId;
    short sSequenceNum;
    short sAttrFlags;
    char szTargetTableName[19];
    short sDefaultType;
    int32_t lMinimumValue;
    int32_t lMaximumValue;
    char szDefaultValue[257];
    short sDeleteRule;
    short sBaseViewAttrFlags; /* the attribute's flags in the base view */
} _ZORGETCOMPATTR_STRUCT;

/* An attribute of a component view (lStruct ZOR_STRUCTID_GET_VIEW_ATTR), with the settings of the
 * attribute in its component type (sCompAttrFlags on). */
typedef struct _ZORGETVIEWATTR_STRUCT {
    int32_t lStruct;
    int32_t lItemTypeId;
    int32_t lCompViewId;
    int32_t lAttributeId;
    int32_t lCompositeAttrId;
    short sAttrFlags;
    short sSequenceNum;
    short sOperator;
    char szCompareValue[255];
    short sCompAttrFlags;
    int32_t lCompMinValue;
    int32_t lCompMaxValue;
    short sCompDefaultType;
    char szCompDefaultValue[257];
} _ZORGETVIEWATTR_STRUCT;

/* A component view (lStruct ZOR_STRUCTID_GET_COMP_VIEW). Its attributes are in the flat array of
 * element [0]: sNumViewAttrs and pViewAttrs are always 0 and NULL. */
typedef struct _ZORGETCOMPVIEW_STRUCT {
    int32_t lStruct;
    char szKeywordName[33]; /* the name in the requested language */
    char szKeywordDesc[255];
    int32_t lCompViewId;
    int32_t lCompTypeId;
    short sSegmentId;
    int32_t lItemTypeId;
    char szCompViewName[33];
    char szAccessModuleName[9];
    short sAccessModuleStatus;
    int32_t lAccessModuleResult;
    short sAccessModuleVers;
    char szPrevAccessModule[9];
    char szUserID[33];
    char szChangedTS[27];
    int32_t lParentCompViewId;
    short sNumViewAttrs;
    struct _ZORGETVIEWATTR_STRUCT *pViewAttrs;
} _ZORGETCOMPVIEW_STRUCT;

/* One component view of an item-type view (lStruct ZOR_STRUCTID_GET_IT_VIEW). szUserId holds at
 * most 32 characters. */
typedef struct _ZORGETITVIEW_STRUCT {
    int32_t lStruct;
    int32_t lItemTypeId;
    int32_t lItemTypeViewId;
    int32_t lCompViewId;
    int32_t lACLCode;
    char szUserId[257];
    char szCreated[27];
} _ZORGETITVIEW_STRUCT;

/* The text-index configuration of an attribute of a component type (lStruct
 * ZOR_STRUCTID_GET_TEXT_INDEX). A number the server leaves unset is -1, a text "". */
typedef struct _ZORGETTEXTINDEX_STRUCT {
    int32_t lStruct;
    int32_t lItemTypeId;
    int32_t lCompTypeId;
    int32_t lCCSID;
    int32_t lModelCCSID;
    int32_t lMinChanges;
    int32_t lCommitCount;
    char szRukLanguage[6];
    char szFormat[31];
    char szColumnName[19];
    char szIndexName[19];
    char szSchemaName[129];
    char szUpdateFreq[301];
    char szIndexDir[255];
    char szWorkingDir[255];
    char szModelName[255];
    char szModelFile[255];
    char szUDFName[19];
    char szUDFSchema[129];
} _ZORGETTEXTINDEX_STRUCT;

/* An auto-link rule whose source is an item type asked for (lStruct ZOR_STRUCTID_GET_AUTOLINK). */
typedef struct _ZORGETAUTOLINK_STRUCT {
    int32_t lStruct;
    int32_t lSourceItemTypeId;
    int32_t lSourceCompTypeId;
    int32_t lTargetItemTypeId;
    int32_t lTargetCompTypeId;
    int32_t lLinkType;
    int32_t lAttributeId;
    int32_t lCompositeAttrId;
    short sSequenceNum;
} _ZORGETAUTOLINK_STRUCT;

/* One column of a foreign key of a component type (lStruct ZOR_STRUCTID_GET_FOREIGN_KEYS). */
typedef struct _ZORGETFOREIGNKEYS_STRUCT {
    int32_t lStruct;
    int32_t lSrcCompTypeId;
    int32_t lSrcAttrId;
    int32_t lSrcAttrGroupId;
    char szConstraintName[19];
    short sDeleteRule;
    short sUpdateRule;
    int32_t lTargetCompTypeId;
    char szTargetTableName[19];
    char szTableSchemaName[129];
    short sColumnSeq; /* the column's position in the key */
    int32_t lTargetAttrId;
    int32_t lTargetAttrGroupId;
    char szColumnName[19];
} _ZORGETFOREIGNKEYS_STRUCT;

/* A relation whose source is an item type asked for (lStruct ZOR_STRUCTID_GET_ITEM_TYPE_REL). */
typedef struct _ZORGETITEMTYPEREL_STRUCT {
    int32_t lStruct;
    int32_t lSrcItemTypeId;
    int32_t lTgtItemTypeId;
    short sDfltRMCode;
    short sDfltCollCode;
    int32_t lDfltACLCode;
    short sDfltPrefchCollCode;
    short sVersionControl;
} _ZORGETITEMTYPEREL_STRUCT;

/* An item type (lStruct ZOR_STRUCTID_GET_ITEM_TYPE). szLanguageCode, szTypeName and szTypeDesc
 * are always empty. The nine child pairs are set on element [0] only (0 and NULL elsewhere, and
 * for a set not asked for or not delivered). */
typedef struct _ZORGETITEMTYPE_STRUCT {
    int32_t lStruct;
    char szKeywordName[33]; /* the name in the requested language */
    char szKeywordDesc[255];
    int32_t lItemTypeId;
    char szLanguageCode[4];
    char szTypeName[33];
    char szTypeDesc[255];
    short sItemTypeClass;
    short sItemLevelAclFlag;
    int32_t lItemTypeAclCode;
    short sDfltRmCode;
    short sDfltCollCode;
    short sDfltPrefchCollCode;
    short sDfltRetentionUnit;
    int32_t lDfltItemRetention;
    int32_t lDfltQUBObjectId;
    short sAutoLinkEnable;
    short sAutoLinkSMS;
    int32_t sSegmentId; /* 32 bits: the server's 16-bit value widened with its sign */
    int32_t lSegmentThreshhold;
    short sPartitionId;
    int32_t lPartitionThreshhold;
    short sVersionControl;
    short sVersionMax;
    short sItemEventFlag;
    char szUserID[33];
    char szChangedTS[27];
    short sNumCompTypes;
    struct _ZORGETCOMPTYPE_STRUCT *pCompTypeDefs;
    short sNumCompViews;
    struct _ZORGETCOMPVIEW_STRUCT *pCompViewDefs;
    short sNumCompAttrs;
    struct _ZORGETCOMPATTR_STRUCT *pCompAttrs;
    short sNumForeignKeys;
    struct _ZORGETFOREIGNKEYS_STRUCT *pForeignKeys;
    short sNumViewAttrs;
    struct _ZORGETVIEWATTR_STRUCT *pViewAttrs;
    short sNumITViews;
    struct _ZORGETITVIEW_STRUCT *pITViewInfo;
    short sNumTextIndexConf;
    struct _ZORGETTEXTINDEX_STRUCT *pTextIndexConfInfo;
    short sNumAutoLink;
    struct _ZORGETAUTOLINK_STRUCT *pAutoLinkInfo;
    short sNumItemTypeRels;
    struct _ZORGETITEMTYPEREL_STRUCT *pItemTypeRelInfo;
    char szProcessName[33]; /* "" when the server has none */
    int32_t lDfltPriority;
} _ZORGETITEMTYPE_STRUCT;

/* The item types of the *plNumItemTypeIDs ids of pGetITAPI in language pszLanguageCode (at most 3
 * characters; "" is sent as it is), with the child sets *psDetail asks for: pRC->lParam1 rows of
 * _ZORGETITEMTYPE_STRUCT in pRC->pParam1 (NULL for none; the child sets are then released too).
 * The *plNumPrivilegeCodes codes of pPrivilegeCodes go to the server. Counts below 0, and every
 * pointer a count says will be read, are checked (7123). A set of more than 32,767 rows fails the
 * call (7015); so does a failed commit, after which nothing is handed back. */
ZOR_API int32_t ZORGetItemType(void *hConnection, void *hSession, const char *pszLanguageCode,
                               const int32_t *plNumItemTypeIDs, const _ZORGETITAPI_STRUCT *pGetITAPI,
                               const short *psDetail, const int32_t *plNumPrivilegeCodes,
                               const ZORPRIVARRAY_STRUCT *pPrivilegeCodes, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access-control and configuration administration: compiling the access-control lists, the
 * library server's encryption keys
 * ------------------------------------------------------------------------------------------- */

/* Has the library server recompile its access-control lists. */
ZOR_API int32_t ZORCompileACL(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* Runs the server's key-reading procedure; the keys never leave the call. */
ZOR_API int32_t ZORGetKey(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* Runs the server's key management with *psAction, which the server interprets. */
ZOR_API int32_t ZORKeyMgmt(void *hConnection, void *hSession, const short *psAction, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Items: retrieval (ZORGetItem), links and search
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data stream used by these calls (a number keeps its meaning in every
 * family that uses it). */
#define ZOR_ELEM_ERROR_FLAG 52
#define ZOR_ELEM_LINK_ITEM_ID 61
#define ZOR_ELEM_NUM_OF_PROJECTIONS 71
#define ZOR_ELEM_NUM_OF_IDS 72
#define ZOR_ELEM_NUM_OF_INVALID_IDS 73
#define ZOR_ELEM_NUM_OF_SEC_TOKENS 75
#define ZOR_ELEM_SOURCE_ITEM_ID 95
#define ZOR_ELEM_TARGET_ITEM_ID 97
#define ZOR_ELEM_VALUE_LENGTH 115
#define ZOR_ELEM_NUM_OF_LEVELS 116
#define ZOR_ELEM_QUERY_TIMEOUT 117
#define ZOR_ELEM_NUM_QUERY_PARTS 118
#define ZOR_ELEM_LATEST_VERSION_ONLY 119
#define ZOR_ELEM_OPT_ROWS 120
#define ZOR_ELEM_OPT_LEVEL 121
#define ZOR_ELEM_OPT_X 165
#define ZOR_ELEM_NUM_OF_ITEM_TYPES 166
#define ZOR_ELEM_REQ_ITEM_TYPE_VIEW_ID 126
#define ZOR_ELEM_INPUT_OPTION 164
#define ZOR_ELEM_MAX_RESULT_SET_SIZE 202
#define ZOR_ELEM_OBJECT_UPDATED_TS 208

/* Limits of one ZORGetItem call. */
#define ZOR_GETITEM_MAX_VIEWS 10          /* item-type views per call (*psNumOfStructs) */
#define ZOR_GETITEM_MAX_IDS 350           /* items per item-type view */
#define ZOR_GETITEM_MAX_ATTRIBUTES 250    /* attributes per projection */
#define ZOR_GETITEM_MAX_TABLES 50         /* component tables per item-type view */
#define ZOR_GETITEM_MAX_LIST_VIEWS 128    /* listed component views at levels 1, 2 and 4 */
#define ZOR_GETITEM_MAX_LEVELS 16         /* levels at level 3 */
#define ZOR_GETITEM_MAX_LEVEL_VIEWS 80    /* component views per level at level 3 */
#define ZOR_GETITEM_MAX_COLUMNS 250       /* columns per result set */
#define ZOR_GETITEM_MAX_ROWS 32767        /* rows per table (sNumOfItemRows is a short) */
#define ZOR_GETITEM_OLD_LAYOUT "8.1.0.00" /* szAPIVersion selecting the old stream layout */

/* One attribute of a projection. */
typedef struct _ZORATTRIBUTE {
    int32_t lAttributeID;
    int32_t lAttributeGroup; /* composite-attribute id */
} _ZORATTRIBUTE;

/* The attributes of one component view that a request projects. */
typedef struct _ZORPROJECTION {
    int32_t lComponentViewID;
    short sNumOfAttributes;
    _ZORATTRIBUTE AttributeList[ZOR_GETITEM_MAX_ATTRIBUTES];
} _ZORPROJECTION;

/* One item wanted (in), or one item the server cannot serve (out). */
typedef struct _ZORITEMINPUTSTRUCT {
    int32_t lStruct;
    short sErrFlag;         /* out: why the server cannot serve the item */
    short sVersionID;
    char pszItemID[27];
    char pszCompID[19];
    char pszChkUserID[33];  /* out: the user who holds the item checked out */
    short bCheckout;
    short bRWTokenOption;
} _ZORITEMINPUTSTRUCT;

/* One item-type-view request. */
typedef struct _ZORGETITEMSTRUCT {
    int32_t lStruct; /* not sent */
    int32_t lItemTypeViewID;
    int32_t lComponentTypeID;
    int32_t lComponentViewID;
    short sInputOption;
    short sNumOfProjections;   /* entries of ProjectionList; 0: no projection */
    _ZORPROJECTION *ProjectionList;
    short sNumOfIDs;           /* entries of Item used */
    _ZORITEMINPUTSTRUCT Item[ZOR_GETITEM_MAX_IDS];
} _ZORGETITEMSTRUCT;

/* The request of ZORGetItem. */
typedef struct _ZOR_GET_ITEM_INSTRUCT {
    char szAPIVersion[129];    /* ZOR_GETITEM_OLD_LAYOUT: old stream layout; anything else: new */
    short sUserRMCode;         /* new layout only */
    short sUserSMSCollCode;    /* new layout only */
    _ZORGETITEMSTRUCT *pGetItem;
    int32_t lGetItemOption;    /* not read */
} _ZOR_GET_ITEM_INSTRUCT;

/* The best replica of an object (new layout). */
typedef struct _ZOR_REPLICA_STRUCT {
    short sRMCode;
    short sSMSCollCode;
    short sResourceFlag;
    double dResourceLength;
    char szObjectCreated[27];
    char szObjectUpdated[27];
} _ZOR_REPLICA_STRUCT;

/* One security token of an item or component found. */
typedef struct _ZORITEMSECURITYTOKEN_STRUCT {
    int32_t lStructID;
    char szItemID[27];
    char szCompID[19];
    short sVersionID;
    char szSecurityToken[257];
    short sResourceFlag;   /* old layout; 0 in the new one */
    short sRMFlags;        /* old layout */
    short sRMCode;         /* old layout */
    short sSMSCollCode;    /* old layout */
    short sInitialRMFlags; /* new layout */
    _ZOR_REPLICA_STRUCT *pBestReplica; /* new layout: a record of its own, in the token block */
    short sBestRMFlags;    /* new layout */
} _ZORITEMSECURITYTOKEN_STRUCT;

/* The tokens of one requested item-type view (the caller's array, one per view). */
typedef struct _ZORITEMTYPESECTOKEN_STRUCT {
    int32_t lStructID;
    short sValidItemType_sqNum;
    _ZORITEMSECURITYTOKEN_STRUCT *pItemSecurityToken; /* set when sNumOfSecToken is above 0 */
    short sNumOfSecToken;
} _ZORITEMTYPESECTOKEN_STRUCT;

/* One column value of a row, as text. */
typedef struct _ZORCOLUMNLIST {
    char pszAttributeName[45];   /* the column name, at most 31 characters */
    char pszAttributeValue[257]; /* the value, at most 256 characters; "" for NULL */
    short sColumnLength;         /* width of the column's text: the larger of its display size and
                                    its name's length, plus one (at most 32767) */
    short sSQLType;
} _ZORCOLUMNLIST;

/* One row of a component table. */
typedef struct _ZORITEMOUTPUT {
    short sNumOfColumn;
    _ZORCOLUMNLIST *pColumnList;
} _ZORITEMOUTPUT;

/* One component table (one result set). */
typedef struct _ZORCOMPNTTABLEOUTPUT {
    short sNumOfItemRows;
    int32_t lParentCompViewID; /* 0 */
    int32_t lcompTypeID;       /* 0 */
    int32_t lCompViewID;
    _ZORITEMOUTPUT *pItemOutput;
} _ZORCOMPNTTABLEOUTPUT;

/* The tables of one requested item-type view. */
typedef struct _ZORITEMTYPEOUTPUT {
    short sNumOfCompTables;
    _ZORCOMPNTTABLEOUTPUT *pCompntTableOutput;
    int32_t lItemTypeID;     /* 0 */
    int32_t lItemTypeViewID;
} _ZORITEMTYPEOUTPUT;

/* One item-type view reported invalid; its invalid items stand in the caller's request array. */
typedef struct _ZORINVALIDITEMTYPE_STRUCT {
    short sInvalidItemType_sqNum; /* 0 */
    short *psInvalidItem_sqNum;   /* NULL */
    short sNumOfInvalidItemID;
} _ZORINVALIDITEMTYPE_STRUCT;

/* Reads the items of *psNumOfStructs (1 to 10) item-type views at level *psLevel (1 to 4).
 * On success: lParam1 = *psNumOfStructs, pParam1 = the _ZORITEMTYPEOUTPUT array; lParam2 = the
 * number of invalid views, pParam2 = the _ZORINVALIDITEMTYPE_STRUCT array (NULL with none);
 * ItmTpSecTok_struct[k] = the tokens of view k. The request array pGetItemIn->pGetItem is cleared
 * and then holds the invalid views and their invalid items. Nothing is registered with the
 * session: the application releases with free(), one call per block, the output array, each
 * table array, each row array, each column array, the invalid-view array and each token array
 * (whose best-replica records lie in the same block). Token arrays attached before a failure stay
 * with the caller. */
ZOR_API int32_t ZORGetItem(void *hConnection, void *hSession, _ZOR_GET_ITEM_INSTRUCT *pGetItemIn,
                           _ZORITEMTYPESECTOKEN_STRUCT *ItmTpSecTok_struct, short *psNumOfStructs,
                           short *psLevel, _ZORRC_STRUCT *pRC);

/* Link actions. */
typedef enum ACTION {
    INSERT_LINK = 1,           /* create a link */
    DELETE_LINK = 2,           /* delete the link between a parent and a child */
    DELETE_CHILDREN_LINKS = 3, /* delete every link of a parent to its children */
    DELETE_PARENT_LINKS = 4    /* delete every link of a child to its parents */
} ACTION;

/* One link request. */
typedef struct _ZORLINKSTRUCT {
    short Action;           /* an ACTION */
    char TargetItemID[27];  /* parent */
    char SourceItemID[27];  /* child */
    char LinkItemID[27];    /* the item describing the link, or empty */
    int32_t LinkType;
} _ZORLINKSTRUCT;

/* One linked item (lStruct ZOR_STRUCTID_LINKED_ITEM). */
typedef struct _ZORLINKEDITEM_STRUCT {
    int32_t lStruct;
    char szLinkItemID[27]; /* empty when the link has none */
    char szTargetItemID[27];
    char szSourceItemID[27];
    int32_t lItemTypeID;
    int32_t lLinkType;
    int32_t lCompTypeID;
    char szComponentID[19];
    int32_t lVersionID;
    char szChanged[27];
} _ZORLINKEDITEM_STRUCT;

/* Creates and deletes *plNumOfItems links in one batch, which takes effect whole or not at all.
 * Success: lParam1 -1. A record that fails its check (7123, 7987 for an unknown action) or the
 * procedure's failure: lParam1 the index of the record, pParam1 the record (NULL when the
 * procedure names no record of the batch). */
ZOR_API int32_t ZORLinkItem(void *hConnection, void *hSession, _ZORLINKSTRUCT *pLinkItemStruct,
                            int32_t *plNumOfItems, _ZORRC_STRUCT *pRC);

/* Lists the children (*psDirection 0) or the parents (1) of pszItemID, of one link type or of
 * all (*plLinkType -1), at most *psMaxNumItems of them. lParam1 = the number of rows, pParam1 =
 * the _ZORLINKEDITEM_STRUCT array (NULL with none), registered with the session: release it with
 * ZORFree (or ZORLogoff). */
ZOR_API int32_t ZORGetLinkedItems(void *hConnection, void *hSession, char *pszItemID, int32_t *plLinkType,
                                  short *psDirection, short *psDetail, short *psMaxNumItems,
                                  _ZORRC_STRUCT *pRC);

/* Search actions (*plAction). */
#define ZOR_SEARCH_FETCH 0
#define ZOR_SEARCH_OPEN 1
#define ZOR_SEARCH_FETCH_NEXT 2
#define ZOR_SEARCH_CLOSE 3

/* Longest query text and order-by clause. */
#define ZOR_SEARCH_MAX_QUERY 65000

/* The parameters of a search (read only). */
typedef struct _ZORSEARCHPARMSSTRUCT {
    int32_t lStruct;
    int32_t lMaxResults;       /* the most rows one fetch returns */
    int32_t lTimeout;
    char *pszOrderByClause;    /* may be NULL: no ordering */
    int32_t lNumQueryParts;
    short sLatestVerOnly;
    int32_t lOptRows;
    int32_t lOptLevel;
    int32_t lOptX;
    int32_t lNumITypesSent;    /* entries of the two arrays */
    int32_t *plAllItemTypeIDs;
    int32_t *plAllItemTypeViewIDs;
} _ZORSEARCHPARMSSTRUCT;

/* One hit (lStruct ZOR_STRUCTID_SEARCH_RESULT). */
typedef struct _ZORSEARCHRESULTSTRUCT {
    int32_t lStruct;
    int32_t lItemTypeID;
    char szItemID[27];
    int32_t lVersionID;
    int32_t lCompTypeID;
    char szCompID[19];
    char szViewName[19]; /* empty */
} _ZORSEARCHRESULTSTRUCT;

/* A search in several calls on one connection: ZOR_SEARCH_OPEN runs the query, each
 * ZOR_SEARCH_FETCH (or _FETCH_NEXT) takes up to lMaxResults hits, ZOR_SEARCH_CLOSE ends it. A fetch
 * that reaches the end of the hits ends the search too. Any other call on the connection ends an
 * open search; a fetch after that (or without an open search) is refused with 7123. A fetch
 * returns lParam1 = the rows taken and pParam1 = a _ZORSEARCHRESULTSTRUCT array released with
 * free(). */
ZOR_API int32_t ZORSearch(void *hConnection, void *hSession, int32_t *plAction, char *pszQuery,
                          _ZORSEARCHPARMSSTRUCT *pSearchParms, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access control and configuration: lists of privileges, users, groups and MIME types
 *
 * Each list call returns one array of row records: pRC->pParam1 the array, pRC->lParam1 the number
 * of rows. The array is registered with the session: release it with ZORFree (ZORLogoff releases
 * what is left). A language argument that is NULL or empty stands for the session's language;
 * any other must have exactly 3 characters.
 * ------------------------------------------------------------------------------------------- */

/* One group (lStruct ZOR_STRUCTID_GROUP): a row of ZORListGroup and ZORListGrpForUser. */
typedef struct _ZORGROUP_STRUCT {
    int32_t lStruct;
    int32_t lDomainID;
    char szGroupID[33];
    char szGroupName[129];
} _ZORGROUP_STRUCT;

/* One member of a group (lStruct ZOR_STRUCTID_USER): a row of ZORListUsersInGrp. */
typedef struct _ZORUSER_STRUCT {
    int32_t lStruct;
    int32_t lDomainID;
    char szUserID[33];
    char szUserName[129];
} _ZORUSER_STRUCT;

/* One MIME-type definition (lStruct ZOR_STRUCTID_MIME_TYPE) with its name and description in
 * szLanguageCode, the language of the request. */
typedef struct _ZORMIMETYPESTRUCT {
    int32_t lStruct;
    int32_t lMimeTypeID;
    int32_t lMimeTypeFlag;
    char szMimeType[255];
    char szApplName[513];
    char szApplFlags[513];
    char szSuffixes[513];
    char szLanguageCode[4];
    char szMimeTypeName[33];
    char szMimeTypeDesc[255];
} _ZORMIMETYPESTRUCT;

/* The privileges (_ZORPRIVCODE rows) of every domain (*plDomainID 0) or of one domain, all of them
 * (*plPrivDefCode -1; a negative code is set to -1) or one code. No rows: ZOR_RC_NO_PRIVILEGES. */
ZOR_API int32_t ZORListPrivilege(void *hConnection, void *hSession, const int32_t *plDomainID,
                                 int32_t *plPrivDefCode, const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* The users (_ZORUSERINFO_STRUCT rows) of a domain (-1: all; a negative id is set to -1) with a user
 * id and name (empty: any), or with *psLogOnInd 1 the users logged on (then the texts are not
 * checked; no user logged on is an empty result with code 0). */
ZOR_API int32_t ZORListUser(void *hConnection, void *hSession, int32_t *plDomainID, const short *psLogOnInd,
                            const char *pszUserID, const char *pszUserName, _ZORRC_STRUCT *pRC);

/* The groups (_ZORGROUP_STRUCT rows) with a group id and name (empty: any) in a domain. */
ZOR_API int32_t ZORListGroup(void *hConnection, void *hSession, const char *pszGroupID, const char *pszGroupName,
                             const int32_t *plDomainID, _ZORRC_STRUCT *pRC);

/* The groups (_ZORGROUP_STRUCT rows) a user belongs to; none is an empty result with code 0. */
ZOR_API int32_t ZORListGrpForUser(void *hConnection, void *hSession, const char *pszUserID, _ZORRC_STRUCT *pRC);

/* The members (_ZORUSER_STRUCT rows) of a group; none is an empty result with code 0. */
ZOR_API int32_t ZORListUsersInGrp(void *hConnection, void *hSession, const char *pszGroupID, _ZORRC_STRUCT *pRC);

/* The MIME-type definitions (_ZORMIMETYPESTRUCT rows): all (*plMimeTypeID -1; other negative ids are
 * refused) or one. No rows: ZOR_RC_SQL_ERROR. */
ZOR_API int32_t ZORListMimeType(void *hConnection, void *hSession, const int32_t *plMimeTypeID,
                                const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Routing: processes, routing actions on work packages, work lists and work
 *
 * A work package is named by its component id (at most 18 characters) and the item id of the work
 * node at which it stands (at most 26). The records that the read calls hand back are plain
 * allocations, released with free(); ZORFree answers 1 for them.
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data stream used by the routing calls. */
#define ZOR_ELEM_QUANTITY 114
#define ZOR_ELEM_CONTAINER_NAME 178
#define ZOR_ELEM_CONTAINER_VALUE 179

/* One container variable: a name of at most 32 characters and a value of at most 254. A field
 * that fills its array without a terminating zero is sent to the array's end. */
typedef struct _ZORCONTAINERDATA_STRUCT {
    char szContainerName[33];
    char szContainerVal[255];
} _ZORCONTAINERDATA_STRUCT;

/* One entry of a suspended work package's resume list: sQuantity items of type lItemType. */
typedef struct _ZORRESUMELISTSTRUCT {
    int32_t lStructID; /* sent unchanged */
    int32_t lItemType;
    short sQuantity;
} _ZORRESUMELISTSTRUCT;

/* One work package as the read calls return it (lStruct ZOR_STRUCTID_WORKLIST_RESULT). A NULL
 * notify or resume time reads as "**"; sVersionID is always 0; szProcessDesc and szWorkNodeDesc
 * are filled by ZORGetWorkList only. */
typedef struct _ZORWORKLISTRESULTSTRUCT {
    int32_t lStruct;
    char szCompID[19];
    char szItemID[27];
    short sVersionID;
    int32_t lPriority;
    char szProcessItemID[27];
    char szProcessLastChg[27];
    char szLastAccessUserID[33];
    char szLastAccessTime[27];
    short sNotifyFlag;
    char szNotifyTime[27];
    short sSuspendFlag;
    char szResumeTime[27];
    char szAssignedUserID[33];
    char szTargetItemID[27];
    int32_t lTargetItemTypeID;
    char szTargetCompID[19];
    int32_t lTargetCompTypeID;
    short sItemVersionID;
    char szProcessName[33];
    char szProcessDesc[255];
    char szWorkNodeName[33];
    char szWorkNodeDesc[255];
} _ZORWORKLISTRESULTSTRUCT;

/* Starts item pszItemID (or its component pszCompID) on process pszProcessName with the first
 * *psCount (0 or more) container entries. On success pszWPCompID (at least 19 bytes) holds the new
 * work package's component id and pszWNItemID (at least 27 bytes) the item id of its work node. */
ZOR_API int32_t ZORStartProcess(void *hConnection, void *hSession, const char *pszItemID, int32_t *plItemType,
                                const char *pszCompID, int32_t *plCompType, const char *pszProcessName,
                                int32_t *plPriority, const char *pszAssignedUserID, char *pszWPCompID,
                                char *pszWNItemID, const _ZORCONTAINERDATA_STRUCT *pContainerData,
                                short *psCount, _ZORRC_STRUCT *pRC);

/* Moves a work package from its current work node along the route pszMenuName, with the first
 * *psCount container entries. pszNextWNItemID (at least 27 bytes) must hold a text of at most 26
 * characters on entry (its content is not sent); on success it holds the next work node's item id. */
ZOR_API int32_t ZORItemRoute(void *hConnection, void *hSession, const char *pszWPCompID,
                             const char *pszCurrentWNItemID, const char *pszMenuName,
                             const char *pszAssignedUserID, char *pszNextWNItemID,
                             const _ZORCONTAINERDATA_STRUCT *pContainerData, short *psCount, _ZORRC_STRUCT *pRC);

/* Applies sAction (suspend, resume, reprioritise, reassign: the server's codes, sent unchecked) to a
 * work package, with the first sSizeOfList resume-list entries and *psCount container entries.
 * lParam1 and lParam2 are -1 on every return, except after a resume-list entry that cannot be put
 * into the stream: then lParam1 is its index and pParam1 the list. */
ZOR_API int32_t ZORUpdateWorkPkg(void *hConnection, void *hSession, short sAction, const char *pszWPCompID,
                                 const char *pszWNItemID, int32_t lSuspendTime, int32_t lPriority,
                                 const char *pszAssignedUserID, short sSizeOfList,
                                 const _ZORRESUMELISTSTRUCT *pZORResumeList,
                                 const _ZORCONTAINERDATA_STRUCT *pContainerData, short *psCount,
                                 _ZORRC_STRUCT *pRC);

/* Ends the process of a work package. */
ZOR_API int32_t ZOREndProcess(void *hConnection, void *hSession, const char *pszWPCompID,
                              const char *pszWNItemID, _ZORRC_STRUCT *pRC);

/* The work packages of a work list. The server writes its count into *plCount. With *psCountFlag
 * not 0 lParam1 is that count and nothing else is returned. Otherwise the count is the most rows to
 * take (0: 1,000,000, written back into *plCount); lParam1 is the number of rows taken and pParam1,
 * when it is above 0, an array of that many _ZORWORKLISTRESULTSTRUCT. The call never ends the
 * database transaction: the connection's next call that commits or rolls back does. */
ZOR_API int32_t ZORGetWorkList(void *hConnection, void *hSession, const char *pszWListItemID,
                               const char *pszWListName, const char *pszAssignedUserID, short *psCountFlag,
                               int32_t *plCount, _ZORRC_STRUCT *pRC);

/* Takes the next piece of work: by work-package component id and current work node (*psType 0), by
 * work-list item id (1) or by work-list name (any other type). pszLanguageCode NULL or empty: the
 * session's language. pParam1 is one _ZORWORKLISTRESULTSTRUCT; ZOR_RC_NO_WORK (committed) when
 * there is none. */
ZOR_API int32_t ZORGetWork(void *hConnection, void *hSession, short *psType, const char *pszIDString,
                           const char *pszCurrentWNItemID, const char *pszAssignedUserID, short *psChkOutFlag,
                           const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* The routing state of an item: pParam1 is one _ZORWORKLISTRESULTSTRUCT; ZOR_RC_NO_WORK when the
 * item is not in routing. */
ZOR_API int32_t ZORGetItemRouting(void *hConnection, void *hSession, const char *pszItemID, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access control and configuration: compiled access rights, domains and control parameters
 *
 * Each list call returns one array of row records as the privilege list does (pRC->pParam1, its
 * rows in pRC->lParam1, registered with the session); the control parameters are registered only
 * while the connection's caching is on (see ZORListCntrlParam).
 * ------------------------------------------------------------------------------------------- */

/* One compiled access right (lStruct ZOR_STRUCTID_COMPILED_ACL): a privilege the user holds under
 * an access-control list. */
typedef struct _ZORCOMPILEDACL_STRUCT {
    int32_t lStruct;
    char szUserID[33];
    int32_t lACLCode;
    int32_t lPrivDefCode;
} _ZORCOMPILEDACL_STRUCT;

/* One administrative domain (lStruct ZOR_STRUCTID_DOMAIN), named in szLanguageCode. */
typedef struct _ZORDOMAININFOSTRUCT {
    int32_t lStruct;
    int32_t lDomainID;
    char szDomainName[33];
    char szDomainDesc[255];
    char szLanguageCode[4];
} _ZORDOMAININFOSTRUCT;

/* The system control parameters of one library server. lStruct is 948, the size of the record
 * (the result is registered as ZOR_STRUCTID_CONTROL_PARAMS). szRUKPassword is never filled. */
typedef struct _ZORCONTROLPARAMSTRUCT {
    int32_t lStruct;
    int32_t lLibServerID;
    char szLanguageCode[4];
    char szLibServerName[33];
    char szLibServerDesc[255];
    short sSysSegmentID;
    int32_t lSysSegmentThreshold;
    short sACLBindingLevel;
    int32_t lLibraryACLCode;
    short bPubAccessEnabled;
    short sDfltACLChoice;
    short sSMSChoice;
    short sSTTraceLevel;
    int32_t lMaxUsers;
    short sMaxUserAction;
    int32_t lCurrentUsers;
    short sMaxLogonRetry;
    short sPasswordDuration;
    short sSysAdminEventFlag;
    short sSystemFlag;
    short sDatabaseType;
    short sTrustedLogon;
    short sPlatform;
    int32_t lMaxResultSetSize;
    char szRUKUserID[33];
    char szRUKPassword[33];
    char szDatabaseName[129];
    char szDBSchemaName[129];
    char szTraceFileName[129];
    char szEncryptionKey[129];
    short sSysTimeOut;
    short sRMStatusInterval;
    short sRMStatusTimeOut;
    short sRUKInterval;
} _ZORCONTROLPARAMSTRUCT;

/* The access rights (_ZORCOMPILEDACL_STRUCT rows) the library server compiled for a user (1 to 32
 * characters) under the *psNumOfACLCode (at least 1) access-control lists of plaACLCode. No rows:
 * ZOR_RC_INVALID_PARAMETER. */
ZOR_API int32_t ZORListCompiledACL(void *hConnection, void *hSession, const char *pszUserID,
                                   const short *psNumOfACLCode, const int32_t *plaACLCode, _ZORRC_STRUCT *pRC);

/* The administrative domains (_ZORDOMAININFOSTRUCT rows): all (*plDomainID -1; a negative id is set
 * to -1) or one. No rows: ZOR_RC_INVALID_PARAMETER. */
ZOR_API int32_t ZORListDomain(void *hConnection, void *hSession, int32_t *plDomainID, const char *pszLanguageCode,
                              _ZORRC_STRUCT *pRC);

/* The control parameters (_ZORCONTROLPARAMSTRUCT rows) of a library server (its id is sent as it
 * stands). With the connection's caching on, the array is registered with the session (ZORFree);
 * with caching off it is the caller's, released with free(), and ZORFree answers 1 for it. The
 * rows carry the server's encryption key: zero szEncryptionKey before releasing an array yourself
 * (a registered array is zeroed when it is released). No rows: ZOR_RC_INVALID_PARAMETER. */
ZOR_API int32_t ZORListCntrlParam(void *hConnection, void *hSession, const int32_t *plLibServerID,
                                  const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access control and configuration: the event list, access-control-list entries, languages and
 * keywords
 *
 * The lists return one array of row records like the privilege and user lists (pRC->pParam1,
 * pRC->lParam1, registered with the session: release it with ZORFree).
 * ------------------------------------------------------------------------------------------- */

/* One recorded event (lStruct ZOR_STRUCTID_EVENT): a row of ZORListEvent. szItemID is filled only
 * for events whose code is above 300. */
typedef struct _ZOREVENTDATA {
    int32_t lStruct;
    int32_t lEventCode;
    char szItemID[27];
    char szCreated[27];
    char szUserID[33];
    char szEventData1[255];
    char szEventData2[255];
    char szEventData3[255];
    char szEventData4[255];
    char szEventData5[255];
} _ZOREVENTDATA;

/* One language the library server supports (lStruct ZOR_STRUCTID_LANGUAGE). */
typedef struct _ZORLANGUAGE_STRUCT {
    int32_t lStruct;
    char szLanguageCode[4];
    char szLanguageName[33];
} _ZORLANGUAGE_STRUCT;

/* One national-language keyword (lStruct ZOR_STRUCTID_KEYWORD): its class, its code within the
 * class, and its name and description in szLanguageCode. */
typedef struct _ZORKEYWORD_STRUCT {
    int32_t lStruct;
    short sKeywordClass;
    int32_t lKeywordCode;
    char szLanguageCode[4];
    char szKeywordName[33];
    char szKeywordDesc[255];
} _ZORKEYWORD_STRUCT;

/* The events (_ZOREVENTDATA rows) recorded with an event code (-1: every code) for an item id of at
 * most 26 characters. Event code 0 or above 300 reads each row's own item id; any other code gives
 * rows above 300 the requested item id. Every call asks the server. No events: ZOR_RC_NO_EVENTS. */
ZOR_API int32_t ZORListEvent(void *hConnection, void *hSession, const int32_t *plEventCode, const char *pszItemID,
                             _ZORRC_STRUCT *pRC);

/* Adds (*psAction 1), updates (2) or deletes (3) the entry of a user or group id (1 to 32
 * characters) in the access-control list *plACLCode: its kind (0, 1 or 2) and privilege set, which
 * delete neither reads nor sends (they may be NULL). The system's own entries are refused: the
 * administrator "ZORADMIN" in every list, the public user "ZORPUBLC" in list 3, in any case of
 * letters. The server's codes for the entry come back in the block. */
ZOR_API int32_t ZORSetACL(void *hConnection, void *hSession, const short *psAction, const int32_t *plACLCode,
                          const char *pszUserID, const short *psUserKind, const int32_t *plPrivSetCode,
                          _ZORRC_STRUCT *pRC);

/* Every language the server supports (_ZORLANGUAGE_STRUCT rows); none is an empty result with code 0. */
ZOR_API int32_t ZORListNLSLanguage(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* The keywords (_ZORKEYWORD_STRUCT rows) of a class and code (a negative one is set to -1: all) in a
 * language of 3 characters; a NULL or empty language is left to the server. No rows:
 * ZOR_RC_INVALID_PARAMETER. */
ZOR_API int32_t ZORListNLSKeywrd(void *hConnection, void *hSession, short *psKeywordClass, int32_t *plKeywordCode,
                                 const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Configuration: control parameters, languages, keywords and MIME types defined
 *
 * The control parameters are changed only (*psAction ACTION_UPDATE); languages, keywords and MIME
 * types are added, updated and deleted (ACTION_ADD, ACTION_UPDATE, ACTION_DELETE). Each call sends
 * its arguments to one procedure and hands nothing back but what its comment says, once the work
 * is committed; a refused call sends nothing (7123). The text-search password and the encryption
 * key are never traced, and the caller's buffers are only read: trailing blanks of the password
 * are left out of what is sent, never removed from the caller's text.
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the control-parameter stream (with ZOR_ELEM_API_VERSION, _ACTION, _ACL_CODE,
 * _DURATION, _USER_ID, _PASSWORD, _ENCRYPTION_KEY, _LANGUAGE_CODE, _MAX_RESULT_SET_SIZE and
 * _PLATFORM defined above). ZOR_ELEM_ACTION also carries the max-user action, ZOR_ELEM_NUM_OF_USERS
 * the maximum and the current users, ZOR_ELEM_INTERVAL the resource-manager status interval and
 * the text-search interval: the server reads them by position. */
#define ZOR_ELEM_LIB_SERVER_ID 59
#define ZOR_ELEM_LIB_SERVER_NAME 189
#define ZOR_ELEM_LIB_SERVER_DESC 190
#define ZOR_ELEM_SYS_SEGMENT_THRESHOLD 191
#define ZOR_ELEM_ACL_BINDING_LEVEL 192
#define ZOR_ELEM_PUB_ACCESS_ENABLED 193
#define ZOR_ELEM_DFLT_ACL_CHOICE 194
#define ZOR_ELEM_STORAGE_CHOICE 195
#define ZOR_ELEM_SERVER_TRACE_LEVEL 196
#define ZOR_ELEM_NUM_OF_USERS 197
#define ZOR_ELEM_MAX_LOGON_RETRY 198
#define ZOR_ELEM_SYS_ADMIN_EVENT_FLAG 199
#define ZOR_ELEM_SYSTEM_FLAG 200
#define ZOR_ELEM_TRACE_FILE_NAME 201
#define ZOR_ELEM_DATABASE_TYPE 203
#define ZOR_ELEM_INTERVAL 204
#define ZOR_ELEM_TRUSTED_LOGON 205
#define ZOR_ELEM_STATUS_TIMEOUT 206

/* Changes the control parameters of library server *plLibServerId (the fields of
 * _ZORCONTROLPARAMSTRUCT of the same names). Texts: the name 1 to 32 characters, the description 0
 * to 254, the text-search user and password 0 to 32, the server trace file 0 to 128 (empty or
 * beginning with a blank: none), the encryption key 1 to 128 (sent as a 128-byte buffer, zero
 * after the key); the language 3 characters (NULL or empty: the session's). A password that,
 * without its trailing blanks, still begins with a blank is refused; one of blanks only is no
 * password. Values: ACL binding level 0 to 3, public access 0 or 1, default-ACL choice 0 to 2,
 * storage-system choice 0 to 3, max-user action 0 to 2, administration events 0 or 1, trusted
 * logon 0 or 1; the counts, durations, threshold, system flag, result-set size and database type
 * not negative. */
ZOR_API int32_t ZORDefineCntrlParam(void *hConnection, void *hSession, const short *psAction,
                                    const int32_t *plLibServerId, const char *pszLibServerName,
                                    const char *pszLibServerDesc, const int32_t *plSysSegmentThreshld,
                                    const short *psACLBindingLevel, const int32_t *plLibraryACLCode,
                                    const short *psPubAccessEnabled, const short *psDfltACLChoice,
                                    const short *psSMSChoice, const short *psSTTraceLevel,
                                    const int32_t *plMaxUsers, const short *psMaxUserAction,
                                    const int32_t *plCurrentUsers, const short *psMaxLogonRetry,
                                    const short *psPasswordDuration, const short *psSysAdminEventFlag,
                                    const short *psSystemFlag, const char *pszRUKUserID,
                                    const char *pszRUKPassword, const char *pszTraceFileName,
                                    const char *pszEncryptionKey, const char *pszLanguageCode,
                                    const int32_t *plMaxResultSetSize, const short *psDatabaseType,
                                    const short *psPlatform, const short *psTrustedLogon, _ZORRC_STRUCT *pRC);

/* The same, with the caller's interface version (1 to 128 characters) and the resource-manager
 * status interval and time-out and the text-search interval, sent as one data stream (the trace
 * file as it stands, the key up to its end). */
ZOR_API int32_t ZORDefineCntrlParams(void *hConnection, void *hSession, const char *pszAPIVersion,
                                     const short *psAction, const int32_t *plLibServerId,
                                     const char *pszLibServerName, const char *pszLibServerDesc,
                                     const int32_t *plSysSegmentThreshld, const short *psACLBindingLevel,
                                     const int32_t *plLibraryACLCode, const short *psPubAccessEnabled,
                                     const short *psDfltACLChoice, const short *psSMSChoice,
                                     const short *psSTTraceLevel, const int32_t *plMaxUsers,
                                     const short *psMaxUserAction, const int32_t *plCurrentUsers,
                                     const short *psMaxLogonRetry, const short *psPasswordDuration,
                                     const short *psSysAdminEventFlag, const short *psSystemFlag,
                                     const char *pszRUKUserID, const char *pszRUKPassword,
                                     const char *pszTraceFileName, const char *pszEncryptionKey,
                                     const char *pszLanguageCode, const int32_t *plMaxResultSetSize,
                                     const short *psDatabaseType, const short *psPlatform,
                                     const short *psTrustedLogon, const short *RMStatusInterval,
                                     const short *RMStatusTimeout, const short *RUKInterval, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a language the server supports: its code of 3 characters (NULL or
 * empty: the session's) and, on add and update, its name of 1 to 32 characters. */
ZOR_API int32_t ZORDefineNLSLanguage(void *hConnection, void *hSession, const short *psAction,
                                     const char *pszLanguageCode, const char *pszLanguageName, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a keyword: its class and code, and on add and update its name (1 to 32
 * characters) and description (1 to 254) in a language (as for the language). A keyword whose
 * class and code are both at most 999 is the system's and is not deleted. On add a class of 0 asks
 * the server for a new class; the class and the code the server gives come back in the caller's
 * variables, and in pRC->lParam1 the code (the class when the code is 0). */
ZOR_API int32_t ZORDefineNLSKeywrd(void *hConnection, void *hSession, const short *psAction, short *psKeywordClass,
                                   int32_t *plKeywordCode, const char *pszLanguageCode, const char *pszKeywordName,
                                   const char *pszKeywordDesc, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a MIME type (the fields of _ZORMIMETYPESTRUCT of the same names). On add
 * and update: the type (0 to 254 characters), the application name, flags and suffixes (0 to 512
 * each) are optional (NULL or empty: none), the name (0 to 32) and description (0 to 254) are
 * required, the language as for the language call, the flag not negative. The id must be above 0
 * on update and delete. The server's id and flag come back in the caller's variables, on add the
 * new id also in pRC->lParam1. An action other than 1 to 3 is ZOR_RC_INVALID_ACTION_CODE. */
ZOR_API int32_t ZORDefineMimeType(void *hConnection, void *hSession, const short *psAction, int32_t *plMimeTypeID,
                                  int32_t *plMimeTypeFlag, const char *pszMimeType, const char *pszApplName,
                                  const char *pszApplFlags, const char *pszSuffixes, const char *pszLanguageCode,
                                  const char *pszMimeTypeName, const char *pszMimeTypeDesc, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access control: access-control lists, domains and their assignments, privileges and privilege
 * groups
 *
 * The define calls take an ACTION_CODE (ACTION_ADD, ACTION_UPDATE, ACTION_DELETE; the assignments
 * ACTION_ADD and ACTION_DELETE only). On add the code the server assigns comes back in the caller's
 * variable and in pRC->lParam1, once the work is committed; a refused call sends nothing (7123).
 * Codes up to 999 are the system's own. The lists hand back what the section above says, and
 * with caching on answer repeated requests of the same user, language and arguments from the
 * per-database cache.
 * ------------------------------------------------------------------------------------------- */

/* Element numbers of the data streams of these calls (ZOR_ELEM_ACL_CODE is defined above). */
#define ZOR_ELEM_PRIV_CODE 85
#define ZOR_ELEM_PRIV_SET_CODE 156

/* One row of ZORListACL (lStruct ZOR_STRUCTID_ACLINFO). What each request returns:
 *   domain 0                  every ACL (or the one code): code, name, description
 *   another domain, code -1   the ACLs of the domain (-1: of every domain), with the domain's id,
 *                             name and description
 *   another domain, a code    the entries of that ACL: each user or group (sUserKind as the server
 *                             returns it) with its privilege set, and the domain
 * Fields a request does not return are 0 or empty; szLanguageCode is the request's language. */
typedef struct _ZORACLINFO_STRUCT {
    int32_t lStruct;
    int32_t lACLCode;
    char szACLName[33];
    char szACLDesc[255];
    int32_t lPrivSetCode;
    char szPrivSetName[33];
    char szPrivSetDesc[255];
    short sUserKind;
    char szUserID[33];
    char szUserName[129];
    int32_t lDomainID;
    char szDomainName[33];
    char szDomainDesc[255];
    char szLanguageCode[4];
} _ZORACLINFO_STRUCT;

/* A privilege group: the argument of ZORDefinePrivilegeGroup, a row of ZORListPrivilegeGroup (no
 * privileges attached) and the header of ZORListPrivilegeInGroup's block. The define call reads
 * lPrivCode of the first sNumPrivCodes entries of pZORPrivCodes on add and delete; lStruct and
 * szLanguageCode are neither read nor filled. */
typedef struct _ZORPRIVGP_STRUCT {
    int32_t lStruct;
    int32_t lPrivGpCode;
    char szLanguageCode[4];
    char szPrivGpName[33];
    char szPrivGpDesc[255];
    short sNumPrivCodes;
    _ZORPRIVCODE *pZORPrivCodes;
} _ZORPRIVGP_STRUCT;

/* Adds, updates or deletes an access-control list: its code (given on update and delete, returned
 * on add), a name of 1 to 32 and a description of 1 to 254 characters (not read on delete). */
ZOR_API int32_t ZORDefineACL(void *hConnection, void *hSession, const short *psAction, const char *pszLanguageCode,
                             int32_t *plACLCode, const char *pszACLName, const char *pszACLDescription,
                             _ZORRC_STRUCT *pRC);

/* The same for an administrative domain. */
ZOR_API int32_t ZORDefineDomain(void *hConnection, void *hSession, const short *psAction,
                                const char *pszLanguageCode, int32_t *plDomainID, const char *pszDomainName,
                                const char *pszDomainDesc, _ZORRC_STRUCT *pRC);

/* Assigns ACLs (ACTION_ADD) to a domain or removes them (ACTION_DELETE): *psNumOfACLCodes codes of
 * plaACLCode, or -1 for none at all (the array is not read); 0 and counts below -1 are refused. */
ZOR_API int32_t ZORDefineDomainACL(void *hConnection, void *hSession, const short *psAction,
                                   const int32_t *plDomainID, const short *psNumOfACLCodes,
                                   const int32_t *plaACLCode, _ZORRC_STRUCT *pRC);

/* The same for privilege sets. */
ZOR_API int32_t ZORDefineDomainPrivSet(void *hConnection, void *hSession, const short *psAction,
                                       const int32_t *plDomainID, const short *psNumOfPrivSets,
                                       const int32_t *plaPrivSet, _ZORRC_STRUCT *pRC);

/* The ACLs as _ZORACLINFO_STRUCT rows (see the record for what each request returns). A negative
 * domain id or code is set to -1. No rows: ZOR_RC_INVALID_PARAMETER. */
ZOR_API int32_t ZORListACL(void *hConnection, void *hSession, int32_t *plDomainID, int32_t *plACLCode,
                           const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a privilege: a name of up to 32 and a description of up to 254
 * characters (empty ones allowed; on delete not read, and NULL ones are sent as NULL). *plPrivDefCode
 * is the code (returned on add); the system's privileges (999 and below) are not deleted. */
ZOR_API int32_t ZORDefinePrivilege(void *hConnection, void *hSession, const short *psAction,
                                   const char *pszLanguageCode, const char *pszPrivDefName,
                                   const char *pszPrivDefDesc, int32_t *plPrivDefCode, _ZORRC_STRUCT *pRC);

/* Adds, updates or deletes a privilege group. Add and delete send the group's privilege codes (a
 * negative count is refused); update sends its name and description. The system's groups (1 to
 * 999) are neither deleted nor given or relieved of codes. lPrivGpCode is returned on add. */
ZOR_API int32_t ZORDefinePrivilegeGroup(void *hConnection, void *hSession, const short *psAction,
                                        const char *pszLanguageCode, _ZORPRIVGP_STRUCT *pPrivGpStruct,
                                        _ZORRC_STRUCT *pRC);

/* The privilege groups (_ZORPRIVGP_STRUCT rows): all (*plPrivGp -1; a negative code is set to -1)
 * or one. No rows: ZOR_RC_NO_PRIV_GROUPS. */
ZOR_API int32_t ZORListPrivilegeGroup(void *hConnection, void *hSession, int32_t *plPrivGp,
                                      const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* The privileges of group *plPrivGp (0 or more) with their names and descriptions: one block, a
 * _ZORPRIVGP_STRUCT header whose pZORPrivCodes points at the lParam1 _ZORPRIVCODE records that follow
 * it in the same block, in the server's order (a code without a privilege definition has empty
 * texts). One ZORFree releases the block. */
ZOR_API int32_t ZORListPrivilegeInGroup(void *hConnection, void *hSession, const int32_t *plPrivGp,
                                        const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Objects: ending object transactions, transaction tokens, the storage-management token and the
 * calls resource managers make to the library server
 * ------------------------------------------------------------------------------------------- */

#define ZOR_ELEM_REPLICATION_FLAG 209

/* Actions of ZORGetItemsToDelete; any other value is passed on and only the count comes back. */
#define ZOR_TBD_FETCH_LIST 0 /* the deletion queue from the reply stream */
#define ZOR_TBD_CONFIRM 1    /* acknowledges the objects of pInputStruct as deleted */
#define ZOR_TBD_LIST_ROWS 2  /* the deletion queue as rows */

/* Reports every record of the connection's object-transaction list to the library server in one
 * call, then commits or rolls back. The resource-manager list (pRMTrxStruct) gives each object the
 * user id, address, access data, key and port of the entry with its sRMCode (empty and 0 without
 * one). On success sTran becomes 0, szTranID empty and the object-transaction list empty, so a
 * second call reports nothing. When the server refuses a record, the work is rolled back and the
 * list and sTran stay as they were (szTranID as the server returned it). An unreadable record of
 * either list is ZOR_RC_INVALID_PARAMETER with its index in lParam1 and its address in pParam1. */
ZOR_API int32_t ZOREndTran(void *hConnection, void *hSession, _ZORRC_STRUCT *pRC);

/* The token of transaction pszTranID (1 to 26 characters) into pszTranToken (at least 33 bytes).
 * Nothing is committed: the work stays in the caller's transaction; a refusal is rolled back. */
ZOR_API int32_t ZORGenTranToken(void *hConnection, void *hSession, const char *pszTranID, char *pszTranToken,
                                _ZORRC_STRUCT *pRC);

/* The object tokens and placements of *psNumOfItems items for storage-management work: arguments,
 * checks, request, results and their release as ZORPrepareUpdateRSItem's. */
ZOR_API int32_t ZORPrepareSMSToken(void *hConnection, void *hSession, int32_t *plLibraryID, short *psNumOfItems,
                                   _ZOR_UPDATE_ITEM_INSTRUCT *pUpdateItemStruct, _ZORRC_STRUCT *pRC);

/* One item of a ZORGetReplicas request; the item id is sent up to its 26 characters. */
typedef struct _ZOR_GET_REPLICA_INSTRUCT {
    char szItemID[27];
    short sVersionID;
    int32_t lItemTypeViewID;
    int32_t lCompTypeID;
} _ZOR_GET_REPLICA_INSTRUCT;

/* One replica of an item: a row of ZORGetReplicas. */
typedef struct _GETREPLICASSTRUCT {
    char szItemID[27];
    short sVersionID;
    short sRMCode;
    short sSMSCollCode;
    short sResourceFlag;
    int32_t lResourceLength;
    char szObjectCreated[27];
    char szObjectUpdated[27];
    short sPriority;
    short sRMFlags;
} _GETREPLICASSTRUCT;

/* The object token of one item (ZORGetReplicas with token type 1). */
typedef struct _ZOR_OBJECT_TOKEN_OUTSTRUCT {
    char szItemID[27];
    short sVersionID;
    char szObjToken[257];
} _ZOR_OBJECT_TOKEN_OUTSTRUCT;

/* One object a resource manager acknowledges as deleted (ZORGetItemsToDelete, ZOR_TBD_CONFIRM); the
 * item id and the time stamp are sent up to their 26 characters. */
typedef struct _GETITEMDELETE_INSTRUCT {
    char szItemID[27];
    short sVersionID;
    short sSMSCollCode;
    char szObjectUpdatedTS[27];
} _GETITEMDELETE_INSTRUCT;

/* One object of a deletion queue (szRepType is filled by ZOR_TBD_LIST_ROWS only). */
typedef struct _GETITEMDELETE {
    char szItemID[27];
    short sVersionID;
    short sSMSCollCode;
    char szRepType[9];
    char szObjectCreated[27];
    char szSMSCollName[244];
    char szURLAddress[512];
} _GETITEMDELETE;

/* The replicas of *psNumOfItems items (0 or more records of pGetReplicaStruct): pParam1 is an array
 * of lParam1 _GETREPLICASSTRUCT (NULL when there is none), released with free(). No replica at all
 * is ZOR_RC_INVALID_PARAMETER after the commit. With *psObjTokenType 1, *psNumOfItems becomes the
 * number of tokens the server returned and *ppObjectTokens an array of that many records (NULL for
 * none), released with free(). A reply that cannot be read hands nothing back. */
ZOR_API int32_t ZORGetReplicas(void *hConnection, void *hSession, short *psObjTokenType, short *psNumOfItems,
                               _ZOR_GET_REPLICA_INSTRUCT *pGetReplicaStruct,
                               _ZOR_OBJECT_TOKEN_OUTSTRUCT **ppObjectTokens, _ZORRC_STRUCT *pRC);

/* The deletion queue of resource manager pszRMName (at most 128 characters): *psAction
 * ZOR_TBD_FETCH_LIST or ZOR_TBD_LIST_ROWS hand back an array of *plNumOfItems _GETITEMDELETE in
 * pParam1 (NULL when there is none; released with free()); ZOR_TBD_CONFIRM sends the *plNumOfItems
 * records of pInputStruct. lParam1 is *plNumOfItems at the end, as the server left it. */
ZOR_API int32_t ZORGetItemsToDelete(void *hConnection, void *hSession, const char *pszRMName, short *psAction,
                                    int32_t *plNumOfItems, _GETITEMDELETE_INSTRUCT *pInputStruct,
                                    _ZORRC_STRUCT *pRC);

/* Registers a replica a resource manager imported: one replica record whatever *psNumOfReplicas
 * says (the count is passed on). RMVersion has at most 128 characters, ItemId and the two time
 * stamps at most 26. */
ZOR_API int32_t ZORRMImportReplica(void *hConnection, void *hSession, const char *RMVersion, short *psNumOfReplicas,
                                   const char *ItemId, short *VersionId, short *ReplRMCode, short *ReplCollCode,
                                   short *ResourceFlag, double *ResourceLength, const char *ObjCreated,
                                   const char *ObjUpdated, _ZORRC_STRUCT *pRC);

/* Checks an object out for a move from one placement to another. pszTranID (27 bytes),
 * pszTranToken and pszObjToken (257 bytes each) receive what the server returned once it is
 * committed. The server's notices ZOR_RC_RMCHECKOUT_NOTICE1 and _NOTICE2 are committed and
 * returned. lParam1 and lParam2 are -1. */
ZOR_API int32_t ZORRMCheckOut(void *hConnection, void *hSession, short sReplicationFlag, const char *pszItemID,
                              short sVersionID, short sFromRMCode, short sFromSMSCollCode, short sToRMCode,
                              short sToSMSCollCode, char *pszTranID, char *pszTranToken, char *pszObjToken,
                              _ZORRC_STRUCT *pRC);

/* Records the new placement and attributes of a moved object. Every code but 0 is rolled back.
 * lParam1 and lParam2 are -1. */
ZOR_API int32_t ZORUpdateRMObject(void *hConnection, void *hSession, int32_t lLibraryID, const char *pszTranID,
                                  short sCallerID, const char *pszItemID, short sVersionID, short sFromRMCode,
                                  short sFromSMSCollCode, short sToRMCode, short sToSMSCollCode,
                                  double dResourceLength, const char *pszExtObjectName, const char *pszCreated,
                                  const char *pszUpdated, short bCheckIn, _ZORRC_STRUCT *pRC);

/* ---------------------------------------------------------------------------------------------
 * Access control: privilege sets, users and groups
 *
 * The set calls are built like the privilege-group calls above (same actions, language rule,
 * cache and release); sets have no system codes. The user and group calls send their arguments
 * and hand nothing back; a refused call sends nothing (7123).
 * ------------------------------------------------------------------------------------------- */

/* A privilege set: the argument of ZORDefinePrivilegeSet, a row of ZORListPrivilegeSet (lStruct
 * ZOR_STRUCTID_PRIVSET is not stamped: lStruct is 0) and the header of ZORListPrivilegeInSet's
 * block. The define call reads lPrivSetCode, the name, the description and, on add and delete,
 * lPrivCode of the first sNumPrivCodes entries of pZORPrivCodes; the domain fields and
 * szLanguageCode are neither sent nor filled by it. A set row carries lDomainID 0 and empty domain
 * texts when the list was asked for domain 0, else the domain's id, name and description. */
typedef struct _ZORPRIVSET_STRUCT {
    int32_t lStruct;
    int32_t lDomainID;
    char szDomainName[33];
    char szDomainDesc[255];
    int32_t lPrivSetCode;
    char szLanguageCode[4];
    char szPrivSetName[33];
    char szPrivSetDesc[255];
    short sNumPrivCodes;
    _ZORPRIVCODE *pZORPrivCodes;
} _ZORPRIVSET_STRUCT;

/* Adds, updates or deletes a privilege set. Add and delete send the set's privilege codes (a
 * negative count is refused); update sends its name and description. lPrivSetCode is returned on
 * add (also in pRC->lParam1), once the work is committed. */
ZOR_API int32_t ZORDefinePrivilegeSet(void *hConnection, void *hSession, const short *psAction,
                                      const char *pszLanguageCode, _ZORPRIVSET_STRUCT *pPrivSetStruct,
                                      _ZORRC_STRUCT *pRC);

/* The privilege sets (_ZORPRIVSET_STRUCT rows): all (*plPrivSetCode -1; a negative code is set to
 * -1) or one, of every domain (*plDomainID 0: no domain texts) or with the domains they are
 * assigned to. No rows: ZOR_RC_NO_PRIV_SETS. */
ZOR_API int32_t ZORListPrivilegeSet(void *hConnection, void *hSession, const int32_t *plDomainID,
                                    int32_t *plPrivSetCode, const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* The privileges of set *plPrivSetCode (0 or more) with their names and descriptions: one block, a
 * _ZORPRIVSET_STRUCT header whose pZORPrivCodes points at the lParam1 _ZORPRIVCODE records that
 * follow it in the same block. One ZORFree releases the block. */
ZOR_API int32_t ZORListPrivilegeInSet(void *hConnection, void *hSession, const int32_t *plPrivSetCode,
                                      const char *pszLanguageCode, _ZORRC_STRUCT *pRC);

/* Adds (*psAction 1), updates (2) or deletes (3) a user, or changes a user's password (4). The
 * password (at most 32 characters, none beginning with a blank) travels coded and is never traced;
 * an empty one, and an empty expiration or directory text, is sent as none. NULL privilege-set
 * pointers send none. For "ZORADMIN", and on action 4 for the codes, pointers the action does not
 * require may be NULL (sent as none). */
ZOR_API int32_t ZORDefineUser(void *hConnection, void *hSession, const short *psAction, const char *pszUserID,
                              const char *pszUserName, const int32_t *plDomainID,
                              const int32_t *plUserPrivSetCode, const int32_t *plGrantPrivSetCode,
                              const int32_t *plDfltItemACLCode, const short *psRMCode,
                              const short *psSmsCollection, const char *pszPassword,
                              const char *pszPwdExpiration, const char *pszLDAPInfo, _ZORRC_STRUCT *pRC);

/* Adds (*psAction 1), renames (2) or deletes (3) a user group. On add and delete the first *plCount
 * (0 or more) members of achUserID are sent, each zero-terminated within its 33 bytes; achUserID is
 * required even for a count of 0. */
ZOR_API int32_t ZORDefineGroup(void *hConnection, void *hSession, const short *psAction,
                               const char *pszGroupUserID, const char *pszGroupName, const int32_t *plDomainID,
                               const int32_t *plCount, const char achUserID[][33], _ZORRC_STRUCT *pRC);

#ifdef __cplusplus
}
#endif

#endif /* ZORCLIENT_H */
