// Item records as the test library server reads and writes them.
#include "itemserver.h"

#include <cstdio>

namespace zorls {

// The order of the appends fixes the marker numbers after the common nine. The optional token goes
// last, so markers 10 to 16 keep their numbers with or without it.
Procedure writeProcedure(const std::string& name, std::optional<Dir> token, SQLULEN tokenSize) {
    using namespace sig;
    std::vector<Marker> own = {integer("lLibraryID"), smallint("sNumOfItems")};
    for (const Marker& m : streamPair("stream", Dir::InOut)) own.push_back(m);
    own.push_back(smallint("sFailedItem", Dir::Out));
    own.push_back(smallint("sTran"));
    own.push_back(chr("szTranID", 26, Dir::InOut));
    if (token) own.push_back(chr("szTranToken", tokenSize, *token));
    return Procedure::withCommon(name, own);
}

uint16_t attributeStreamType(int16_t sqlType) {
    switch (sqlType) {
        case 496: return stream::LONG;
        case 500: return stream::SHORT;
        case 480:
        case 484: return stream::DOUBLE;
        case 404:
        case 412:
        case 492: return stream::BINARY;
        // A type not listed above is read as CHAR.
        default: return stream::CHAR;
    }
}

void readAttributes(stream::Reader& r, int n) {
    for (int i = 0; i < n; ++i) {
        r.i32(96);
        r.i32(16);
        r.i32(36);
        r.i32(18);
        // Element 19 is read while the arguments are evaluated, so it leaves the stream before
        // element 20, whose type it decides.
        r.next(20, attributeStreamType(r.i16(19)));
    }
}

int16_t readLinkOption(stream::Reader& r) {
    const int16_t option = r.i16(62);
    // Any other option returns at once and takes nothing more from the stream.
    if (option == 1 || option == 2) {
        r.i32(96);
        r.i32(80);
        r.i16(50);
        r.text(79);
        r.i32(63);
    }
    return option;
}

int32_t readTypeInfo(stream::Reader& r) {
    r.i32(96);
    const int32_t type = r.i32(37);
    r.i32(78);
    r.text(12);
    r.i16(13);
    return type;
}

ComponentNode readComponent(stream::Reader& r) {
    ComponentNode c;
    r.i32(96);
    c.action = r.i16(15);
    c.id = r.text(33);
    r.text(77);
    readAttributes(r, r.i16(69));
    const int16_t types = r.i16(68);
    for (int i = 0; i < types; ++i) {
        ChildTypeNode ct;
        r.i32(96);
        ct.compTypeId = readTypeInfo(r);
        const int16_t n = r.i16(70);
        // Recurses depth first, as the stream nests a child's whole subtree before its next
        // sibling. A component whose element 68 is 0 ends the descent.
        for (int k = 0; k < n; ++k) ct.components.push_back(readComponent(r));
        c.children.push_back(std::move(ct));
    }
    return c;
}

std::string newComponentId(int n) {
    char b[24];
    // Three letters, 15 digits and the terminator take 19 of the 24 bytes; 7 gives
    // CMP000000000000007.
    std::snprintf(b, sizeof b, "CMP%015d", n);
    return b;
}

void writeChildTypeIDs(stream::Writer& w, const std::vector<ChildTypeNode>& children, bool withAction, TreeIds ids,
                       int& counter) {
    for (const ChildTypeNode& ct : children) {
        w.i32(96, 1013).i32(37, ct.compTypeId).i16(70, static_cast<int16_t>(ct.components.size()));
        for (const ComponentNode& k : ct.components) writeComponentIDs(w, k, withAction, ids, counter);
    }
}

void writeComponentIDs(stream::Writer& w, const ComponentNode& c, bool withAction, TreeIds ids, int& counter) {
    w.i32(96, 1014);
    if (withAction) w.i16(15, c.action);
    // A parent is numbered before its subtree, and the shared counter runs through the recursion.
    // From 0, a root with children A and C, where A has child B, gives root 1, A 2, B 3, C 4.
    // AsSent leaves the counter alone.
    w.text(33, ids == TreeIds::AsSent ? c.id : newComponentId(++counter));
    w.i16(68, static_cast<int16_t>(c.children.size()));
    writeChildTypeIDs(w, c.children, withAction, ids, counter);
}

std::string itemToken(const std::string& itemId) { return "TOKEN-" + itemId; }

std::string numbered(const std::string& prefix, size_t n, size_t width) {
    std::string digits = std::to_string(n);
    const size_t used = prefix.size() + digits.size();
    // The comparison keeps the unsigned subtraction from wrapping; a number too long for the width
    // is returned whole. TRAN, 7 and 26 use 5 characters, so 21 zeros go between.
    return prefix + std::string(width > used ? width - used : 0, '0') + digits;
}

std::string newItemId(Tables& t, const std::string& prefix) {
    // The number is the row count plus one, so the insert below is what moves the next call on to
    // a new id.
    const std::string id = numbered(prefix, t.rows("SEQUENCE").size() + 1, 26);
    t.insert("SEQUENCE", {id});
    return id;
}

std::optional<Row> findRow(Tables& t, const std::string& table, const std::function<bool(const Row&)>& match) {
    // Returns a copy of the row, so changing the result does not change the table.
    for (const Row& r : t.rows(table))
        if (match(r)) return r;
    return std::nullopt;
}

std::string objectToken(size_t n) { return numbered("SECRET-OBJECT-TOKEN-", n, 40); }

void answerTransaction(Call& c, int tranMarker, int tokenMarker, int& transactions, int& tokens) {
    const Value& sent = c.in(tranMarker);
    std::string tran = sent.isNull() ? std::string() : sent.bytes();
    // NULL and an empty id both count as not sent; only then does the transaction counter advance.
    if (tran.empty()) tran = numbered("TRAN", static_cast<size_t>(++transactions), 26);
    c.set(tranMarker, tran);
    // The token counter advances whenever there is a token marker, even if the caller sent its own
    // transaction id.
    if (tokenMarker != 0) c.set(tokenMarker, numbered("SECRET-TRAN-TOKEN-", static_cast<size_t>(++tokens), 32));
}

}  // namespace zorls
