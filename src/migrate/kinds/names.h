// New-system names of attributes, item types, root component types and views.
//
// A new name keeps only ASCII letters and digits of the old one (every other byte, blanks and
// bytes above 127 included, becomes "_"), begins with a letter (a first character that is none
// becomes "A") and has at most 15 characters. Asked for a suffix, the name is the first 10 cleaned
// characters (the base) and "_" with four upper-case hexadecimal digits: the next number of that
// base in the step's name table (the first is 0001). An item-type-like old name that is exactly
// "NOINDEX" stays "NOINDEX".
//
//   NameTable names;                                  // one per run of a define step
//   char name[16] = "";
//   if (!uniqueName(NameRule::Plain, kUniqueAttribute, old, name, names, oldId, CheckUniqueName))
//       ... no free name: report it with the kind's define code ...
//
// uniqueName tries the plain name, then suffixed names, while the check answers non-zero; it gives
// up after the suffix FFFF (a fifth digit would not fit 15 characters), after the plain try of
// "NOINDEX" (that name cannot change), and at the first answer below 0 (the check failed: the name
// is not known to be free, and the next names would meet the same failure).
#pragma once

#include <cstdint>
#include <vector>

namespace zormig {

// A base that received a suffix during one run of a define step, with the last number it got.
struct NameEntry {
    char base[36];
    int32_t number;
};
using NameTable = std::vector<NameEntry>;

// The highest suffix number a base can get.
inline constexpr int32_t kLastSuffix = 0xFFFF;

// Write the new name into newName (at least 16 bytes; its first 15 are cleared first). Return
// false only when a suffix was wanted and the base has had every number (newName then holds the
// base). oldId is taken and not used.
bool MakeNewName(const char* oldName, char* newName, NameTable& table, int32_t oldId, int16_t suffixWanted);
bool MakeNewItemTypeName(const char* oldName, char* newName, NameTable& table, int32_t oldId,
                         int16_t suffixWanted);

// The kinds CheckUniqueName tells apart.
inline constexpr int32_t kUniqueAttribute = 1;
inline constexpr int32_t kUniqueItemType = 2;
inline constexpr int32_t kUniqueView = 3;
inline constexpr int32_t kUniqueRootComp = 5;

enum class NameRule : uint8_t { Plain, ItemType };
using UniqueCheck = int32_t (*)(int32_t kind, const char* name);

// The first name the check reports free, in newName (16 bytes); false when none is (newName holds
// the last name tried, and *lastAnswer the check's last answer, when given).
bool uniqueName(NameRule rule, int32_t kind, const char* oldName, char* newName, NameTable& table, int32_t oldId,
                UniqueCheck check, int32_t* lastAnswer = nullptr);

}  // namespace zormig
