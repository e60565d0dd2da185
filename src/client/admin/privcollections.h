// Named collections of privilege codes (privilege groups, privilege sets): one shape, told apart by
// a table of traits. A collection record holds a code, a name, a description and its privileges
// (a count and a pointer to _ZORPRIVCODE entries); the define call sends the codes of the entries in
// a data stream, and the in-collection list hands back one block, a collection record followed by
// its privileges with their names, the record's pointer aimed at them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/listengine.h"
#include "zorclient.h"

namespace zor {

struct CollectionTraits {
    // The record: its size and where the fields the calls use lie in it.
    size_t recordSize;
    size_t codeField;   // int32_t
    size_t nameField;   // char[33]
    size_t descField;   // char[255]
    size_t countField;  // short, the entries behind codesField
    size_t codesField;  // _ZORPRIVCODE*

    // The define call (17 markers).
    const char* defineFunction;
    const char* defineProcedure;
    const char* recordMessage;  // the record pointer refused
    const char* codeMessage;    // its code field
    const char* nameMessage;
    const char* descMessage;
    // Codes 1 to 999 are the system's: adding or deleting them (or their codes) is refused with
    // this message. Null: the kind has no such codes.
    const char* systemMessage;
    const char* defineFlow;  // before the execution
    // Labels of the input entries: the record's code, name and description, each privilege code.
    const char* codeLabel;
    const char* nameLabel;
    const char* descLabel;
    const char* privilegeLabel;

    // The in-collection list: its description (a block of recordSize bytes, then the privileges),
    // the result-set shape of its codes, the label of its code argument, the refusals of that
    // argument, and the word naming the kind in each record's entry ("Privilege Group: ...").
    const ListSpec* inList;
    const ListShape* inShape;
    const char* inCodeLabel;
    const char* inCodeMessage;
    const char* inNegativeMessage;
    const char* kindWord;
};

// Aims the privileges pointer of a block's header at the records behind it (ListSpec::reaim).
template <class Header>
void aimAtPrivileges(void* block) {
    auto* header = static_cast<Header*>(block);
    header->pZORPrivCodes = reinterpret_cast<_ZORPRIVCODE*>(static_cast<char*>(block) + sizeof(Header));
}

// The codes of a collection's privileges, one INTEGER column: the shape of every in-collection list
// (CollectionTraits::inShape). The block is cached whole, never by its rows.
inline constexpr ColumnSpec kPrivilegeCodeColumn[] = {
    col::i32(1, offsetof(_ZORPRIVCODE, lPrivCode), OnNull::Refused)};
inline const ListShape kPrivilegeCodes{kPrivilegeCodeColumn, nullptr, {}, false};

// The description of an in-collection list, one block of `headerSize` bytes (the collection's
// record, its pointer aimed by `reaim`) followed by its privileges; what tells the kinds apart are
// the names, the cache type and the two trace texts.
ListSpec inCollectionList(const char* function, const char* procedure, short type, const char* callText,
                          const char* title, size_t headerSize, void (*reaim)(void* block));

// The privilege code of a record of the block (the key the engine asks for).
int32_t privilegeCodeOf(const void* row);

// Adds, updates or deletes the collection `record` (a record of the traits' kind).
int32_t defineCollection(const CollectionTraits& traits, void* hConnection, void* hSession, const short* psAction,
                         const char* pszLanguageCode, void* record, _ZORRC_STRUCT* pRC);

// The privileges of the collection *plCode as one block.
int32_t listPrivilegesIn(const CollectionTraits& traits, void* hConnection, void* hSession, const int32_t* plCode,
                         const char* pszLanguageCode, _ZORRC_STRUCT* pRC);

}  // namespace zor
