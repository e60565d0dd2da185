// The library server's side of the instruct records: readers that take them out of a request stream
// by position, the way its procedures read them, and writers of the results it answers with. Written
// from the element order alone (not from the client's codec), for every family whose procedures
// take instruct records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datastream.h"
#include "libserver.h"

namespace zorls::instruct {

// ---- what a request carries --------------------------------------------------------------------

struct Attr {
    int32_t id = 0, composite = 0, length = 0;
    int16_t type = 0;
    std::optional<stream::Element> value;  // none when the length is -1
};

struct ChildType;
struct Component {
    int16_t action = 0;
    std::string id, parent;
    std::vector<Attr> attrs;
    std::vector<ChildType> childTypes;
};
struct ChildType {
    int32_t view = 0, parentView = 0;
    std::vector<Component> components;
};

struct Replica {
    int16_t rm = 0, coll = 0, priority = 0;
};

struct Reference {
    std::string itemId;
    int16_t version = 0;
    std::string userId, inetAddr, collName, objectName, token, accessData, key;
    double length = 0;
    int32_t port = 0;
    int16_t accessType = 0;
    std::string prefetchColl;
};

struct BaseItem {
    std::string apiVersion;
    int32_t semanticType = 0, itemType = 0, itemTypeView = 0, compView = 0;
    int16_t checkInOut = 0;
    int32_t acl = 0;
    std::optional<int16_t> destroyFlag;  // none in the create-document form
    std::string itemId, componentId;
    int16_t version = 0, componentFlag = 0;
    std::optional<Component> root;
};

struct CreateItem {
    BaseItem base;
    bool createFields = false;  // the fields below were sent
    int16_t retObjToken = 0, initialRM = 0, initialColl = 0, numReplicas = 0;
    std::vector<Replica> replicas;
    int16_t referenceFlag = 0;
    std::optional<Reference> reference;
};

struct Part {
    int16_t action = 0;
    int32_t number = 0;
    CreateItem item;
};

struct CreateDoc {
    BaseItem base;
    std::vector<Part> parts;
};

// How a record travels.
struct Form {
    bool destroyFlag = true;     // the base item carries element 212
    bool trees = true;           // a component flag that is not 0 is followed by the tree
    bool createFields = true;    // a create-item record carries 173 to 100
    bool replicaRecords = true;  // the create fields hold the replica records 181 counts
    bool references = true;      // a reference flag that is not 0 is followed by the reference
    // When set, in place of createFields: whether a record of this item type carries them (the
    // server knows the class of its item types).
    std::function<bool(int32_t itemType)> createFieldsOf;
};

struct UpdateItem {
    CreateItem item;
    int16_t newVersion = 0, versionFlag = 0;
};

// A part of a document update: the create-item record of an added part (action 1), the update
// record of a changed one (2), the base item of a deleted one (3, in item.item.base); nothing for
// any other action.
struct PartUpdate {
    int16_t action = 0;
    int32_t number = 0;
    UpdateItem item;
};

struct UpdateDoc {
    UpdateItem doc;
    std::vector<PartUpdate> parts;
};

// One attribute value (16, 36, 18, 19 and, unless the length is -1, the value 20 by its type).
Attr readAttr(stream::Reader& r);
// The thirteen elements of a text-index reference.
Reference readReference(stream::Reader& r);
BaseItem readBaseItem(stream::Reader& r, const Form& form);
Component readComponent(stream::Reader& r);
CreateItem readCreateItem(stream::Reader& r, const Form& form);
UpdateItem readUpdateItem(stream::Reader& r, const Form& form);
// A document update with its parts: the document's record in `docForm`, the parts' records in the
// form of the part class (3).
UpdateDoc readUpdateDoc(stream::Reader& r, const Form& docForm);
// A document of the create-document form: its base item alone (no destroy flags), then per part
// action, number and a create-item record; with apiFlag 0 no tree and no reference.
CreateDoc readCreateDoc(stream::Reader& r, bool apiFlag);

// ---- what the server answers -------------------------------------------------------------------

// A replica in either layout (resourceFlag, created and updated go only in the update layout).
struct ReplicaOut {
    int16_t rm = 0, coll = 0, rmFlags = 0, priority = 0;
    int16_t resourceFlag = 0;
    std::string created, updated;
};
struct Placement {
    int16_t rm = 0, coll = 0, resourceFlag = 0, rmFlags = 0;
    std::string created, updated;
    std::vector<ReplicaOut> replicas;
};
struct Token {
    std::string token;
    std::vector<Placement> placements;
};
struct ChildTypeOut;
struct ComponentOut {
    int16_t action = 0;
    std::string id;
    std::vector<ChildTypeOut> childTypes;
};
struct ChildTypeOut {
    int32_t view = 0;
    std::vector<ComponentOut> components;
};
struct ItemOut {
    std::string itemId;
    int16_t version = 0;
    std::string componentId;
    int32_t itemTypeView = 0;
    std::vector<ChildTypeOut> childTypes;
    std::optional<Token> token;  // the token flag is 1 when present
};
struct PartOut {
    int16_t action = 0;
    int32_t number = 0;
    ItemOut item;  // its replicas in the creation layout when the action is 1
};
struct DocPartOut {
    ItemOut doc;  // replicas in the update layout
    std::vector<PartOut> parts;
};
struct RSItemOut {
    std::string itemId, componentId;
    int16_t version = 0;
    int32_t itemTypeView = 0;
    Token token;
};

constexpr int16_t kCreateLayout = 1;  // any other value: the update layout

// The placement of an object on resource manager `rm`, collection `coll`: the replicas its record
// asked for, then one per row of "REPLICARULES" (RMCODE, COLLCODE, REPLICARMCODE, REPLICACOLLCODE,
// RMFLAGS, PRIORITY) that matches. The placement has resource flag 1, created kPlacedAt and
// updated `updated`; each replica resource flag 0, created kPlacedAt and updated `updated`.
constexpr const char* kPlacedAt = "2024-05-01-10.00.00.000000";
constexpr const char* kReplacedAt = "2024-05-02-10.00.00.000000";  // an object's update
Placement place(Call& c, int16_t rm, int16_t coll, const std::vector<Replica>& requested,
                const std::string& updated = "");

void writeToken(stream::Writer& w, const Token& t, int16_t layout);
void writeItemOut(stream::Writer& w, const ItemOut& item, int16_t layout);
void writeDocPartOut(stream::Writer& w, const DocPartOut& d);
void writeRSItem(stream::Writer& w, const RSItemOut& item, int16_t layout);

}  // namespace zorls::instruct
