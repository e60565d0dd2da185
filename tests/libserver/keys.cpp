// Family "keys": the library server's encryption keys.
//
// Tables:
//   SERVERKEYS  (KEY1 binary, KEY2 binary, KEY3 binary)
//               the keys ZORGETKEY hands out, at most 65, 9 and 65 bytes; every reset seeds one
//               row of kServerKeys (tests may set their own).
//   KEYACTIONS  (ACTION INTEGER)
//               one row per ZORKEYMGMT call: the action of marker 10, as sent.
//
// Procedures:
//   ZORGETKEY   10 BINARY(65), 11 BINARY(9), 12 BINARY(65), all outputs: the first row of
//               SERVERKEYS; without one, kUnknownDefinition.
//   ZORKEYMGMT  10 action SMALLINT: recorded in KEYACTIONS.
#include "libserver.h"

namespace zorls {

namespace {

const Family family("keys", [](Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon("ZORGETKEY", {binary("key1", 65, Dir::Out), binary("key2", 9, Dir::Out),
                                                 binary("key3", 65, Dir::Out)}));
    s.define(Procedure::withCommon("ZORKEYMGMT", {smallint("action")}));
    s.setTable("SERVERKEYS", {{Value::binary(kServerKeys[0]), Value::binary(kServerKeys[1]),
                               Value::binary(kServerKeys[2])}});
    s.onCall("ZORGETKEY", [](Call& c) {
        const std::vector<Row> keys = c.tables().rows("SERVERKEYS");
        if (keys.empty()) return c.setCodes(kUnknownDefinition);
        for (int k = 0; k < 3; ++k) c.set(10 + k, keys[0].at(static_cast<size_t>(k)));
    });
    s.onCall("ZORKEYMGMT", [](Call& c) { c.tables().insert("KEYACTIONS", {c.in(10)}); });
});

}  // namespace

}  // namespace zorls

namespace zorls {

// Bytes no text or number of a test is likely to hold: every value 0x80 to 0xFF and a few below.
const std::string kServerKeys[3] = {
    [] {
        std::string k;
        for (int i = 0; i < 65; ++i) k += static_cast<char>(0x80 + i);
        return k;
    }(),
    std::string("\xC1\x09\x00\xFE\x7A\x13\xB7\x42\xE8", 9),
    [] {
        std::string k;
        for (int i = 0; i < 65; ++i) k += static_cast<char>(0xFF - i);
        return k;
    }(),
};

}  // namespace zorls
