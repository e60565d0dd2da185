/*
 * Turns an old name into one that fits the new system and is free there. makeName cleans and
 * numbers, the two MakeNew functions choose the rule, and uniqueName takes turns between making a
 * name and asking the caller's check. The numbering lives in the caller's NameTable, so names made
 * with the same table go on counting from one another.
 */
#include "migrate/kinds/names.h"

#include <cstdio>
#include <cstring>

namespace zormig {

namespace {

constexpr size_t kPlainLimit = 15;
// Ten base characters, the underscore and four digits come to 15, which is kPlainLimit, so neither
// limit can change alone. "COST-CENTER-ID" gives "COST_CENTER_ID" plain and "COST_CENTE_0001" with
// its first suffix.
constexpr size_t kBaseLimit = 10;

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool makeName(const char* oldName, char* newName, NameTable& table, int16_t suffixWanted) {
    std::memset(newName, 0, kPlainLimit + 1);
    const bool suffixed = suffixWanted > 0;
    const size_t limit = suffixed ? kBaseLimit : kPlainLimit;
    const char* old = oldName ? oldName : "";
    size_t n = 0;
    for (; n < limit && old[n] != '\0'; ++n) {
        const auto c = static_cast<unsigned char>(old[n]);
        newName[n] = isLetter(c) || isDigit(c) ? static_cast<char>(c) : '_';
    }
    // An empty or null old name leaves a zero byte here, so it becomes "A" as well.
    if (!isLetter(static_cast<unsigned char>(newName[0]))) newName[0] = 'A';
    if (!suffixed) return true;

    NameEntry* entry = nullptr;
    for (NameEntry& e : table) {
        if (std::strcmp(e.base, newName) == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        NameEntry fresh{};
        std::memcpy(fresh.base, newName, std::strlen(newName));
        fresh.number = 0;
        entry = &table.emplace_back(fresh);
    }
    if (entry->number >= kLastSuffix) return false;
    ++entry->number;
    // snprintf must not read from the buffer it writes to, hence the copy.
    char base[kBaseLimit + 1] = "";
    std::memcpy(base, newName, std::strlen(newName));
    std::snprintf(newName, kPlainLimit + 1, "%s_%04X", base, static_cast<unsigned>(entry->number));
    return true;
}

}  // namespace

bool MakeNewName(const char* oldName, char* newName, NameTable& table, int32_t /*oldId*/, int16_t suffixWanted) {
    return makeName(oldName, newName, table, suffixWanted);
}

bool MakeNewItemTypeName(const char* oldName, char* newName, NameTable& table, int32_t /*oldId*/,
                         int16_t suffixWanted) {
    if (oldName && std::strcmp(oldName, "NOINDEX") == 0) {
        std::memset(newName, 0, kPlainLimit + 1);
        std::memcpy(newName, "NOINDEX", 7);
        return true;
    }
    return makeName(oldName, newName, table, suffixWanted);
}

bool uniqueName(NameRule rule, int32_t kind, const char* oldName, char* newName, NameTable& table, int32_t oldId,
                UniqueCheck check, int32_t* lastAnswer) {
    auto make = rule == NameRule::ItemType ? MakeNewItemTypeName : MakeNewName;
    // make answers true for this name even when a suffix is wanted, so without the flag the loop
    // would repeat the same name for as long as the check finds it taken.
    const bool fixed = rule == NameRule::ItemType && oldName && std::strcmp(oldName, "NOINDEX") == 0;
    make(oldName, newName, table, oldId, 0);
    int32_t answer = check(kind, newName);
    while (answer > 0 && !fixed && make(oldName, newName, table, oldId, 1)) answer = check(kind, newName);
    if (lastAnswer) *lastAnswer = answer;
    return answer == 0;
}

}  // namespace zormig
