// Items and documents written from instruct records, items moved into another item type, items and
// documents deleted, tokens for storage-management work: ZORPREPUPDRSITEM, ZORPREPUPDDOCPART,
// ZORCREATEITEMS, ZORCREATEDOCPART, ZORUPDATEDOCPART, ZORUPDATEITEMS, ZORREINDEXITEM, ZORDELETEITEM,
// ZORDELETEDOC and ZORPREPSMSTOKEN.
//
// Markers. The six write procedures and ZORPREPSMSTOKEN take the 17 of writeProcedure (itemserver.h)
// with a CHAR(256) transaction token in marker 17: input-output for ZORPREPUPDRSITEM, ZORPREPSMSTOKEN
// and ZORUPDATEITEMS, output for the others. ZORREINDEXITEM: 10 INTEGER library id, 11/12 the stream in/out, 13 SMALLINT transaction
// flag, 14 CHAR(26) transaction id in/out, 15 CHAR(256) transaction token in/out (left as sent).
// ZORDELETEITEM: 10 SMALLINT number of items, 11/12 the stream in, 13 SMALLINT output: the failing
// item. ZORDELETEDOC: 10 INTEGER library id, 11 SMALLINT number of documents, 12/13 the stream in,
// 14 SMALLINT transaction flag, 15 CHAR(26) transaction id in/out.
//
// Tables (values in the column order given):
//   "ITEMS"            StoredItem rows (libserver.h), the items of the item families. ZORCREATEITEMS
//                      adds one row per item ("ITEM" and 22 digits, numbered by SEQUENCE; version 1,
//                      COMPTYPE the root's component view, RMCODE/COLLCODE the initial ones, TOKEN
//                      the object token handed out, if any), and the root's attribute values as a
//                      row of VIEWROWS when VIEWCOLUMNS describes its component view (itemreads.cpp's
//                      tables; one cell per column by attribute id, NULL for one not sent).
//                      ZORUPDATEITEMS and ZORPREPUPDRSITEM change
//                      the item's last row, or add a row of the new version when the record makes
//                      one (sVersionFlag 1: its sNewVersionID); a token handed out is stored. ZORREINDEXITEM
//                      replaces every row of the item with one row of its new id and item type.
//                      ZORDELETEITEM removes the rows of an item (the one version its record names,
//                      or all for version 0).
//   "DOCUMENTS", "PARTS", "CHECKOUTS", "SEQUENCE"
//                      the document family's (documents.cpp). ZORCREATEDOCPART adds documents ("DOCP"
//                      and 22 digits) and their parts ("PART" and 22 digits); ZORUPDATEDOCPART and
//                      ZORPREPUPDDOCPART change the document's version and add (1), change (2) and
//                      remove (3) parts; ZORDELETEDOC removes documents, ZORDELETEITEM too when its
//                      item is one.
//   "ITEMTYPECLASSES"  (ITEMTYPEID, CLASS) integers, seeded by tests: the item-type class of an item
//                      type, 0 when it has no row. It tells the procedures whether a record carries
//                      the create fields: classes 1 and 3 for create-item records (ZORCREATEITEMS,
//                      ZORREINDEXITEM, the documents of ZORUPDATEDOCPART and ZORPREPUPDDOCPART), any
//                      class but 0 for the update records of ZORUPDATEITEMS; ZORPREPUPDRSITEM's always
//                      carry them. Update records never hold replica records.
//   "REPLICARULES"     prepare_create.cpp's: every placement handed out gets its replicas.
//   "LINKS"            itemreads.cpp's (TARGET, SOURCE, LINKITEM, LINKTYPE, CHANGED). ZORDELETEITEM
//                      removes the links of the types its record names (bDeleteTarget: those where
//                      the item is TARGET and LINKTYPE is sTargetLinkType; bDeleteSource likewise)
//                      and refuses an item still linked (kItemLinked) unless bForceDelete.
//
// Replies. A component added (action 1) gets a new component id ("CMP" and 15 digits), any other
// keeps the one it was sent with; the root of a new item or document gets a new one, of an updated
// one its stored one. A record with the create fields and bRetObjToken 1 gets an object token
// (objectToken()) with one placement on its initial resource manager and collection; a replaced
// object's placement (an updated item: on its stored resource manager and collection; a changed
// part: on its record's initial ones) is updated kReplacedAt. ZORPREPUPDRSITEM hands every item a
// token. ZORPREPSMSTOKEN reads and answers as ZORPREPUPDRSITEM does (its refusals included), with
// each item's stored version, and changes no row.
// Replicas come in the creation layout for new items (ZORCREATEITEMS, ZORREINDEXITEM, added parts)
// and in the update layout otherwise. The transaction id comes back as sent, or a new one.
//
// Refusals: a record naming an item that ITEMS does not hold fails the call with kItemMissing (a
// document or part that DOCUMENTS or PARTS does not hold: kDocumentUnknown), its request number in
// marker 14 (ZORDELETEITEM: marker 13; ZORDELETEDOC: as the reason code). Nothing is left over in a
// request stream.
#include <memory>

#include "instructs.h"
#include "itemserver.h"

namespace zorls {

namespace {

using namespace instruct;
namespace st = stream;

constexpr int16_t kDocPartClass = 3;

// Counters of one server lifetime (a reset installs new ones).
struct Counters {
    int components = 0;
    int tokens = 0;
    int transactions = 0;
    int tranTokens = 0;
};
using Shared = std::shared_ptr<Counters>;

// The records of a write procedure's request stream (marker 12), as many as marker 11 counts, each
// by read(reader); nothing may be left over.
template <class Read>
auto readRecords(Call& c, Read read) {
    st::Reader r = c.reader(12);
    std::vector<decltype(read(r))> records;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) records.push_back(read(r));
    r.expectEnd();
    return records;
}

// The reply of a write procedure and its transaction markers.
void answer(Call& c, Counters& n, const st::Writer& w) {
    answerTransaction(c, 16, 17, n.transactions, n.tranTokens);
    c.setStream(12, w.finish());
}

int16_t classOf(Tables& t, int32_t itemType) {
    for (const Row& r : t.rows("ITEMTYPECLASSES"))
        if (r.at(0).integer() == itemType) return static_cast<int16_t>(r.at(1).integer());
    return 0;
}

bool carriesCreateFields(int16_t cls) { return cls == 1 || cls == kDocPartClass; }

// The form of create-item records whose create fields follow for the classes 1 and 3.
Form createForm(Tables& t) {
    Form f;
    f.createFieldsOf = [&t](int32_t itemType) { return carriesCreateFields(classOf(t, itemType)); };
    return f;
}

// The form of the update records of resource items and batch item updates.
Form updateForm(std::function<bool(int32_t)> fieldsOf) {
    Form f;
    f.destroyFlag = false;
    f.replicaRecords = false;
    f.createFieldsOf = std::move(fieldsOf);
    return f;
}

std::vector<ChildTypeOut> mirror(const std::vector<ChildType>& types, Counters& n);

ComponentOut mirror(const Component& c, Counters& n) {
    return {c.action, c.action == 1 ? newComponentId(++n.components) : c.id, mirror(c.childTypes, n)};
}

std::vector<ChildTypeOut> mirror(const std::vector<ChildType>& types, Counters& n) {
    std::vector<ChildTypeOut> out;
    for (const ChildType& ct : types) {
        ChildTypeOut o{ct.view, {}};
        for (const Component& c : ct.components) o.components.push_back(mirror(c, n));
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<ChildTypeOut> childTypesOf(const BaseItem& b, Counters& n) {
    return b.root ? mirror(b.root->childTypes, n) : std::vector<ChildTypeOut>{};
}

// The token a record asks for: on its initial placement for a new object, on `rm`/`coll` for one
// that is replaced.
std::optional<Token> tokenFor(Call& c, const CreateItem& item, Counters& n, bool replaced, int16_t rm = 0,
                              int16_t coll = 0, bool always = false) {
    if (!always && !(item.createFields && item.retObjToken != 0)) return std::nullopt;
    if (!replaced)
        return Token{objectToken(static_cast<size_t>(++n.tokens)),
                     {place(c, item.initialRM, item.initialColl, item.replicas)}};
    return Token{objectToken(static_cast<size_t>(++n.tokens)), {place(c, rm, coll, {}, kReplacedAt)}};
}

// ---- items ------------------------------------------------------------------------------------------

std::optional<StoredItem> latestItem(Tables& t, const std::string& id) {
    std::optional<StoredItem> found;
    for (const Row& r : t.rows("ITEMS")) {
        StoredItem s = StoredItem::from(r);
        if (s.id == id) found = std::move(s);
    }
    return found;
}

void refuse(Call& c, int32_t code, int marker, size_t index) {
    c.setCodes(code);
    c.set(marker, static_cast<int64_t>(index));
}

// A new item of `item`'s type, its root with a new component id.
StoredItem newItem(Tables& t, const CreateItem& item, Counters& n) {
    StoredItem s;
    s.id = newItemId(t, "ITEM");
    s.itemType = item.base.itemType;
    s.compType = item.base.compView;
    s.compId = newComponentId(++n.components);
    s.rmCode = item.initialRM;
    s.collCode = item.initialColl;
    return s;
}

// A value of the stream as a table cell.
Value cellOf(const st::Element& e) {
    if (e.null) return Value::null();
    switch (e.baseType()) {
    case st::CHAR: return Value::text(e.bytes);
    case st::BINARY: return Value::binary(e.bytes);
    case st::DOUBLE: return Value(e.real);
    default: return Value(e.integer);
    }
}

// The root's attribute values as the item's row of its component view in VIEWROWS, when
// VIEWCOLUMNS describes that view: one cell per column, by attribute id (NULL for one not sent).
void writeViewRow(Tables& t, const BaseItem& base, const std::string& itemId) {
    Row row{base.compView, itemId};
    for (const Row& col : t.rows("VIEWCOLUMNS")) {
        if (col.at(0).integer() != base.compView) continue;
        Value cell;
        if (base.root)
            for (const Attr& a : base.root->attrs)
                if (a.id == col.at(1).integer() && a.value) cell = cellOf(*a.value);
        row.push_back(std::move(cell));
    }
    if (row.size() > 2) t.insert("VIEWROWS", std::move(row));
}

void createItems(Call& c, Counters& n) {
    Tables& t = c.tables();
    const Form form = createForm(t);
    const std::vector<CreateItem> items = readRecords(c, [&](st::Reader& r) { return readCreateItem(r, form); });
    st::Writer w;
    for (const CreateItem& item : items) {
        StoredItem s = newItem(t, item, n);
        const ItemOut out{
            s.id, 1, s.compId, item.base.itemTypeView, childTypesOf(item.base, n), tokenFor(c, item, n, false)};
        if (out.token) s.token = out.token->token;
        t.insert("ITEMS", s.row());
        writeViewRow(t, item.base, s.id);
        writeItemOut(w, out, kCreateLayout);
    }
    answer(c, n, w);
}

// Applies an update record to the item's rows; the new state, or nothing for an unknown item.
std::optional<StoredItem> updateStored(Tables& t, const UpdateItem& u, const std::optional<Token>& token) {
    std::optional<StoredItem> s = latestItem(t, u.item.base.itemId);
    if (!s) return std::nullopt;
    const int32_t stored = s->version;
    if (token) s->token = token->token;
    if (u.versionFlag == 1) {
        s->version = u.newVersion;
        t.insert("ITEMS", s->row());
    } else {
        t.update(
            "ITEMS", [&](const Row& r) { return StoredItem::from(r).id == s->id && r.at(1).integer() == stored; },
            [&](Row& r) { r = s->row(); });
    }
    return s;
}

// What an update procedure does with the items of its records.
enum class Updating {
    Items,          // ZORUPDATEITEMS: the items change; item results
    ResourceItems,  // ZORPREPUPDRSITEM: the items change; resource-item results, a token for each
    TokensOnly,     // ZORPREPSMSTOKEN: the items stay as they are; resource-item results, a token each
};

void updateItems(Call& c, Counters& n, Updating what) {
    const bool resourceItems = what != Updating::Items;
    Tables& t = c.tables();
    st::Reader r = c.reader(12);
    const Form form =
        updateForm([&t, resourceItems](int32_t itemType) { return resourceItems || classOf(t, itemType) != 0; });
    const std::vector<UpdateItem> items = readRecords(c, [&](st::Reader& r) { return readUpdateItem(r, form); });
    st::Writer w;
    for (size_t i = 0; i < items.size(); ++i) {
        const UpdateItem& u = items[i];
        const std::optional<StoredItem> before = latestItem(t, u.item.base.itemId);
        if (!before) return refuse(c, kItemMissing, 14, i);
        const std::optional<Token> token =
            tokenFor(c, u.item, n, true, before->rmCode, before->collCode, resourceItems);
        const StoredItem s = what == Updating::TokensOnly ? *before : *updateStored(t, u, token);
        const int16_t version = static_cast<int16_t>(s.version);
        if (resourceItems) {
            writeRSItem(w, {s.id, s.compId, version, u.item.base.itemTypeView, *token}, 2);
        } else {
            writeItemOut(w, {s.id, version, s.compId, u.item.base.itemTypeView, childTypesOf(u.item.base, n), token},
                         2);
        }
    }
    answer(c, n, w);
}

void reindexItem(Call& c, Counters& n) {
    Tables& t = c.tables();
    st::Reader r = c.reader(11);
    const CreateItem item = readCreateItem(r, createForm(t));
    r.i16(106);
    r.i16(147);
    readLinkOption(r);
    r.expectEnd();
    if (!latestItem(t, item.base.itemId)) return c.setCodes(kItemMissing);
    t.erase("ITEMS", [&](const Row& row) { return StoredItem::from(row).id == item.base.itemId; });
    StoredItem s = newItem(t, item, n);
    const ItemOut out{
        s.id, 1, s.compId, item.base.itemTypeView, childTypesOf(item.base, n), tokenFor(c, item, n, false)};
    if (out.token) s.token = out.token->token;
    t.insert("ITEMS", s.row());
    st::Writer w;
    writeItemOut(w, out, kCreateLayout);
    answerTransaction(c, 14, 0, n.transactions, n.tranTokens);
    c.setStream(11, w.finish());
}

// The links in which an item takes part: those of the types a record names are removed first;
// true when any is left.
bool linksLeft(Tables& t, const std::string& id, bool target, int16_t targetType, bool source, int16_t sourceType) {
    auto textAt = [](const Row& row, size_t k) { return row.at(k).isNull() ? std::string() : row.at(k).bytes(); };
    t.erase("LINKS", [&](const Row& row) {
        const int64_t type = row.at(3).integer();
        return (target && textAt(row, 0) == id && type == targetType) ||
               (source && textAt(row, 1) == id && type == sourceType);
    });
    return findRow(t, "LINKS", [&](const Row& row) { return textAt(row, 0) == id || textAt(row, 1) == id; })
        .has_value();
}

void deleteItems(Call& c) {
    Tables& t = c.tables();
    st::Reader r = c.reader(11);
    struct Request {
        std::string id;
        int16_t version, target, targetType, source, sourceType, force;
    };
    std::vector<Request> requests;
    for (int64_t i = 0; i < c.in(10).integer(); ++i) {
        r.text(180);
        r.i32(96);
        Request q;
        q.id = r.text(53);
        q.version = r.i16(107);
        q.target = r.i16(41);
        q.targetType = r.i16(81);
        q.source = r.i16(40);
        q.sourceType = r.i16(25);
        q.force = r.i16(45);
        requests.push_back(q);
    }
    r.expectEnd();
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& q = requests[i];
        const auto match = [&](const Row& row) {
            const StoredItem s = StoredItem::from(row);
            return s.id == q.id && (q.version == 0 || s.version == q.version);
        };
        const bool document =
            findRow(t, "DOCUMENTS", [&](const Row& row) { return row.at(kDocId).bytes() == q.id; }).has_value();
        if (!document && !findRow(t, "ITEMS", match)) return refuse(c, kItemMissing, 13, i);
        if (linksLeft(t, q.id, q.target != 0, q.targetType, q.source != 0, q.sourceType) && q.force == 0)
            return refuse(c, kItemLinked, 13, i);
        if (document) removeDocument(t, q.id);
        t.erase("ITEMS", match);
    }
}

// ---- documents ------------------------------------------------------------------------------------

void createDocParts(Call& c, Counters& n) {
    Tables& t = c.tables();
    const std::vector<CreateDoc> docs =
        readRecords(c, [](st::Reader& r) { return readCreateDoc(r, /*apiFlag=*/true); });
    st::Writer w;
    for (const CreateDoc& doc : docs) {
        DocPartOut out;
        const std::string docId = newItemId(t, "DOCP");
        const std::string rootId = newComponentId(++n.components);
        out.doc = {docId, 1, rootId, doc.base.itemTypeView, childTypesOf(doc.base, n), std::nullopt};
        t.insert("DOCUMENTS", {docId, 1, doc.base.itemType, doc.base.compView, rootId});
        for (const Part& p : doc.parts) {
            const std::string partId = newItemId(t, "PART");
            const std::string compId = newComponentId(++n.components);
            const BaseItem& b = p.item.base;
            t.insert("PARTS", {docId, partId, compId, 1, p.number, b.itemType, b.compView});
            out.parts.push_back(
                {p.action,
                 p.number,
                 {partId, 1, compId, b.itemTypeView, childTypesOf(b, n), tokenFor(c, p.item, n, false)}});
        }
        writeDocPartOut(w, out);
    }
    answer(c, n, w);
}

// ZORUPDATEDOCPART and ZORPREPUPDDOCPART.
void updateDocParts(Call& c, Counters& n) {
    Tables& t = c.tables();
    const Form form = createForm(t);
    const std::vector<UpdateDoc> docs = readRecords(c, [&](st::Reader& r) { return readUpdateDoc(r, form); });
    st::Writer w;
    for (size_t i = 0; i < docs.size(); ++i) {
        const UpdateDoc& d = docs[i];
        const std::string docId = d.doc.item.base.itemId;
        const auto ofDoc = [&](const Row& row) { return row.at(kDocId).bytes() == docId; };
        const std::optional<Row> stored = findRow(t, "DOCUMENTS", ofDoc);
        if (!stored) return refuse(c, kDocumentUnknown, 14, i);
        const int64_t version = d.doc.versionFlag == 1 ? d.doc.newVersion : stored->at(kDocVersion).integer();
        t.update("DOCUMENTS", ofDoc, [&](Row& row) { row.at(kDocVersion) = version; });
        DocPartOut out;
        out.doc = {docId,
                   static_cast<int16_t>(version),
                   stored->at(kDocRootComp).bytes(),
                   d.doc.item.base.itemTypeView,
                   childTypesOf(d.doc.item.base, n),
                   tokenFor(c, d.doc.item, n, false)};
        for (const PartUpdate& p : d.parts) {
            const BaseItem& b = p.item.item.base;
            PartOut part{p.action, p.number, {}};
            if (p.action == 1) {
                const std::string partId = newItemId(t, "PART");
                const std::string compId = newComponentId(++n.components);
                t.insert("PARTS", {docId, partId, compId, 1, p.number, b.itemType, b.compView});
                part.item = {partId, 1, compId, b.itemTypeView, childTypesOf(b, n), tokenFor(c, p.item.item, n, false)};
            } else if (p.action == 2 || p.action == 3) {
                const auto ofPart = [&](const Row& row) {
                    return row.at(kPartDoc).bytes() == docId && row.at(kPartId).bytes() == b.itemId;
                };
                const std::optional<Row> stored = findRow(t, "PARTS", ofPart);
                if (!stored) return refuse(c, kDocumentUnknown, 14, i);
                int64_t partVersion = stored->at(kPartVersion).integer();
                std::optional<Token> token;
                if (p.action == 3) {
                    t.erase("PARTS", ofPart);
                } else {
                    if (p.item.versionFlag == 1) partVersion = p.item.newVersion;
                    t.update("PARTS", ofPart, [&](Row& row) {
                        row.at(kPartVersion) = partVersion;
                        row.at(kPartNum) = p.number;
                    });
                    token = tokenFor(c, p.item.item, n, true, p.item.item.initialRM, p.item.item.initialColl);
                }
                part.item = {b.itemId,
                             static_cast<int16_t>(partVersion),
                             stored->at(kPartComp).bytes(),
                             b.itemTypeView,
                             childTypesOf(b, n),
                             token};
            }
            out.parts.push_back(std::move(part));
        }
        writeDocPartOut(w, out);
    }
    answer(c, n, w);
}

void deleteDocs(Call& c, Counters& n) {
    Tables& t = c.tables();
    st::Reader r = c.reader(12);
    std::vector<std::string> ids;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) {
        r.text(180);
        r.i32(96);
        ids.push_back(r.text(53));
        r.i16(107);
        r.i16(212);
    }
    r.expectEnd();
    for (size_t i = 0; i < ids.size(); ++i)
        if (!removeDocument(t, ids[i])) return c.setCodes(kDocumentUnknown, static_cast<int32_t>(i));
    answerTransaction(c, 15, 0, n.transactions, n.tranTokens);
}

const Family family("items-writes", [](Server& s) {
    using namespace sig;
    const Shared n = std::make_shared<Counters>();
    s.define(writeProcedure("ZORPREPUPDRSITEM", Dir::InOut, 256));
    s.define(writeProcedure("ZORPREPSMSTOKEN", Dir::InOut, 256));
    s.define(writeProcedure("ZORUPDATEITEMS", Dir::InOut, 256));
    for (const char* name : {"ZORPREPUPDDOCPART", "ZORCREATEITEMS", "ZORCREATEDOCPART", "ZORUPDATEDOCPART"})
        s.define(writeProcedure(name, Dir::Out, 256));
    std::vector<Marker> reindex = {integer("lLibraryID")};
    for (const Marker& m : streamPair("stream", Dir::InOut)) reindex.push_back(m);
    reindex.push_back(smallint("sTran"));
    reindex.push_back(chr("szTranID", 26, Dir::InOut));
    reindex.push_back(chr("szTranToken", 256, Dir::InOut));
    s.define(Procedure::withCommon("ZORREINDEXITEM", reindex));
    std::vector<Marker> deleteItem = {smallint("sNumOfItems")};
    for (const Marker& m : streamPair("stream", Dir::In)) deleteItem.push_back(m);
    deleteItem.push_back(smallint("sFailedItem", Dir::Out));
    s.define(Procedure::withCommon("ZORDELETEITEM", deleteItem));
    std::vector<Marker> deleteDoc = {integer("lLibraryID"), smallint("sNumOfDocs")};
    for (const Marker& m : streamPair("stream", Dir::In)) deleteDoc.push_back(m);
    deleteDoc.push_back(smallint("sTran"));
    deleteDoc.push_back(chr("szTranID", 26, Dir::InOut));
    s.define(Procedure::withCommon("ZORDELETEDOC", deleteDoc));

    s.onCall("ZORPREPUPDRSITEM", [n](Call& c) { updateItems(c, *n, Updating::ResourceItems); });
    s.onCall("ZORPREPSMSTOKEN", [n](Call& c) { updateItems(c, *n, Updating::TokensOnly); });
    s.onCall("ZORUPDATEITEMS", [n](Call& c) { updateItems(c, *n, Updating::Items); });
    s.onCall("ZORCREATEITEMS", [n](Call& c) { createItems(c, *n); });
    s.onCall("ZORCREATEDOCPART", [n](Call& c) { createDocParts(c, *n); });
    s.onCall("ZORPREPUPDDOCPART", [n](Call& c) { updateDocParts(c, *n); });
    s.onCall("ZORUPDATEDOCPART", [n](Call& c) { updateDocParts(c, *n); });
    s.onCall("ZORREINDEXITEM", [n](Call& c) { reindexItem(c, *n); });
    s.onCall("ZORDELETEITEM", deleteItems);
    s.onCall("ZORDELETEDOC", [n](Call& c) { deleteDocs(c, *n); });
});

}  // namespace

}  // namespace zorls
