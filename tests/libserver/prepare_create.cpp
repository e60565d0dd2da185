// Preparing new resource items and documents with parts: ZORPREPCRTRSITEM and ZORPREPCRTDOCPART.
//
// Both take 17 markers: the nine common ones, then
//   10 INTEGER library id, 11 SMALLINT number of records, 12/13 the input-output stream,
//   14 SMALLINT output: the request number of a refused record (NULL here: nothing is refused),
//   15 SMALLINT transaction flag, 16 CHAR(26) input-output transaction id,
//   17 output transaction token: CHAR(32) for resource items, CHAR(256) for documents.
// Each reads its records from the stream by position (instructs.h) and must find nothing left over;
// it hands out new ids and tokens, places every object on the resource manager and collection the
// record names, and answers one result per record. The transaction id comes back as sent, or a new
// one ("TRAN" and 22 digits) when none was sent; the transaction token is "SECRET-TRAN-TOKEN-" and
// 14 digits, the object tokens "SECRET-OBJECT-TOKEN-" and 20 digits.
//
// Tables:
//   "RSITEMS"       rows (ITEMID, COMPONENTID, VERSIONID, ITEMTYPEID, ITEMTYPEVIEWID, DOCITEMID,
//                   PARTNUM, RMCODE, COLLCODE, OBJTOKEN): text, text, then integers but for DOCITEMID
//                   and OBJTOKEN (text). Written by both procedures, one row per prepared item,
//                   document and part (DOCITEMID is the document's id for a part, else ""; OBJTOKEN ""
//                   when no token was handed out). Read by the tests and by any later family that
//                   works on prepared items.
//   "REPLICARULES"  rows (RMCODE, COLLCODE, REPLICARMCODE, REPLICACOLLCODE, RMFLAGS, PRIORITY), all
//                   integers: seeded by tests; an object placed on RMCODE/COLLCODE gets a replica per
//                   matching row, after the replicas its record asked for.
//
// ZORPREPCRTRSITEM: resource items ("RSI" and 23 digits, component "CMP" and 15 digits, version 1,
// the view as sent), every one with a token and one placement whose replicas come in the creation
// layout. ZORPREPCRTDOCPART: documents in the create-document form without trees and references;
// a document ("DOC" and 23 digits) gets no token and no child types; a part ("PRT" and 23 digits)
// gets a token and a placement when its record asks for one, its replicas in the layout its action
// names.
#include <memory>

#include "instructs.h"
#include "itemserver.h"
#include "libserver.h"

namespace zorls {

namespace {

using namespace instruct;

constexpr const char* kItems = "RSITEMS";
// Counters of one server lifetime (a reset installs new ones).
struct Counters {
    int items = 0;
    int transactions = 0;
    int tokens = 0;
};

void answerTransaction(Call& c, Counters& n) { zorls::answerTransaction(c, 16, 17, n.transactions, n.tokens); }

void record(Call& c, const std::string& id, const std::string& component, const BaseItem& base,
            const std::string& doc, int32_t part, int16_t rm, int16_t coll, const std::string& token) {
    c.tables().insert(kItems, {id, component, 1, base.itemType, base.itemTypeView, doc, part, rm, coll, token});
}

void prepareRSItems(Call& c, Counters& n) {
    stream::Reader r = c.reader(12);
    std::vector<CreateItem> items;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) items.push_back(readCreateItem(r, Form{}));
    r.expectEnd();
    stream::Writer w;
    for (const CreateItem& item : items) {
        const int k = ++n.items;
        RSItemOut out{numbered("RSI", k, 26), newComponentId(k), 1, item.base.itemTypeView,
                      {objectToken(k), {place(c, item.initialRM, item.initialColl, item.replicas)}}};
        writeRSItem(w, out, kCreateLayout);
        record(c, out.itemId, out.componentId, item.base, "", 0, item.initialRM, item.initialColl, out.token.token);
    }
    answerTransaction(c, n);
    c.setStream(12, w.finish());
}

void prepareDocParts(Call& c, Counters& n) {
    stream::Reader r = c.reader(12);
    std::vector<CreateDoc> docs;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) docs.push_back(readCreateDoc(r, /*apiFlag=*/false));
    r.expectEnd();
    stream::Writer w;
    for (const CreateDoc& doc : docs) {
        const int d = ++n.items;
        DocPartOut out;
        out.doc = {numbered("DOC", d, 26), 1, newComponentId(d), doc.base.itemTypeView, {}, std::nullopt};
        record(c, out.doc.itemId, out.doc.componentId, doc.base, "", 0, 0, 0, "");
        for (const Part& p : doc.parts) {
            const int k = ++n.items;
            const CreateItem& item = p.item;
            PartOut part{p.action, p.number,
                         {numbered("PRT", k, 26), 1, newComponentId(k), item.base.itemTypeView, {}, std::nullopt}};
            if (item.retObjToken != 0)
                part.item.token = Token{objectToken(k), {place(c, item.initialRM, item.initialColl, item.replicas)}};
            record(c, part.item.itemId, part.item.componentId, item.base, out.doc.itemId, p.number, item.initialRM,
                   item.initialColl, part.item.token ? part.item.token->token : "");
            out.parts.push_back(std::move(part));
        }
        writeDocPartOut(w, out);
    }
    answerTransaction(c, n);
    c.setStream(12, w.finish());
}

const Family family("items-prepare-create", [](Server& s) {
    auto counters = std::make_shared<Counters>();
    s.define(writeProcedure("ZORPREPCRTRSITEM", Dir::Out, 32));
    s.define(writeProcedure("ZORPREPCRTDOCPART", Dir::Out, 256));
    s.onCall("ZORPREPCRTRSITEM", [counters](Call& c) { prepareRSItems(c, *counters); });
    s.onCall("ZORPREPCRTDOCPART", [counters](Call& c) { prepareDocParts(c, *counters); });
});

}  // namespace

}  // namespace zorls
