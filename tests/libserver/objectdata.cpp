// The end of a client's object transaction and the tokens of transactions: ZORUPDATEOBJDATA and
// ZORGENTRANTOKEN (tables in objectserver.h).
//
// ZORUPDATEOBJDATA, markers from 10 on: 10 INTEGER library id, 11 SMALLINT number of records, 12/13
// the stream in, 14 out SMALLINT the index of a refused record, 15 SMALLINT transaction flag, 16
// in/out CHAR(26) transaction id, 17 out CHAR(256) transaction token. Each record: 180 the release,
// 209 the replication flag, 53 the item id, 107 the base and 107 the new version, 22 the check-in
// flag, 69 the number of attribute values and each value (16, 36, 18, 19, 20), 100 the reference
// flag and, when it is not 0, the reference's thirteen elements; nothing may be left over. A record
// naming an item that is not known (objectserver.h) fails the call with kItemMissing, its index in
// marker 14; otherwise every record becomes a row of OBJECTDATA. The transaction id comes back as
// sent, or a new one ("TRAN" and 22 digits) when none was sent; the token is "SECRET-TRAN-TOKEN-"
// and 14 digits.
//
// ZORGENTRANTOKEN: 10 CHAR(26) the transaction id, 11 out CHAR(32) its token ("SECRET-TRAN-TOKEN-"
// and 14 digits), recorded in TRANTOKENS.
#include <memory>

#include "instructs.h"
#include "itemserver.h"
#include "objectserver.h"

namespace zorls {

namespace objects {

Row Replica::row() const {
    return {itemId, version, rm, coll, resourceFlag, length, created, updated, priority, rmFlags, objectName};
}

Replica Replica::from(const Row& r) {
    Replica p;
    p.itemId = r.at(0).bytes();
    p.version = static_cast<int16_t>(r.at(1).integer());
    p.rm = static_cast<int16_t>(r.at(2).integer());
    p.coll = static_cast<int16_t>(r.at(3).integer());
    p.resourceFlag = static_cast<int16_t>(r.at(4).integer());
    p.length = static_cast<int32_t>(r.at(5).integer());
    p.created = r.at(6).bytes();
    p.updated = r.at(7).bytes();
    p.priority = static_cast<int16_t>(r.at(8).integer());
    p.rmFlags = static_cast<int16_t>(r.at(9).integer());
    p.objectName = r.at(10).bytes();
    return p;
}

bool knownItem(Tables& t, const std::string& id) {
    const auto holds = [&](const char* table, size_t column) {
        return findRow(t, table, [&](const Row& r) { return r.at(column).bytes() == id; }).has_value();
    };
    return holds("ITEMS", 0) || holds("RSITEMS", 0) || holds("DOCUMENTS", kDocId) || holds("PARTS", kPartId);
}

}  // namespace objects

namespace {

using namespace objects;
namespace st = stream;

struct Counters {
    int transactions = 0;
    int tokens = 0;
};

std::string describeAttributes(const std::vector<instruct::Attr>& attrs) {
    std::string out;
    for (const instruct::Attr& a : attrs) {
        if (!out.empty()) out += ";";
        out += std::to_string(a.id) + "/" + std::to_string(a.composite) + "/" + std::to_string(a.type) + "=";
        if (!a.value) {
            out += "NULL";
        } else if (a.value->baseType() == st::CHAR || a.value->baseType() == st::BINARY) {
            out += a.value->bytes;
        } else if (a.value->baseType() == st::DOUBLE) {
            out += std::to_string(a.value->real);
        } else {
            out += std::to_string(a.value->integer);
        }
    }
    return out;
}

void updateObjData(Call& c, Counters& n) {
    st::Reader r = c.reader(12);
    std::vector<Row> rows;
    std::vector<std::string> items;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) {
        Row row = {Value()};  // the transaction id, once it is known
        row.push_back(r.text(180));
        row.push_back(r.i16(209));
        items.push_back(r.text(53));
        row.push_back(items.back());
        row.push_back(r.i16(107));
        row.push_back(r.i16(107));
        row.push_back(r.i16(22));
        std::vector<instruct::Attr> attrs;
        for (int16_t k = 0, count = r.i16(69); k < count; ++k) attrs.push_back(instruct::readAttr(r));
        row.push_back(describeAttributes(attrs));
        if (r.i16(100) != 0) {
            const instruct::Reference ref = instruct::readReference(r);
            for (Value v : {Value(ref.itemId), Value(ref.version), Value(ref.userId), Value(ref.inetAddr),
                            Value(ref.collName), Value(ref.objectName), Value(ref.token), Value(ref.accessData),
                            Value(ref.key), Value(ref.length), Value(ref.port), Value(ref.accessType),
                            Value(ref.prefetchColl)})
                row.push_back(std::move(v));
        } else {
            row.resize(row.size() + 13);
        }
        rows.push_back(std::move(row));
    }
    r.expectEnd();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!knownItem(c.tables(), items[i])) {
            c.setCodes(kItemMissing);
            c.set(14, static_cast<int64_t>(i));
            return;
        }
    }
    answerTransaction(c, 16, 17, n.transactions, n.tokens);
    const Value tran = c.outputs().at(16);
    for (Row& row : rows) {
        row[0] = tran;
        c.tables().insert(kObjectData, std::move(row));
    }
}

void genTranToken(Call& c, Counters& n) {
    const std::string tran = c.in(10).bytes();
    if (const std::optional<Row> known = findRow(c.tables(), kTranTokens, [&](const Row& r) {
            return r.at(0).bytes() == tran;
        })) {
        c.set(11, known->at(1));
        return;
    }
    const std::string token = numbered("SECRET-TRAN-TOKEN-", static_cast<size_t>(++n.tokens), 32);
    c.tables().insert(kTranTokens, {tran, token});
    c.set(11, token);
}

const Family family("object-data", [](Server& s) {
    using namespace sig;
    const auto n = std::make_shared<Counters>();
    std::vector<Marker> own = {integer("lLibraryID"), smallint("sNumOfItems")};
    for (const Marker& m : streamPair("stream", Dir::In)) own.push_back(m);
    own.push_back(smallint("sFailedItem", Dir::Out));
    own.push_back(smallint("sTran"));
    own.push_back(chr("szTranID", 26, Dir::InOut));
    own.push_back(chr("szTranToken", 256, Dir::Out));
    s.define(Procedure::withCommon("ZORUPDATEOBJDATA", own));
    s.define(Procedure::withCommon("ZORGENTRANTOKEN", {chr("szTranID", 26), chr("szTranToken", 32, Dir::Out)}));
    s.onCall("ZORUPDATEOBJDATA", [n](Call& c) { updateObjData(c, *n); });
    s.onCall("ZORGENTRANTOKEN", [n](Call& c) { genTranToken(c, *n); });
});

}  // namespace

}  // namespace zorls
