// The document procedures of the test library server: creating and updating documents with their
// parts, checking items out and in, and the documents' tables of contents, over shared tables.
//
// Tables (values in this column order):
//   "DOCUMENTS"  ITEMID text(26), VERSION integer, ITEMTYPE integer, COMPTYPE integer, ROOTCOMPID
//                text(18): one row per document. ZORCREATEDOC inserts them, ZORUPDATEDOC changes
//                VERSION (a document sent with a version flag gets the next one); ZORUPDATEDOC and
//                ZORGETDOCTOC read them.
//   "PARTS"      DOCITEMID text, PARTITEMID text, PARTCOMPID text, VERSION integer, PARTNUM integer,
//                ITEMTYPE integer, COMPTYPE integer: one row per part of a document. ZORCREATEDOC
//                inserts them; ZORUPDATEDOC adds (action 1), changes (2: number, types and, with a
//                version flag, the next version) and deletes (3) them; ZORGETDOCTOC lists them in
//                part-number order.
//   "CHECKOUTS"  ITEMID text, USERID text, TIMESTAMP text: the items checked out and who holds them.
//                ZORCHECKOUTITEM and ZORCREATEDOC (check-out flag 1) insert them, ZORCHECKINITEM and
//                ZORUPDATEDOC (check-in flag 1) remove them.
//   "SEQUENCE"   VALUE text: every item id and check-out time stamp the family handed out, in
//                order; the next one is numbered after the rows already there.
// The instruct procedures of item_writes.cpp write the first three too (documents with parts
// created, updated and deleted; removeDocument() removes a document, its parts and check-outs) and
// number their ids by SEQUENCE.
//
// ZORCREATEDOC answers, per document: 96 1059, 54 its index, 53 the new item id ("DOC" and 23
// digits), 33 the root's new component id, 107 version 1, 68 and the child types with new component
// ids (each with its action as sent), 150 and per part: 96 1060, 15 the action as sent, 53 the new
// item id ("PART" and 22 digits), 33 its component id ("PC" and 16 digits), 107 version 1, 149 the
// part number as sent, 92 itemToken(), 76 1 and one placement (96 1030, 88 1, 27 2, 151 "COLL-1",
// 152 "PREFETCH-1", 86 "http", 47 "rm1.example", 83 8080, 10 "/parts/<part id>", 146 0, 158 0).
// ZORUPDATEDOC answers the same way with 96 1063, the stored root component id, the tree's ids as
// sent, and per part its id (new for action 1), its version, and a placement for actions 1 and 2
// only (a deleted part gets an empty token and none). An unknown document or part fails the call
// with kDocumentUnknown and marker 14 its document's index.
// ZORCHECKOUTITEM answers per item: 23 its id, 105 the holder, 157 the time stamp of the check-out,
// 122 1 when another user holds it (unless forced; the call's code is then kHeldByOther) else 0,
// and with a token option 92 itemToken() (empty for an item another user holds).
// ZORCHECKINITEM fails with kNotCheckedOut for an item nobody holds and kHeldByOther for one another
// user holds (unless forced), marker 11 its index.
// ZORGETDOCTOC answers per document: 96 1064, 53, 107, 74 and per part 96 1060, 55, 129, 53, 33,
// 107, 149; an unknown document fails the call with kDocumentUnknown, its index as the reason.
#include <algorithm>
#include <optional>

#include "itemserver.h"
#include "server_internal.h"

namespace zorls {

namespace {

namespace st = stream;

// Columns of CHECKOUTS.
enum { kOutItem, kOutUser, kOutStamp };

std::string partComponentId(const std::string& partId) { return "PC" + partId.substr(partId.size() - 16); }

std::optional<Row> checkout(Tables& t, const std::string& item) {
    return findRow(t, "CHECKOUTS", [&](const Row& r) { return r.at(kOutItem).bytes() == item; });
}

// Checks the item out to `user` from now on; returns the time stamp.
std::string holdItem(Tables& t, const std::string& item, const std::string& user) {
    t.erase("CHECKOUTS", [&](const Row& r) { return r.at(kOutItem).bytes() == item; });
    const std::string stamp = numbered("2024-05-01-12.00.00.", t.rows("SEQUENCE").size() + 1, 26);
    t.insert("SEQUENCE", {stamp});
    t.insert("CHECKOUTS", {item, user, stamp});
    return stamp;
}

struct SentPart {
    int16_t action = 0;
    std::string id, componentId;
    int16_t version = 0, versionFlag = 0;
    int32_t number = 0, itemType = 0, compView = 0;
};

SentPart readPart(st::Reader& r) {
    SentPart p;
    r.i32(96);
    p.action = r.i16(15);
    p.id = r.text(53);
    p.componentId = r.text(33);
    p.version = r.i16(107);
    p.versionFlag = r.i16(106);
    p.number = r.i32(149);
    r.i32(93);
    p.itemType = r.i32(55);
    p.compView = r.i32(38);
    readAttributes(r, r.i16(69));
    return p;
}

std::vector<SentPart> readParts(st::Reader& r) {
    std::vector<SentPart> parts;
    const int16_t n = r.i16(150);
    for (int k = 0; k < n; ++k) parts.push_back(readPart(r));
    return parts;
}

void writePart(st::Writer& w, int16_t action, const std::string& id, const std::string& componentId, int16_t version,
               int32_t number, bool placed) {
    w.i32(96, 1060).i16(15, action).text(53, id).text(33, componentId).i16(107, version).i32(149, number)
        .text(92, placed ? itemToken(id) : "").i16(76, placed ? 1 : 0);
    if (!placed) return;
    w.i32(96, 1030).i16(88, 1).i16(27, 2).text(151, "COLL-1").text(152, "PREFETCH-1").text(86, "http")
        .text(47, "rm1.example").i32(83, 8080).text(10, "/parts/" + id).i16(146, 0).i16(158, 0);
}

void createDoc(Call& c) {
    const int64_t n = c.in(11).integer();
    st::Reader r = c.reader(12);
    Tables& t = c.tables();
    st::Writer w;
    int counter = 0;
    for (int64_t i = 0; i < n; ++i) {
        r.i32(96);
        r.i32(93);
        const int32_t itemType = r.i32(55);
        const int32_t compType = r.i32(129);
        const int16_t checkOut = r.i16(23);
        readLinkOption(r);
        const ComponentNode root = readComponent(r);
        const std::vector<SentPart> parts = readParts(r);

        const std::string docId = newItemId(t, "DOC");
        const std::string rootId = newComponentId(++counter);
        t.insert("DOCUMENTS", {docId, 1, itemType, compType, rootId});
        if (checkOut == 1) holdItem(t, docId, connectUser(c));
        w.i32(96, 1059).i16(54, static_cast<int16_t>(i)).text(53, docId).text(33, rootId).i16(107, 1)
            .i16(68, static_cast<int16_t>(root.children.size()));
        writeChildTypeIDs(w, root.children, true, TreeIds::New, counter);
        w.i16(150, static_cast<int16_t>(parts.size()));
        for (const SentPart& p : parts) {
            const std::string partId = newItemId(t, "PART");
            const std::string compId = partComponentId(partId);
            t.insert("PARTS", {docId, partId, compId, 1, p.number, p.itemType, p.compView});
            writePart(w, p.action, partId, compId, 1, p.number, true);
        }
    }
    r.expectEnd();
    c.setStream(12, w.finish());
}

void updateDoc(Call& c) {
    const int64_t n = c.in(11).integer();
    st::Reader r = c.reader(12);
    Tables& t = c.tables();
    st::Writer w;
    int counter = 0;
    auto unknown = [&c](int64_t i) {
        c.setCodes(kDocumentUnknown);
        c.set(14, i);
    };
    for (int64_t i = 0; i < n; ++i) {
        r.i32(96);
        const std::string docId = r.text(53);
        r.i16(107);
        const int16_t versionFlag = r.i16(106);
        r.i32(55);
        r.i32(38);
        const int16_t checkIn = r.i16(22);
        const ComponentNode root = readComponent(r);
        const std::vector<SentPart> parts = readParts(r);

        const auto ofDoc = [&](const Row& row) { return row.at(kDocId).bytes() == docId; };
        const std::optional<Row> doc = findRow(t, "DOCUMENTS", ofDoc);
        if (!doc) return unknown(i);
        const int64_t version = doc->at(kDocVersion).integer() + (versionFlag ? 1 : 0);
        t.update("DOCUMENTS", ofDoc, [&](Row& row) { row.at(kDocVersion) = version; });
        if (checkIn == 1) t.erase("CHECKOUTS", [&](const Row& row) { return row.at(kOutItem).bytes() == docId; });
        w.i32(96, 1063).i16(54, static_cast<int16_t>(i)).text(53, docId).text(33, doc->at(kDocRootComp).bytes())
            .i16(107, static_cast<int16_t>(version)).i16(68, static_cast<int16_t>(root.children.size()));
        writeChildTypeIDs(w, root.children, true, TreeIds::AsSent, counter);

        w.i16(150, static_cast<int16_t>(parts.size()));
        for (const SentPart& p : parts) {
            if (p.action == 1) {
                const std::string partId = newItemId(t, "PART");
                const std::string compId = partComponentId(partId);
                t.insert("PARTS", {docId, partId, compId, 1, p.number, p.itemType, p.compView});
                writePart(w, p.action, partId, compId, 1, p.number, true);
                continue;
            }
            const auto ofPart = [&](const Row& row) {
                return row.at(kPartDoc).bytes() == docId && row.at(kPartId).bytes() == p.id;
            };
            const std::optional<Row> part = findRow(t, "PARTS", ofPart);
            if (!part) return unknown(i);
            const std::string compId = part->at(kPartComp).bytes();
            int64_t partVersion = part->at(kPartVersion).integer();
            if (p.action == 2) {
                if (p.versionFlag) ++partVersion;
                t.update("PARTS", ofPart, [&](Row& row) {
                    row.at(kPartVersion) = partVersion;
                    row.at(kPartNum) = p.number;
                    row.at(kPartItemType) = p.itemType;
                    row.at(kPartCompType) = p.compView;
                });
            } else if (p.action == 3) {
                t.erase("PARTS", ofPart);
            }
            writePart(w, p.action, p.id, compId, static_cast<int16_t>(partVersion), p.number, p.action == 2);
        }
    }
    r.expectEnd();
    c.setStream(12, w.finish());
}

void checkOutItem(Call& c) {
    const bool force = c.in(11).integer() != 0;
    const int64_t n = c.in(12).integer();
    st::Reader r = c.reader(13);
    Tables& t = c.tables();
    const std::string user = connectUser(c);
    r.text(180);
    st::Writer w;
    bool anyHeld = false;
    for (int64_t i = 0; i < n; ++i) {
        r.i32(138);
        const std::string item = r.text(23);
        const int16_t tokenOption = r.i16(155);
        r.i16(107);
        const std::optional<Row> held = checkout(t, item);
        const bool byOther = held && held->at(kOutUser).bytes() != user && !force;
        std::string holder = user, stamp;
        if (byOther) {
            anyHeld = true;
            holder = held->at(kOutUser).bytes();
            stamp = held->at(kOutStamp).bytes();
        } else {
            stamp = holdItem(t, item, user);
        }
        w.text(23, item).text(105, holder).text(157, stamp).i16(122, byOther ? 1 : 0);
        if (tokenOption != 0) w.text(92, byOther ? "" : itemToken(item));
    }
    r.expectEnd();
    if (anyHeld) c.setCodes(kHeldByOther);
    c.setStream(13, w.finish());
}

void checkInItem(Call& c) {
    const int64_t n = c.in(10).integer();
    st::Reader r = c.reader(12);
    Tables& t = c.tables();
    const std::string user = connectUser(c);
    r.text(180);
    const bool force = r.i16(211) != 0;
    std::vector<std::string> items;
    for (int64_t i = 0; i < n; ++i) {
        r.i32(138);
        items.push_back(r.text(22));
    }
    r.expectEnd();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::optional<Row> held = checkout(t, items[i]);
        const int32_t code = !held ? kNotCheckedOut : held->at(kOutUser).bytes() != user && !force ? kHeldByOther : 0;
        if (code != 0) {
            c.setCodes(code);
            c.set(11, static_cast<int64_t>(i));
            return;
        }
        t.erase("CHECKOUTS", [&](const Row& row) { return row.at(kOutItem).bytes() == items[i]; });
    }
}

void getDocTOC(Call& c) {
    const int64_t n = c.in(10).integer();
    st::Reader r = c.reader(11);
    Tables& t = c.tables();
    st::Writer w;
    for (int64_t i = 0; i < n; ++i) {
        r.i32(96);
        r.i32(138);
        r.i32(38);
        const std::string docId = r.text(53);
        r.i16(107);
        const std::optional<Row> doc =
            findRow(t, "DOCUMENTS", [&](const Row& row) { return row.at(kDocId).bytes() == docId; });
        if (!doc) return c.setCodes(kDocumentUnknown, static_cast<int32_t>(i));
        std::vector<Row> parts;
        for (const Row& row : t.rows("PARTS"))
            if (row.at(kPartDoc).bytes() == docId) parts.push_back(row);
        std::stable_sort(parts.begin(), parts.end(), [](const Row& a, const Row& b) {
            return a.at(kPartNum).integer() < b.at(kPartNum).integer();
        });
        w.i32(96, 1064).text(53, docId).i16(107, static_cast<int16_t>(doc->at(kDocVersion).integer()))
            .i16(74, static_cast<int16_t>(parts.size()));
        for (const Row& p : parts)
            w.i32(96, 1060).i32(55, static_cast<int32_t>(p.at(kPartItemType).integer()))
                .i32(129, static_cast<int32_t>(p.at(kPartCompType).integer())).text(53, p.at(kPartId).bytes())
                .text(33, p.at(kPartComp).bytes()).i16(107, static_cast<int16_t>(p.at(kPartVersion).integer()))
                .i32(149, static_cast<int32_t>(p.at(kPartNum).integer()));
    }
    r.expectEnd();
    c.setStream(11, w.finish());
}

const Family documents("documents", [](Server& s) {
    using namespace sig;
    s.define(writeProcedure("ZORCREATEDOC"));
    s.define(writeProcedure("ZORUPDATEDOC"));
    std::vector<Marker> checkIn = {integer("lNumOfItems"), smallint("sFailedItem", Dir::Out)};
    for (const Marker& m : streamPair("stream", Dir::In)) checkIn.push_back(m);
    checkIn.push_back(smallint("sTran"));
    checkIn.push_back(chr("szTranID", 26, Dir::InOut));
    s.define(Procedure::withCommon("ZORCHECKINITEM", checkIn));
    std::vector<Marker> checkOut = {smallint("sIsCheckedOut"), smallint("sForceCheckOut"), integer("lNumOfItems")};
    for (const Marker& m : streamPair("stream", Dir::InOut)) checkOut.push_back(m);
    checkOut.push_back(smallint("sTran"));
    checkOut.push_back(chr("szTranID", 26, Dir::InOut));
    s.define(Procedure::withCommon("ZORCHECKOUTITEM", checkOut));
    std::vector<Marker> toc = {smallint("sNumOfDocs")};
    for (const Marker& m : streamPair("stream", Dir::InOut)) toc.push_back(m);
    s.define(Procedure::withCommon("ZORGETDOCTOC", toc));

    s.onCall("ZORCREATEDOC", createDoc);
    s.onCall("ZORUPDATEDOC", updateDoc);
    s.onCall("ZORCHECKOUTITEM", checkOutItem);
    s.onCall("ZORCHECKINITEM", checkInItem);
    s.onCall("ZORGETDOCTOC", getDocTOC);
});

}  // namespace

bool removeDocument(Tables& t, const std::string& docId) {
    if (t.erase("DOCUMENTS", [&](const Row& r) { return r.at(kDocId).bytes() == docId; }) == 0) return false;
    t.erase("PARTS", [&](const Row& r) { return r.at(kPartDoc).bytes() == docId; });
    t.erase("CHECKOUTS", [&](const Row& r) { return r.at(kOutItem).bytes() == docId; });
    return true;
}

}  // namespace zorls
