// The object requests that send no content: ZORReplicateObject, ZORPrefetchObject, ZORMoveObject,
// ZORChangeSMSInfo and ZORQuerySMSInfo. Each is a row of one table: its arguments (in the order
// it checks them and in the order it traces them), its lookups, its keys, its tags and its record.
// One runner takes every row through the frame of an object request.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "objects/objchecks.h"
#include "objects/objrequest.h"
#include "objects/objtrx.h"
#include "objects/rmreply.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

// The arguments of the five calls, by what they are.
enum class A : uint8_t {
    // The first six are the arguments every call takes first. They are checked by
    // rm::leadingChecks, so addChecks returns at once for them and a row's checks leave them out.
    Language, Method, LSHost, Database, Schema, Token,
    ObjName, ItemId, Version, CreateTS, UpdateTS, Retention, FileName, FilePath,
    PriColl, PriRM, ReplicaCount, FromRM, FromColl, ToRM, ToColl, SourceColl, TargetColl,
    MgmtClass, StorClass, Checkin, Replicas,
    None,
};
// None has to stay the last enumerator, because its value is the length of Args::at. It is no
// valid index itself: code that may meet A::None tests for it before asking Args for a value.
constexpr size_t kArgs = static_cast<size_t>(A::None);

// Where the value of a key comes from.
enum class V : uint8_t {
    // These eight are copied from the argument of the same name. The values after them come from
    // the lookups, the replica list, the connection, the session or a fixed text.
    ObjName, ItemId, Version, CreateTS, UpdateTS, Retention, MgmtClass, StorClass,
    Collection0, Collection1,  // the collection of the first or the second lookup
    Replicas,                  // the replica list
    TxId,                      // the connection's szTranID
    User,                      // the session's szUserID
    CacheType,                 // the fixed text "S"
};

// The key text carries its own "&" and "=", and run writes the keys in row order. A row may hold
// the same key text twice, as the move does with "&COLLECTION=".
struct Key {
    const char* key;
    V value;
};

// One traced argument. The label is 16 characters wide, blanks included, and arg also decides in
// traceInput how the pointer is read and how much of a text is shown.
struct Label {
    const char* label;
    A arg;
};

// A lookup: the resource manager `rm` and its collection `collection` (only the collection, of
// the resource manager of the first lookup, when collectionOnly).
struct Lookup {
    // Needed even when collectionOnly is set, because its code is still passed to lookUpCollection
    // together with the collection's code.
    A rm;
    A collection;
    bool collectionOnly = false;
};

// The record a call appends, field by field from its arguments (A::None: from the reply, or as
// the cleared record has it).
struct RecordSpec {
    // When false, run takes no record, reads no tags and appends nothing, so the other fields and
    // Spec::tags have no effect.
    bool kept = false;
    int16_t action = 0;
    bool nameFromReply = false;
    // run reads this field and rm without testing for A::None, so a row with kept = true must name
    // an argument for both.
    A collection = A::None;
    A prefetchCollection = A::None;  // None: -1
    A rm = A::None;
    A changedTS = A::None;
    A checkin = A::None;
};

// A row is plain constant data and its spans point at the constexpr arrays above it. To change
// what a call checks, traces or sends, change its arrays; run itself knows no call by name.
struct Spec {
    const char* function;
    const char* order;
    const char* method;  // the word the caller's must equal, in any case, and the one sent
    rm::Charset charset;
    int32_t event;
    std::span<const Label> inputs;
    // Must not be empty, since takesReplicas looks at the last element.
    std::span<const A> checks;  // in order, after the leading ones; A::Replicas last when it takes replicas
    // At least one and at most two, as run keeps two placements. The first must be a full lookup:
    // its resource manager gives the path, receives the request and is lent to a collectionOnly
    // lookup after it.
    std::span<const Lookup> lookups;
    std::span<const Key> keys;
    std::span<const rm::ReplyTag> tags;
    RecordSpec record;
    bool classesOut = false;  // the class arguments are buffers the reply fills
};

// ---- the five rows -------------------------------------------------------------------------

template <size_t N>
consteval const char* l16(const char (&label)[N]) {
    // Runs at compile time, so a label must be a literal. N counts the terminator as well: a
    // 16-character label arrives as an array of 17.
    return rm::padded<16>(label);
}

// The security token has no line here nor in the other input tables. That is what keeps it out of
// the trace, because traceInput would print it like other text through its default case.
constexpr Label kReplicateInputs[] = {
    {l16("LanguageCode    "), A::Language}, {l16("HTTPPutOrPost   "), A::Method},
    {l16("LSHostName      "), A::LSHost},   {l16("LibDBName       "), A::Database},
    {l16("SchemaName      "), A::Schema},   {l16("ObjectName      "), A::ObjName},
    {l16("ItemId          "), A::ItemId},   {l16("VersionID       "), A::Version},
    {l16("CreateTS        "), A::CreateTS}, {l16("FileName        "), A::FileName},
    {l16("FilePath        "), A::FilePath}, {l16("PriCollCode     "), A::PriColl},
    {l16("PriRMCode       "), A::PriRM},    {l16("NumReplicaRMs   "), A::ReplicaCount},
};
// The order decides which refusal a caller with several bad arguments gets. ReplicaCount has to be
// present when Replicas closes the list, because run reads the count through its pointer once the
// checks have passed.
constexpr A kReplicateChecks[] = {A::ObjName,  A::ItemId,   A::Version,  A::CreateTS,
                                  A::FileName, A::FilePath, A::PriColl,  A::PriRM,    A::ReplicaCount,
                                  A::Replicas};
// Shared by replicate, prefetch and query: one resource manager with one collection, so these
// requests carry a single "HOST:" line.
constexpr Lookup kPrimary[] = {{A::PriRM, A::PriColl}};
// "&RCLIST=" takes the replica list that run builds before the request text, while "&TXID=" and
// "&USER=" come from the connection and the session and not from the caller's arguments.
constexpr Key kReplicateKeys[] = {
    {"&OBJNAME=", V::ObjName},         {"&ITEM-ID=", V::ItemId}, {"&VERSION=", V::Version},
    {"&COLLECTION=", V::Collection0},  {"&RCLIST=", V::Replicas}, {"&TXID=", V::TxId},
    {"&CREATE-DATE=", V::CreateTS},    {"&USER=", V::User},
};
constexpr rm::ReplyTag kSizeTag[] = {rm::ReplyTag::Size};

constexpr Label kPrefetchInputs[] = {
    {l16("LanguageCode    "), A::Language}, {l16("HTTPPutOrPost   "), A::Method},
    {l16("LSHostName      "), A::LSHost},   {l16("LibDBName       "), A::Database},
    {l16("SchemaName      "), A::Schema},   {l16("ObjectName      "), A::ObjName},
    {l16("ItemId          "), A::ItemId},   {l16("VersionID       "), A::Version},
    {l16("UpdateTS        "), A::UpdateTS}, {l16("FileName        "), A::FileName},
    {l16("FilePath        "), A::FilePath}, {l16("PriCollCode     "), A::PriColl},
    {l16("PriRMCode       "), A::PriRM},    {l16("NumReplicaRMs   "), A::ReplicaCount},
};
// PriColl is checked before FileName and FilePath here, although the trace lists it after them. If
// both PriCollCode and FileName are bad, the refusal names PriCollCode.
constexpr A kPrefetchChecks[] = {A::ObjName, A::ItemId,   A::Version,  A::UpdateTS,
                                 A::PriColl,  A::FileName, A::FilePath, A::PriRM,   A::ReplicaCount,
                                 A::Replicas};
// Differs from the replicate keys in two ways: the date is the update timestamp under
// "&UPDATE-DATE=", and "&CACHE-TYPE=" is added with its fixed value.
constexpr Key kPrefetchKeys[] = {
    {"&OBJNAME=", V::ObjName},        {"&ITEM-ID=", V::ItemId},        {"&VERSION=", V::Version},
    {"&COLLECTION=", V::Collection0}, {"&RCLIST=", V::Replicas},       {"&TXID=", V::TxId},
    {"&UPDATE-DATE=", V::UpdateTS},   {"&CACHE-TYPE=", V::CacheType},  {"&USER=", V::User},
};

constexpr Label kMoveInputs[] = {
    {l16("LanguageCode    "), A::Language}, {l16("HTTPPutOrPost   "), A::Method},
    {l16("LSHostName      "), A::LSHost},   {l16("LibDBName       "), A::Database},
    {l16("SchemaName      "), A::Schema},   {l16("ObjectName      "), A::ObjName},
    {l16("ItemId          "), A::ItemId},   {l16("VersionID       "), A::Version},
    {l16("FileName        "), A::FileName}, {l16("FilePath        "), A::FilePath},
    {l16("FromRM          "), A::FromRM},   {l16("FromCollCode    "), A::FromColl},
    {l16("ToRM            "), A::ToRM},     {l16("ToCollCode      "), A::ToColl},
    {l16("CheckIn         "), A::Checkin},
};
// Each side is checked resource manager first, then collection, source before target. Both pairs
// must pass before run looks either of them up.
constexpr A kMoveChecks[] = {A::ObjName,  A::ItemId,   A::Version,  A::FileName, A::FilePath,
                             A::FromRM,   A::FromColl, A::ToRM,     A::ToColl,   A::Checkin};
// The order carries meaning: the first entry is the source, which gives the path and receives the
// request. Swapping the two would send the move to the target.
constexpr Lookup kMoveLookups[] = {{A::FromRM, A::FromColl}, {A::ToRM, A::ToColl}};
// Both collections go out under the same key text, so only their order tells them apart:
// Collection0 is the source, Collection1 the target.
constexpr Key kMoveKeys[] = {
    {"&OBJNAME=", V::ObjName},        {"&ITEM-ID=", V::ItemId},         {"&VERSION=", V::Version},
    {"&COLLECTION=", V::Collection0}, {"&COLLECTION=", V::Collection1}, {"&TXID=", V::TxId},
    {"&USER=", V::User},
};
// The move takes no timestamp argument and its record is filled with a null changedTS, so the
// creation date is asked of the reply along with the size.
constexpr rm::ReplyTag kMoveTags[] = {rm::ReplyTag::Size, rm::ReplyTag::CreateDate};

// This call has no object name argument. x.text(A::ObjName) is therefore null for it, and the name
// used at the end comes from the reply.
constexpr Label kChangeInputs[] = {
    {l16("LanguageCode    "), A::Language},   {l16("HTTPPutOrPost   "), A::Method},
    {l16("LSHostName      "), A::LSHost},     {l16("LibDBName       "), A::Database},
    {l16("SchemaName      "), A::Schema},     {l16("ItemId          "), A::ItemId},
    {l16("VersionID       "), A::Version},    {l16("CreateTS        "), A::CreateTS},
    {l16("Retention       "), A::Retention},  {l16("FileName        "), A::FileName},
    {l16("FilePath        "), A::FilePath},   {l16("SourceCollCode  "), A::SourceColl},
    {l16("TargetCollCode  "), A::TargetColl}, {l16("PriRMCode       "), A::PriRM},
    {l16("MgmtClass       "), A::MgmtClass},  {l16("StorClass       "), A::StorClass},
    {l16("CheckIn         "), A::Checkin},
};
constexpr A kChangeChecks[] = {A::ItemId,    A::Version,    A::CreateTS,   A::Retention,
                               A::FileName,  A::FilePath,  A::SourceColl, A::TargetColl, A::PriRM,
                               A::MgmtClass, A::StorClass, A::Checkin};
// Both collections belong to the one resource manager in PriRM. The second lookup fetches only the
// target collection, so the request names one host and not two.
constexpr Lookup kChangeLookups[] = {{A::PriRM, A::SourceColl}, {A::PriRM, A::TargetColl, true}};
// Unlike the move, the target collection has a key of its own, so its place after the source
// collection is not what identifies it. The retention is sent as a 32-bit number, the two classes
// as text.
constexpr Key kChangeKeys[] = {
    {"&ITEM-ID=", V::ItemId},         {"&VERSION=", V::Version},         {"&COLLECTION=", V::Collection0},
    {"&TXID=", V::TxId},              {"&CREATE-DATE=", V::CreateTS},    {"&USER=", V::User},
    {"&TARGET-COLLECTION=", V::Collection1}, {"&RETENTION=", V::Retention}, {"&MGTCLASS=", V::MgmtClass},
    {"&STGCLASS=", V::StorClass},
};
// Used by the two calls that take no object name. The ObjectName tag must be among them, because
// run reads szObjectName from the record after the tags to finish the request.
constexpr rm::ReplyTag kNameAndSize[] = {rm::ReplyTag::ObjectName, rm::ReplyTag::Size};

constexpr Label kQueryInputs[] = {
    {l16("LanguageCode    "), A::Language},  {l16("HTTPPutOrPost   "), A::Method},
    {l16("LSHostName      "), A::LSHost},    {l16("LibDBName       "), A::Database},
    {l16("SchemaName      "), A::Schema},    {l16("ItemId          "), A::ItemId},
    {l16("VersionID       "), A::Version},   {l16("UpdateTS        "), A::UpdateTS},
    {l16("FileName        "), A::FileName},  {l16("FilePath        "), A::FilePath},
    {l16("PriCollCode     "), A::PriColl},   {l16("PriRMCode       "), A::PriRM},
    {l16("MgmtClass       "), A::MgmtClass}, {l16("StorClass       "), A::StorClass},
};
// The two classes stand last and are checked as output buffers, since the row sets classesOut; the
// same two names in kChangeChecks are checked as input text.
constexpr A kQueryChecks[] = {A::ItemId,   A::Version, A::UpdateTS, A::FileName,
                              A::FilePath, A::PriColl,  A::PriRM,   A::MgmtClass, A::StorClass};
// No key sends the management or storage class: for this call they are results, taken from the
// reply headers after the exchange.
constexpr Key kQueryKeys[] = {
    {"&ITEM-ID=", V::ItemId}, {"&VERSION=", V::Version},       {"&COLLECTION=", V::Collection0},
    {"&TXID=", V::TxId},      {"&UPDATE-DATE=", V::UpdateTS},  {"&USER=", V::User},
};

// The record describes the primary placement: collection and resource manager are the ones looked
// up, and the changed timestamp is the caller's CreateTS.
constexpr Spec kReplicate{
    .function = "ZORReplicateObject", .order = "REPLICATE", .method = "POST", .charset = rm::Charset::Full,
    .event = rm::kEventReplicate, .inputs = kReplicateInputs, .checks = kReplicateChecks, .lookups = kPrimary,
    .keys = kReplicateKeys, .tags = kSizeTag,
    .record = {.kept = true, .action = kObjTrxPlacement, .collection = A::PriColl, .rm = A::PriRM,
               .changedTS = A::CreateTS}};
// With an empty RecordSpec, kept stays false. A prefetch thus leaves no entry in the connection's
// object list, and its tag list can be empty.
constexpr Spec kPrefetch{
    .function = "ZORPrefetchObject", .order = "PREFETCH", .method = "POST", .charset = rm::Charset::Utf8,
    .event = rm::kEventPrefetch, .inputs = kPrefetchInputs, .checks = kPrefetchChecks, .lookups = kPrimary,
    .keys = kPrefetchKeys, .tags = {}, .record = {}};
// The request goes to the source, but the record names ToColl and ToRM, the place where the object
// is after the move.
constexpr Spec kMove{
    .function = "ZORMoveObject", .order = "MOVE", .method = "PUT", .charset = rm::Charset::Full,
    .event = rm::kEventMove, .inputs = kMoveInputs, .checks = kMoveChecks, .lookups = kMoveLookups,
    .keys = kMoveKeys, .tags = kMoveTags,
    .record = {.kept = true, .action = kObjTrxPlacement, .collection = A::ToColl, .rm = A::ToRM,
               .checkin = A::Checkin}};
// The record's collection is the target and its prefetchCollection the source, so both ends of the
// change are kept. For source 3 and target 7 it gets collection 7 and prefetchCollection 3.
constexpr Spec kChange{
    .function = "ZORChangeSMSInfo", .order = "CHANGESMS", .method = "POST", .charset = rm::Charset::Utf8,
    .event = rm::kEventChangeSMS, .inputs = kChangeInputs, .checks = kChangeChecks, .lookups = kChangeLookups,
    .keys = kChangeKeys, .tags = kNameAndSize,
    .record = {.kept = true, .action = kObjTrxStorageSettings, .nameFromReply = true, .collection = A::TargetColl,
               .prefetchCollection = A::SourceColl, .rm = A::PriRM, .changedTS = A::CreateTS,
               .checkin = A::Checkin}};
// The only row with classesOut. It also keeps a record, although it asks for information: the name
// and size tags are read into that record.
constexpr Spec kQuery{
    .function = "ZORQuerySMSInfo", .order = "QUERYSMS", .method = "POST", .charset = rm::Charset::Utf8,
    .event = rm::kEventQuerySMS, .inputs = kQueryInputs, .checks = kQueryChecks, .lookups = kPrimary,
    .keys = kQueryKeys, .tags = kNameAndSize,
    .record = {.kept = true, .action = kObjTrxStorageSettings, .nameFromReply = true, .collection = A::PriColl,
               .rm = A::PriRM, .changedTS = A::UpdateTS},
    .classesOut = true};

// ---- the runner ----------------------------------------------------------------------------

// Management and storage classes have at most 8 characters: a buffer the reply fills has 9 bytes.
constexpr int32_t kClassLength = 8;
// A named constant and not a temporary, because the Check row keeps its address and reads the
// count later, when runChecks runs.
constexpr int16_t kOneBuffer = 1;

// The caller's pointers, untyped and indexed by A. The accessors cast without checking the type,
// so request must be given a short for what code() reads and an int32_t for what number() reads.
struct Args {
    const Spec& spec;
    // Starts out all null, so an argument that a call does not take reads as a null pointer.
    const void* at[kArgs] = {};

    const void* of(A a) const { return at[static_cast<size_t>(a)]; }
    const char* text(A a) const { return static_cast<const char*>(of(a)); }
    // Dereferences at once, as number() does. Use it only for an argument the row has checked, and
    // only after runChecks has let the call through.
    int16_t code(A a) const { return *static_cast<const int16_t*>(of(a)); }
    int32_t number(A a) const { return *static_cast<const int32_t*>(of(a)); }
    const _ZORRM_LIST_STRUCT* replicas() const { return static_cast<const _ZORRM_LIST_STRUCT*>(of(A::Replicas)); }
};

// The context is the Args that run hands to CheckState; a CheckState made with another context
// must not reach these checks.
const Args& args(const CheckState& st) { return *static_cast<const Args*>(st.context()); }

// The method word equals the call's in any case; the caller's buffer is read, never written.
bool otherMethod(const CheckState& st, const void* arg) {
    // True means refusal. For a row with "POST", the caller's "post" passes and "PUT" is refused;
    // the request line later uses the row's own spelling.
    return strcasecmp(static_cast<const char*>(arg), args(st).spec.method) != 0;
}

// The rows of one argument, in the order they run.
void addChecks(rm::CheckList<40>& checks, A a, const Args& x) {
    using K = CheckKind;
    // May be null here. This function only builds rows that hold the pointer; nothing is read
    // through it until runChecks.
    const void* p = x.of(a);
    // The limit counts characters without the terminator, so the trace uses one more: 128 here
    // goes with 129 in traceInput. nullOk is set just for FileName and FilePath, which a caller
    // may leave out.
    auto text = [&](const char* message, int32_t limit, bool nullOk = false) {
        checks << rm::requestTextCheck(static_cast<const char*>(p), message, limit, true, nullOk);
    };
    auto pointer = [&](const char* message) {
        checks << Check{.kind = K::Pointer, .arg = p, .message = message, .end = End::Exit};
    };
    // Two messages, because a code can fail in two ways: the pointer is bad, or the value behind
    // it is.
    auto code = [&](const char* pointerMessage, const char* valueMessage) {
        checks << rm::codeChecks(static_cast<const short*>(p), pointerMessage, valueMessage, End::Exit);
    };
    auto classOf = [&](const char* message) {
        // The same two arguments are input for ZORChangeSMSInfo and output for ZORQuerySMSInfo.
        // One record of 9 bytes is asked for in the second case: 8 characters and the terminator.
        if (x.spec.classesOut) {
            // A buffer the reply fills: its 9 bytes must be there; what it holds is not read.
            checks << Check{.kind = K::Records, .arg = p, .message = message, .width = 2, .count = &kOneBuffer,
                            .recordSize = kClassLength + 1};
        } else {
            text(message, kClassLength);
        }
    };
    // Has a case for every enumerator and no default, so a compiler that warns about unhandled
    // enumerators can point here when one is added.
    switch (a) {
        case A::Language: case A::Method: case A::LSHost: case A::Database: case A::Schema: case A::Token:
            return;  // the leading checks, which every call runs first
        case A::ObjName: return text("Invalid pointer/length to ObjName", 128);
        case A::ItemId: return text("Invalid pointer/length to ItemID", 26);
        // Only the pointer is checked, as for Retention and Checkin. The value has no check row
        // and goes on as the caller gave it.
        case A::Version: return pointer("Invalid pointer to VersionID");
        case A::CreateTS: return text("Invalid pointer/length to CreateTS", 26);
        case A::UpdateTS: return text("Invalid pointer/length to UpdateTS", 26);
        case A::Retention: return pointer("Invalid pointer to Retention");
        case A::FileName: return text("Invalid pointer/length to FileName", 128, true);
        case A::FilePath: return text("Invalid pointer/length to FilePath", 256, true);
        case A::PriColl: return code("Invalid pointer to PriCollCode", "Invalid PriCollCode");
        case A::PriRM: return code("Invalid pointer to PriRMCode", "Invalid PriRMCode");
        case A::ReplicaCount:
            // The pointer row must come before the Count row, which reads the number through that
            // same pointer.
            pointer("Invalid pointer to psNumReplicaRMs");
            checks << Check{.kind = K::Count, .arg = p, .message = "Invalid psNumReplicaRMs", .end = End::Exit,
                            .width = 2};
            return;
        case A::FromRM: return code("Invalid pointer to FromRMCode", "Invalid FromRMCode");
        case A::FromColl: return code("Invalid pointer to FromCollCode", "Invalid FromCollCode");
        case A::ToRM: return code("Invalid pointer to ToRMCode", "Invalid ToRMCode");
        case A::ToColl: return code("Invalid pointer to ToCollCode", "Invalid ToCollCode");
        case A::SourceColl: return code("Invalid pointer to SourceCollCode", "Invalid SourceCollCode");
        case A::TargetColl: return code("Invalid pointer to TargetCollCode", "Invalid TargetCollCode");
        case A::MgmtClass: return classOf("Invalid pointer/length to MgmtClass");
        case A::StorClass: return classOf("Invalid pointer/length to StorClass");
        case A::Checkin: return pointer("Invalid pointer to Checkin");
        // No row of its own: the list can only be judged together with its count, so run calls
        // rm::replicasRefused after the count has passed.
        case A::Replicas:
        case A::None: return;
    }
}

// Only the last place counts. A::Replicas anywhere else in a row's checks would go unnoticed, and
// the list would be neither checked, traced nor sent.
bool takesReplicas(const Spec& spec) { return spec.checks.back() == A::Replicas; }

// The input entry: one line per label, the token never; then one entry per replica.
void traceInput(Call& call, const Args& x) {
    // Room for 20 lines; the longest table, kChangeInputs, has 17. The loop does not test the
    // bound, so a longer table needs a larger array.
    TracePair pairs[20];
    size_t n = 0;
    // Stays 0 when the check-in pointer is null or fails CheckPointer, so the trace shows 0 in
    // those cases too.
    int16_t checkin = 0;
    for (const Label& l : x.spec.inputs) {
        const void* p = x.of(l.arg);
        switch (l.arg) {
            // The trace runs before the argument checks, so these pointers may still be bad. numAt
            // is given the address and not a value read here.
            case A::Version: case A::PriColl: case A::PriRM: case A::ReplicaCount: case A::FromRM: case A::FromColl:
            case A::ToRM: case A::ToColl: case A::SourceColl: case A::TargetColl:
                pairs[n++] = tp::numAt(l.label, static_cast<const int16_t*>(p));
                break;
            case A::Retention: pairs[n++] = tp::numAt(l.label, static_cast<const int32_t*>(p)); break;
            case A::Checkin:
                // One byte is tested and read, then widened so that it is traced as a number and
                // not as a character.
                if (p != nullptr && CheckPointer(p, 1) == 0) checkin = *static_cast<const unsigned char*>(p);
                pairs[n++] = tp::num(l.label, checkin);
                break;
            // A null pointer here is a legal way to omit the argument, so it is traced as an empty
            // text.
            case A::FileName: case A::FilePath:
                // Arguments that may be left out.
                pairs[n++] = tp::text(l.label, p != nullptr ? static_cast<const char*>(p) : "", true,
                                      l.arg == A::FileName ? 129 : 257);
                break;
            case A::MgmtClass: case A::StorClass:
                pairs[n++] = tp::text(l.label, static_cast<const char*>(p), true, kClassLength + 1);
                break;
            case A::Language: pairs[n++] = tp::text(l.label, static_cast<const char*>(p), true, 5); break;
            case A::Method: pairs[n++] = tp::text(l.label, static_cast<const char*>(p), true, 6); break;
            // One more than the 26 characters that addChecks allows for these three.
            case A::ItemId: case A::CreateTS: case A::UpdateTS:
                pairs[n++] = tp::text(l.label, static_cast<const char*>(p), true, 27);
                break;
            // Takes the host, database, schema and object name. A new text argument without its
            // own case lands here and is shown with the 129 limit.
            default: pairs[n++] = tp::text(l.label, static_cast<const char*>(p), true, 129); break;
        }
    }
    ZORTrace(call.connection(), call.function(), __LINE__, "Input", std::span<const TracePair>(pairs, n));
    // The replica entries follow the main entry. The count is passed as a pointer, because it has
    // not been checked yet either.
    if (takesReplicas(x.spec))
        rm::traceReplicas(call, "Input", rm::padded<13>("RMCode       "), rm::padded<13>("CollCode     "),
                          static_cast<const short*>(x.of(A::ReplicaCount)), x.replicas());
}

// The order of the steps matters: trace, checks, lookups, record, request text, exchange, and only
// then the record's content and the output buffers. Each step before the exchange can end the call
// without anything having been sent.
int32_t run(Call& call, const Args& x) {
    const Spec& spec = x.spec;
    _ZORCONNECTSTRUCT* conn = call.connection();
    // Comes before the checks so that a call that is about to be refused still leaves its input in
    // the trace.
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, x);

    // The const_cast only fits the context parameter; args() hands the object back as const.
    CheckState st(call, const_cast<Args*>(&x));
    rm::CheckList<40> checks;
    checks << rm::leadingChecks({x.text(A::Language), x.text(A::Method), x.text(A::LSHost), x.text(A::Database),
                                 x.text(A::Schema), x.text(A::Token)},
                                otherMethod);
    // Appended after the leading checks, in row order, so a bad language or method is reported
    // before a bad argument of the call's own.
    for (const A a : spec.checks) addChecks(checks, a, x);
    // The failed row decides through its end how the call leaves. Past this line the row's
    // required pointers may be dereferenced.
    if (const Refusal r = runChecks(st, checks.rows())) return call.end(r.end);
    // Calls without replicas use 0 and never touch the count pointer, which is null for them.
    const int16_t replicaCount = takesReplicas(spec) ? x.code(A::ReplicaCount) : 0;
    if (takesReplicas(spec) && rm::replicasRefused(call, x.replicas(), replicaCount)) return call.exit();

    rm::ObjectRequest request(call, st.language());
    // at[i] belongs to spec.lookups[i], and Collection0 and Collection1 in the keys refer to these
    // two positions.
    rm::Placement at[2];
    for (size_t i = 0; i < spec.lookups.size(); ++i) {
        const Lookup& l = spec.lookups[i];
        const int32_t r = l.collectionOnly ? request.lookUpCollection(x.code(l.rm), x.code(l.collection), at[i].collection)
                                           : request.lookUp(x.code(l.rm), x.code(l.collection), at[i]);
        if (r != 0) return call.exit();
        // Completes the placement with the resource manager of the first lookup. For
        // ZORChangeSMSInfo, at[1] then holds the target collection and the same resource manager
        // as at[0].
        if (l.collectionOnly) at[i].rm = at[0].rm;
    }
    // Must be ready before the keys are written. It is built for every call; one without replicas
    // passes a null list and a count of 0, and its keys never use the result.
    std::string replicaList;
    if (request.replicas(x.replicas(), replicaCount, rm::ReplicaForm::CommaLed, replicaList) != 0)
        return call.exit();

    // The record is taken before anything is sent: a list that cannot take it stops the request
    // before the resource manager acts.
    _ZOROBJTRXSTRUCT* record = nullptr;
    if (spec.record.kept) {
        int32_t code = 0;
        record = request.takeRecord(code);
        if (record == nullptr) return request.fail(code);
    }

    // FilePath and FileName may both be null here, since their checks allow it. The resource
    // manager is that of the first lookup, for a move the source.
    const std::string path =
        rm::requestPath(*at[0].rm, x.text(A::FilePath), x.text(A::FileName), rm::PathForm::Extended);
    rm::RequestText text(spec.method, path, spec.order, x.text(A::LSHost), x.text(A::Database), x.text(A::Schema),
                         x.text(A::Token));
    // The switch writes each key with the type its value has: texts, 16-bit codes and the 32-bit
    // retention each use their own accessor.
    for (const Key& k : spec.keys) {
        switch (k.value) {
            case V::ObjName: text.key(k.key, x.text(A::ObjName)); break;
            case V::ItemId: text.key(k.key, x.text(A::ItemId)); break;
            case V::Version: text.key(k.key, x.code(A::Version)); break;
            case V::CreateTS: text.key(k.key, x.text(A::CreateTS)); break;
            case V::UpdateTS: text.key(k.key, x.text(A::UpdateTS)); break;
            case V::Retention: text.key(k.key, x.number(A::Retention)); break;
            case V::MgmtClass: text.key(k.key, x.text(A::MgmtClass)); break;
            case V::StorClass: text.key(k.key, x.text(A::StorClass)); break;
            case V::Collection0: text.key(k.key, rm::fieldText(at[0].collection->szSmsCollName)); break;
            // Valid only for a row with two lookups. With one, at[1] is never filled.
            case V::Collection1: text.key(k.key, rm::fieldText(at[1].collection->szSmsCollName)); break;
            case V::Replicas: text.key(k.key, replicaList); break;
            case V::TxId: text.key(k.key, rm::fieldText(conn->szTranID)); break;
            case V::User: text.key(k.key, rm::fieldText(call.session()->szUserID)); break;
            case V::CacheType: text.key(k.key, "S"); break;
        }
    }
    // One "HOST:" line per resource manager the request names (a move: the source, then the target).
    rm::HostLine hosts[2];
    // Counts apart from i, because a collectionOnly lookup adds no line. The move gets 2 lines,
    // ZORChangeSMSInfo 1 although it has two lookups.
    size_t hostCount = 0;
    for (size_t i = 0; i < spec.lookups.size(); ++i)
        if (!spec.lookups[i].collectionOnly) hosts[hostCount++] = rm::hostLine(at[i]);
    // Only the first hostCount entries are passed, so an unused second element stays out of the
    // headers.
    text.headers({hosts, hostCount}, spec.charset).noContent();

    // Two kinds of failure: an exchange that did not work goes through request.fail, while a
    // non-zero result from codes() is returned as it is.
    if (const int32_t r = request.exchange(at[0], text)) return request.fail(r);
    if (const int32_t r = request.codes()) return r;

    // Null for the two calls without an object name, until the record supplies it below.
    const char* objectName = x.text(A::ObjName);
    if (record != nullptr) {
        const RecordSpec& rs = spec.record;
        // Reads the code only when the row names an argument, because A::None would index past the
        // end of Args::at. Without a prefetch collection, the record gets -1.
        auto codeOr = [&x](A a, int16_t none) { return a == A::None ? none : x.code(a); };
        // Arguments go in first, then request.tags adds what the reply holds. For rows with
        // nameFromReply the name is passed as null and left to the ObjectName tag.
        rm::fillRecord(*record,
                       {.action = rs.action,
                        .itemId = x.text(A::ItemId),
                        .newVersion = x.code(A::Version),
                        .objectName = rs.nameFromReply ? nullptr : objectName,
                        .collection = x.code(rs.collection),
                        .prefetchCollection = codeOr(rs.prefetchCollection, -1),
                        .rm = x.code(rs.rm),
                        .changedTS = rs.changedTS == A::None ? nullptr : x.text(rs.changedTS),
                        .checkin = rs.checkin == A::None ? static_cast<unsigned char>(0)
                                                         : *static_cast<const unsigned char*>(x.of(rs.checkin))});
        // If the tags cannot be taken, the call ends before appendObjectTrx, so the record is not
        // appended half filled.
        if (const int32_t r = request.tags(*record, spec.tags)) return request.fail(r);
        appendObjectTrx(conn);
        // Points into the record, so it may be read only after the tags have been stored and while
        // the record stays in place; finish uses it right below.
        if (rs.nameFromReply) objectName = record->szObjectName;
    }
    if (spec.classesOut) {
        // Filled only when the reply carries them; a missing one leaves the caller's buffer as it was.
        const _HTTPDATASTRUCT& http = request.http();
        // Casting const away is allowed because the buffers arrive as plain char* in
        // ZORQuerySMSInfo and lost that only on the way through Args. The size passed, 9, is the
        // one the Records check asked for.
        rm::getMgtClass(&http, const_cast<char*>(x.text(A::MgmtClass)), kClassLength + 1);
        rm::getStgClass(&http, const_cast<char*>(x.text(A::StorClass)), kClassLength + 1);
    }
    return request.finish(spec.event, x.text(A::ItemId), objectName);
}

// `c`: the arguments every call takes first; `own`: the call's own.
int32_t request(const Spec& spec, void* hConnection, void* hSession, _ZORRC_STRUCT* pRC, const rm::Leading& c,
                std::initializer_list<std::pair<A, const void*>> own) {
    // The whole call, including the construction of Call, runs inside guarded, so that the extern
    // "C" functions have one common frame around their work.
    return guarded(pRC, [&] {
        Call call(spec.function, hConnection, hSession, pRC);
        // Stops before a single argument is stored or traced when the call's own check reports
        // something, and returns that result unchanged.
        if (call.check()) return call.check();
        Args x{spec};
        const std::pair<A, const void*> leading[] = {{A::Language, c.language}, {A::Method, c.method},
                                                     {A::LSHost, c.lsHost},     {A::Database, c.database},
                                                     {A::Schema, c.schema},     {A::Token, c.token}};
        for (const auto& [a, p] : leading) x.at[static_cast<size_t>(a)] = p;
        // Each pair goes to the slot of its enumerator, so the order of the pairs in the calls
        // below is free. A::None must not be used: its slot lies past the end.
        for (const auto& [a, p] : own) x.at[static_cast<size_t>(a)] = p;
        // The replica list and the path are strings built in run and can run out of memory.
        // Catching it here, while call still exists, lets the failure leave through call.exit()
        // with its own return code.
        try {
            return run(call, x);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
    });
}

}  // namespace

// The pointers lose their types in the braces below, so a pair with the wrong enumerator still
// compiles. Check each pair against the parameter when the signature changes.
extern "C" ZOR_API int32_t ZORReplicateObject(void* hConnection, void* hSession, const char* pszLanguageCode,
                                              const char* pszPutOrPost, const char* pszLSHostName,
                                              const char* pszLibDBName, const char* pszLSSchema,
                                              const char* pszSecToken, const char* pszObjName, const char* pszItemId,
                                              short* psVersion, const char* pszCreateTS, const char* pszFileName,
                                              const char* pszFilePath, short* psPriCollCode, short* psPriRMCode,
                                              short* psNumReplicaRMs, _ZORRM_LIST_STRUCT* pReplicaRMList,
                                              _ZORRC_STRUCT* pRC) {
    return request(kReplicate, hConnection, hSession, pRC,
                   {pszLanguageCode, pszPutOrPost, pszLSHostName, pszLibDBName, pszLSSchema, pszSecToken},
                   {{A::ObjName, pszObjName}, {A::ItemId, pszItemId}, {A::Version, psVersion},
                    {A::CreateTS, pszCreateTS}, {A::FileName, pszFileName}, {A::FilePath, pszFilePath},
                    {A::PriColl, psPriCollCode}, {A::PriRM, psPriRMCode}, {A::ReplicaCount, psNumReplicaRMs},
                    {A::Replicas, pReplicaRMList}});
}

// Takes the same parameters as ZORReplicateObject except for the timestamp, which is stored under
// UpdateTS. Stored under CreateTS, it would leave the UpdateTS slot null for the check and the
// key.
extern "C" ZOR_API int32_t ZORPrefetchObject(void* hConnection, void* hSession, const char* pszLanguageCode,
                                             const char* pszPutOrPost, const char* pszLSHostName,
                                             const char* pszLibDBName, const char* pszLSSchema,
                                             const char* pszSecToken, const char* pszObjName, const char* pszItemId,
                                             short* psVersion, const char* pszUpdateTS, const char* pszFileName,
                                             const char* pszFilePath, short* psPriCollCode, short* psPriRMCode,
                                             short* psNumReplicaRMs, _ZORRM_LIST_STRUCT* pReplicaRMList,
                                             _ZORRC_STRUCT* pRC) {
    return request(kPrefetch, hConnection, hSession, pRC,
                   {pszLanguageCode, pszPutOrPost, pszLSHostName, pszLibDBName, pszLSSchema, pszSecToken},
                   {{A::ObjName, pszObjName}, {A::ItemId, pszItemId}, {A::Version, psVersion},
                    {A::UpdateTS, pszUpdateTS}, {A::FileName, pszFileName}, {A::FilePath, pszFilePath},
                    {A::PriColl, psPriCollCode}, {A::PriRM, psPriRMCode}, {A::ReplicaCount, psNumReplicaRMs},
                    {A::Replicas, pReplicaRMList}});
}

// Resource manager and collection are both short pointers, for source and target alike, so the
// compiler cannot notice a swapped pair; the enumerators have to match by hand.
extern "C" ZOR_API int32_t ZORMoveObject(void* hConnection, void* hSession, const char* pszLanguageCode,
                                         const char* pszPutOrPost, const char* pszLSHostName, const char* pszLibDBName,
                                         const char* pszLSSchema, const char* pszSecToken, const char* pszObjName,
                                         const char* pszItemId, short* psVersion, const char* pszFileName,
                                         const char* pszFilePath, short* psFromRMCode, short* psFromCollCode,
                                         short* psToRMCode, short* psToCollCode, unsigned char* pbCheckin,
                                         _ZORRC_STRUCT* pRC) {
    return request(kMove, hConnection, hSession, pRC,
                   {pszLanguageCode, pszPutOrPost, pszLSHostName, pszLibDBName, pszLSSchema, pszSecToken},
                   {{A::ObjName, pszObjName}, {A::ItemId, pszItemId}, {A::Version, psVersion},
                    {A::FileName, pszFileName}, {A::FilePath, pszFilePath}, {A::FromRM, psFromRMCode},
                    {A::FromColl, psFromCollCode}, {A::ToRM, psToRMCode}, {A::ToColl, psToCollCode},
                    {A::Checkin, pbCheckin}});
}

// plRetention points to 32 bits and is the one argument read through number(); the codes around it
// are 16 bits wide.
extern "C" ZOR_API int32_t ZORChangeSMSInfo(void* hConnection, void* hSession, const char* pszLanguageCode,
                                            const char* pszPutOrPost, const char* pszLSHostName,
                                            const char* pszLibDBName, const char* pszLSSchema, const char* pszSecToken,
                                            const char* pszItemId, short* psVersion, const char* pszCreateTS,
                                            int32_t* plRetention, const char* pszFileName, const char* pszFilePath,
                                            short* psSourceCollCode, short* psTargetCollCode, short* psPriRMCode,
                                            const char* pszMgmtClass, const char* pszStorClass,
                                            unsigned char* pbCheckin, _ZORRC_STRUCT* pRC) {
    return request(kChange, hConnection, hSession, pRC,
                   {pszLanguageCode, pszPutOrPost, pszLSHostName, pszLibDBName, pszLSSchema, pszSecToken},
                   {{A::ItemId, pszItemId}, {A::Version, psVersion}, {A::CreateTS, pszCreateTS},
                    {A::Retention, plRetention}, {A::FileName, pszFileName}, {A::FilePath, pszFilePath},
                    {A::SourceColl, psSourceCollCode}, {A::TargetColl, psTargetCollCode}, {A::PriRM, psPriRMCode},
                    {A::MgmtClass, pszMgmtClass}, {A::StorClass, pszStorClass}, {A::Checkin, pbCheckin}});
}

// pszMgmtClass and pszStorClass are output: each must have room for 9 bytes, and each keeps its
// content when the reply carries no such class.
extern "C" ZOR_API int32_t ZORQuerySMSInfo(void* hConnection, void* hSession, const char* pszLanguageCode,
                                           const char* pszPutOrPost, const char* pszLSHostName,
                                           const char* pszLibDBName, const char* pszLSSchema, const char* pszSecToken,
                                           const char* pszItemId, short* psVersion, const char* pszUpdateTS,
                                           const char* pszFileName, const char* pszFilePath, short* psPriCollCode,
                                           short* psPriRMCode, char* pszMgmtClass, char* pszStorClass,
                                           _ZORRC_STRUCT* pRC) {
    return request(kQuery, hConnection, hSession, pRC,
                   {pszLanguageCode, pszPutOrPost, pszLSHostName, pszLibDBName, pszLSSchema, pszSecToken},
                   {{A::ItemId, pszItemId}, {A::Version, psVersion}, {A::UpdateTS, pszUpdateTS},
                    {A::FileName, pszFileName}, {A::FilePath, pszFilePath}, {A::PriColl, psPriCollCode},
                    {A::PriRM, psPriRMCode}, {A::MgmtClass, pszMgmtClass}, {A::StorClass, pszStorClass}});
}
