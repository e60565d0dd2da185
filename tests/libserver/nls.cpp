// Family "nls": the national-language definitions read back.
//
// Tables:
//   LANGUAGES    (LANGUAGE text, NAME text): one row per language the server supports, the code of
//                3 characters in capitals, the name of at most 32; in the order defined. Written by
//                the language define procedure ZORDEFINENLSLANG (or seeded); read by ZORLISTNLSLANG.
//   NLSKEYWORDS  the keywords (CLASS, CODE, LANGUAGE, NAME, DESCRIPTION) of the storage family
//                (storage.h), which simulates their define and list procedures ZORDEFINENLSKEYWRD
//                and ZORLISTNLSKEYWRD; the keyword define writes there.
//
// Procedure: ZORLISTNLSLANG (the common markers only) answers one result set, LANGUAGE CHAR(3) and
// NAME CHAR(32), of every row of LANGUAGES in table order; none is an empty result set.
#include "libserver.h"

namespace zorls {

namespace {

void listLanguages(Call& c) {
    ResultSet rs{{Column::chr("LANGUAGE", 3), Column::chr("NAME", 32)}, {}};
    for (const Row& l : c.tables().rows("LANGUAGES")) rs.rows.push_back({l.at(0), l.at(1)});
    c.addResultSet(std::move(rs));
}

const Family family("nls", [](Server& s) {
    s.define(Procedure::withCommon("ZORLISTNLSLANG", {}));
    s.onCall("ZORLISTNLSLANG", listLanguages);
});

}  // namespace

}  // namespace zorls
