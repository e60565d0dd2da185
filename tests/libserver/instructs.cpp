/*
 * Decodes nested instruct records from a request stream and encodes the server's answers, one
 * element after another in a fixed order. The readers build on each other: a document reads items,
 * an item reads its base item, and a base item may read a component tree that recurses through
 * child types. They share only the reader's position, so an element skipped or read twice shifts
 * everything after it. Counts and flags come before what they announce, and the caller's form
 * decides which optional pieces are expected. The writers mirror this nesting, with a layout
 * number passed down to the replicas.
 */
#include "instructs.h"

#include "itemserver.h"

namespace zorls::instruct {

Attr readAttr(stream::Reader& r) {
    Attr a;
    a.id = r.i32(16);
    a.composite = r.i32(36);
    a.length = r.i32(18);
    a.type = r.i16(19);
    // The type has to be read first because it selects how element 20 is decoded. A length of 0
    // still has a value element; only -1 leaves it out.
    if (a.length != -1) a.value = r.next(20, attributeStreamType(a.type));
    return a;
}

Reference readReference(stream::Reader& r) {
    Reference ref;
    ref.itemId = r.text(53);
    ref.version = r.i16(107);
    ref.userId = r.text(105);
    ref.inetAddr = r.text(51);
    ref.collName = r.text(26);
    ref.objectName = r.text(44);
    ref.token = r.text(92);
    ref.accessData = r.text(10);
    ref.key = r.text(43);
    ref.length = r.f64(87);
    ref.port = r.i32(83);
    ref.accessType = r.i16(14);
    ref.prefetchColl = r.text(84);
    return ref;
}

namespace {

// Element 38 comes twice, the view and then its parent, so swapping these reads would silently
// exchange them. The answer's child types carry a single 38.
ChildType readChildType(stream::Reader& r) {
    ChildType ct;
    ct.view = r.i32(38);
    ct.parentView = r.i32(38);
    const int16_t n = r.i16(70);
    for (int16_t i = 0; i < n; ++i) ct.components.push_back(readComponent(r));
    return ct;
}

void writeReplica(stream::Writer& w, const ReplicaOut& rep, int16_t layout) {
    w.i16(161, rep.rm).i16(162, rep.coll).i16(158, rep.rmFlags).i16(182, rep.priority);
    if (layout != kCreateLayout) w.i16(146, rep.resourceFlag).text(207, rep.created).text(183, rep.updated);
}

// Declared ahead because components and child types write each other recursively.
void writeComponentOut(stream::Writer& w, const ComponentOut& c);

// Doesn't write how many child types follow: the caller must have sent that count as element 68
// just before.
void writeChildTypes(stream::Writer& w, const std::vector<ChildTypeOut>& types) {
    for (const ChildTypeOut& ct : types) {
        w.i32(38, ct.view).i16(70, static_cast<int16_t>(ct.components.size()));
        for (const ComponentOut& c : ct.components) writeComponentOut(w, c);
    }
}

void writeComponentOut(stream::Writer& w, const ComponentOut& c) {
    w.i16(15, c.action).text(33, c.id).i16(68, static_cast<int16_t>(c.childTypes.size()));
    writeChildTypes(w, c.childTypes);
}

}  // namespace

Component readComponent(stream::Reader& r) {
    Component c;
    c.action = r.i16(15);
    c.id = r.text(33);
    c.parent = r.text(77);
    const int16_t attrs = r.i16(69);
    for (int16_t i = 0; i < attrs; ++i) c.attrs.push_back(readAttr(r));
    const int16_t types = r.i16(68);
    for (int16_t i = 0; i < types; ++i) c.childTypes.push_back(readChildType(r));
    return c;
}

BaseItem readBaseItem(stream::Reader& r, const Form& form) {
    BaseItem b;
    b.apiVersion = r.text(180);
    b.semanticType = r.i32(93);
    b.itemType = r.i32(55);
    b.itemTypeView = r.i32(138);
    b.compView = r.i32(38);
    b.checkInOut = r.i16(177);
    b.acl = r.i32(136);
    // When the form has no element 212 the field stays empty, which keeps "not sent" apart from a
    // sent 0.
    if (form.destroyFlag) b.destroyFlag = r.i16(212);
    b.itemId = r.text(53);
    b.componentId = r.text(33);
    b.version = r.i16(107);
    b.componentFlag = r.i16(176);
    // With trees off, a non-zero flag is still stored but root stays empty and no tree elements
    // are consumed.
    if (form.trees && b.componentFlag != 0) b.root = readComponent(r);
    return b;
}

CreateItem readCreateItem(stream::Reader& r, const Form& form) {
    CreateItem item;
    item.base = readBaseItem(r, form);
    // A set createFieldsOf overrides createFields, and it needs the item type, so the base item
    // must be read first. On the early return the fields keep their zero defaults and createFields
    // stays false.
    if (!(form.createFieldsOf ? form.createFieldsOf(item.base.itemType) : form.createFields)) return item;
    item.createFields = true;
    item.retObjToken = r.i16(173);
    item.initialRM = r.i16(174);
    item.initialColl = r.i16(175);
    item.numReplicas = r.i16(181);
    // Without replica records numReplicas still holds the count sent, while replicas stays empty,
    // so the two can differ. A count of 0 or less reads no record.
    for (int16_t i = 0; form.replicaRecords && i < item.numReplicas; ++i) {
        Replica rep;
        rep.rm = r.i16(161);
        rep.coll = r.i16(162);
        rep.priority = r.i16(182);
        item.replicas.push_back(rep);
    }
    item.referenceFlag = r.i16(100);
    if (form.references && item.referenceFlag != 0) item.reference = readReference(r);
    return item;
}

CreateDoc readCreateDoc(stream::Reader& r, bool apiFlag) {
    Form form;
    form.destroyFlag = false;
    // The same form serves the document and its parts; create fields and replica records keep
    // their default of true, so parts carry them whatever apiFlag is.
    form.trees = form.references = apiFlag;
    CreateDoc doc;
    doc.base = readBaseItem(r, form);
    const int16_t parts = r.i16(150);
    for (int16_t i = 0; i < parts; ++i) {
        Part p;
        p.action = r.i16(15);
        p.number = r.i32(149);
        p.item = readCreateItem(r, form);
        doc.parts.push_back(std::move(p));
    }
    return doc;
}

UpdateItem readUpdateItem(stream::Reader& r, const Form& form) {
    UpdateItem u;
    u.item = readCreateItem(r, form);
    // This second 107 follows the whole create-item record and is separate from the version in the
    // base item.
    u.newVersion = r.i16(107);
    u.versionFlag = r.i16(106);
    return u;
}

UpdateDoc readUpdateDoc(stream::Reader& r, const Form& docForm) {
    const Form partForm;  // class 3: everything
    UpdateDoc d;
    d.doc = readUpdateItem(r, docForm);
    const int16_t parts = r.i16(150);
    for (int16_t i = 0; i < parts; ++i) {
        PartUpdate p;
        p.action = r.i16(15);
        p.number = r.i32(149);
        // Each action fills a different depth of the same UpdateItem. For an added part newVersion
        // and versionFlag stay 0, as they aren't in its record.
        if (p.action == 1) p.item.item = readCreateItem(r, partForm);
        if (p.action == 2) p.item = readUpdateItem(r, partForm);
        if (p.action == 3) p.item.item.base = readBaseItem(r, partForm);
        d.parts.push_back(std::move(p));
    }
    return d;
}

// Requested replicas come first and get rmFlags 0; rule rows follow in table order with their own
// flags. Duplicates are not merged. For rm 1, coll 1, a request {2, 3, 5} and a row (1, 1, 4, 6,
// 0, 2) give replicas 2/3 with priority 5, then 4/6 with priority 2.
Placement place(Call& c, int16_t rm, int16_t coll, const std::vector<Replica>& requested, const std::string& updated) {
    Placement p{rm, coll, 1, 0, kPlacedAt, updated, {}};
    for (const Replica& r : requested) p.replicas.push_back({r.rm, r.coll, 0, r.priority, 0, kPlacedAt, updated});
    for (const Row& row : c.tables().rows("REPLICARULES")) {
        if (row.at(0).integer() != rm || row.at(1).integer() != coll) continue;
        p.replicas.push_back({static_cast<int16_t>(row.at(2).integer()), static_cast<int16_t>(row.at(3).integer()),
                              static_cast<int16_t>(row.at(4).integer()), static_cast<int16_t>(row.at(5).integer()), 0,
                              kPlacedAt, updated});
    }
    return p;
}

// The layout affects only the replicas; a placement's own resource flag and times are written in
// both layouts.
void writeToken(stream::Writer& w, const Token& t, int16_t layout) {
    w.text(92, t.token).i16(76, static_cast<int16_t>(t.placements.size()));
    for (const Placement& p : t.placements) {
        w.i16(88, p.rm).i16(27, p.coll).i16(146, p.resourceFlag).i16(158, p.rmFlags).text(207, p.created)
            .text(183, p.updated).i16(181, static_cast<int16_t>(p.replicas.size()));
        for (const ReplicaOut& rep : p.replicas) writeReplica(w, rep, layout);
    }
}

void writeItemOut(stream::Writer& w, const ItemOut& item, int16_t layout) {
    w.text(53, item.itemId).i16(107, item.version).text(33, item.componentId).i32(138, item.itemTypeView)
        .i16(68, static_cast<int16_t>(item.childTypes.size()));
    writeChildTypes(w, item.childTypes);
    // The flag tells the receiver whether token elements follow, so it is written even when there
    // is no token.
    w.i16(173, item.token ? 1 : 0);
    if (item.token) writeToken(w, *item.token, layout);
}

void writeDocPartOut(stream::Writer& w, const DocPartOut& d) {
    writeItemOut(w, d.doc, /*update layout*/ 2);
    w.i16(150, static_cast<int16_t>(d.parts.size()));
    for (const PartOut& p : d.parts) {
        w.i16(15, p.action).i32(149, p.number);
        // The part's action doubles as the layout: 1 equals kCreateLayout, so an added part's
        // replicas omit 146, 207 and 183, while action 2 or 3 includes them.
        writeItemOut(w, p.item, p.action);
    }
}

// Unlike an item answer, the component id precedes the version, and the token follows directly
// with neither child types nor a token flag.
void writeRSItem(stream::Writer& w, const RSItemOut& item, int16_t layout) {
    w.text(53, item.itemId).text(33, item.componentId).i16(107, item.version).i32(138, item.itemTypeView);
    writeToken(w, item.token, layout);
}

}  // namespace zorls::instruct
