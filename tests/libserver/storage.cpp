// The storage definitions family: ZORDEFINERM, ZORDEFINERMS, ZORDEFINENLSKEYWRD, ZORDEFINECOLL,
// ZORDEFINEREPLRULES and their lists ZORLISTRESOURCEMGR, ZORLISTNLSKEYWRD, ZORLISTCOLL,
// ZORLISTREPLRULES over the tables of storage.h.
#include "storage.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zorls::storage {

namespace {

// Columns of RESOURCEMGRS.
enum RM : size_t {
    // The enumerators index the cells of a row, so their order is the stored layout. RM_COLUMNS
    // comes last and therefore counts the columns, 17, which sizes a new row.
    RM_CODE, RM_PLATFORM, RM_NAME, RM_INETADDR, RM_PORT, RM_FLAGS, RM_DURATION, RM_DOMAIN, RM_ACCESSTYPE,
    RM_ACCESSDATA, RM_RMUSER, RM_PASSWORD, RM_VERSION, RM_LIMIT, RM_USER, RM_CHANGED, RM_APIVERSION, RM_COLUMNS
};
// Keyword rows are built as plain lists in defineKeyword() and install(), so a change of this
// order has to be made there too.
enum Keyword : size_t { KW_CLASS, KW_CODE, KW_LANGUAGE, KW_NAME, KW_DESC };
// defineCollection() and putCollection() write their rows in this order.
enum Collection : size_t { CO_RM, CO_CODE, CO_NAME, CO_PREFETCH, CO_DOMAIN, CO_USER, CO_CREATED };
// This is also the column order of the ZORLISTREPLRULES result, which returns the stored rows as
// they are.
enum Rule : size_t { RR_SOURCERM, RR_SOURCECOLL, RR_TARGETRM, RR_TARGETCOLL, RR_PRIORITY };

constexpr size_t kPasswordWidth = 48;
constexpr int64_t kFirstUserCode = 1000;  // keyword classes and codes up to 999 are the system's

// NULL and empty text become the same here, so a comparison made on the result cannot tell them
// apart.
std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }
int64_t numberOf(const Value& v) { return v.isNull() ? 0 : v.integer(); }

// The stored form of a password: its Base64 text zero-padded to 48 bytes.
Value storedPassword(const std::string& base64Text) {
    // resize() pads short text and would cut text over 48 bytes. A password of 8 bytes has 12
    // Base64 characters, so 36 zero bytes follow.
    std::string bytes = base64Text;
    bytes.resize(kPasswordWidth, '\0');
    return Value::binary(bytes);
}

// Time stamps of the definitions: distinct and increasing within a reset.
struct Clock {
    // Raised before it is printed, so the first stamp ends in 000001. The fixed width of 26
    // characters makes text order equal to time order up to 999999 stamps.
    int tick = 0;
    std::string now() {
        char t[32];
        std::snprintf(t, sizeof t, "2024-05-01-12.00.00.%06d", ++tick);
        return t;
    }
};

// Returns a copy of the first match. rows() hands out a temporary vector, so a pointer or
// reference into it would dangle after the return.
template <class Pred>
std::optional<Row> findRow(Tables& t, const char* table, Pred pred) {
    for (const Row& r : t.rows(table))
        if (pred(r)) return r;
    return std::nullopt;
}

// One above the highest code of the rows `within` selects, and at least `first`.
int64_t nextCode(Tables& t, const char* table, size_t column, const std::function<bool(const Row&)>& within,
                 int64_t first = 1) {
    // Starting one below `first` makes an empty selection yield `first` itself. Codes 1 and 3 give
    // 4: gaps are not filled, but the code of a deleted last row is given out again.
    int64_t top = first - 1;
    for (const Row& r : t.rows(table))
        if (within(r)) top = std::max(top, r[column].integer());
    return top + 1;
}

// Removes the matching rows; none is refused as an unknown definition.
void eraseOrRefuse(Call& c, const char* table, const std::function<bool(const Row&)>& match) {
    if (c.tables().erase(table, match) == 0) c.setCodes(kNoSuchDefinition);
}

// The fields of a resource-manager definition, from markers or from the stream.
struct RMFields {
    // passwordText is the Base64 text and not the clear password; storedPassword() only pads it.
    int64_t platform = 0, port = 0, flags = 0, duration = 0, domain = 0, accessType = 0;
    std::string name, inetAddr, accessData, rmUser, passwordText, version, apiVersion;
    double limit = 0;
    bool releases = false;  // the release texts and the limit were sent (they are kept otherwise)
};

// Adds, updates, deletes or queries a resource manager; returns the code it worked on.
int64_t defineResourceManager(Call& c, Clock& clock, int64_t action, int64_t code, const RMFields& f) {
    // Both resource-manager procedures end up here once their request has been read and checked.
    // Action 1 adds, 2 updates, 3 deletes and 4 queries. A refusal is reported through setCodes()
    // and still returns a code, so callers cannot judge success by the return value.
    Tables& t = c.tables();
    auto byCode = [&](const Row& r) { return r[RM_CODE].integer() == code; };
    auto fill = [&](Row& r) {
        // Leaves RM_CODE alone, because an update keeps the code and an add sets it beforehand.
        // The fields up to the time stamp are replaced even when the request left them empty, so
        // an update without a host clears the stored one.
        r[RM_PLATFORM] = f.platform;
        r[RM_NAME] = f.name;
        r[RM_INETADDR] = f.inetAddr;
        r[RM_PORT] = f.port;
        r[RM_FLAGS] = f.flags;
        r[RM_DURATION] = f.duration;
        r[RM_DOMAIN] = f.domain;
        r[RM_ACCESSTYPE] = f.accessType;
        r[RM_ACCESSDATA] = f.accessData;
        r[RM_RMUSER] = f.rmUser;
        // An empty password is stored as 48 zero bytes; an update does not keep the old one.
        r[RM_PASSWORD] = storedPassword(f.passwordText);
        r[RM_USER] = connectUser(c);
        r[RM_CHANGED] = clock.now();
        // ZORDEFINERM does not carry the three release fields. Returning here lets its update
        // leave what ZORDEFINERMS stored in them.
        if (!f.releases) return;
        r[RM_VERSION] = f.version;
        r[RM_LIMIT] = f.limit;
        r[RM_APIVERSION] = f.apiVersion;
    };
    switch (action) {
        case 1: {
            // An add needs a name that no other resource manager has, whatever its platform or
            // domain. The code the caller sent plays no part in the check.
            if (findRow(t, kResourceManagers, [&](const Row& r) { return r[RM_NAME].bytes() == f.name; })) {
                c.setCodes(kDefinitionExists);
                return code;
            }
            Row row(RM_COLUMNS);
            // Numbered over the whole table, and only after the name check, so a refused add uses
            // up no code.
            code = nextCode(t, kResourceManagers, RM_CODE, [](const Row&) { return true; });
            row[RM_CODE] = code;
            fill(row);
            t.insert(kResourceManagers, std::move(row));
            return code;
        }
        case 2:
            if (t.update(kResourceManagers, byCode, fill) == 0) c.setCodes(kNoSuchDefinition);
            return code;
        case 3: eraseOrRefuse(c, kResourceManagers, byCode); return code;
        // A query writes nothing; its whole answer is whether the code exists.
        case 4:
            if (!findRow(t, kResourceManagers, byCode)) c.setCodes(kNoSuchDefinition);
            return code;
        default: c.setCodes(kUnknownAction); return code;
    }
}

// The handlers number a procedure's own markers from 10, after the common ones, in the order given
// in install(). Here 10 is the action, 11 the code and 22 the password.
void defineRM(Call& c, Clock& clock) {
    const int64_t action = c.in(10).integer();
    RMFields f;
    f.platform = numberOf(c.in(12));
    f.name = textOf(c.in(13));
    f.inetAddr = textOf(c.in(14));
    f.port = numberOf(c.in(15));
    f.flags = numberOf(c.in(16));
    f.duration = numberOf(c.in(17));
    f.domain = numberOf(c.in(18));
    f.accessType = numberOf(c.in(19));
    f.accessData = textOf(c.in(20));
    f.rmUser = textOf(c.in(21));
    // Checked before any table is touched; the 22 passed on a refusal is the number of the
    // password marker.
    const std::optional<std::string> password = codedPassword(c.in(22));
    if (!password) return c.setCodes(kMalformedRequest, 22);
    // The marker may carry zero padding, so the text ends at the first zero byte. Without one,
    // find() gives npos and substr() takes everything.
    f.passwordText = c.in(22).bytes().substr(0, c.in(22).bytes().find('\0'));
    const int64_t code = defineResourceManager(c, clock, action, numberOf(c.in(11)), f);
    // An add reports the new code here. A refused add writes back the code it received, or 0 if
    // that was NULL.
    if (action == 1) c.set(11, code);
}

// Does the work of defineRM() for a request sent as a stream, with only the code in a marker of
// its own. The reads follow the order of the stream: 180 is read twice, first for the API version
// and later for the version of the resource manager.
void defineRMs(Call& c, Clock& clock) {
    stream::Reader r = c.reader(11);
    RMFields f;
    f.apiVersion = r.text(180);
    const int64_t action = r.i16(15);
    f.platform = r.i16(184);
    f.name = r.text(185);
    f.inetAddr = r.text(51);
    f.port = r.i32(83);
    f.flags = r.i16(158);
    f.duration = r.i32(186);
    f.domain = r.i32(187);
    f.accessType = r.i32(14);
    f.accessData = r.text(10);
    f.rmUser = r.text(105);
    f.passwordText = r.binary(188);
    f.version = r.text(180);
    f.limit = r.f64(87);
    // Tells defineResourceManager() to store both versions and the limit as well.
    f.releases = true;
    r.expectEnd();
    // An empty password is accepted. A longer text than 48 bytes has to be refused here, since
    // storedPassword() would cut it without notice.
    if (!f.passwordText.empty() && (f.passwordText.size() > kPasswordWidth || !base64Decode(f.passwordText)))
        return c.setCodes(kMalformedRequest, 188);
    const int64_t code = c.in(10).integer();
    // An add must send -1, because the code is chosen by the server. The other actions take this
    // marker as the code to work on.
    if (action == 1 && code != -1) return c.setCodes(kMalformedRequest, 10);
    const int64_t done = defineResourceManager(c, clock, action, code, f);
    if (action == 1) c.set(10, done);
}

// Adds (1), updates (2) or deletes (3) a keyword. Rows that share class and code are one keyword
// in several languages.
void defineKeyword(Call& c) {
    Tables& t = c.tables();
    const int64_t action = c.in(10).integer();
    const bool newClass = c.in(11).isNull();  // an add that asks for a class of its own
    // One above the highest class, but at least 1000: classes 5 and 1003 give 1004. An update or
    // delete with a NULL class gets such a free number too, matches no row and is refused as an
    // unknown definition.
    const int64_t cls = newClass ? nextCode(t, kKeywords, KW_CLASS, [](const Row&) { return true; }, kFirstUserCode)
                                 : c.in(11).integer();
    const std::string language = textOf(c.in(13));
    auto ofClass = [&](const Row& r) { return r[KW_CLASS].integer() == cls; };
    switch (action) {
        case 1: {
            // A name is a duplicate only within the same class and language. Adding it in another
            // language makes a keyword with a code of its own; action 2 is the way to add a
            // translation.
            const std::string name = textOf(c.in(14));
            if (findRow(t, kKeywords, [&](const Row& r) {
                    return ofClass(r) && r[KW_LANGUAGE].bytes() == language && r[KW_NAME].bytes() == name;
                }))
                return c.setCodes(kDefinitionExists);
            // A new class is its own keyword, code 0; a user class numbers its codes from 1000.
            const int64_t code =
                newClass ? 0 : nextCode(t, kKeywords, KW_CODE, ofClass, cls >= kFirstUserCode ? kFirstUserCode : 1);
            // In a new class 1000 this first row has code 0, and the next adds get 1000 and 1001.
            // Classes below 1000 count from 1.
            t.insert(kKeywords, {cls, code, language, name, textOf(c.in(15))});
            // The class is written back only if it was chosen here; the code is written back on
            // each successful add.
            if (newClass) c.set(11, cls);
            c.set(12, code);
            return;
        }
        case 2: {
            const int64_t code = numberOf(c.in(12));
            auto ofCode = [&](const Row& r) { return ofClass(r) && r[KW_CODE].integer() == code; };
            // The keyword must exist in at least one language, or the insert below would create a
            // keyword under a code the caller made up.
            if (!findRow(t, kKeywords, ofCode)) return c.setCodes(kNoSuchDefinition);
            // A language the keyword does not have yet is added.
            const size_t changed = t.update(
                kKeywords, [&](const Row& r) { return ofCode(r) && r[KW_LANGUAGE].bytes() == language; },
                [&](Row& r) {
                    r[KW_NAME] = c.in(14);
                    r[KW_DESC] = c.in(15);
                });
            if (changed == 0) t.insert(kKeywords, {cls, code, language, c.in(14), c.in(15)});
            return;
        }
        case 3: {
            const int64_t code = numberOf(c.in(12));
            // Language is not part of the match, so every translation of the code goes at once.
            return eraseOrRefuse(c, kKeywords,
                                 [&](const Row& r) { return ofClass(r) && r[KW_CODE].integer() == code; });
        }
        default: c.setCodes(kUnknownAction);
    }
}

// Adds (1) or deletes (3) a collection; an update is refused as an unknown action. Codes are
// counted per resource manager, so two managers can each have a collection 1, and rm and code
// together identify a row.
void defineCollection(Call& c, Clock& clock) {
    Tables& t = c.tables();
    const int64_t action = c.in(10).integer();
    const int64_t rm = c.in(11).integer();
    auto ofRM = [&](const Row& r) { return r[CO_RM].integer() == rm; };
    switch (action) {
        case 1: {
            // A collection needs an existing resource manager. The 11 passed with the refusal is
            // the marker that holds its code.
            if (!findRow(t, kResourceManagers, [&](const Row& r) { return r[RM_CODE].integer() == rm; }))
                return c.setCodes(kNoSuchDefinition, 11);
            const std::string name = textOf(c.in(15));
            // Names have to differ only within one resource manager.
            if (findRow(t, kCollections, [&](const Row& r) { return ofRM(r) && r[CO_NAME].bytes() == name; }))
                return c.setCodes(kDefinitionExists);
            const int64_t code = nextCode(t, kCollections, CO_CODE, ofRM);
            t.insert(kCollections, {rm, code, name, c.in(13), c.in(14), connectUser(c), clock.now()});
            c.set(12, code);
            return;
        }
        case 3: {
            const int64_t code = numberOf(c.in(12));
            return eraseOrRefuse(c, kCollections,
                                 [&](const Row& r) { return ofRM(r) && r[CO_CODE].integer() == code; });
        }
        default: c.setCodes(kUnknownAction);
    }
}

// Adds targets to the rules of a source collection (action 1) or replaces its rules (action 2).
// The count and all collections are checked before the first write, so a refused request leaves
// the old rules in place.
void defineReplicaRules(Call& c) {
    Tables& t = c.tables();
    const int64_t action = c.in(10).integer();
    const int64_t sourceRM = c.in(11).integer(), sourceColl = c.in(12).integer();
    const int64_t count = c.in(13).integer();
    stream::Reader r = c.reader(14);
    std::vector<std::pair<int64_t, int64_t>> targets;
    while (!r.atEnd()) {
        // Read in a statement of its own: as two arguments of one call, the reads could run in
        // either order and swap the resource manager with the collection.
        const int64_t rm = r.i16(161);
        targets.emplace_back(rm, r.i16(162));
    }
    // The stream holds bare pairs up to its end, so the separate count is what reveals a lost or
    // extra pair.
    if (static_cast<int64_t>(targets.size()) != count) return c.setCodes(kMalformedRequest, 13);
    auto collectionExists = [&](int64_t rm, int64_t coll) {
        return findRow(t, kCollections, [&](const Row& row) {
                   return row[CO_RM].integer() == rm && row[CO_CODE].integer() == coll;
               }).has_value();
    };
    if (!collectionExists(sourceRM, sourceColl)) return c.setCodes(kNoSuchDefinition, 11);
    // One missing target refuses the whole request, not just that pair.
    for (const auto& [rm, coll] : targets)
        if (!collectionExists(rm, coll)) return c.setCodes(kNoSuchDefinition, 14);
    auto ofSource = [&](const Row& row) {
        return row[RR_SOURCERM].integer() == sourceRM && row[RR_SOURCECOLL].integer() == sourceColl;
    };
    // Erasing first makes the search below start again from 0. Action 2 with no targets simply
    // clears the rules of the source.
    if (action == 2)
        t.erase(kReplicaRules, ofSource);
    else if (action != 1)
        return c.setCodes(kUnknownAction);
    // New targets rank behind the existing ones in stream order: with priorities 1 and 2 present,
    // two more get 3 and 4. A target that is already there gets a second row.
    int64_t priority = 0;
    for (const Row& row : t.rows(kReplicaRules))
        if (ofSource(row)) priority = std::max(priority, row[RR_PRIORITY].integer());
    for (const auto& [rm, coll] : targets) t.insert(kReplicaRules, {sourceRM, sourceColl, rm, coll, ++priority});
}

// ---- lists ----

bool matches(const Value& wanted, const Value& have) { return wanted.integer() == -1 || wanted == have; }

// Domain and code both have to match, and -1 in either takes every value. The language only
// selects the texts of the access type and does not filter the managers.
void listResourceManagers(Call& c) {
    const Value domain = c.in(10), code = c.in(11);
    const std::string language = textOf(c.in(12));
    // The column order differs from the RM enumerators, so the row built at the end of the loop
    // must list its cells in exactly this order. The API version is not part of the result.
    ResultSet rs{{Column::smallint("RMCODE"), Column::smallint("PLATFORM"), Column::integer("PORT"),
                  Column::chr("USERID", 32), Column::chr("LASTCHANGED", 26), Column::smallint("FLAGS"),
                  Column::chr("NAME", 128), Column::chr("INETADDR", 128), Column::integer("TOKENDURATION"),
                  Column::integer("DOMAINID"), Column::chr("RMUSERID", 32), Column::binary("PASSWORD", 48),
                  Column::integer("ACCESSTYPE"), Column::chr("ACCESSTYPENAME", 32),
                  Column::chr("ACCESSTYPEDESC", 254), Column::chr("ACCESSDATA", 128),
                  Column::chr("CURRENTVERSION", 128), Column::dbl("CACHEOBJSIZELIMIT")},
                 {}};
    // The sort works on a copy. It is needed because putResourceManager() moves a replaced row to
    // the end of the table.
    std::vector<Row> rows = c.tables().rows(kResourceManagers);
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a[RM_CODE].integer() < b[RM_CODE].integer(); });
    for (const Row& r : rows) {
        if (!matches(code, r[RM_CODE]) || !matches(domain, r[RM_DOMAIN])) continue;
        Value typeName, typeDesc;
        // Works like an outer join: a manager whose access type has no keyword in this language is
        // still listed, with both texts left unset. If several keywords match, the last one
        // counts.
        for (const Row& k : c.tables().rows(kKeywords)) {
            if (k[KW_CLASS].integer() != kAccessTypeClass || k[KW_CODE] != r[RM_ACCESSTYPE] ||
                k[KW_LANGUAGE].bytes() != language)
                continue;
            typeName = k[KW_NAME];
            typeDesc = k[KW_DESC];
        }
        rs.rows.push_back({r[RM_CODE], r[RM_PLATFORM], r[RM_PORT], r[RM_USER], r[RM_CHANGED], r[RM_FLAGS],
                           r[RM_NAME], r[RM_INETADDR], r[RM_DURATION], r[RM_DOMAIN], r[RM_RMUSER], r[RM_PASSWORD],
                           r[RM_ACCESSTYPE], typeName, typeDesc, r[RM_ACCESSDATA], r[RM_VERSION], r[RM_LIMIT]});
    }
    c.addResultSet(std::move(rs));
}

// A class or code of -1 takes every one; a NULL language every language.
void listKeywords(Call& c) {
    const Value cls = c.in(10), code = c.in(11), language = c.in(12);
    ResultSet rs{{Column::chr("LANGUAGE", 3), Column::smallint("CLASS"), Column::integer("CODE"),
                  Column::chr("NAME", 32), Column::chr("DESCRIPTION", 254)},
                 {}};
    // The three filters combine, and rows come out in table order, unsorted.
    for (const Row& k : c.tables().rows(kKeywords))
        if (matches(cls, k[KW_CLASS]) && matches(code, k[KW_CODE]) && (language.isNull() || k[KW_LANGUAGE] == language))
            rs.rows.push_back({k[KW_LANGUAGE], k[KW_CLASS], k[KW_CODE], k[KW_NAME], k[KW_DESC]});
    c.addResultSet(std::move(rs));
}

void listCollections(Call& c) {
    const Value domain = c.in(10), rm = c.in(11), code = c.in(12);
    ResultSet rs{{Column::smallint("RMCODE"), Column::smallint("COLLCODE"), Column::chr("USERID", 32),
                  Column::chr("CREATED", 26), Column::smallint("PREFETCHIND"), Column::integer("DOMAINID"),
                  Column::chr("NAME", 44)},
                 {}};
    // Values of -1, 2 and -1 list every collection of resource manager 2. Rows keep the order of
    // the table.
    for (const Row& r : c.tables().rows(kCollections))
        if (matches(domain, r[CO_DOMAIN]) && matches(rm, r[CO_RM]) && matches(code, r[CO_CODE]))
            rs.rows.push_back({r[CO_RM], r[CO_CODE], r[CO_USER], r[CO_CREATED], r[CO_PREFETCH], r[CO_DOMAIN],
                               r[CO_NAME]});
    c.addResultSet(std::move(rs));
}

// Both codes are compared directly, without matches(), so -1 is no wildcard here.
void listReplicaRules(Call& c) {
    const Value rm = c.in(10), coll = c.in(11);
    ResultSet rs{{Column::smallint("SOURCERM"), Column::smallint("SOURCECOLL"), Column::smallint("TARGETRM"),
                  Column::smallint("TARGETCOLL"), Column::smallint("PRIORITY")},
                 {}};
    std::vector<Row> rows;
    for (const Row& r : c.tables().rows(kReplicaRules))
        if (r[RR_SOURCERM] == rm && r[RR_SOURCECOLL] == coll) rows.push_back(r);
    // Priority gives the order; the stable sort keeps rules of equal priority in table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a[RR_PRIORITY].integer() < b[RR_PRIORITY].integer(); });
    rs.rows = std::move(rows);
    c.addResultSet(std::move(rs));
}

// Declares the signatures, attaches the handlers and seeds the tables. The position of a marker in
// a signature fixes the number its handler reads, so inserting one means renumbering the c.in(),
// c.set() and c.reader() calls.
void install(Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon(
        "ZORDEFINERM", {smallint("sAction"), anyDirection(smallint("sRMCode")), smallint("sRMPlatform"),
                        chr("szRMName", 32), chr("szINetAddr", 128), integer("lPort"), smallint("sRMFlags"),
                        integer("lTokenDuration"), integer("lDomainID"), integer("lRMAccessType"),
                        chr("szRMAccessData", 128), chr("szRMUserID", 32), binary("password", 48)}));
    // The code takes marker 10, which puts the stream at 11, where defineRMs() opens its reader.
    std::vector<Marker> rms = {smallint("sRMCode", Dir::InOut)};
    for (Marker& m : streamPair("request", Dir::In)) rms.push_back(m);
    s.define(Procedure::withCommon("ZORDEFINERMS", rms));
    s.define(Procedure::withCommon("ZORDEFINENLSKEYWRD",
                                   {smallint("sAction"), anyDirection(smallint("sKeywordClass")),
                                    anyDirection(integer("lCode")), chr("szLanguageCode", 3), chr("szName", 32),
                                    chr("szDescription", 254)}));
    s.define(Procedure::withCommon("ZORDEFINECOLL",
                                   {smallint("sAction"), smallint("sRMCode"), anyDirection(smallint("sSmsCollCode")),
                                    smallint("sPrefetchInd"), integer("lDomainID"), chr("szSmsCollName", 44)}));
    // Four plain markers, 10 to 13, come before the stream, which defineReplicaRules() therefore
    // reads at 14.
    std::vector<Marker> rules = {smallint("sAction"), smallint("sSourceRMCode"), smallint("sSourceSmsCollCode"),
                                 smallint("sNumOfRules")};
    for (Marker& m : streamPair("rules", Dir::In)) rules.push_back(m);
    s.define(Procedure::withCommon("ZORDEFINEREPLRULES", rules));
    s.define(Procedure::withCommon("ZORLISTRESOURCEMGR",
                                   {integer("lDomainID"), smallint("sRMCode"), chr("szLanguageCode", 3)}));
    s.define(Procedure::withCommon("ZORLISTNLSKEYWRD",
                                   {smallint("sKeywordClass"), integer("lCode"), chr("szLanguageCode", 3)}));
    s.define(Procedure::withCommon("ZORLISTCOLL",
                                   {integer("lDomainID"), smallint("sRMCode"), smallint("sSmsCollCode")}));
    s.define(Procedure::withCommon("ZORLISTREPLRULES", {smallint("sSourceRMCode"), smallint("sSourceSmsCollCode")}));

    // The three handlers that stamp rows share this clock, so their stamps form one increasing
    // sequence. Each holds a shared pointer, which keeps the clock alive after install() returns;
    // a further install() starts a new one.
    auto clock = std::make_shared<Clock>();
    s.onCall("ZORDEFINERM", [clock](Call& c) { defineRM(c, *clock); });
    s.onCall("ZORDEFINERMS", [clock](Call& c) { defineRMs(c, *clock); });
    s.onCall("ZORDEFINENLSKEYWRD", defineKeyword);
    s.onCall("ZORDEFINECOLL", [clock](Call& c) { defineCollection(c, *clock); });
    s.onCall("ZORDEFINEREPLRULES", defineReplicaRules);
    s.onCall("ZORLISTRESOURCEMGR", listResourceManagers);
    s.onCall("ZORLISTNLSKEYWRD", listKeywords);
    s.onCall("ZORLISTCOLL", listCollections);
    s.onCall("ZORLISTREPLRULES", listReplicaRules);

    // Seeds the English name of access type 1, then a resource manager and a collection that
    // belongs to it.
    s.setTable(kKeywords, {{kAccessTypeClass, 1, "ENU", "HTTP", "HTTP resource manager"}});
    putResourceManager(s, seededResourceManager());
    putCollection(s, kSeededRM, kSeededCollection, "COLL.DEFAULT");
}

// Constructed during static initialization, which is how install() gets handed over without a call
// from this code.
const Family family("storage", install);

}  // namespace

// Fills all 17 cells. The clear password is encoded to Base64 and padded, the form the handlers
// store too; an empty one becomes 48 zero bytes.
Row ResourceManager::row() const {
    Row r(RM_COLUMNS);
    r[RM_CODE] = code;
    r[RM_PLATFORM] = platform;
    r[RM_NAME] = name;
    r[RM_INETADDR] = inetAddr;
    r[RM_PORT] = port;
    r[RM_FLAGS] = flags;
    r[RM_DURATION] = tokenDuration;
    r[RM_DOMAIN] = domain;
    r[RM_ACCESSTYPE] = accessType;
    r[RM_ACCESSDATA] = accessData;
    r[RM_RMUSER] = rmUserID;
    r[RM_PASSWORD] = storedPassword(password.empty() ? std::string() : base64Encode(password));
    r[RM_VERSION] = currentVersion;
    r[RM_LIMIT] = cacheObjSizeLimit;
    r[RM_USER] = userID;
    r[RM_CHANGED] = lastChanged;
    r[RM_APIVERSION] = apiVersion;
    return r;
}

// The reverse of row(): decodes the password and turns NULL cells into 0 or empty text. That
// matters for rows whose release fields were not sent.
ResourceManager ResourceManager::of(const Row& r) {
    ResourceManager rm;
    rm.code = static_cast<int16_t>(r[RM_CODE].integer());
    rm.platform = static_cast<int16_t>(numberOf(r[RM_PLATFORM]));
    rm.name = textOf(r[RM_NAME]);
    rm.inetAddr = textOf(r[RM_INETADDR]);
    rm.port = static_cast<int32_t>(numberOf(r[RM_PORT]));
    rm.flags = static_cast<int16_t>(numberOf(r[RM_FLAGS]));
    rm.tokenDuration = static_cast<int32_t>(numberOf(r[RM_DURATION]));
    rm.domain = static_cast<int32_t>(numberOf(r[RM_DOMAIN]));
    rm.accessType = static_cast<int32_t>(numberOf(r[RM_ACCESSTYPE]));
    rm.accessData = textOf(r[RM_ACCESSDATA]);
    rm.rmUserID = textOf(r[RM_RMUSER]);
    // A stored password that cannot be decoded shows up as this text instead of throwing, so the
    // other fields can still be read.
    rm.password = codedPassword(r[RM_PASSWORD]).value_or("<malformed>");
    rm.currentVersion = textOf(r[RM_VERSION]);
    rm.cacheObjSizeLimit = r[RM_LIMIT].isNull() ? 0 : r[RM_LIMIT].real();
    rm.userID = textOf(r[RM_USER]);
    rm.lastChanged = textOf(r[RM_CHANGED]);
    rm.apiVersion = textOf(r[RM_APIVERSION]);
    return rm;
}

// Gives the password in clear; row() encodes it when the definition is stored. Fields not set here
// keep the defaults of ResourceManager.
ResourceManager seededResourceManager() {
    ResourceManager rm;
    rm.code = kSeededRM;
    rm.name = "RMLOCAL";
    rm.inetAddr = "127.0.0.1";
    rm.port = 7500;
    rm.accessData = "/zorrm";
    rm.rmUserID = "RMADMIN";
    rm.password = "rmsecret";
    rm.currentVersion = "8.1";
    return rm;
}

// Replaces the definition with the same code or adds a new one. The whole table is read, changed
// and set again. Unlike an add through the procedures, it does not check the name.
void putResourceManager(Server& server, const ResourceManager& rm) {
    std::vector<Row> rows = server.table(kResourceManagers);
    std::erase_if(rows, [&](const Row& r) { return r[RM_CODE].integer() == rm.code; });
    rows.push_back(rm.row());
    server.setTable(kResourceManagers, std::move(rows));
}

// Changes host and port only; the user and time stamp of the last change stay as they were. An
// unknown code throws before the table is set, so nothing is changed then.
void pointResourceManager(Server& server, int16_t code, const std::string& host, int32_t port) {
    std::vector<Row> rows = server.table(kResourceManagers);
    bool found = false;
    for (Row& r : rows) {
        if (r[RM_CODE].integer() != code) continue;
        r[RM_INETADDR] = host;
        r[RM_PORT] = port;
        found = true;
    }
    if (!found) throw std::logic_error("no resource manager " + std::to_string(code) + " to point");
    server.setTable(kResourceManagers, std::move(rows));
}

// Appends without checking that the resource manager exists or that the code is free, both of
// which are left to the caller. User and creation time are fixed values, not taken from a
// connection or the clock.
void putCollection(Server& server, int16_t rm, int16_t collection, const std::string& name, int32_t domain,
                   int16_t prefetch) {
    std::vector<Row> rows = server.table(kCollections);
    rows.push_back({rm, collection, name, prefetch, domain, "ADMIN", "2001-01-01-00.00.00.000000"});
    server.setTable(kCollections, std::move(rows));
}

}  // namespace zorls::storage
