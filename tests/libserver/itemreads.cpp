// Items read back: ZORGETITEM, ZORLINKITEMS, ZORGETLINKEDITEMS and ZORSEARCH, played over the
// tables ITEMS, ITVIEWCOMPS, VIEWCOLUMNS, VIEWROWS and LINKS (their layout and the procedures'
// behaviour are documented in libserver.h, "Items read back").
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "server_internal.h"

namespace zorls {

namespace {

namespace st = stream;

// ---- ITEMS ------------------------------------------------------------------------------------

enum ItemColumn : size_t {
    // Positions of the cells in an ITEMS row, in the order StoredItem::row() writes them and
    // StoredItem::from() reads them. A column added here has to be added at the same place in
    // both. kItemColumns stays last, because its value is the row width that from() checks, now
    // 15.
    kId, kVersion, kItemType, kCompType, kCompId, kToken, kResourceFlag, kRMFlags,
    kRMCode, kCollCode, kInitialRMFlags, kBestRMFlags, kLength, kCreated, kUpdated, kItemColumns
};

// NULL reads as the empty string, so callers that compare ids or names can't tell the two apart.
std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }

// The rows of ITEMS with this id (and version, unless 0); the latest is the last.
std::vector<StoredItem> itemsWithId(Tables& t, const std::string& id, int32_t version = 0) {
    // Nothing is sorted by version: the latest is simply the row that comes last in the table.
    // With rows of version 1 and then 2, version 0 returns both and back() is version 2.
    std::vector<StoredItem> found;
    for (const Row& r : t.rows("ITEMS")) {
        StoredItem item = StoredItem::from(r);
        if (item.id == id && (version == 0 || item.version == version)) found.push_back(std::move(item));
    }
    return found;
}

// The item columns of ZORGETLINKEDITEMS for an id: its last ITEMS row, else its DOCUMENTS row
// (ITEMID, VERSION, ITEMTYPE, COMPTYPE, ROOTCOMPID of the document family).
std::optional<StoredItem> itemOrDocument(Tables& t, const std::string& id) {
    // ITEMS is asked first, so an id held by both tables is answered from its item row.
    std::vector<StoredItem> found = itemsWithId(t, id);
    if (!found.empty()) return found.back();
    for (const Row& d : t.rows("DOCUMENTS")) {
        if (textOf(d[0]) != id) continue;
        // Only the five columns a DOCUMENTS row has are filled in. The remaining fields keep the
        // defaults of StoredItem.
        StoredItem s;
        s.id = id;
        s.version = static_cast<int32_t>(d[1].integer());
        s.itemType = static_cast<int32_t>(d[2].integer());
        s.compType = static_cast<int32_t>(d[3].integer());
        s.compId = textOf(d[4]);
        return s;
    }
    return std::nullopt;
}

// Who holds an item checked out ("" when nobody does): CHECKOUTS (ITEMID, USERID, TIMESTAMP).
std::string holder(Tables& t, const std::string& id) {
    for (const Row& r : t.rows("CHECKOUTS"))
        if (textOf(r[0]) == id) return textOf(r[1]);
    return "";
}

// ---- ZORGETITEM -------------------------------------------------------------------------------

struct RequestItem {
    // Besides steering the lookup, these fields are echoed in the report when the item is refused,
    // so they are kept as they were sent. A version of 0 accepts any stored version.
    int32_t structId = 0;
    int16_t version = 0;
    std::string id, compId;
    int16_t checkout = 0, tokenOption = 0;
};

struct RequestView {
    int32_t itemTypeView = 0, compType = 0, compView = 0;
    int16_t inputOption = 0, numIds = 0;
    // An empty map means that no component view is restricted. A view that has an entry returns
    // just the listed attributes.
    std::map<int32_t, std::set<int32_t>> projections;  // component view -> attribute ids
    std::vector<RequestItem> items;
};

// The layout found in the request also decides the layout of the answer, so getItem() needs it
// along with the views.
struct GetItemRequest {
    bool newLayout = false;
    std::vector<RequestView> views;
};

// Elements are read strictly in stream order, and the counts inside the stream drive the nested
// loops. Values that aren't used still have to be read, or the next read would meet the wrong
// element.
GetItemRequest readGetItemRequest(Call& c) {
    GetItemRequest req;
    st::Reader r = c.reader(10);
    const auto& elements = r.decoded().elements;
    // Looks at the first element without consuming it. Id 180 announces the three leading elements
    // of the new layout. Without it the stream starts directly with the first view, and an empty
    // stream counts as the old layout.
    req.newLayout = !elements.empty() && elements.front().id == 180;
    if (req.newLayout) {
        r.text(180);
        r.i16(88);
        r.i16(27);
    }
    // The number of views comes from marker 12, not from the stream.
    const int64_t n = c.in(12).integer();
    for (int64_t k = 0; k < n; ++k) {
        RequestView v;
        v.itemTypeView = r.i32(126);
        v.compType = r.i32(37);
        v.compView = r.i32(38);
        v.inputOption = r.i16(164);
        const int16_t projections = r.i16(71);
        for (int16_t p = 0; p < projections; ++p) {
            // The entry is made even if no attribute follows, and a view named twice collects its
            // attributes in one set.
            std::set<int32_t>& attrs = v.projections[r.i32(38)];
            const int16_t count = r.i16(69);
            for (int16_t a = 0; a < count; ++a) {
                attrs.insert(r.i32(16));
                r.i32(36);
            }
        }
        // Kept although it equals items.size() after the loop, since the report repeats it for a
        // view with invalid items.
        v.numIds = r.i16(72);
        for (int16_t i = 0; i < v.numIds; ++i) {
            RequestItem item;
            item.structId = r.i32(96);
            item.version = r.i16(107);
            item.id = r.text(53);
            item.compId = r.text(33);
            item.checkout = r.i16(23);
            item.tokenOption = r.i16(155);
            v.items.push_back(std::move(item));
        }
        req.views.push_back(std::move(v));
    }
    r.expectEnd();
    return req;
}

// The pointer refers to an item inside the request, which getItem() keeps unchanged until the
// report is written. The user is empty unless the item is held by someone else.
struct InvalidItem {
    const RequestItem* item;
    int16_t flag;
    std::string user;
};

// Turns a VIEWCOLUMNS row into a result column: cell 2 is the name, 3 the SQL type and 4 the size,
// which matters just for the character types. An SQL type without a case throws, so a badly seeded
// table shows up at once.
Column describedColumn(const Row& col) {
    const std::string name = col[2].bytes();
    const auto size = static_cast<SQLULEN>(col[4].integer());
    switch (col[3].integer()) {
    case SQL_INTEGER: return Column::integer(name);
    case SQL_SMALLINT: return Column::smallint(name);
    case SQL_DOUBLE: return Column::dbl(name);
    case SQL_CHAR: return Column::chr(name, size);
    case SQL_VARCHAR: return Column::varchar(name, size);
    case SQL_LONGVARCHAR: return Column::clob(name, size);
    default: throw std::logic_error("VIEWCOLUMNS: unsupported SQL type " + col[3].describe());
    }
}

// The table of one component view for the valid items of a request.
ResultSet viewTable(Tables& t, int32_t compView, const std::set<int32_t>* projected,
                    const std::set<std::string>& items) {
    ResultSet rs;
    // VIEWROWS cells are matched to VIEWCOLUMNS rows by order alone, so the position has to
    // advance for columns left out as well. With attributes 11, 12 and 13 and a projection of 11
    // and 13, the positions kept are 0 and 2.
    std::vector<size_t> kept;  // value positions of the columns returned
    size_t position = 0;
    for (const Row& col : t.rows("VIEWCOLUMNS")) {
        if (col[0].integer() != compView) continue;
        // A null projection returns every column of the view.
        if (!projected || projected->count(static_cast<int32_t>(col[1].integer()))) {
            rs.columns.push_back(describedColumn(col));
            kept.push_back(position);
        }
        ++position;
    }
    for (const Row& row : t.rows("VIEWROWS")) {
        if (row[0].integer() != compView || !items.count(textOf(row[1]))) continue;
        Row values;
        // Cells 0 and 1 hold the component view and the item id, so value position p is cell 2 +
        // p. Positions 0 and 2 read cells 2 and 4.
        for (size_t p : kept) values.push_back(row.at(2 + p));
        rs.rows.push_back(std::move(values));
    }
    return rs;
}

// Works in two passes over the views. The first sorts the items into valid and invalid ones and
// writes the item sections; the second writes the component view lists and adds the result sets.
// The token stream therefore carries the items of all views before the first view list.
void getItem(Call& c) {
    const GetItemRequest req = readGetItemRequest(c);
    Tables& t = c.tables();
    const int64_t level = c.in(13).integer();

    st::Writer tokens;
    if (req.newLayout) tokens.i16(158, kUserRMFlags);
    st::Writer report;
    const std::string user = connectUser(c);
    int16_t invalidViews = 0;
    // Runs parallel to req.views: the first pass fills entry k, and the second uses it to pick the
    // view rows of view k.
    std::vector<std::set<std::string>> validIds(req.views.size());
    for (size_t k = 0; k < req.views.size(); ++k) {
        const RequestView& v = req.views[k];
        std::vector<StoredItem> valid;
        std::vector<InvalidItem> invalid;
        for (const RequestItem& item : v.items) {
            // Asking for a version the item doesn't have gives no rows, which makes the item
            // unknown just as a missing id does.
            const std::vector<StoredItem> rows = itemsWithId(t, item.id, item.version);
            const std::string heldBy = rows.empty() ? "" : holder(t, item.id);
            if (rows.empty()) {
                invalid.push_back({&item, kItemUnknown, ""});
            } else if (item.checkout && !heldBy.empty() && heldBy != user) {
                // Reached only if the record asks for a checkout and another user holds the item.
                // An item held by the caller, or read without checkout, stays valid.
                invalid.push_back({&item, kItemCheckedOut, heldBy});
            } else {
                // For version 0 several rows may match, and the last one is the latest.
                valid.push_back(rows.back());
                validIds[k].insert(item.id);
            }
        }
        // The count precedes the items in the stream, which is why they are collected before any
        // is written.
        tokens.i16(75, static_cast<int16_t>(valid.size()));
        for (const StoredItem& s : valid) {
            tokens.text(53, s.id).text(33, s.compId).i16(107, static_cast<int16_t>(s.version)).text(92, s.token);
            // The new layout uses element 158 for the initial flags and again, at the end, for the
            // best flags, so a reader has to go by position and not by id alone.
            if (req.newLayout)
                tokens.i16(158, s.initialRMFlags).i16(161, s.rmCode).i16(162, s.collCode)
                    .i16(146, s.resourceFlag).f64(87, s.length).text(207, s.created).text(208, s.updated)
                    .i16(158, s.bestRMFlags);
            else
                tokens.i16(146, s.resourceFlag).i16(158, s.rmFlags).i16(161, s.rmCode).i16(162, s.collCode);
        }
        // Views whose items are all valid leave no trace in the report.
        if (invalid.empty()) continue;
        ++invalidViews;
        // Element 72 repeats the number of ids requested and 73 counts the refused ones. With
        // three ids of which one is unknown, they are 3 and 1, and element 75 of the token stream
        // is 2.
        report.i32(126, v.itemTypeView).i32(37, v.compType).i32(38, v.compView).i16(72, v.numIds)
            .i16(73, static_cast<int16_t>(invalid.size()));
        for (const InvalidItem& bad : invalid) {
            const RequestItem& i = *bad.item;
            // The length of the holder's name goes ahead of the record; it is 0 for an unknown
            // item.
            report.i32(115, static_cast<int32_t>(bad.user.size())).i32(96, i.structId).i16(52, bad.flag)
                .i16(107, i.version).text(53, i.id).text(33, i.compId).text(105, bad.user).i16(23, i.checkout)
                .i16(155, i.tokenOption);
        }
    }

    for (size_t k = 0; k < req.views.size(); ++k) {
        const RequestView& v = req.views[k];
        // Being a map, it yields the levels in ascending number whatever the row order of
        // ITVIEWCOMPS. Within a level the views keep table order. Level 1 requests keep level 1
        // alone; other requests take every level of the item type view.
        std::map<int64_t, std::vector<int32_t>> levels;
        for (const Row& r : t.rows("ITVIEWCOMPS"))
            if (r[0].integer() == v.itemTypeView && (level != 1 || r[1].integer() == 1))
                levels[r[1].integer()].push_back(static_cast<int32_t>(r[2].integer()));
        // The component views that get a result set, in the order the result sets are added.
        std::vector<int32_t> listed;
        tokens.i32(126, v.itemTypeView);
        // Level 3 groups the views by level, with a count for the levels and one per level. Other
        // levels get one flat list.
        if (level == 3) {
            tokens.i16(116, static_cast<int16_t>(levels.size()));
            for (const auto& [number, views] : levels) {
                tokens.i16(71, static_cast<int16_t>(views.size()));
                for (int32_t cv : views) {
                    tokens.i32(38, cv);
                    // All views are named in the stream, but if projections were sent, those
                    // without one get no result set. The reader has to apply the same filter to
                    // pair result sets with views.
                    if (v.projections.empty() || v.projections.count(cv)) listed.push_back(cv);
                }
            }
        } else {
            // Here projections don't drop a view; they only narrow the columns of those they name.
            for (const auto& [number, views] : levels) listed.insert(listed.end(), views.begin(), views.end());
            tokens.i16(71, static_cast<int16_t>(listed.size()));
            for (int32_t cv : listed) tokens.i32(38, cv);
        }
        for (int32_t cv : listed) {
            const auto projected = v.projections.find(cv);
            c.addResultSet(viewTable(t, cv, projected == v.projections.end() ? nullptr : &projected->second,
                                     validIds[k]));
        }
    }

    c.setStream(14, tokens.finish());
    c.set(16, invalidViews);
    // The report goes back through the request's own stream marker, and is set only if some view
    // had an invalid item.
    if (invalidViews > 0) c.setStream(10, report.finish());
}

// ---- ZORLINKITEMS ------------------------------------------------------------------------------

void linkItems(Call& c, int& inserts) {
    // Each record is applied as soon as it is read, so a later record sees the links added or
    // removed by earlier ones. On a failure the function returns at once, and nothing here undoes
    // the records before it.
    Tables& t = c.tables();
    st::Reader r = c.reader(10);
    const int64_t count = c.in(12).integer();
    for (int64_t i = 0; i < count; ++i) {
        const int16_t action = r.i16(15);
        const std::string target = r.text(97);
        const std::string source = r.text(95);
        const std::string linkItem = r.text(61);
        const int32_t type = r.i32(63);
        // The zero-based index of the failing record becomes the second code: a failure of the
        // third record reports 2.
        const auto fail = [&](int32_t code) { c.setCodes(code, static_cast<int32_t>(i)); };
        size_t removed = 0;
        switch (action) {
        case 1: {
            // Either end may be an item or a document.
            if (!itemOrDocument(t, target) || !itemOrDocument(t, source)) return fail(kLinkUnknownItem);
            // A link is identified by target, source and type. The same pair may be linked again
            // with another type, but a different link item doesn't make a new link.
            for (const Row& l : t.rows("LINKS"))
                if (l[0].bytes() == target && l[1].bytes() == source && l[3].integer() == type)
                    return fail(kLinkExists);
            char changed[32];
            // The 20 fixed characters and six digits make exactly the 26 of the CHANGED column.
            // The first link ends in 000001, and the counter gives later ones larger values.
            std::snprintf(changed, sizeof changed, "2024-05-01-12.00.00.%06d", ++inserts);
            t.insert("LINKS", {target, source, linkItem.empty() ? Value() : Value(linkItem), type, changed});
            // Goes on to the next record, past the check for removed links, which would fail an
            // insertion because removed is still 0.
            continue;
        }
        case 2:
            // Removal by pair ignores the type and link item of the record: every link between the
            // two goes.
            removed = t.erase("LINKS", [&](const Row& l) { return l[0].bytes() == target && l[1].bytes() == source; });
            break;
        case 3:
            removed = t.erase("LINKS", [&](const Row& l) { return l[0].bytes() == target; });
            break;
        case 4:
            removed = t.erase("LINKS", [&](const Row& l) { return l[1].bytes() == source; });
            break;
        default:
            throw std::logic_error("ZORLINKITEMS: action " + std::to_string(action));
        }
        if (removed == 0) return fail(kLinkNotFound);
    }
    r.expectEnd();
}

// ---- ZORGETLINKEDITEMS -------------------------------------------------------------------------

void getLinkedItems(Call& c) {
    Tables& t = c.tables();
    const std::string id = c.in(10).bytes();
    const int64_t type = c.in(11).integer();
    // Direction 1 takes the id as the source and returns targets; any other value takes it as the
    // target and returns sources. For a link with target A and source B, asking for B with
    // direction 1 returns A.
    const bool parents = c.in(12).integer() == 1;
    ResultSet rs{{Column::chr("ITEMID", 26), Column::integer("ITEMTYPEID"), Column::chr("CHANGED", 26),
                  Column::integer("LINKTYPE"), Column::chr("LINKITEM", 26), Column::integer("COMPTYPEID"),
                  Column::integer("VERSIONID"), Column::chr("COMPID", 18)},
                 {}};
    for (const Row& l : t.rows("LINKS")) {
        // Type -1 accepts links of every type.
        if (l[parents ? 1 : 0].bytes() != id || (type != -1 && l[3].integer() != type)) continue;
        const std::string other = l[parents ? 0 : 1].bytes();
        if (const std::optional<StoredItem> s = itemOrDocument(t, other))
            rs.rows.push_back({other, s->itemType, l[4], l[3], l[2], s->compType, s->version, s->compId});
        else
            rs.rows.push_back({other, Value(), l[4], l[3], l[2], Value(), Value(), Value()});
    }
    c.addResultSet(std::move(rs));
}

// ---- ZORSEARCH ---------------------------------------------------------------------------------

void search(Call& c) {
    // The query is not parsed: it is used as a prefix of the item id, and an empty one matches
    // every item.
    const std::string query = c.in(10).bytes();
    const std::string orderBy = c.in(11).bytes();
    st::Reader r = c.reader(12);
    // Values read without being kept are there to move the reader to those the search uses.
    r.i32(96);
    r.i32(202);
    r.i32(117);
    r.i32(118);
    const bool latestOnly = r.i16(119) != 0;
    r.i32(120);
    r.i32(121);
    r.i32(165);
    std::set<int64_t> types;
    const int32_t n = r.i32(166);
    for (int32_t i = 0; i < n; ++i) {
        types.insert(r.i32(55));
        r.i32(138);
    }
    r.expectEnd();
    // Just these two orders are supported, or none, which leaves table order. The check comes
    // after the stream was read in full, so a malformed stream is noticed first.
    if (!orderBy.empty() && orderBy != "ITEMID" && orderBy != "ITEMID DESC") {
        c.setCodes(kSearchBadOrderBy);
        return;
    }

    std::vector<StoredItem> hits;
    for (const Row& row : c.tables().rows("ITEMS")) {
        StoredItem s = StoredItem::from(row);
        if (s.id.compare(0, query.size(), query) != 0) continue;
        // An empty type list puts no restriction on the item type.
        if (!types.empty() && !types.count(s.itemType)) continue;
        if (latestOnly) {
            // A later row replaces the hit with the same id and takes its place at the end. Rows A
            // version 1, B version 1, A version 2 give B 1, A 2. The filters above run first, so
            // the latest is chosen among the rows that passed them.
            auto same = std::find_if(hits.begin(), hits.end(), [&](const StoredItem& h) { return h.id == s.id; });
            if (same != hits.end()) hits.erase(same);
        }
        hits.push_back(std::move(s));
    }
    if (!orderBy.empty())
        std::stable_sort(hits.begin(), hits.end(), [&](const StoredItem& a, const StoredItem& b) {
            // The sort is stable, so several versions of one item stay in table order in both
            // directions.
            return orderBy == "ITEMID" ? a.id < b.id : a.id > b.id;
        });
    ResultSet rs{{Column::integer("ITEMTYPEID"), Column::chr("ITEMID", 26), Column::integer("VERSIONID"),
                  Column::integer("COMPTYPEID"), Column::chr("COMPID", 18)},
                 {}};
    for (const StoredItem& s : hits) rs.rows.push_back({s.itemType, s.id, s.version, s.compType, s.compId});
    c.addResultSet(std::move(rs));
}

Marker longText(std::string name, SQLULEN size) {
    return Marker{std::move(name), Dir::In, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0, Role::Plain};
}

// Joins marker groups in order. The order matters, because the handlers address markers by number.
std::vector<Marker> concat(std::vector<std::vector<Marker>> parts) {
    std::vector<Marker> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Family family("items-read", [](Server& s) {
    using namespace sig;
    // The procedure's own markers start at 10: request stream 10/11, number of views 12, level 13,
    // token stream 14/15, invalid views 16, transaction flag and id 17 and 18. Inserting a marker
    // shifts the numbers getItem() uses.
    s.define(Procedure::withCommon(
        "ZORGETITEM", concat({streamPair("request", Dir::InOut),
                              {smallint("sNumOfStructs"), smallint("sLevel")},
                              streamPair("tokens", Dir::Out),
                              {smallint("sNumOfInvalidViews", Dir::Out), smallint("sTran"),
                               chr("szTranID", 26, Dir::InOut)}})));
    s.define(Procedure::withCommon("ZORLINKITEMS", concat({streamPair("request", Dir::In), {integer("lNumOfItems")}})));
    s.define(Procedure::withCommon("ZORGETLINKEDITEMS", {chr("szItemID", 26), integer("lLinkType"),
                                                         smallint("sDirection"), smallint("sDetail")}));
    s.define(Procedure::withCommon(
        "ZORSEARCH", concat({{longText("szQuery", 65000), longText("szOrderBy", 65000)},
                             streamPair("parameters", Dir::In)})));
    s.onCall("ZORGETITEM", getItem);
    // Shared with the handler that captures it, so the count runs on from call to call.
    auto inserts = std::make_shared<int>(0);
    s.onCall("ZORLINKITEMS", [inserts](Call& c) { linkItems(c, *inserts); });
    s.onCall("ZORGETLINKEDITEMS", getLinkedItems);
    s.onCall("ZORSEARCH", search);
});

}  // namespace

// The counterpart of from(): the values must stay in the order of ItemColumn.
Row StoredItem::row() const {
    return {id, version, itemType, compType, compId, token, resourceFlag, rmFlags, rmCode, collCode, initialRMFlags, bestRMFlags, length, created, updated};
}

StoredItem StoredItem::from(const Row& r) {
    // Checked before any cell is indexed, so a row seeded with too few or too many values fails
    // here instead of being misread.
    if (r.size() != kItemColumns) throw std::logic_error("an ITEMS row of " + std::to_string(r.size()) + " values");
    auto small = [&](size_t k) { return static_cast<int16_t>(r[k].integer()); };
    StoredItem s;
    s.id = textOf(r[kId]);
    s.version = static_cast<int32_t>(r[kVersion].integer());
    s.itemType = static_cast<int32_t>(r[kItemType].integer());
    s.compType = static_cast<int32_t>(r[kCompType].integer());
    s.compId = textOf(r[kCompId]);
    s.token = textOf(r[kToken]);
    s.resourceFlag = small(kResourceFlag);
    s.rmFlags = small(kRMFlags);
    s.rmCode = small(kRMCode);
    s.collCode = small(kCollCode);
    s.initialRMFlags = small(kInitialRMFlags);
    s.bestRMFlags = small(kBestRMFlags);
    s.length = r[kLength].real();
    s.created = textOf(r[kCreated]);
    s.updated = textOf(r[kUpdated]);
    return s;
}

}  // namespace zorls
