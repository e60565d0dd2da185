/* document_road: an application's main job with zorclient, from connect to disconnect.
 *
 *   document_road DSN USER [SIZE]
 *
 * The password is read from the environment variable ZOR_PASSWORD (none when it is not set).
 * The road: connect to the library server DSN and log on; create a folder and a document of SIZE
 * bytes (default 1024) in one batch; store the document's content on the resource manager its
 * object token names; end the object transaction; read the document back; retrieve its content
 * and compare it with what was stored; check it out and in; link it into the folder; find it by
 * search; log off and disconnect. Each step prints one line; the first failure prints the call,
 * its return code and reason, and ends the program with status 1.
 *
 * The numbers below are the item types and views of the library server the road runs against
 * (`make demo` seeds them into its test server); point them at your own for a real server. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorclient.h"

enum {
    FOLDER_TYPE = 2000,   /* an item type without content (item-type class 0) */
    DOCUMENT_TYPE = 2001, /* a resource item type: its items get an object token (class 1) */
    FOLDER_VIEW = 2100,   /* the item-type views of the two types */
    DOCUMENT_VIEW = 2101,
    TITLE_VIEW = 2200, /* the component view of both roots */
    TITLE_ATTR = 2300, /* its attribute TITLE, a VARCHAR */
    RM_CODE = 1,       /* the resource manager and collection the document is placed on */
    COLL_CODE = 1,
    LINK_TYPE = 1
};

static const char kVersion[] = "8.0";
static const char kTitle[] = "road document";

/* Ends the road when a call failed: its name, code and reason. */
static void check(const char *call, int32_t code, const _ZORRC_STRUCT *rc) {
    if (code == 0) return;
    fprintf(stderr, "document_road: %s failed: return code %d, reason %d\n", call, (int)code,
            rc ? (int)rc->lReason : 0);
    exit(1);
}

static void fail(const char *what) {
    fprintf(stderr, "document_road: %s\n", what);
    exit(1);
}

/* The result blocks of a batch create: the array, and per item its child types and its token. */
static void freeCreated(_ZOR_COMMON_ITEM_OUTSTRUCT *items, int n) {
    for (int i = 0; items && i < n; ++i) {
        free(items[i].pChildTypeOut);
        if (items[i].pRSTokenOut) {
            for (int u = 0; u < items[i].pRSTokenOut->sNumOfURLs; ++u) {
                free(items[i].pRSTokenOut->pURLOut[u].pCrtReplica);
                free(items[i].pRSTokenOut->pURLOut[u].pUpdReplica);
            }
            free(items[i].pRSTokenOut->pURLOut);
            free(items[i].pRSTokenOut);
        }
    }
    free(items);
}

/* The blocks ZORGetItem hands back for one view. */
static void freeRead(_ZORITEMTYPEOUTPUT *out, int views, _ZORINVALIDITEMTYPE_STRUCT *invalid,
                     _ZORITEMTYPESECTOKEN_STRUCT *tokens) {
    for (int v = 0; out && v < views; ++v) {
        for (int t = 0; t < out[v].sNumOfCompTables; ++t) {
            _ZORCOMPNTTABLEOUTPUT *table = &out[v].pCompntTableOutput[t];
            for (int r = 0; r < table->sNumOfItemRows; ++r) free(table->pItemOutput[r].pColumnList);
            free(table->pItemOutput);
        }
        free(out[v].pCompntTableOutput);
    }
    free(out);
    free(invalid);
    for (int v = 0; v < views; ++v) free(tokens[v].pItemSecurityToken);
}

/* An item record with a root component that carries its title. */
typedef struct Record {
    _ZOR_ATTRIBUTEVALUE_INSTRUCT title;
    _ZOR_COMPONENT_INSTRUCT root;
    _ZOR_CREATE_BASEITEM_INSTRUCT base;
    _ZOR_CREATE_ITEM_INSTRUCT item;
} Record;

static void makeRecord(Record *r, int32_t itemType, int32_t itemTypeView, const char *title, short content) {
    memset(r, 0, sizeof *r);
    r->title.lAttributeID = TITLE_ATTR;
    r->title.lAttributeLength = (int32_t)strlen(title);
    r->title.sAttributeType = ATTRTYPE_VARCHAR;
    r->title.AttributeValue.pszValue = (char *)title;
    r->root.sAction = 1; /* add */
    r->root.sNumOfAttrs = 1;
    r->root.pAttributeValueList = &r->title;
    snprintf(r->base.szAPIVersion, sizeof r->base.szAPIVersion, "%s", kVersion);
    r->base.lItemTypeID = itemType;
    r->base.lItemTypeViewID = itemTypeView;
    r->base.lCompViewID = TITLE_VIEW;
    r->base.lACLCode = 1;
    r->base.bComponent = 1;
    r->base.pComponent = &r->root;
    r->item.pBaseItem = &r->base;
    r->item.bRetObjToken = content;
    r->item.sInitialRMCode = RM_CODE;
    r->item.sInitialSMSCollCode = COLL_CODE;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: document_road DSN USER [SIZE]   (password in ZOR_PASSWORD)\n");
        return 2;
    }
    const char *dsn = argv[1];
    const char *user = argv[2];
    const char *password = getenv("ZOR_PASSWORD");
    if (!password) password = "";
    char *end = NULL;
    const long size = argc == 4 ? strtol(argv[3], &end, 10) : 1024;
    if ((argc == 4 && (*end != 0 || end == argv[3])) || size < 0 || size > 64L * 1024 * 1024)
        fail("SIZE must be a number of bytes from 0 to 67108864");

    setvbuf(stdout, NULL, _IOLBF, 0); /* the road's lines in order with the library's own */
    _ZORRC_STRUCT rc;
    memset(&rc, 0, sizeof rc);

    /* Connect and log on. */
    check("ZORConnect", ZORConnect(dsn, user, password, NULL, 0, &rc), &rc);
    _ZORCONNECTSTRUCT *conn = (_ZORCONNECTSTRUCT *)rc.pParam1;
    check("ZORLogon", ZORLogon(conn, user, password, "", "document_road", "ENU", &rc), &rc);
    _ZORUSERINFO_STRUCT *userInfo = (_ZORUSERINFO_STRUCT *)rc.pParam1;
    _ZOR_STRUCT_SESSION *session = (_ZOR_STRUCT_SESSION *)userInfo->hSession;
    printf("connected to %s, logged on as %s\n", dsn, session->szUserID);

    /* A folder and a document, created in one batch inside an object transaction. */
    check("ZORBeginTran", ZORBeginTran(conn, session, &rc), &rc);
    Record records[2];
    makeRecord(&records[0], FOLDER_TYPE, FOLDER_VIEW, "road folder", 0);
    makeRecord(&records[1], DOCUMENT_TYPE, DOCUMENT_VIEW, kTitle, 1);
    _ZOR_CREATE_ITEM_INSTRUCT items[2] = {records[0].item, records[1].item};
    short classes[2] = {0, 1};
    short count = 2;
    int32_t library = 0;
    check("ZORCreateItems", ZORCreateItems(conn, session, &library, &count, classes, items, &rc), &rc);
    _ZOR_COMMON_ITEM_OUTSTRUCT *created = (_ZOR_COMMON_ITEM_OUTSTRUCT *)rc.pParam1;
    char folderId[27], docId[27], token[257];
    snprintf(folderId, sizeof folderId, "%s", created[0].szItemID);
    snprintf(docId, sizeof docId, "%s", created[1].szItemID);
    const short docVersion = created[1].sNewVersionID;
    if (!created[1].sRSTokenOutFlag || !created[1].pRSTokenOut) fail("the document came back without a token");
    snprintf(token, sizeof token, "%s", created[1].pRSTokenOut->szObjectToken);
    freeCreated(created, count);
    printf("created folder %s and document %s (version %d)\n", folderId, docId, docVersion);

    /* The content: SIZE letters, stored as a text of that length. */
    char *content = malloc((size_t)size + 1);
    char *retrieved = malloc((size_t)size + 1);
    if (!content || !retrieved) fail("out of memory");
    for (long i = 0; i < size; ++i) content[i] = (char)('a' + i % 26);
    content[size] = 0;
    memset(retrieved, '#', (size_t)size + 1);

    short version = docVersion, rm = RM_CODE, coll = COLL_CODE, replicas = 0, thirdParty = 0;
    int32_t retention = 0, length = (int32_t)size;
    unsigned char checkin = 1;
    check("ZORStoreObject",
          ZORStoreObject(conn, session, "ENU", "PUT", "localhost", dsn, "ZORADMIN", token, docId, &version,
                         "text/plain", "2024-05-01-12.00.00.000000", &retention, NULL, NULL, &length, content,
                         NULL, NULL, &coll, &rm, &replicas, NULL, &checkin, &thirdParty, NULL, NULL, NULL, NULL,
                         NULL, NULL, NULL, NULL, NULL, NULL, NULL, &rc),
          &rc);
    if (conn->sNumOfObjects < 1) fail("the store left no object transaction");
    const _ZOROBJTRXSTRUCT *trx = &conn->pObjTrxStruct[conn->sNumOfObjects - 1];
    char objectName[129], changed[27];
    snprintf(objectName, sizeof objectName, "%s", trx->szObjectName);
    snprintf(changed, sizeof changed, "%s", trx->szChangedTS[0] ? trx->szChangedTS : "2024-05-01-12.00.00.000000");
    printf("stored %d bytes as %s on resource manager %d, collection %d\n", (int)length, objectName, RM_CODE,
           COLL_CODE);

    check("ZOREndTran", ZOREndTran(conn, session, &rc), &rc);
    printf("object transaction ended: %d objects pending\n", conn->sNumOfObjects);

    /* Read the document back: its title and its token. */
    _ZORGETITEMSTRUCT want;
    memset(&want, 0, sizeof want);
    want.lItemTypeViewID = DOCUMENT_VIEW;
    want.lComponentViewID = TITLE_VIEW;
    want.sNumOfIDs = 1;
    snprintf(want.Item[0].pszItemID, sizeof want.Item[0].pszItemID, "%s", docId);
    want.Item[0].sVersionID = docVersion;
    _ZOR_GET_ITEM_INSTRUCT request;
    memset(&request, 0, sizeof request);
    snprintf(request.szAPIVersion, sizeof request.szAPIVersion, "%s", kVersion);
    request.pGetItem = &want;
    _ZORITEMTYPESECTOKEN_STRUCT tokens[1];
    memset(tokens, 0, sizeof tokens);
    short views = 1, level = 1;
    check("ZORGetItem", ZORGetItem(conn, session, &request, tokens, &views, &level, &rc), &rc);
    _ZORITEMTYPEOUTPUT *read = (_ZORITEMTYPEOUTPUT *)rc.pParam1;
    const char *title = "";
    if (read && read[0].sNumOfCompTables > 0 && read[0].pCompntTableOutput[0].sNumOfItemRows > 0 &&
        read[0].pCompntTableOutput[0].pItemOutput[0].sNumOfColumn > 0)
        title = read[0].pCompntTableOutput[0].pItemOutput[0].pColumnList[0].pszAttributeValue;
    if (tokens[0].sNumOfSecToken != 1) fail("the document was not read back");
    const _ZORITEMSECURITYTOKEN_STRUCT *found = &tokens[0].pItemSecurityToken[0];
    const int tokenMatches = strcmp(found->szSecurityToken, token) == 0;
    const int titleMatches = strcmp(title, kTitle) == 0;
    printf("read back %s: version %d, title \"%s\", %s token\n", found->szItemID, found->sVersionID, title,
           tokenMatches ? "the same" : "another");
    freeRead(read, views, (_ZORINVALIDITEMTYPE_STRUCT *)rc.pParam2, tokens);
    if (!tokenMatches) fail("the token read back is not the one the create handed out");
    if (!titleMatches) fail("the title read back is not the one the create wrote");

    /* Retrieve the content and compare it with what was stored. */
    int32_t start = 0, rangeEnd = 0, wanted = (int32_t)size, capacity = (int32_t)size;
    short third = 0;
    check("ZORRetrieveObject",
          ZORRetrieveObject(conn, session, "ENU", "PUT", &rm, "localhost", dsn, "ZORADMIN", token, docId, &version,
                            &coll, &start, &rangeEnd, &wanted, objectName, retrieved, &capacity, changed, &third,
                            NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "", "", &rc),
          &rc);
    const int same = capacity == (int32_t)size && memcmp(content, retrieved, (size_t)size) == 0;
    printf("retrieved %d bytes: %s\n", (int)capacity, same ? "equal to what was stored" : "NOT what was stored");
    free(content);
    free(retrieved);
    if (!same) fail("the content retrieved differs from the content stored");

    /* Check the document out and in again. */
    _ZORCHKOUT_STRUCT out;
    memset(&out, 0, sizeof out);
    out.lItemTypeViewID = DOCUMENT_VIEW;
    snprintf(out.szItemID, sizeof out.szItemID, "%s", docId);
    short isCheckedOut = 1, force = 0;
    int32_t one = 1;
    check("ZORCheckOutItem", ZORCheckOutItem(conn, session, &isCheckedOut, &force, &one, kVersion, &out, &rc), &rc);
    _ZORCHKIN_STRUCT in;
    memset(&in, 0, sizeof in);
    in.lItemTypeViewID = DOCUMENT_VIEW;
    snprintf(in.szItemID, sizeof in.szItemID, "%s", docId);
    check("ZORCheckInItem", ZORCheckInItem(conn, session, kVersion, &force, &one, &in, &rc), &rc);
    printf("checked out by %s at %s, checked in\n", out.szUserID, out.szCreatedTS);

    /* Link the document into the folder and list the folder's children. */
    _ZORLINKSTRUCT link;
    memset(&link, 0, sizeof link);
    link.Action = INSERT_LINK;
    snprintf(link.TargetItemID, sizeof link.TargetItemID, "%s", folderId);
    snprintf(link.SourceItemID, sizeof link.SourceItemID, "%s", docId);
    link.LinkType = LINK_TYPE;
    check("ZORLinkItem", ZORLinkItem(conn, session, &link, &one, &rc), &rc);
    int32_t linkType = LINK_TYPE;
    short direction = 0, detail = 0, most = 10;
    check("ZORGetLinkedItems",
          ZORGetLinkedItems(conn, session, folderId, &linkType, &direction, &detail, &most, &rc), &rc);
    const int32_t children = rc.lParam1;
    _ZORLINKEDITEM_STRUCT *linked = (_ZORLINKEDITEM_STRUCT *)rc.pParam1;
    const int linkFound = children == 1 && strcmp(linked[0].szSourceItemID, docId) == 0;
    printf("linked %s into %s: the folder has %d child\n", docId, folderId, (int)children);
    if (linked) ZORFree(conn, session, linked, &rc);
    if (!linkFound) fail("the folder's children are not the document");

    /* Find the document by search. */
    _ZORSEARCHPARMSSTRUCT parms;
    memset(&parms, 0, sizeof parms);
    parms.lMaxResults = 10;
    parms.sLatestVerOnly = 1;
    int32_t docType = DOCUMENT_TYPE, docView = DOCUMENT_VIEW;
    parms.lNumITypesSent = 1;
    parms.plAllItemTypeIDs = &docType;
    parms.plAllItemTypeViewIDs = &docView;
    char query[27];
    snprintf(query, sizeof query, "%s", docId);
    int32_t action = ZOR_SEARCH_OPEN;
    check("ZORSearch (open)", ZORSearch(conn, session, &action, query, &parms, &rc), &rc);
    action = ZOR_SEARCH_FETCH;
    check("ZORSearch (fetch)", ZORSearch(conn, session, &action, query, &parms, &rc), &rc);
    const int32_t hits = rc.lParam1;
    _ZORSEARCHRESULTSTRUCT *results = (_ZORSEARCHRESULTSTRUCT *)rc.pParam1;
    const int hitFound = hits == 1 && strcmp(results[0].szItemID, docId) == 0;
    printf("search for \"%s\": %d hit%s\n", query, (int)hits, hits == 1 ? "" : "s");
    free(results);
    action = ZOR_SEARCH_CLOSE;
    check("ZORSearch (close)", ZORSearch(conn, session, &action, query, &parms, &rc), &rc);
    if (!hitFound) fail("the search did not find the document");

    /* Log off and disconnect. */
    check("ZORLogoff", ZORLogoff(conn, session, &rc), &rc);
    check("ZORDisconnect", ZORDisconnect(conn, &rc), &rc);
    printf("logged off, disconnected\n");
    return 0;
}
