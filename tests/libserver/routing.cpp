// The routing procedures of the test library server: starting and ending processes, routing and
// updating work packages, work lists, taking work and the routing state of an item, over a small
// routing model in shared tables. The streams are read with the server's own reader, entry by
// entry, to their end.
//
// Tables (values in this column order):
//   "PROCESSES"     NAME text(32), DESCRIPTION text(254), FIRSTNODE text(32): the processes. Seeded
//                   by the tests; ZORSTARTPROCESS reads them. The process in row n has the item id
//                   processItemId(n) and the last change kProcessLastChange.
//   "ROUTES"        PROCESS text, NODE text, MENU text, NEXT text: from work node NODE of PROCESS
//                   the route MENU leads to work node NEXT ("" ends the process). Seeded by the
//                   tests; ZORITEMROUTE reads them.
//   "WORKLISTS"     ITEMID text(26), NAME text(32), NODE text(32), MAXROWS integer: a work list
//                   shows the work packages standing at work node NODE (of any process); a listing
//                   reports MAXROWS as its count (the most rows to take, 0 for no limit). Seeded by
//                   the tests; ZORGETWORKLIST and ZORGETWORK read them.
//   "WORKPACKAGES"  the 22 values of the work-package result set, then STATE text ("active",
//                   "suspended") and CHECKEDOUTBY text (the user who took it with ZORGETWORK, or
//                   ""); columns named in routingserver.h. ZORSTARTPROCESS inserts a package,
//                   ZORITEMROUTE moves it to its next work node (new work-node item id, version
//                   + 1, no longer taken) or removes it at the end of its process, ZORUPDATEWORKPKG
//                   changes it, ZORENDPROCESS removes it; ZORGETWORK takes it (check-out flag 1),
//                   the three read procedures return it.
//   "CONTAINERDATA" COMPID text, NAME text, VALUE text: a package's container variables in the
//                   order first set. The write procedures set the entries they receive (a name sent
//                   again takes the new value); ZORGETWORK returns them; a package's end removes them.
//   "RESUMELISTS"   COMPID text, STRUCTID integer, ITEMTYPE integer, QUANTITY integer: the resume list
//                   of a suspended package. ZORUPDATEWORKPKG suspending replaces it and resuming
//                   removes it; ZORGETWORK returns it; a package's end removes it.
//   "ROUTINGIDS"    VALUE text: every id and time stamp the family handed out, in order; the next is
//                   numbered after the rows already there. Work packages "WP" and 16 digits, work
//                   nodes "WN" and 24 digits, time stamps "2024-05-01-12.00.00." and 6 digits.
//
// The user of a call is the connect user. Work packages are listed by priority, highest first, then
// in the order they were started. What each procedure refuses:
//   ZORSTARTPROCESS  an unknown process: kUnknownProcess.
//   ZORITEMROUTE     no active package of that id at that work node: kUnknownPackage; no route of
//                    that menu name from its work node: kUnknownMenu.
//   ZORUPDATEWORKPKG no package of that id at that work node: kUnknownPackage; an action other than
//                    kSuspend (suspend flag 1, a resume time, the resume list), kResume (flag 0, no
//                    resume time, no list), kReprioritise (the priority) and kReassign (the
//                    assigned user): kUnknownAction.
//   ZORENDPROCESS    no package of that id at that work node: kUnknownPackage.
//   ZORGETWORKLIST   no list of that item id (or, with an empty item id, of that name):
//                    kUnknownWorkList. Counting mode reports the number of packages and no result
//                    set; with an assigned user only that user's packages count.
//   ZORGETWORK       type 0: no package of that id at that work node: kUnknownPackage; types 1 and
//                    other: no such list: kUnknownWorkList. The work taken is the first active
//                    package (of the list, or the one named) that no other user has taken; none: an
//                    empty first result set. Result sets: the package (20 columns), its resume list
//                    (STRUCTID INTEGER, ITEMTYPE INTEGER, QUANTITY SMALLINT), its container data
//                    (NAME CHAR(32), VALUE CHAR(254)).
//   ZORGETITEMROUTING the package routing the item (its target item id); none: an empty result set.
#include <algorithm>
#include <optional>

#include "routingserver.h"
#include "server_internal.h"

namespace zorls::routing {

std::string processItemId(size_t n) {
    const std::string digits = std::to_string(n);
    return "PROC" + std::string(22 - digits.size(), '0') + digits;
}

namespace {

namespace st = stream;

enum { kProcName, kProcDesc, kProcFirst };
enum { kRouteProcess, kRouteNode, kRouteMenu, kRouteNext };
enum { kListItemId, kListName, kListNode, kListMaxRows };
enum { kDataComp, kDataName, kDataValue };
enum { kResumeComp, kResumeStruct, kResumeItemType, kResumeQuantity };

constexpr const char* kActive = "active";
constexpr const char* kSuspended = "suspended";

// The next id of the family: `prefix` and digits to `width` characters.
std::string nextId(Tables& t, const std::string& prefix, size_t width) {
    const std::string digits = std::to_string(t.rows("ROUTINGIDS").size() + 1);
    const std::string id = prefix + std::string(width - prefix.size() - digits.size(), '0') + digits;
    t.insert("ROUTINGIDS", {id});
    return id;
}
std::string nextPackageId(Tables& t) { return nextId(t, "WP", 18); }
std::string nextNodeItemId(Tables& t) { return nextId(t, "WN", 26); }
std::string nextStamp(Tables& t) { return nextId(t, "2024-05-01-12.00.00.", 26); }

const std::string& text(const Row& r, size_t k) { return r.at(k).bytes(); }

// The text input of a marker ("" for NULL).
std::string textIn(const Call& c, int marker) {
    const Value& v = c.in(marker);
    return v.isNull() ? std::string() : v.bytes();
}

std::optional<Row> findRow(Tables& t, const std::string& table, const std::function<bool(const Row&)>& match) {
    for (const Row& r : t.rows(table))
        if (match(r)) return r;
    return std::nullopt;
}

// ---- container data and resume lists --------------------------------------------------------------

struct Variable {
    std::string name, value;
};

// `count` container entries (178 the name, 179 the value), then the stream's end.
std::vector<Variable> readContainer(const Call& c, int clobMarker, int64_t count) {
    st::Reader r = c.reader(clobMarker);
    std::vector<Variable> vars;
    for (int64_t i = 0; i < count; ++i) {
        Variable v;
        v.name = r.text(178);
        v.value = r.text(179);
        vars.push_back(std::move(v));
    }
    r.expectEnd();
    return vars;
}

void setContainer(Tables& t, const std::string& comp, const std::vector<Variable>& vars) {
    for (const Variable& v : vars) {
        const auto same = [&](const Row& r) { return text(r, kDataComp) == comp && text(r, kDataName) == v.name; };
        if (t.update("CONTAINERDATA", same, [&](Row& r) { r.at(kDataValue) = v.value; }) == 0)
            t.insert("CONTAINERDATA", {comp, v.name, v.value});
    }
}

// `size` resume-list entries (96, 55, 114), then the stream's end.
std::vector<Row> readResumeList(const Call& c, int clobMarker, int64_t size, const std::string& comp) {
    st::Reader r = c.reader(clobMarker);
    std::vector<Row> rows;
    for (int64_t i = 0; i < size; ++i) {
        const int32_t structId = r.i32(96);
        const int32_t itemType = r.i32(55);
        const int16_t quantity = r.i16(114);
        rows.push_back({comp, structId, itemType, quantity});
    }
    r.expectEnd();
    return rows;
}

// Removes a package and everything it holds.
void removePackage(Tables& t, const std::string& comp) {
    t.erase("WORKPACKAGES", [&](const Row& r) { return text(r, kWpCompId) == comp; });
    t.erase("CONTAINERDATA", [&](const Row& r) { return text(r, kDataComp) == comp; });
    t.erase("RESUMELISTS", [&](const Row& r) { return text(r, kResumeComp) == comp; });
}

// ---- work packages ------------------------------------------------------------------------------

// The package `comp` standing at work node `node`.
std::function<bool(const Row&)> packageAt(const std::string& comp, const std::string& node) {
    return [=](const Row& r) { return text(r, kWpCompId) == comp && text(r, kWpNodeItemId) == node; };
}

// The packages standing at a work node, by priority (highest first), then in the order started.
std::vector<Row> packagesAt(Tables& t, const std::string& node, const std::string& assignedUser) {
    std::vector<Row> out;
    for (const Row& r : t.rows("WORKPACKAGES"))
        if (text(r, kWpNodeName) == node && (assignedUser.empty() || text(r, kWpAssignedUser) == assignedUser))
            out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
        return a.at(kWpPriority).integer() > b.at(kWpPriority).integer();
    });
    return out;
}

std::optional<Row> workList(Tables& t, const std::string& itemId, const std::string& name) {
    return findRow(t, "WORKLISTS", [&](const Row& r) {
        return itemId.empty() ? text(r, kListName) == name : text(r, kListItemId) == itemId;
    });
}

}  // namespace

std::vector<Column> workPackageColumns(size_t n) {
    std::vector<Column> cols = {
        Column::chr("COMPID", 18),          Column::chr("ITEMID", 26),          Column::integer("PRIORITY"),
        Column::chr("PROCESSITEMID", 26),   Column::chr("PROCESSLASTCHG", 26),  Column::chr("LASTACCESSUSER", 32),
        Column::chr("LASTACCESSTIME", 26),  Column::smallint("NOTIFYFLAG"),     Column::chr("NOTIFYTIME", 26),
        Column::smallint("SUSPENDFLAG"),    Column::chr("RESUMETIME", 26),      Column::chr("ASSIGNEDUSER", 32),
        Column::chr("TARGETITEMID", 26),    Column::integer("TARGETITEMTYPE"),  Column::chr("TARGETCOMPID", 18),
        Column::integer("TARGETCOMPTYPE"),  Column::smallint("ITEMVERSION"),    Column::chr("PROCESSNAME", 32),
        Column::chr("NODENAME", 32),        Column::smallint("WPVERSION"),      Column::chr("PROCESSDESC", 254),
        Column::chr("NODEDESC", 254),
    };
    cols.resize(std::min(n, cols.size()));
    return cols;
}

namespace {

// A package as a row of the work-package result set of n columns.
Row resultRow(const Row& package, size_t n) { return Row(package.begin(), package.begin() + static_cast<long>(n)); }

// Marks a change of the package by the call's user.
void touch(Tables& t, Row& r, const std::string& user) {
    r.at(kWpLastAccessUser) = user;
    r.at(kWpLastAccessTime) = nextStamp(t);
    r.at(kWpVersion) = r.at(kWpVersion).integer() + 1;
}

// ---- the procedures -------------------------------------------------------------------------------

void startProcess(Call& c) {
    Tables& t = c.tables();
    const std::vector<Variable> vars = readContainer(c, 19, std::max<int64_t>(c.in(21).integer(), 0));
    const std::string process = textIn(c, 14);
    const std::vector<Row> processes = t.rows("PROCESSES");
    const auto it = std::find_if(processes.begin(), processes.end(),
                                 [&](const Row& r) { return text(r, kProcName) == process; });
    if (it == processes.end()) return c.setCodes(kUnknownProcess);

    const std::string comp = nextPackageId(t);
    const std::string node = nextNodeItemId(t);
    const std::string first = text(*it, kProcFirst);
    t.insert("WORKPACKAGES",
             {comp, node, c.in(15), processItemId(static_cast<size_t>(it - processes.begin()) + 1), kProcessLastChange,
              connectUser(c), nextStamp(t), 0, Value::null(), 0, Value::null(), textIn(c, 16), textIn(c, 10), c.in(11),
              textIn(c, 12), c.in(13), 1, process, first, 1, text(*it, kProcDesc), nodeDescription(first), kActive,
              ""});
    setContainer(t, comp, vars);
    c.set(17, comp);
    c.set(18, node);
}

void itemRoute(Call& c) {
    Tables& t = c.tables();
    const std::vector<Variable> vars = readContainer(c, 15, std::max<int64_t>(c.in(17).integer(), 0));
    const std::string comp = textIn(c, 10);
    const auto at = packageAt(comp, textIn(c, 11));
    const std::optional<Row> package = findRow(t, "WORKPACKAGES", at);
    if (!package || text(*package, kWpState) != kActive) return c.setCodes(kUnknownPackage);
    const std::string menu = textIn(c, 12);
    const std::optional<Row> route = findRow(t, "ROUTES", [&](const Row& r) {
        return text(r, kRouteProcess) == text(*package, kWpProcessName) &&
               text(r, kRouteNode) == text(*package, kWpNodeName) && text(r, kRouteMenu) == menu;
    });
    if (!route) return c.setCodes(kUnknownMenu);
    const std::string next = text(*route, kRouteNext);
    if (next.empty()) {  // the end of the process
        removePackage(t, comp);
        c.set(14, "");
        return;
    }
    const std::string node = nextNodeItemId(t);
    const std::string user = connectUser(c);
    t.update("WORKPACKAGES", at, [&](Row& r) {
        r.at(kWpNodeItemId) = node;
        r.at(kWpNodeName) = next;
        r.at(kWpNodeDesc) = nodeDescription(next);
        r.at(kWpAssignedUser) = textIn(c, 13);
        r.at(kWpCheckedOutBy) = "";
        touch(t, r, user);
    });
    setContainer(t, comp, vars);
    c.set(14, node);
}

void updateWorkPkg(Call& c) {
    Tables& t = c.tables();
    const std::string comp = textIn(c, 11);
    const std::vector<Row> resume = readResumeList(c, 17, std::max<int64_t>(c.in(16).integer(), 0), comp);
    const std::vector<Variable> vars = readContainer(c, 19, std::max<int64_t>(c.in(21).integer(), 0));
    const auto at = packageAt(comp, textIn(c, 12));
    if (!findRow(t, "WORKPACKAGES", at)) return c.setCodes(kUnknownPackage);
    const int64_t action = c.in(10).integer();
    if (action < kSuspend || action > kReassign) return c.setCodes(kUnknownAction);
    const auto ofPackage = [&](const Row& r) { return text(r, kResumeComp) == comp; };
    if (action == kSuspend || action == kResume) t.erase("RESUMELISTS", ofPackage);
    if (action == kSuspend)
        for (const Row& r : resume) t.insert("RESUMELISTS", r);
    const std::string user = connectUser(c);
    t.update("WORKPACKAGES", at, [&](Row& r) {
        switch (action) {
        case kSuspend:
            r.at(kWpSuspendFlag) = 1;
            r.at(kWpResumeTime) = nextStamp(t);
            r.at(kWpState) = kSuspended;
            break;
        case kResume:
            r.at(kWpSuspendFlag) = 0;
            r.at(kWpResumeTime) = Value::null();
            r.at(kWpState) = kActive;
            break;
        case kReprioritise: r.at(kWpPriority) = c.in(14); break;
        default: r.at(kWpAssignedUser) = textIn(c, 15); break;
        }
        touch(t, r, user);
    });
    setContainer(t, comp, vars);
}

void endProcess(Call& c) {
    Tables& t = c.tables();
    const std::string comp = textIn(c, 10);
    if (!findRow(t, "WORKPACKAGES", packageAt(comp, textIn(c, 11)))) return c.setCodes(kUnknownPackage);
    removePackage(t, comp);
}

void getWorkList(Call& c) {
    Tables& t = c.tables();
    const std::optional<Row> list = workList(t, textIn(c, 10), textIn(c, 11));
    if (!list) return c.setCodes(kUnknownWorkList);
    const std::vector<Row> packages = packagesAt(t, text(*list, kListNode), textIn(c, 12));
    if (c.in(13).integer() != 0) {
        c.set(14, static_cast<int64_t>(packages.size()));
        return;
    }
    c.set(14, list->at(kListMaxRows));
    ResultSet rs{workPackageColumns(22), {}};
    for (const Row& p : packages) rs.rows.push_back(resultRow(p, 22));
    c.addResultSet(std::move(rs));
}

void getWork(Call& c) {
    Tables& t = c.tables();
    const int64_t type = c.in(10).integer();
    const std::string id = textIn(c, 11);
    const size_t width = type == 0 ? 18 : type == 1 ? 26 : 32;
    if (id.size() > width)
        throw SqlError("22001", -302, "the id string does not fit CHAR(" + std::to_string(width) + ")");
    const std::string user = connectUser(c);
    const std::string assigned = textIn(c, 13);
    std::vector<Row> candidates;
    if (type == 0) {
        const std::optional<Row> p = findRow(t, "WORKPACKAGES", packageAt(id, textIn(c, 12)));
        if (!p) return c.setCodes(kUnknownPackage);
        candidates.push_back(*p);
    } else {
        const std::optional<Row> list = type == 1 ? workList(t, id, "") : workList(t, "", id);
        if (!list) return c.setCodes(kUnknownWorkList);
        candidates = packagesAt(t, text(*list, kListNode), assigned);
    }
    ResultSet work{workPackageColumns(20), {}};
    ResultSet resume{{Column::integer("STRUCTID"), Column::integer("ITEMTYPE"), Column::smallint("QUANTITY")}, {}};
    ResultSet container{{Column::chr("NAME", 32), Column::chr("VALUE", 254)}, {}};
    for (Row p : candidates) {
        const std::string& holder = text(p, kWpCheckedOutBy);
        if (text(p, kWpState) != kActive || (!holder.empty() && holder != user)) continue;
        const std::string comp = text(p, kWpCompId);
        if (c.in(14).integer() == 1) {
            t.update("WORKPACKAGES", [&](const Row& r) { return text(r, kWpCompId) == comp; }, [&](Row& r) {
                r.at(kWpCheckedOutBy) = user;
                r.at(kWpLastAccessUser) = user;
                r.at(kWpLastAccessTime) = nextStamp(t);
                p = r;
            });
        }
        work.rows.push_back(resultRow(p, 20));
        for (const Row& r : t.rows("RESUMELISTS"))
            if (text(r, kResumeComp) == comp)
                resume.rows.push_back({r.at(kResumeStruct), r.at(kResumeItemType), r.at(kResumeQuantity)});
        for (const Row& r : t.rows("CONTAINERDATA"))
            if (text(r, kDataComp) == comp) container.rows.push_back({r.at(kDataName), r.at(kDataValue)});
        break;
    }
    c.addResultSet(std::move(work));
    c.addResultSet(std::move(resume));
    c.addResultSet(std::move(container));
}

void getItemRouting(Call& c) {
    Tables& t = c.tables();
    const std::string item = textIn(c, 10);
    ResultSet rs{workPackageColumns(20), {}};
    if (const std::optional<Row> p =
            findRow(t, "WORKPACKAGES", [&](const Row& r) { return text(r, kWpTargetItemId) == item; }))
        rs.rows.push_back(resultRow(*p, 20));
    c.addResultSet(std::move(rs));
}

// The seven procedures: their signatures (markers from 10 on) and handlers.
std::vector<std::pair<Procedure, Handler>> procedures() {
    using namespace sig;
    // The id string of ZORGETWORK is declared by type (18, 26 or 32 characters): the procedure
    // checks its size.
    Marker idString = chr("pszIDString", 32);
    idString.columnSize = 0;
    idString.bufferLength = 0;
    const auto withStreams = [](std::initializer_list<std::vector<Marker>> groups) {
        std::vector<Marker> out;
        for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
        return out;
    };
    return {
        {Procedure::withCommon(
             "ZORSTARTPROCESS",
             withStreams({{chr("pszItemID", 26), integer("lItemType"), chr("pszCompID", 18), integer("lCompType"),
                           chr("pszProcessName", 32), integer("lPriority"), chr("pszAssignedUserID", 32),
                           chr("pszWPCompID", 18, Dir::Out), chr("pszWNItemID", 26, Dir::Out)},
                          streamPair("container", Dir::In),
                          {smallint("sCount")}})),
         startProcess},
        {Procedure::withCommon("ZORITEMROUTE",
                               withStreams({{chr("pszWPCompID", 18), chr("pszCurrentWNItemID", 26),
                                             chr("pszMenuName", 32), chr("pszAssignedUserID", 32),
                                             chr("pszNextWNItemID", 26, Dir::Out)},
                                            streamPair("container", Dir::In),
                                            {smallint("sCount")}})),
         itemRoute},
        {Procedure::withCommon(
             "ZORUPDATEWORKPKG",
             withStreams({{smallint("sAction"), chr("pszWPCompID", 18), chr("pszWNItemID", 26),
                           integer("lSuspendTime"), integer("lPriority"), chr("pszAssignedUserID", 32),
                           smallint("sSizeOfList")},
                          streamPair("resume", Dir::In),
                          streamPair("container", Dir::In),
                          {smallint("sCount")}})),
         updateWorkPkg},
        {Procedure::withCommon("ZORENDPROCESS", {chr("pszWPCompID", 18), chr("pszWNItemID", 26)}), endProcess},
        {Procedure::withCommon("ZORGETWORKLIST", {chr("pszWListItemID", 26), chr("pszWListName", 32),
                                                  chr("pszAssignedUserID", 32), smallint("sCountFlag"),
                                                  integer("lCount", Dir::Out)}),
         getWorkList},
        {Procedure::withCommon("ZORGETWORK", {smallint("sType"), idString, chr("pszCurrentWNItemID", 26),
                                              chr("pszAssignedUserID", 32), smallint("sChkOutFlag"),
                                              chr("pszLanguageCode", 3)}),
         getWork},
        {Procedure::withCommon("ZORGETITEMROUTING", {chr("pszItemID", 26)}), getItemRouting},
    };
}

const Family routing("routing", [](Server& s) {
    for (auto& [procedure, handler] : procedures()) {
        const std::string name = procedure.name;
        s.define(std::move(procedure));
        s.onCall(name, std::move(handler));
    }
});

}  // namespace

}  // namespace zorls::routing
