// ZORGetDocTOC: the request, the stamps, the contents handed back and their release, the exits; and
// documents created, changed, checked out and in, listed through the same server tables.
#include <cstdlib>

#include "documents_fixture.h"
#include "items/doccalls.h"

namespace {

using namespace doctest;

// Adds two helpers to DocumentsTest: one builds a request record, the other makes the call on the
// connection and session of the base class. The tests script, seed or fault the simulated server
// first, make the call, and then compare the result with the server's log.
class TOCTest : public DocumentsTest {
protected:
    // n is a copy whose address goes to the call, so a test can pass a count that does not fit the
    // array, such as -1, or 0 with a null array.
    int32_t toc(_ZORRC_STRUCT& rc, _ZORDOCTOC_STRUCT* docs, short n) {
        return ZORGetDocTOC(conn, &session, &n, docs, &rc);
    }
    // The struct id starts as -9, which the call has to overwrite, so a missing stamp would show.
    // The id is copied without a length check and must fit szDocItemID together with its
    // terminating zero.
    static _ZORDOCTOC_STRUCT request(const char* id, int16_t version = 1) {
        _ZORDOCTOC_STRUCT d{-9, 5000, 5001, "", version};
        std::strcpy(d.szDocItemID, id);
        return d;
    }
};

// The reply is one flat run of elements. Element 74 tells the decoder how many part records belong
// to a document: three groups follow the first header, none follow "EMPTY".
TEST_F(TOCTest, ThreePartsAndNoneStampedAndFreedBlockByBlock) {
    const std::string id26(26, 'D');
    st::Writer w;
    w.i32(96, 1064).text(53, id26).i16(107, 4).i16(74, 3);
    w.i32(96, 1).i32(55, 6001).i32(129, 6101).text(53, "PART-1").text(33, "PC-1").i16(107, 1).i32(149, 1);
    // The second part holds the widest ids, 26 and 18 characters, and -1 both as SHORT and as
    // LONG, so a cut last character or a lost sign would be noticed.
    w.i32(96, 2).i32(55, 6002).i32(129, 6102).text(53, std::string(26, 'P')).text(33, std::string(18, 'C'))
        .i16(107, -1).i32(149, -1);
    w.i32(96, 3).i32(55, 6003).i32(129, 6103).text(53, "PART-3").text(33, "PC-3").i16(107, 3).i32(149, 30);
    w.i32(96, 1065).text(53, "EMPTY").i16(107, 1).i16(74, 0);
    // Markers are counted from 0, so 11 is the last of the twelve question marks in the CALL text
    // checked below. The request stream is read back from the same marker.
    script("ZORGETDOCTOC", 11, w.finish());

    _ZORDOCTOC_STRUCT docs[2] = {request("DOC-ONE", 4), request("EMPTY")};
    std::memset(docs[0].szDocItemID, 'X', sizeof docs[0].szDocItemID);  // no terminator: 26 go
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(toc(rc, docs, 2), 0) << log();
    // Each document goes out as the same five elements. The id's length comes from its text: 26
    // for the field without a zero, 5 for "EMPTY".
    EXPECT_EQ(received("ZORGETDOCTOC", 11),
              (std::vector<std::string>{"96 LONG 4 1064", "138 LONG 4 5000", "38 LONG 4 5001",
                                        "53 CHAR 26 \"" + std::string(26, 'X') + "\"", "107 SHORT 2 4",
                                        "96 LONG 4 1064", "138 LONG 4 5000", "38 LONG 4 5001", "53 CHAR 5 \"EMPTY\"",
                                        "107 SHORT 2 1"}));
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORGETDOCTOC\" (?,?,?,?,?,?,?,?,?,?,?,?)");
    // The number of documents travels outside the stream, in marker 9.
    EXPECT_EQ(server.log().lastExecute("ZORGETDOCTOC")->inputs[9], Value(2));
    EXPECT_EQ(docs[0].lStructID, ZOR_STRUCTID_DOC_TOC);
    EXPECT_EQ(docs[1].lStructID, ZOR_STRUCTID_DOC_TOC);

    EXPECT_EQ(rc.lParam1, -1) << "not the number of documents";
    auto* r = static_cast<_ZORDOCTOC_OUTPUT_STRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0].lStructID, 1064);
    // The conversion reads up to the first zero, so it also proves that the 26 characters are
    // followed by a terminator inside the record.
    EXPECT_EQ(std::string(r[0].szDocItemID), id26);
    EXPECT_EQ(r[0].sDocVersionID, 4);
    ASSERT_EQ(r[0].sNumOfParts, 3);
    const _ZORPARTOC_OUTPUT_STRUCT* p = r[0].pParTOCOut;
    EXPECT_EQ(p[0].lStructID, 1);
    EXPECT_EQ(p[0].lPartItemTypeID, 6001);
    EXPECT_EQ(p[0].lPartCompTypeID, 6101);
    EXPECT_STREQ(p[0].szPartItemID, "PART-1");
    EXPECT_STREQ(p[0].szPartCompID, "PC-1");
    EXPECT_EQ(p[0].sPartVersionID, 1);
    EXPECT_EQ(p[0].lPartNum, 1);
    EXPECT_EQ(std::string(p[1].szPartItemID), std::string(26, 'P'));
    EXPECT_EQ(std::string(p[1].szPartCompID), std::string(18, 'C'));
    EXPECT_EQ(p[1].sPartVersionID, -1);
    EXPECT_EQ(p[1].lPartNum, -1);
    EXPECT_EQ(p[2].lPartNum, 30);
    EXPECT_EQ(r[1].lStructID, 1065);
    EXPECT_STREQ(r[1].szDocItemID, "EMPTY");
    EXPECT_EQ(r[1].sNumOfParts, 0);
    // A count of 0 comes with a null pointer, so there is no second part block to release.
    EXPECT_EQ(r[1].pParTOCOut, nullptr);
    EXPECT_EQ(server.log().commits(), 1);

    _ZORRC_STRUCT frc{};
    // The return value 1 must also mean that the block was left alone, because r is read and freed
    // by the lines below.
    EXPECT_EQ(ZORFree(conn, &session, r, &frc), 1) << "a plain allocation";
    // The parts go first, since their address is stored in the block that r points to.
    std::free(r[0].pParTOCOut);
    std::free(r);
}

// With a count of 0 the null array is accepted, and the procedure still runs and is committed.
TEST_F(TOCTest, NoDocumentsCallTheProcedureWithAnEmptyStream) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(toc(rc, nullptr, 0), 0) << log();
    const zorls::Event* e = server.log().lastExecute("ZORGETDOCTOC");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inputs[9], Value(0));
    EXPECT_EQ(e->inputs[10], Value(std::string(1, '\0')));
    // The length 10 is spelled out because the literal holds zero bytes; without it the string
    // would end after three bytes.
    EXPECT_EQ(e->inputs[11], Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10)));
    EXPECT_EQ(rc.lParam1, -1);
    // Success with nothing to list gives a null pointer, so callers must judge by the return code
    // and not by pParam1.
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
}

TEST_F(TOCTest, AReplyThatCannotBeParsedRollsBack) {
    // Writes one document header. The part count is only a claim: nothing checks it against the
    // part records the caller appends, which lets a case promise 400 parts and send none.
    auto doc = [](st::Writer& w, const std::string& id, int16_t parts) -> st::Writer& {
        return w.i32(96, 1).text(53, id).i16(107, 1).i16(74, parts);
    };
    struct Case {
        const char* what;
        // The reply is built when the loop reaches its case. The lambdas hold doc by reference, so
        // the table must not outlive it.
        std::function<st::Encoded()> reply;
        int32_t code;
    } cases[] = {
        {"more parts than the reply holds", [&] { st::Writer w; return doc(w, "D", 400).finish(); },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a document id filling its field",
         [&] {
             // 27 characters leave no room for the terminating zero, while 26 were accepted in the
             // first test. The second document is well formed, so the length is the one thing
             // wrong.
             st::Writer w;
             doc(w, std::string(27, 'D'), 0);
             return doc(w, "E", 0).finish();
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a part's component id filling its field",
         [&] {
             // The same limit for the component id: 18 characters fit, 19 do not.
             st::Writer w;
             doc(w, "D", 1).i32(96, 1).i32(55, 1).i32(129, 1).text(53, "P").text(33, std::string(19, 'C'));
             return doc(w.i16(107, 1).i32(149, 1), "E", 0).finish();
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a part number as a SHORT",
         [&] {
             // The value 1 would be valid; only its type differs from the LONG that element 149
             // has in a good reply.
             st::Writer w;
             doc(w, "D", 1).i32(96, 1).i32(55, 1).i32(129, 1).text(53, "P").text(33, "C");
             return doc(w.i16(107, 1).i16(149, 1), "E", 0).finish();
         },
         ZOR_RC_STREAM_TYPE_MISMATCH},
        {"the second document missing", [&] { st::Writer w; return doc(w, "D", 0).finish(); },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        script("ZORGETDOCTOC", 11, c.reply());
        // Two documents are requested in each case, which is what makes a well-formed reply with a
        // single document too short.
        _ZORDOCTOC_STRUCT docs[2] = {request("D"), request("E")};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(toc(rc, docs, 2), c.code);
        expectUndecoded(rc, c.code);
    }
}

TEST_F(TOCTest, ArgumentAndSkeletonFailures) {
    NoAccessPage page;
    struct Case {
        const char* what;
        std::function<int32_t(_ZORRC_STRUCT&, _ZORDOCTOC_STRUCT*)> run;
        std::vector<Fault> faults;
        int32_t code;
        // Tells whether the procedure was executed, which separates failures before the call from
        // those after it.
        bool ran;
        int commits, rollbacks;
        // True when the trace must hold the "lRC=" entry with the code; the argument, bind and
        // execution failures leave without it.
        bool exitEntry;
        const char* message;
    };
    // n is captured by value because the returned function runs long after with() has ended.
    auto with = [this](short n) {
        return [this, n](_ZORRC_STRUCT& rc, _ZORDOCTOC_STRUCT* docs) { return toc(rc, docs, n); };
    };
    // Argument and bind failures end no transaction, since nothing was executed. A failed
    // execution or an error from the procedure is rolled back. A failed commit counts as one
    // commit and no rollback follows it.
    const std::vector<Case> cases = {
        {"no document count",
         [this](_ZORRC_STRUCT& rc, _ZORDOCTOC_STRUCT* docs) {
             return ZORGetDocTOC(conn, &session, nullptr, docs, &rc);
         },
         {}, 7123, false, 0, 0, false, "Exit - Invalid pointer - *psNumOfDocs."},
        {"a negative count", with(-1), {}, 7123, false, 0, 0, false, "Exit - Invalid value - *psNumOfDocs < 0."},
        {"an unreadable third record",
         [&](_ZORRC_STRUCT& rc, _ZORDOCTOC_STRUCT*) {
             // One record before the last readable one leaves two readable records, so with a
             // count of 3 the third lies on the protected page.
             return toc(rc, page.lastReadable<_ZORDOCTOC_STRUCT>() - 1, 3);
         },
         {}, 7123, false, 0, 0, false, "Error - Invalid pointer: pDocTOC."},
        {"an unknown document", with(2), {}, zorls::kDocumentUnknown, true, 0, 1, true, nullptr},
        {"the execution fails", with(1), {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, 7015, true, 0, 1, false,
         nullptr},
        {"the common markers cannot be bound", with(1), {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(2)}, 7028, false,
         0, 0, false, nullptr},
        {"the stream cannot be bound", with(1), {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(11)}, 7015, false, 0,
         0, false, nullptr},
        {"the commit fails", with(1), {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, 7015, true, 1, 0, true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Only "KNOWN" exists: a count of 1 succeeds unless a fault is injected, a count of 2 also
        // asks for "UNKNOWN". Table and faults must be set after the reset.
        server.setTable("DOCUMENTS", {{"KNOWN", 1, 5000, 5001, "ROOT"}});
        for (const Fault& f : c.faults) server.inject(f);
        _ZORDOCTOC_STRUCT docs[2] = {request("KNOWN"), request("UNKNOWN")};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(c.run(rc, docs), c.code);
        if (c.code != 7123) {
            EXPECT_EQ(rc.pParam1, nullptr) << "nothing is handed back";
        }
        EXPECT_EQ(executed(), c.ran);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(traced("lRC=" + std::to_string(c.code)), c.exitEntry) << log();
        if (c.message) {
            EXPECT_TRUE(traced(c.message)) << log();
        }
    }
}

// Documents created, changed and listed through the server's shared tables.
TEST_F(TOCTest, CreatedAndChangedDocumentsAreListed) {
    _ZORCOMPONENTSTRUCT roots[2] = {{0, ACTION_ADD, "", "", 0, nullptr, 0, nullptr},
                                    {0, ACTION_ADD, "", "", 0, nullptr, 0, nullptr}};
    // The part numbers are given as 3, 1, 2, so a list in creation order would differ from one in
    // number order. The part at index 1, with types 6002 and 6102, has to come first.
    _ZORPART_STRUCT parts[3] = {{0, ACTION_ADD, "", "", 0, 0, 3, 0, 6001, 6101, 0, nullptr},
                                {0, ACTION_ADD, "", "", 0, 0, 1, 0, 6002, 6102, 0, nullptr},
                                {0, ACTION_ADD, "", "", 0, 0, 2, 0, 6003, 6103, 0, nullptr}};
    _ZORCREATEDOC_STRUCT created[2] = {{0, 0, 5000, 5001, 0, 0, nullptr, &roots[0], 3, parts},
                                       {0, 0, 5000, 5001, 0, 0, nullptr, &roots[1], 0, nullptr}};
    int32_t library = 0;
    short two = 2;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORCreateDoc(conn, &session, &library, &two, created, &rc), 0) << log();
    auto* made = static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1);
    // The ids are copied into strings because the result that holds them is released a few lines
    // below.
    const std::string docA = made[0].szDocItemID, docB = made[1].szDocItemID;
    const std::string part1 = made[0].pPartOutStruct[1].szPartItemID;  // part number 1
    const std::string part2 = made[0].pPartOutStruct[2].szPartItemID;  // part number 2
    zor::freeDocumentOutList(made, 2);

    _ZORDOCTOC_STRUCT docs[2] = {request(docA.c_str()), request(docB.c_str())};
    ASSERT_EQ(toc(rc, docs, 2), 0) << log();
    auto* r = static_cast<_ZORDOCTOC_OUTPUT_STRUCT*>(rc.pParam1);
    ASSERT_EQ(r[0].sNumOfParts, 3);
    EXPECT_EQ(r[0].pParTOCOut[0].lPartNum, 1) << "in part-number order";
    EXPECT_EQ(r[0].pParTOCOut[0].szPartItemID, part1);
    EXPECT_EQ(r[0].pParTOCOut[0].lPartItemTypeID, 6002);
    EXPECT_EQ(r[0].pParTOCOut[0].lPartCompTypeID, 6102);
    EXPECT_EQ(r[0].pParTOCOut[2].lPartNum, 3);
    EXPECT_EQ(r[1].sNumOfParts, 0);
    zor::freeDocTOCList(r, 2);

    // Part 1 changed into a new version, part 2 deleted, a part 4 added; the document checked out
    // and then in by the update.
    _ZORCHKOUT_STRUCT out[1] = {{0, "", 0, 0, "", "", "", 0}};
    std::strcpy(out[0].szItemID, docA.c_str());
    short no = 0;
    int32_t one = 1;
    ASSERT_EQ(ZORCheckOutItem(conn, &session, &no, &no, &one, "REL", out, &rc), 0) << log();
    EXPECT_EQ(server.table("CHECKOUTS").size(), 1u);
    _ZORCOMPONENTSTRUCT root{0, ACTION_UPDATE, "", "", 0, nullptr, 0, nullptr};
    // Each record gives version, new-version flag and number in that order: part 1 goes from
    // version 1 to 2, part 2 is deleted as it is, part 4 starts without ids or version.
    _ZORPART_STRUCT changes[3] = {{0, ACTION_UPDATE, "", "", 1, 1, 1, 0, 7001, 7101, 0, nullptr},
                                  {0, ACTION_DELETE, "", "", 1, 0, 2, 0, 6003, 6103, 0, nullptr},
                                  {0, ACTION_ADD, "", "", 0, 0, 4, 0, 6004, 6104, 0, nullptr}};
    std::strcpy(changes[0].szPartItemID, part1.c_str());
    std::strcpy(changes[1].szPartItemID, part2.c_str());
    _ZORUPDATEDOC_STRUCT change{0, "", 1, 1, 5000, 5001, 1, &root, 3, changes};
    std::strcpy(change.szDocItemID, docA.c_str());
    short n = 1;
    ASSERT_EQ(ZORUpdateDoc(conn, &session, &library, &n, &change, &rc), 0) << log();
    zor::freeDocumentOutList(static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1), 1);
    EXPECT_TRUE(server.table("CHECKOUTS").empty()) << "checked in by the update";

    ASSERT_EQ(toc(rc, docs, 1), 0) << log();
    r = static_cast<_ZORDOCTOC_OUTPUT_STRUCT*>(rc.pParam1);
    // The request still carries version 1, yet the list reports 2, the version made by the update.
    EXPECT_EQ(r[0].sDocVersionID, 2);
    ASSERT_EQ(r[0].sNumOfParts, 3);
    EXPECT_EQ(r[0].pParTOCOut[0].szPartItemID, part1);
    EXPECT_EQ(r[0].pParTOCOut[0].sPartVersionID, 2);
    EXPECT_EQ(r[0].pParTOCOut[0].lPartItemTypeID, 7001);
    // Three parts less one plus one is three again, but number 2 is gone, so index 1 now holds
    // part 3 and index 2 part 4.
    EXPECT_EQ(r[0].pParTOCOut[1].lPartNum, 3);
    EXPECT_EQ(r[0].pParTOCOut[2].lPartNum, 4);
    EXPECT_EQ(r[0].pParTOCOut[2].lPartCompTypeID, 6104);
    // The count has to come from the caller, because the call does not report the number of
    // documents in lParam1.
    zor::freeDocTOCList(r, 1);
}

}  // namespace
