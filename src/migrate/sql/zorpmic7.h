// ZORPMIC7, the package of the old library server's statements: its section table, its package
// object and the two values that outlive a call.
//
// The statements come in areas (security, storage and routing, data model, user data, views and
// indexes), each a header of its own in src/migrate/sql/c7/ with its sections and a group of them:
//
//   // c7/security.h
//   inline constexpr sql::Section kCountOldACLs{.number = 1, .kind = sql::Kind::Query,
//       .function = "CountOldACLs", .text = "SELECT count(*) FROM ...", .out = sql::vars<sql::integer()>};
//   inline constexpr std::array kSecuritySections{kCountOldACLs, ...};
//
// and a source file with the statement functions over zorpmic7().package (package.h), most of
// them a line or two over the helpers of c7/statement.h. kSections joins the groups, sorted by
// number; the static_assert checks the whole table when it compiles. A new area adds its header
// below and its group to joinSections().
//
// Areas: c7/security.h (ACLs, languages, content classes, privilege sets, users and groups),
// c7/storage.h (object servers, collections, replica rules, work baskets and workflows),
// c7/datamodel.h (attributes, index classes, components), c7/userdata.h (the user-data export),
// c7/views.h (views, auto-links, indexes, parts marking, language), c7/pending.h (the work table of
// unfinished units).
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "migrate/sql/c7/datamodel.h"
#include "migrate/sql/c7/pending.h"
#include "migrate/sql/c7/security.h"
#include "migrate/sql/c7/storage.h"
#include "migrate/sql/c7/userdata.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/package.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

inline constexpr auto kSections = sql::joinSections(kSecuritySections, kStorageSections, kDataModelSections,
                                                    kUserDataSections, kViewSections, kPendingSections);
static_assert(sql::sectionTableError(kSections) == nullptr);

inline constexpr sql::PackageDef kPackageDef{"ZORPMIC7", kSections};

// The previous sequence number of RootCompAttrCursor before its first row.
inline constexpr int32_t kNoSequence = std::numeric_limits<int32_t>::min();

struct Zorpmic7 {
    sql::Package package{kPackageDef};
    // The language whose names the language-dependent statements read: at most 3 characters.
    char queryLanguage[4] = "";
    // RootCompAttrCursor's sequence number of the row before; kNoSequence after its open.
    int32_t previousSequence = kNoSequence;
};

Zorpmic7& zorpmic7();

}  // namespace zormig::c7
