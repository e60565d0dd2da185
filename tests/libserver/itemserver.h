// The item and document procedures of the test library server: the signature of the write calls,
// the item records as the server reads them from a request stream and writes them into a reply,
// and what the family of document procedures (documents.cpp) answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datastream.h"
#include "libserver.h"

namespace zorls {

// The 16 markers of an item or document write procedure: the common nine, 10 library id INTEGER,
// 11 number of records SMALLINT, 12/13 the data stream in/out, 14 out SMALLINT the failing request
// number, 15 SMALLINT the transaction flag, 16 in/out CHAR(26) the transaction id; with `token` a
// 17th, CHAR(tokenSize), the transaction token.
Procedure writeProcedure(const std::string& name, std::optional<Dir> token = std::nullopt, SQLULEN tokenSize = 256);

// ---- component trees -------------------------------------------------------------------------

struct ComponentNode;
struct ChildTypeNode {
    int32_t compTypeId = 0;
    std::vector<ComponentNode> components;
};
struct ComponentNode {
    int16_t action = 0;
    std::string id;
    std::vector<ChildTypeNode> children;
};

// The stream type an attribute value of SQL type `sqlType` travels as.
uint16_t attributeStreamType(int16_t sqlType);
// Skips `n` attribute records (96, 16, 36, 18, 19 and the value 20 of the type element 19 names).
void readAttributes(stream::Reader& r, int n);
// The link option (62) and, for options 1 and 2, the auto-link record (96, 80, 50, 79, 63); returns
// the option.
int16_t readLinkOption(stream::Reader& r);
// A component-type record (96, 37, 78, 12, 13); returns its type id.
int32_t readTypeInfo(stream::Reader& r);
// A component (96, 15, 33, 77, 69 and its attributes, 68) and its subtree; each child type is
// 96, a component-type record and 70 with its components.
ComponentNode readComponent(stream::Reader& r);

// Component ids handed out by the replies: "CMP" and 15 digits.
std::string newComponentId(int n);

// How a reply names the components of a tree.
enum class TreeIds {
    New,     // every component gets the next newComponentId()
    AsSent,  // every component keeps the id it was sent with
};
// One component-id record per component: 96 1014, [15 its action], 33 its id, 68 the number of
// child types, each 96 1013, 37 its type, 70 the number of components and their records.
void writeComponentIDs(stream::Writer& w, const ComponentNode& c, bool withAction, TreeIds ids, int& counter);
// Only the child types below a component (for replies that carry the root's id themselves).
void writeChildTypeIDs(stream::Writer& w, const std::vector<ChildTypeNode>& children, bool withAction, TreeIds ids,
                       int& counter);

// ---- what the item families share -------------------------------------------------------------

// `prefix`, then `n` zero-padded to `width` characters in all.
std::string numbered(const std::string& prefix, size_t n, size_t width);
// The next item id of the families that number by the table "SEQUENCE" (VALUE text: every id and
// time stamp handed out): `prefix` and the next number, 26 characters; recorded in SEQUENCE.
std::string newItemId(Tables& t, const std::string& prefix);
// The first row of `table` that matches.
std::optional<Row> findRow(Tables& t, const std::string& table, const std::function<bool(const Row&)>& match);

// Codes of the item write procedures (item_writes.cpp): a record naming an item that "ITEMS" does
// not hold, and a deletion of an item that still takes part in links.
constexpr int32_t kItemMissing = 7420;
constexpr int32_t kItemLinked = 7421;

// The security token of an object for the resource managers: "SECRET-OBJECT-TOKEN-" and 20 digits.
std::string objectToken(size_t n);

// Answers the transaction markers of a write procedure: `tranMarker` carries the id back as sent,
// or a new one ("TRAN" and 22 digits, counted by *transactions) when none was sent; `tokenMarker`
// (0: none) gets "SECRET-TRAN-TOKEN-" and 14 digits (counted by *tokens).
void answerTransaction(Call& c, int tranMarker, int tokenMarker, int& transactions, int& tokens);

// ---- the document procedures (documents.cpp) ---------------------------------------------------

// Columns of "DOCUMENTS" and "PARTS" (below).
enum DocumentColumn : size_t { kDocId, kDocVersion, kDocItemType, kDocCompType, kDocRootComp };
enum PartColumn : size_t { kPartDoc, kPartId, kPartComp, kPartVersion, kPartNum, kPartItemType, kPartCompType };

//
// ZORCREATEDOC and ZORUPDATEDOC (writeProcedure), ZORCHECKINITEM, ZORCHECKOUTITEM and ZORGETDOCTOC
// over the tables "DOCUMENTS", "PARTS", "CHECKOUTS" and "SEQUENCE" (columns in documents.cpp). The
// user of a call is the connect user. Codes of their own:
constexpr int32_t kDocumentUnknown = 7410;  // a document or part that the tables do not hold
constexpr int32_t kNotCheckedOut = 7411;    // check-in of an item nobody holds
constexpr int32_t kHeldByOther = 7400;      // an item another user holds (check-out answers it
                                            // with the reply, check-in fails with it)

// Removes a document with its parts and check-outs from the family's tables; false when DOCUMENTS
// does not hold it.
bool removeDocument(Tables& t, const std::string& docId);

// The security token the family hands out for an item (a new or changed part, a checked-out item):
// "TOKEN-" and the item id.
std::string itemToken(const std::string& itemId);

}  // namespace zorls
