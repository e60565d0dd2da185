// The connection's object-transaction list: ZORBeginTran, the growth of the list in blocks and its
// refusal before its count would overflow.
#include <cstring>

#include "objects/objtrx.h"
#include "server_fixture.h"

namespace {

using ObjTrxTest = zortest::ConnectedTest;

TEST_F(ObjTrxTest, BeginTranOpensATransactionAndEmptiesBothLists) {
    int32_t code = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(zor::nextObjectTrx(conn, code), nullptr);
        zor::appendObjectTrx(conn);
    }
    _ZOROBJTRXSTRUCT* const array = conn->pObjTrxStruct;
    conn->sNumOfRMgrs = 2;  // no call fills this list; an application may
    std::strcpy(conn->szTranID, "TRAN-1");
    ZORTraceInit(conn, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_TIMING, 0, 0, nullptr);
    _ZORRC_STRUCT rc{};
    rc.lParam1 = 99;
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(ZORBeginTran(conn, &session, &rc), 0);
        EXPECT_EQ(rc.lParam1, 0) << "the block is cleared";
        EXPECT_EQ(conn->sTran, 1);
        EXPECT_EQ(conn->sNumOfObjects, 0);
        EXPECT_EQ(conn->sNumOfRMgrs, 0);
        EXPECT_EQ(conn->pObjTrxStruct, array) << "the array is kept for reuse";
        EXPECT_STREQ(conn->szTranID, "TRAN-1");
    }
    const std::string t = zortest::normalizeTrace(log());
    EXPECT_NE(t.find("ZORBeginTran            LINE tid=T pid=P TIME Entry\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" msec \n"), std::string::npos) << "the timing entry has an empty text: " << t;
    EXPECT_NE(t.find("ZORBeginTran            LINE tid=T pid=P TIME Exit rc=0\n"), std::string::npos) << t;
    EXPECT_TRUE(server.log().calls().empty()) << "no procedure is called";
    EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0) << "nothing is committed";

    _ZORRC_STRUCT untouched{};
    untouched.lRC = 5;
    EXPECT_EQ(ZORBeginTran(nullptr, &session, &untouched), ZOR_RC_INVALID_CONNECTION_PTR);
    EXPECT_EQ(untouched.lRC, 5);
}

TEST_F(ObjTrxTest, ListGrowsByBlocksKeepingItsRecords) {
    // 101 requests in a row: the 101st record lies in the grown array (past the first block of
    // 100, where a list that did not grow would write out of bounds), the first 100 survived.
    int32_t code = -1;
    for (int i = 0; i < 101; ++i) {
        _ZOROBJTRXSTRUCT* r = zor::nextObjectTrx(conn, code);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(r, conn->pObjTrxStruct + i) << "the record at the count";
        r->lObjLen = i + 1;
        std::snprintf(r->szObjectName, sizeof r->szObjectName, "OBJ%d", i);
        zor::appendObjectTrx(conn);
    }
    ASSERT_EQ(conn->sNumOfObjects, 101);
    for (int i = 0; i < 101; ++i) EXPECT_EQ(conn->pObjTrxStruct[i].lObjLen, i + 1) << i;
    EXPECT_STREQ(conn->pObjTrxStruct[100].szObjectName, "OBJ100");

    // A record that was taken but not counted (its request failed) is handed out again, cleared.
    _ZOROBJTRXSTRUCT* taken = zor::nextObjectTrx(conn, code);
    taken->lObjLen = 77;
    std::strcpy(taken->szItemID, "FAILED");
    _ZOROBJTRXSTRUCT* again = zor::nextObjectTrx(conn, code);
    EXPECT_EQ(again, taken);
    EXPECT_EQ(again->lObjLen, 0);
    EXPECT_STREQ(again->szItemID, "");
    EXPECT_EQ(conn->sNumOfObjects, 101);
}

TEST_F(ObjTrxTest, FullListRefusesBeforeItsCountOverflows) {
    int32_t code = 0;
    ASSERT_NE(zor::nextObjectTrx(conn, code), nullptr);
    _ZOROBJTRXSTRUCT* const array = conn->pObjTrxStruct;
    conn->sNumOfObjects = zor::kMostObjTrx;  // as 32767 appends leave it (the array is not read)
    EXPECT_EQ(zor::nextObjectTrx(conn, code), nullptr);
    EXPECT_EQ(code, ZOR_RC_INVALID_PARAMETER);
    EXPECT_EQ(conn->sNumOfObjects, zor::kMostObjTrx);
    EXPECT_EQ(conn->pObjTrxStruct, array);
    conn->sNumOfObjects = 0;
}

}  // namespace
