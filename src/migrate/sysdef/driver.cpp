#include "driver.h"

#include "migrate/kinds/acls.h"
#include "migrate/kinds/attributes.h"
#include "migrate/kinds/collections.h"
#include "migrate/kinds/itemtypes.h"
#include "migrate/kinds/languages.h"
#include "migrate/kinds/links.h"
#include "migrate/kinds/pattern.h"
#include "migrate/kinds/privsets.h"
#include "migrate/kinds/rootcomps.h"
#include "migrate/kinds/routing.h"
#include "migrate/kinds/users.h"
#include "migrate/kinds/views.h"
#include "migrate/mapping/mappingrows.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/zorpmiqv.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

// A kind's typed steps in the driver's form; its array released by releaseRecords<R> unless the
// kind has a release of its own.
template <class R, auto Fetch, auto Define, auto Record, ReleaseStep Release = releaseRecords<R>>
constexpr DefinitionKind patternKind(int32_t number, const char* name) {
    return {number,
            name,
            kinds::asDriverFetch<R, Fetch>,
            kinds::asDriverStep<R, Define>,
            kinds::asDriverStep<R, Record>,
            Release};
}

// The record step of the kinds that write no mapping rows.
int32_t noMapping(ControlBlock& cb, int32_t n, void* array) { return NoMappingRecord(&cb, n, array); }

// A kind without mapping rows (its definitions are found again by name on a rerun).
template <class R, auto Fetch, auto Define>
constexpr DefinitionKind unmappedKind(int32_t number, const char* name) {
    return {number, name, kinds::asDriverFetch<R, Fetch>, kinds::asDriverStep<R, Define>, noMapping, releaseRecords<R>};
}

void releaseViews(void* array, int32_t n) { FreeViews(n, static_cast<ViewRecord*>(array)); }

// The kinds in the order of the run: each relies on the mapping rows of those before it.
constexpr DefinitionKind kKinds[kDefinitionKindCount] = {
    patternKind<LanguageRecord, GetLanguages, DefineLangsToQV8, RecordLanguages>(1, "languages"),
    patternKind<ContentClassRecord, GetContentClasses, DefineCCsToQV8, RecordContentClasses>(2, "content classes"),
    patternKind<PrivilegeSetRecord, GetPrivSets, DefinePrivsToQV8, RecordPrivSets>(3, "privilege sets"),
    patternKind<CollectionRecord, GetCollections, DefineCollectionsToQV8, RecordCollections>(4, "collections"),
    patternKind<ReplicaRuleRecord, GetReplicaRules, DefineReplicaRulesToQV8, RecordReplicaRules>(5, "replica rules"),
    patternKind<ACLRecord, GetACLs, DefineACLsToQV8, RecordACLs>(6, "access-control lists"),
    patternKind<UserRecord, GetUsers, DefineUsersToQV8, RecordUsers>(7, "users"),
    patternKind<GroupMemberRecord, GetGroups, DefineUsersInGroupToQV8, RecordGroups>(8, "group memberships"),
    patternKind<ACLUserRecord, GetACLUsers, DefineACLUsersToQV8, RecordACLUsers>(9, "access-list entries"),
    patternKind<WorkbasketRecord, GetWorkbaskets, DefineWBsToQV8, RecordWorkbaskets>(10, "work baskets"),
    patternKind<WorkflowRecord, GetWorkflows, DefineWFToQV8, RecordWorkflows>(11, "workflows"),
    patternKind<AttributeRecord, GetAttrs, DefineAttrsToQV8, RecordAttrs>(12, "attributes"),
    patternKind<IndexClassRecord, GetIndexClasses, DefineIndexClassesToQV8, RecordIndexClasses>(13, "index classes"),
    patternKind<RootCompRecord, GetRootComps, DefineRootCompsToQV8, RecordRootComps>(14, "root components"),
    patternKind<ChildCompRecord, GetChildComps, DefineChildCompToQV8, RecordChildComps>(15, "child components"),
    unmappedKind<_ZORDEFINEAUTOFOLDERING_STRUCT, GetAutoLinks, DefineAutoLinksToQV8>(16, "auto-link rules"),
    unmappedKind<DBIndexRecord, GetDBIndexes, DefineDBIndexesToQV8>(17, "database indexes"),
    patternKind<ViewRecord, GetViews, DefineViewsToQV8, RecordViews, releaseViews>(18, "views"),
};

constexpr bool kindsInOrder() {
    for (size_t i = 0; i < kDefinitionKindCount; ++i)
        if (kKinds[i].number != static_cast<int32_t>(i + 1)) return false;
    return true;
}
static_assert(kindsInOrder());

// The new database has the item type every migrated item type builds on.
int32_t checkNewDatabase(ControlBlock& cb) {
    if (int32_t rc = ConnectNewDatabase(cb, kTagSD)) return rc;
    if (CheckQV8NOINDEX() < 1) {
        RollbackAndDisconnect();
        return fail(cb, kTagSD, ZOR_MIGERR_NOINDEX_TYPE_MISSING, 0)
            .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, 0)
            .message("QV8 system ItemType NOINDEX not defined (%s %d)\n");
    }
    Disconnect();
    return 0;
}

// The default mapping rows, all or none.
int32_t addDefaults(ControlBlock& cb) {
    if (int32_t rc = ConnectOldLibraryServer(cb, kTagSD)) return rc;
    char table[kMappingTableNameSize] = {};
    const int32_t rc = AddDefaultMappings(table);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        // None of the rows inserted before the failure is kept.
        RollbackAndDisconnect();
        return fail(cb, kTagSD, ZOR_MIGERR_CREATE_MAPPING_TABLES, rc)
            .inserts("%d,%s,%d", table, rc)
            .message("Error Adding Default data to the mapping table. Table Name: %s, sqlcode: %d (%s %d)", table, rc);
    }
    Disconnect();
    return 0;
}

// The progress display's groups.
class Progress {
public:
    explicit Progress(ControlBlock& cb) : cb_(cb) {}

    void kindFetched(int32_t total) {
        if (!cb_.SysDefMigrationUpdateCallback || total == -1) return;
        if (started_) {
            report(group_, 2, 0);
            ++group_;
        }
        report(group_, 0, total);
        started_ = true;
    }
    void finished() {
        if (cb_.SysDefMigrationUpdateCallback) report(group_, 2, 0);
    }

private:
    void report(int32_t group, int32_t phase, int32_t total) {
        cb_.SysDefMigrationUpdateCallback(&cb_, group, phase, total);
    }
    ControlBlock& cb_;
    int32_t group_ = 0;
    bool started_ = false;
};

// One kind: fetch, define, record, commit; its array released whatever happened. 0, or the code
// that ends the run (a step's result is the ErrorCode it set).
int32_t runKind(ControlBlock& cb, const DefinitionKind& kind, Progress& progress) {
    int32_t n = 0, total = 0;
    void* array = nullptr;
    struct Release {
        const DefinitionKind& kind;
        void*& array;
        int32_t& n;
        ~Release() {
            if (array) kind.release(array, n);
        }
    } release{kind, array, n};

    if (int32_t rc = kind.fetch(cb, n, total, array)) return rc;
    progress.kindFetched(total);
    const int32_t kept = kind.define(cb, n, array);
    if (int32_t rc = kind.record(cb, n, array)) return kept ? kept : rc;
    Commit();
    return kept;
}

int32_t run(ControlBlock& cb, std::span<const DefinitionKind> kinds) {
    if (int32_t rc = checkNewDatabase(cb)) return rc;
    if (int32_t rc = addDefaults(cb)) return rc;
    // The old names and keywords are read in the migration's language (without one, in the old
    // system's default language that the verification read).
    if (cb.LangCode[0]) SetQueryLanguage(cb.LangCode);
    Progress progress(cb);
    for (const DefinitionKind& kind : kinds) {
        if (!kind.built()) continue;
        if (int32_t rc = runKind(cb, kind, progress)) return rc;
    }
    progress.finished();
    return 0;
}

}  // namespace

const std::span<const DefinitionKind, kDefinitionKindCount> kDefinitionKinds{kKinds};

int32_t migrateSysDefinitions(ControlBlock& cb, std::span<const DefinitionKind> kinds) { return run(cb, kinds); }

}  // namespace zormig

extern "C" ZORMIG_API int32_t MigrateSysDefinitions(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_CONNECT_NEW_DB;
    return zormig::guardStep(
        cb, ZOR_MIGERR_CONNECT_NEW_DB, [&] { return zormig::migrateSysDefinitions(*cb, zormig::kDefinitionKinds); },
        zormig::kTagSD);
}
