// Family "getitemtype": whole item-type definitions read back, over the tables the define
// procedures write.
//
// Tables read (their layouts are in the files of their writers): ITEMTYPES, ITVIEWS, ITVIEWCOMPS,
// AUTOFOLDER, ITEMTYPERELS (itemtypes.cpp); COMPTYPES, COMPATTRS, FOREIGNKEYS, COMPVIEWS, VIEWATTRS
// (components.cpp); BUILDS (builds.cpp); ATTRIBUTES (attributes.cpp). Besides their writers' cells
// these tables may hold trailing cells that no define procedure sends and tests seed; a row that
// ends before one reads its default:
//   ITEMTYPES  23 SEGMENTID, 24 PARTITIONID (INTEGER, default 0)
//   COMPVIEWS  6 SEGMENTID (INTEGER, 0), 7 ACCESSMODULE (text, ""), 8 AMSTATUS, 9 AMRESULT,
//              10 AMVERSION (INTEGER, 0), 11 PREVACCESSMODULE (text, ""), 12 PARENTVIEWID (INTEGER, 0)
// and one table of the tests' own:
//   GETITEMTYPESETS  (LIMIT INTEGER): with a row, the procedure answers at most LIMIT result sets
//                    (the item types included), as a server that withholds the later ones.
//
// Procedure ZORGETITEMTYPE: 10 language CHAR(3), 11 id count INTEGER, 12/13 the id stream (one 55
// LONG per id, exactly the count: none for a count of 0 or less), 14 detail mask SMALLINT, 15
// privilege count INTEGER, 16/17 the privilege stream (one 85 LONG per code, exactly the count). A
// stream of another shape fails the call (38000). The privilege codes are read and ignored: the
// server trusts no caller's list of its own privileges.
//
// It answers the item-type set, then one set per detail bit the mask has (0x1: all nine), in the
// order 0x4, 0x8, ..., 0x400. The definitions belong to the ids asked for (each id once, in the
// order asked; an id adds what the tables hold for it, also without an ITEMTYPES row), and every
// per-language definition is named in the language asked for (in its first row's language when it
// has no row there, or for ""). Cells go out as stored (a NULL as NULL); time stamps are the
// server's clock (Options::clock) at the time of reading. The sets (columns in order):
//   item types      the ITEMTYPES row: NAME VARCHAR(128), DESCRIPTION VARCHAR(254), ID, CLASS,
//                   ACLFLAG, ACLCODE, RMCODE, COLLCODE, PREFETCHCOLLCODE, RETENTIONUNIT, RETENTION,
//                   QUBCLASSID, AUTOLINKENABLE, AUTOLINKSMS, SEGMENTID, SEGMENTTHRESHOLD, PARTITIONID,
//                   PARTITIONTHRESHOLD, VERSIONCONTROL, VERSIONMAX, EVENTFLAG, USERID VARCHAR(128),
//                   CHANGED CHAR(26), PROCESSNAME VARCHAR(128), PRIORITY
//   component types the COMPTYPES rows of ITEMTYPEID: NAME, DESCRIPTION, ID, ITEMTYPEID, PARENTID,
//                   CARDMIN, CARDMAX, DELETERULE, CLASS, USERID, CHANGED
//   component attrs the COMPATTRS rows of those types: ITEMTYPEID, COMPTYPEID, ATTRID, COMPOSITEID,
//                   SEQUENCE, FLAGS, DEFAULTTYPE, MINIMUM, MAXIMUM, DEFAULTVALUE VARCHAR(256) ("" as
//                   NULL), BASEVIEWREPITEM
//   component views the COMPVIEWS rows of those types: NAME, DESCRIPTION, ID, COMPTYPEID, SEGMENTID,
//                   ITEMTYPEID, VIEWNAME (the NAME of the view's first row), ACCESSMODULE CHAR(8),
//                   AMSTATUS, AMRESULT, AMVERSION, PREVACCESSMODULE CHAR(8), USERID, CHANGED,
//                   PARENTVIEWID
//   view attributes the VIEWATTRS rows of those views: ITEMTYPEID, VIEWID, ATTRID, COMPOSITEID,
//                   SEQUENCE, FLAGS, OPERATOR, COMPAREVALUE VARCHAR(254) ("" as NULL), then of the
//                   attribute's COMPATTRS row in the view's type FLAGS, MINIMUM, MAXIMUM, DEFAULTTYPE,
//                   DEFAULTVALUE ("" as NULL; all five NULL when the type has no such attribute)
//   item-type views one row per ITVIEWCOMPS entry of the ITVIEWS of ITEMTYPEID: ITEMTYPEID, ITVIEWID,
//                   COMPVIEWID, ACLCODE, USERID VARCHAR(128), CREATED CHAR(26)
//   text index      for each component type whose last ZORDEFINERUKINDEX build (BUILDS) was not a
//                   delete (3), one row per COMPATTRS row with a text-index setting: ITEMTYPEID,
//                   COMPTYPEID, CCSID, MODELCCSID, MINCHANGES, COMMITCOUNT, RUKLANGUAGE, FORMAT,
//                   COLUMN (the attribute's NAME in ATTRIBUTES, upper-cased), INDEX ("TI<type>_<attr>"),
//                   SCHEMA (the type's USERID upper-cased), UPDATEFREQ, INDEXDIR, WORKINGDIR,
//                   MODELNAME, MODELFILE, UDFNAME, UDFSCHEMA; a setting of 0 or "" as NULL
//   auto-link rules the AUTOFOLDER rows of SOURCEITEMTYPEID, all eight cells
//   foreign keys    per FOREIGNKEYS row of the component types, one row per COMPATTRS row of the type
//                   naming its CONSTRAINTNAME: COMPTYPEID, ATTRID, COMPOSITEID, COLUMNSEQ,
//                   TARGETCOMPTYPEID, TARGETATTRID, TARGETGROUPID, COLUMNNAME, DELETERULE, UPDATERULE,
//                   CONSTRAINTNAME, TARGETSCHEMA, TARGETTABLE (the three texts "" as NULL)
//   relations       the ITEMTYPERELS rows of SOURCE, all seven cells
// Numbers are INTEGER or SMALLINT as the client fetches them.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cells.h"
#include "definitions.h"
#include "server_internal.h"

namespace zorls {

namespace {

using defs::textOf;

// Cell k of a row, `otherwise` past its end (a NULL cell stays NULL).
Value at(const Row& r, size_t k, Value otherwise = 0) { return k < r.size() ? r[k] : otherwise; }
// A setting the server leaves unset (0 or "") goes out as NULL.
Value unsetAsNull(const Value& v) {
    if (v.isNull()) return v;
    if (v.kind() == Value::Kind::Integer) return v.integer() == 0 ? Value() : v;
    return v.bytes().empty() ? Value() : v;
}
bool ofID(const Row& r, int64_t id) { return r.at(0).integer() == id; }

Column name(const char* n) { return Column::varchar(n, 128); }
Column text(const char* n, SQLULEN size) { return Column::varchar(n, size); }
Column stamp(const char* n) { return Column::chr(n, 26); }
Column i32(const char* n) { return Column::integer(n); }
Column i16(const char* n) { return Column::smallint(n); }

// COMPATTRS cells.
enum Attr : size_t {
    A_TYPE, A_ATTR, A_COMPOSITE, A_SEQUENCE, A_FLAGS, A_DEFAULTTYPE, A_MIN, A_MAX, A_DEFAULT, A_BASEVIEW,
    A_CCSID, A_UDFSCHEMA = 22, A_CONSTRAINT = 24, A_COLUMNSEQ, A_TARGETATTR, A_TARGETGROUP, A_COLUMNNAME,
};

class Catalog {
public:
    Catalog(Call& c, std::vector<int64_t> ids, std::string language)
        : c_(c), ids_(std::move(ids)), language_(std::move(language)),
          clock_(Server::instance().options().clock), attrs_(c.tables().rows("COMPATTRS")) {
        const std::vector<Row> types = defs::inLanguage(c.tables().rows("ITEMTYPES"), language_);
        const std::vector<Row> compTypes = defs::inLanguage(c.tables().rows("COMPTYPES"), language_);
        for (int64_t id : ids_) {
            for (const Row& t : types)
                if (ofID(t, id)) itemTypes_.push_back(t);
            for (const Row& ct : compTypes)
                if (ct.at(4).integer() == id) compTypes_.push_back(ct);
        }
    }

    ResultSet itemTypes() const {
        ResultSet rs{{name("NAME"), text("DESCRIPTION", 254), i32("ID"), i16("CLASS"), i16("ACLFLAG"),
                      i32("ACLCODE"), i16("RMCODE"), i16("COLLCODE"), i16("PREFETCHCOLLCODE"), i16("RETENTIONUNIT"),
                      i32("RETENTION"), i32("QUBCLASSID"), i16("AUTOLINKENABLE"), i16("AUTOLINKSMS"),
                      i16("SEGMENTID"), i32("SEGMENTTHRESHOLD"), i16("PARTITIONID"), i32("PARTITIONTHRESHOLD"),
                      i16("VERSIONCONTROL"), i16("VERSIONMAX"), i16("EVENTFLAG"), name("USERID"), stamp("CHANGED"),
                      name("PROCESSNAME"), i32("PRIORITY")},
                     {}};
        for (const Row& t : itemTypes_) {
            Row row{t.at(2), t.at(3), t.at(0)};
            for (size_t k = 4; k <= 14; ++k) row.push_back(t.at(k));  // CLASS to AUTOLINKSMS
            row.insert(row.end(), {at(t, 23), t.at(15), at(t, 24), t.at(16)});  // the segment and partition
            for (size_t k = 17; k <= 19; ++k) row.push_back(t.at(k));  // VERSIONCONTROL to EVENTFLAG
            row.insert(row.end(), {t.at(22), clock_, t.at(20), t.at(21)});
            rs.rows.push_back(std::move(row));
        }
        return rs;
    }

    ResultSet compTypes() const {
        ResultSet rs{{name("NAME"), text("DESCRIPTION", 254), i32("ID"), i32("ITEMTYPEID"), i32("PARENTID"),
                      i16("CARDMIN"), i16("CARDMAX"), i16("DELETERULE"), i16("CLASS"), name("USERID"),
                      stamp("CHANGED")},
                     {}};
        for (const Row& ct : compTypes_) {
            Row row{ct.at(2), ct.at(3), ct.at(0)};
            for (size_t k = 4; k <= 10; ++k) row.push_back(ct.at(k));
            row.push_back(clock_);
            rs.rows.push_back(std::move(row));
        }
        return rs;
    }

    ResultSet compAttrs() const {
        ResultSet rs{{i32("ITEMTYPEID"), i32("COMPTYPEID"), i32("ATTRID"), i32("COMPOSITEID"), i16("SEQUENCE"),
                      i16("FLAGS"), i16("DEFAULTTYPE"), i32("MINIMUM"), i32("MAXIMUM"), text("DEFAULTVALUE", 256),
                      i16("BASEVIEWFLAGS")},
                     {}};
        for (const Row& ct : compTypes_)
            for (const Row& a : attrsOf(ct))
                rs.rows.push_back({ct.at(4), a.at(A_TYPE), a.at(A_ATTR), a.at(A_COMPOSITE), a.at(A_SEQUENCE),
                                   a.at(A_FLAGS), a.at(A_DEFAULTTYPE), a.at(A_MIN), a.at(A_MAX),
                                   unsetAsNull(a.at(A_DEFAULT)), a.at(A_BASEVIEW)});
        return rs;
    }

    ResultSet compViews() const {
        ResultSet rs{{name("NAME"), text("DESCRIPTION", 254), i32("ID"), i32("COMPTYPEID"), i16("SEGMENTID"),
                      i32("ITEMTYPEID"), name("VIEWNAME"), Column::chr("ACCESSMODULE", 8), i16("AMSTATUS"),
                      i32("AMRESULT"), i16("AMVERSION"), Column::chr("PREVACCESSMODULE", 8), name("USERID"),
                      stamp("CHANGED"), i32("PARENTVIEWID")},
                     {}};
        for (const auto& [ct, v] : views())
            rs.rows.push_back({v.at(2), v.at(3), v.at(0), v.at(4), at(v, 6), ct->at(4), firstName(v), at(v, 7, ""),
                               at(v, 8), at(v, 9), at(v, 10), at(v, 11, ""), v.at(5), clock_, at(v, 12)});
        return rs;
    }

    ResultSet viewAttrs() const {
        ResultSet rs{{i32("ITEMTYPEID"), i32("VIEWID"), i32("ATTRID"), i32("COMPOSITEID"), i16("SEQUENCE"),
                      i16("FLAGS"), i16("OPERATOR"), text("COMPAREVALUE", 254), i16("COMPFLAGS"), i32("COMPMINIMUM"),
                      i32("COMPMAXIMUM"), i16("COMPDEFAULTTYPE"), text("COMPDEFAULTVALUE", 256)},
                     {}};
        const std::vector<Row> viewAttrs = c_.tables().rows("VIEWATTRS");
        for (const auto& [ct, v] : views()) {
            const std::vector<Row> attrs = attrsOf(*ct);
            for (const Row& va : viewAttrs) {
                if (!ofID(va, v.at(0).integer())) continue;
                Row row{ct->at(4), va.at(0), va.at(2), va.at(3), va.at(1), va.at(4), va.at(5), unsetAsNull(va.at(6))};
                const Row* a = nullptr;
                for (const Row& r : attrs)
                    if (r.at(A_ATTR) == va.at(2)) a = &r;
                if (a != nullptr)
                    row.insert(row.end(), {a->at(A_FLAGS), a->at(A_MIN), a->at(A_MAX), a->at(A_DEFAULTTYPE),
                                           unsetAsNull(a->at(A_DEFAULT))});
                else
                    row.resize(13);
                rs.rows.push_back(std::move(row));
            }
        }
        return rs;
    }

    ResultSet itViews() const {
        ResultSet rs{{i32("ITEMTYPEID"), i32("ITVIEWID"), i32("COMPVIEWID"), i32("ACLCODE"), name("USERID"),
                      stamp("CREATED")},
                     {}};
        const std::vector<Row> itViews = defs::inLanguage(c_.tables().rows("ITVIEWS"), language_);
        const std::vector<Row> comps = c_.tables().rows("ITVIEWCOMPS");
        for (int64_t id : ids_)
            for (const Row& v : itViews) {
                if (v.at(4).integer() != id) continue;
                for (const Row& comp : comps)
                    if (ofID(comp, v.at(0).integer()))
                        rs.rows.push_back({v.at(4), v.at(0), comp.at(2), v.at(5), v.at(6), clock_});
            }
        return rs;
    }

    ResultSet textIndexes() const {
        ResultSet rs{{i32("ITEMTYPEID"), i32("COMPTYPEID"), i32("CCSID"), i32("MODELCCSID"), i32("MINCHANGES"),
                      i32("COMMITCOUNT"), text("RUKLANGUAGE", 5), text("FORMAT", 30), name("COLUMNNAME"),
                      name("INDEXNAME"), text("SCHEMANAME", 128), text("UPDATEFREQ", 300), text("INDEXDIR", 254),
                      text("WORKINGDIR", 254), text("MODELNAME", 254), text("MODELFILE", 254), text("UDFNAME", 18),
                      text("UDFSCHEMA", 128)},
                     {}};
        const std::vector<Row> builds = c_.tables().rows("BUILDS");
        const std::vector<Row> attributes = c_.tables().rows("ATTRIBUTES");
        for (const Row& ct : compTypes_) {
            bool indexed = false;
            for (const Row& b : builds)
                if (textOf(b.at(0)) == "ZORDEFINERUKINDEX" && b.at(1) == ct.at(0))
                    indexed = b.at(2).isNull() || b.at(2).integer() != 3;
            if (!indexed) continue;
            for (const Row& a : attrsOf(ct)) {
                Row settings;
                bool set = false;
                for (size_t k = A_CCSID; k <= A_UDFSCHEMA; ++k) {
                    settings.push_back(unsetAsNull(a.at(k)));
                    set = set || !settings.back().isNull();
                }
                if (!set) continue;
                Value column;
                for (const Row& r : attributes)
                    if (r.at(0) == a.at(A_ATTR) && column.isNull()) column = cells::upper(textOf(r.at(2)));
                const std::string index =
                    "TI" + std::to_string(ct.at(0).integer()) + "_" + std::to_string(a.at(A_ATTR).integer());
                Row row{ct.at(4), ct.at(0)};
                row.insert(row.end(), settings.begin(), settings.begin() + 6);  // CCSID to FORMAT
                row.insert(row.end(), {column, index, cells::upper(textOf(ct.at(10)))});
                row.insert(row.end(), settings.begin() + 6, settings.end());    // UPDATEFREQ to UDFSCHEMA
                rs.rows.push_back(std::move(row));
            }
        }
        return rs;
    }

    ResultSet autoLinks() const {
        ResultSet rs{{i32("SOURCEITEMTYPEID"), i32("SOURCECOMPTYPEID"), i32("TARGETITEMTYPEID"),
                      i32("TARGETCOMPTYPEID"), i32("LINKTYPE"), i32("ATTRID"), i32("COMPOSITEID"), i16("SEQUENCE")},
                     {}};
        return rowsOf(std::move(rs), "AUTOFOLDER");
    }

    ResultSet foreignKeys() const {
        ResultSet rs{{i32("COMPTYPEID"), i32("ATTRID"), i32("COMPOSITEID"), i16("COLUMNSEQ"), i32("TARGETCOMPTYPEID"),
                      i32("TARGETATTRID"), i32("TARGETGROUPID"), name("COLUMNNAME"), i16("DELETERULE"),
                      i16("UPDATERULE"), name("CONSTRAINTNAME"), text("TARGETSCHEMA", 128), name("TARGETTABLE")},
                     {}};
        const std::vector<Row> keys = c_.tables().rows("FOREIGNKEYS");
        for (const Row& ct : compTypes_) {
            const std::vector<Row> attrs = attrsOf(ct);
            for (const Row& key : keys) {
                if (!ofID(key, ct.at(0).integer())) continue;
                for (const Row& a : attrs)
                    if (!textOf(key.at(2)).empty() && a.at(A_CONSTRAINT) == key.at(2))
                        rs.rows.push_back({ct.at(0), a.at(A_ATTR), a.at(A_COMPOSITE), a.at(A_COLUMNSEQ), key.at(5),
                                           a.at(A_TARGETATTR), a.at(A_TARGETGROUP), unsetAsNull(a.at(A_COLUMNNAME)),
                                           key.at(3), key.at(4), key.at(2), unsetAsNull(key.at(7)),
                                           unsetAsNull(key.at(6))});
            }
        }
        return rs;
    }

    ResultSet relations() const {
        ResultSet rs{{i32("SOURCE"), i32("TARGET"), i16("RMCODE"), i16("COLLCODE"), i32("ACL"), i16("PREFETCHCOLLCODE"),
                      i16("VERSIONCONTROL")},
                     {}};
        return rowsOf(std::move(rs), "ITEMTYPERELS");
    }

private:
    // The rows of `table` whose first cell is an id asked for, grouped by id in the order asked.
    ResultSet rowsOf(ResultSet rs, const char* table) const {
        const std::vector<Row> rows = c_.tables().rows(table);
        for (int64_t id : ids_)
            for (const Row& r : rows)
                if (ofID(r, id)) rs.rows.push_back(r);
        return rs;
    }
    std::vector<Row> attrsOf(const Row& compType) const {
        std::vector<Row> attrs;
        for (const Row& a : attrs_)
            if (a.at(A_TYPE) == compType.at(0)) attrs.push_back(a);
        return attrs;
    }
    // The views of the component types, each with its type.
    std::vector<std::pair<const Row*, Row>> views() const {
        std::vector<std::pair<const Row*, Row>> out;
        const std::vector<Row> views = defs::inLanguage(c_.tables().rows("COMPVIEWS"), language_);
        for (const Row& ct : compTypes_)
            for (const Row& v : views)
                if (v.at(4) == ct.at(0)) out.emplace_back(&ct, v);
        return out;
    }
    // The NAME of a view's first row (its name in the language it was defined in).
    Value firstName(const Row& view) const {
        for (const Row& r : c_.tables().rows("COMPVIEWS"))
            if (ofID(r, view.at(0).integer())) return r.at(2);
        return view.at(2);
    }

    Call& c_;
    std::vector<int64_t> ids_;
    std::string language_;
    std::string clock_;
    std::vector<Row> attrs_;
    std::vector<Row> itemTypes_;
    std::vector<Row> compTypes_;
};

struct DetailSet {
    int64_t bit;
    ResultSet (Catalog::*read)() const;
};
const DetailSet kSets[] = {
    {0x4, &Catalog::compTypes},    {0x8, &Catalog::compAttrs},     {0x10, &Catalog::compViews},
    {0x20, &Catalog::viewAttrs},   {0x40, &Catalog::itViews},      {0x80, &Catalog::textIndexes},
    {0x100, &Catalog::autoLinks},  {0x200, &Catalog::foreignKeys}, {0x400, &Catalog::relations},
};

void getItemType(Call& c) {
    const defs::Elem id[] = {{55, stream::LONG}};
    const defs::Elem privilege[] = {{85, stream::LONG}};
    std::vector<int64_t> ids;
    std::set<int64_t> seen;
    for (const Row& r : defs::readRecords(c, 12, std::max<int64_t>(defs::numberOf(c, 11), 0), id))
        if (seen.insert(r.at(0).integer()).second) ids.push_back(r.at(0).integer());
    defs::readRecords(c, 16, std::max<int64_t>(defs::numberOf(c, 15), 0), privilege);
    const int64_t mask = defs::numberOf(c, 14);

    size_t limit = SIZE_MAX;
    for (const Row& r : c.tables().rows("GETITEMTYPESETS")) limit = static_cast<size_t>(std::max<int64_t>(r.at(0).integer(), 0));
    const Catalog catalog(c, std::move(ids), textOf(c.in(10)));
    std::vector<ResultSet> sets{catalog.itemTypes()};
    for (const DetailSet& s : kSets)
        if ((mask & (s.bit | 0x1)) != 0) sets.push_back((catalog.*s.read)());
    if (sets.size() > limit) sets.resize(limit);
    for (ResultSet& rs : sets) c.addResultSet(std::move(rs));
}

const Family family("getitemtype", [](Server& s) {
    using namespace sig;
    std::vector<Marker> markers = defs::withStream({chr("language", 3), integer("idCount")}, "ids");
    markers.push_back(smallint("detail"));
    markers.push_back(integer("privilegeCount"));
    s.define(Procedure::withCommon("ZORGETITEMTYPE", defs::withStream(std::move(markers), "privileges")));
    s.onCall("ZORGETITEMTYPE", getItemType);
});

}  // namespace

}  // namespace zorls
