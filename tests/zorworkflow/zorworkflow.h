/*
 * zorworkflow.h - the workflow library's calls that the migration makes.
 *
 * The workflow library works in the new library-server database on the process's one database
 * connection (the one the migration's packages use): ConnectDBXAN opens it, the migration's own
 * statements (SetAuthId, Disconnect, ...) then act on it, and the library's own statements run on
 * it through its package ZORPMIC8, whose bind file "zorpmic8.bnd" it binds with BindDBXAN.
 *
 * Every call returns 0 on success, else the SQLCODE of what failed (a package's refusal codes
 * included). Every value the interface types "long" is a 32-bit signed integer.
 */
#ifndef ZORWORKFLOW_H
#define ZORWORKFLOW_H

#include <stdint.h>

#if defined(ZORWF_BUILDING_LIBRARY)
#define ZORWF_API __attribute__((visibility("default")))
#else
#define ZORWF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connects the process to database pszDBName (a name of the database directory, or a data
 * source) as pszUserID; an earlier connection of the process is rolled back and ended first. */
ZORWF_API int32_t ConnectDBXAN(const char *pszDBName, const char *pszUserID, const char *pszPassword);

/* Binds the library's own bind file (a plain name, looked up where the migration's bind files
 * are) into the connected database, its statements' names resolved in schema pszQualifier; the
 * problems go to pszMessageFile, as the migration's binds write theirs. */
ZORWF_API int32_t BindDBXAN(const char *pszBindFile, const char *pszQualifier, const char *pszMessageFile);

/* Writes the new library server's system flag to *plSystemFlag (untouched unless 0 is returned;
 * 100 when the server holds none). */
ZORWF_API int32_t GetSystemFlag(int32_t *plSystemFlag);

/* The number of item types named NOINDEX in the new library server (1 or more: it is defined), or
 * the SQLCODE of a failure (below 0). */
ZORWF_API int32_t CheckQV8NOINDEX(void);

/* Commits what the library did on the connection. */
ZORWF_API int32_t CommitDBXAN(void);

/* Whether a definition of kind lKind (1 attributes, 2 item types, 3 component and item-type
 * views, 5 component types) in the new library server has the name pszName, in any case of
 * letters: 0 no, 1 yes, a negative code when the server could not be asked. The library asks the
 * procedure ZORWFCHECKNAME of the server, over a connection of its own to the data source that
 * ConnectDBXAN connected to last (with its user and password), in the schema of its last bind. */
ZORWF_API int32_t CheckUniqueName(int32_t lKind, const char *pszName);

/* Routing items. Each keeps its arguments in the new database, uncommitted until CommitDBXAN. Ids
 * are at most 26 characters, names and user ids 32. An item id that exists is refused with -803 (as
 * a route step id that exists, and a work node shown twice in one list); attributes, a route step
 * or a list entry naming an item that does not exist with -530. Empty nodes of a route step are
 * the start and the end. */
ZORWF_API int32_t CreateItem(const char *pszItemID, int32_t lValue2, const char *pszOldItemID, int32_t lValue4,
                             int32_t lACLCode, int32_t lValue6, int32_t lType1, int32_t lType2,
                             const char *pszTimestamp, int32_t lValue10);
ZORWF_API int32_t SetWorkNodeItemAttributes(int32_t lStamp, const char *pszOldItemID, const char *pszItemID,
                                            int32_t lValue4, int32_t lACLCode, int32_t lValue6,
                                            const char *pszValue7, const char *pszChanged, const char *pszUser9,
                                            const char *pszCreated, const char *pszUser11, const char *pszName12,
                                            const char *pszName13, int32_t lValue14, int32_t lValue15,
                                            int32_t lNodeValue);
ZORWF_API int32_t SetProcessItemAttributes(int32_t lStamp, const char *pszOldItemID, const char *pszItemID,
                                           int32_t lValue4, int32_t lACLCode, int32_t lValue6,
                                           const char *pszValue7, const char *pszChanged, const char *pszUser9,
                                           const char *pszCreated, const char *pszUser11, const char *pszName12,
                                           const char *pszName13);
ZORWF_API int32_t SetWorkListItemAttributes(int32_t lStamp, const char *pszOldItemID, const char *pszItemID,
                                            int32_t lValue4, int32_t lACLCode, int32_t lValue6,
                                            const char *pszValue7, const char *pszChanged, const char *pszUser9,
                                            const char *pszCreated, const char *pszUser11, const char *pszName12,
                                            const char *pszName13, int32_t lValue14, int32_t lValue15,
                                            int32_t lValue16, int32_t lListValue, int32_t lValue18);
ZORWF_API int32_t SetProcessStepAttributes(int32_t lStamp, const char *pszStepID, const char *pszProcessID,
                                           int32_t lValue4, const char *pszOldItemID, const char *pszValue6,
                                           const char *pszValue7, const char *pszFromNode, const char *pszToNode,
                                           const char *pszAction);
ZORWF_API int32_t AddWorkNodeToList(int32_t lStamp, const char *pszWBItemID, const char *pszListID, int32_t lValue4,
                                    const char *pszValue5, const char *pszValue6, const char *pszValue7,
                                    const char *pszNodeID, int32_t lValue9);

/* The objects of a resource manager whose time stamps the resource manager takes over: a cursor
 * over the parts of part item type lPartItemType (300 to 304) that lie in the resource manager
 * whose database is pszRMName. lOperation 0 opens it, 1 fetches the next object into the outputs,
 * 2 closes it. A fetch writes the item id (pszItemID, 27 bytes), the collection name (pszCollName,
 * 45 bytes), the version (*plVersion) and the creation and last-change time stamps (pszCreated,
 * pszUpdated, 27 bytes each, "YYYY-MM-DD-HH.MM.SS.ffffff"). 0 while an object was delivered, 100 at
 * the end, else the SQLCODE of what failed (a part item type outside 300 to 304, an operation
 * other than 0, 1, 2, a missing argument: -9009). */
ZORWF_API int32_t FetchResItemChanged(int32_t lOperation, int32_t lPartItemType, const char *pszRMName,
                                      char *pszItemID, char *pszCollName, int32_t *plVersion, char *pszCreated,
                                      char *pszUpdated);
/* The same over the replicas of the library server. */
ZORWF_API int32_t FetchReplicaChanged(int32_t lOperation, const char *pszRMName, char *pszItemID, char *pszCollName,
                                      int32_t *plVersion, char *pszCreated, char *pszUpdated);

#ifdef __cplusplus
}
#endif

#endif /* ZORWORKFLOW_H */
