// ZORPMIC8, the workflow library's package: its statements in the new library-server database,
// over the tables of schema.sql, run on the process connection (the migration's runtime). The build
// writes its bind file "zorpmic8.bnd" from this table (zor_wfbindgen), and BindDBXAN binds it as
// the migration binds its packages (migrate/sql/bind.h).
//
// A further statement: its section below (the next number), its entry in kSections, its function
// in workflow.cpp (zorworkflow_control.h tells how).
#pragma once

#include "migrate/sql/package.h"
#include "migrate/sql/section.h"

namespace zorwf {

using namespace zormig::sql;

// The library server's system flag.
inline constexpr Section kGetSystemFlag{.number = 1, .kind = Kind::Query, .function = "GetSystemFlag",
                                        .text = "SELECT SYSTEMFLAG FROM ZORWFSYSTEM", .out = vars<integer()>};

// The item types named NOINDEX.
inline constexpr Section kCheckQV8NOINDEX{.number = 2, .kind = Kind::Query, .function = "CheckQV8NOINDEX",
                                          .text = "SELECT count(*) FROM ZORITEMTYPES WHERE ITEMTYPENAME = 'NOINDEX'",
                                          .out = vars<integer()>};

inline constexpr Section kSections[] = {kGetSystemFlag, kCheckQV8NOINDEX};
static_assert(sectionTableError(kSections) == nullptr);

inline constexpr PackageDef kPackageDef{"ZORPMIC8", kSections};

// The package: its SQLCA and section states on the process connection.
Package& c8();

}  // namespace zorwf
