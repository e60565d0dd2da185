// Family "nls": the national-language definitions defined and read back.
//
// Tables:
//   LANGUAGES    (LANGUAGE text, NAME text): one row per language the server supports, the code of
//                3 characters in capitals, the name of at most 32; in the order defined. Written by
//                the language define procedure ZORDEFINENLSLANG (or seeded); read by ZORLISTNLSLANG.
//   NLSKEYWORDS  the keywords (CLASS, CODE, LANGUAGE, NAME, DESCRIPTION) of the storage family
//                (storage.h), which simulates their define and list procedures ZORDEFINENLSKEYWRD
//                and ZORLISTNLSKEYWRD; the keyword define writes there.
//
// Procedures:
//   ZORLISTNLSLANG    (the common markers only) answers one result set, LANGUAGE CHAR(3) and NAME
//                     CHAR(32), of every row of LANGUAGES in table order; none is an empty result
//                     set.
//   ZORDEFINENLSLANG  10 action SMALLINT, 11 language CHAR(3), 12 name CHAR(32) (NULL on delete):
//                     1 adds the language (its code in capitals; a code the table has:
//                     kLanguageExists, the server's 7066), 2 renames it, 3 removes it (a code the table lacks:
//                     kUnknownDefinition), any other action kInvalidRequest. Codes are compared
//                     without regard to case.
#include <algorithm>
#include <string>
#include <vector>

#include "cells.h"
#include "libserver.h"

namespace zorls {

namespace {

using cells::same;
using cells::textOf;
using cells::upper;

constexpr const char* kLanguages = "LANGUAGES";
constexpr int32_t kLanguageExists = 7066;  // an add of a language the server supports already

void listLanguages(Call& c) {
    ResultSet rs{{Column::chr("LANGUAGE", 3), Column::chr("NAME", 32)}, {}};
    for (const Row& l : c.tables().rows(kLanguages)) rs.rows.push_back({l.at(0), l.at(1)});
    c.addResultSet(std::move(rs));
}

void defineLanguage(Call& c) {
    Tables& t = c.tables();
    const std::string code = textOf(c.in(11));
    auto ofCode = [&](const Row& r) { return same(r.at(0), code); };
    const std::vector<Row> rows = t.rows(kLanguages);
    const bool known = std::any_of(rows.begin(), rows.end(), ofCode);
    const int64_t action = c.in(10).isNull() ? 0 : c.in(10).integer();
    switch (action) {
        case 1:
            if (known) return c.setCodes(kLanguageExists);
            return t.insert(kLanguages, {upper(code), c.in(12)});
        case 2:
            if (!known) return c.setCodes(kUnknownDefinition);
            t.update(kLanguages, ofCode, [&](Row& r) { r.at(1) = c.in(12); });
            return;
        case 3:
            if (!known) return c.setCodes(kUnknownDefinition);
            t.erase(kLanguages, ofCode);
            return;
        default: c.setCodes(kInvalidRequest, 10);
    }
}

const Family family("nls", [](Server& s) {
    s.define(Procedure::withCommon("ZORLISTNLSLANG", {}));
    s.onCall("ZORLISTNLSLANG", listLanguages);
    s.define(Procedure::withCommon("ZORDEFINENLSLANG",
                                   {sig::smallint("action"), sig::chr("language", 3), sig::chr("name", 32)}));
    s.onCall("ZORDEFINENLSLANG", defineLanguage);
});

}  // namespace

}  // namespace zorls
