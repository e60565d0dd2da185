// Section tables: the statements of a package, compiled in.
//
// A package is a name and its sections, numbered from 1. Each section is one statement with its
// kind, the statement function that runs it, its text with "?" markers, and its input and output
// host variables (hostvars.h), in marker and column order:
//
//   inline constexpr Section kInsertLangMapping{
//       .number = 54, .kind = Kind::Change, .function = "InsertLangMapping",
//       .text = "INSERT INTO QV2ZORLANGS (QVLANGCODE) VALUES (?)",
//       .in = vars<chars(4)>};
//   inline constexpr Section kLanguageCursor{
//       .number = 52, .kind = Kind::Cursor, .function = "LanguageCursor",
//       .text = "SELECT ...", .out = vars<chars(4), chars(33)>};
//
//   inline constexpr Section kSections[] = {kLanguageCursor, kInsertLangMapping, ...};  // by number
//   static_assert(sectionTableError(kSections) == nullptr);
//   inline constexpr PackageDef kPackageDef{"ZORPMIC7", kSections};
//
// A package whose statements come in groups (one per area of statements) joins them, sorted by
// number, with joinSections(kGroupA, kGroupB) (zorpmic7.h). sectionTableError() checks a table
// when it compiles: numbers ascending, a function named, one marker per input, variables that fit
// the kind.
//
// Kinds (what the runner does, package.h):
//   Query      a single-row query: run, one row into the outputs, closed
//   Change     an insert, update or delete (100 when no row changed); a statement run for its effect
//   Plain      a statement without host variables, run unchanged
//   Cursor     open (inputs), fetch (outputs), close
//   Immediate  a text given at run time, executed at once; no variables
//   Dynamic    a cursor prepared from a text given at run time; declared variables, or none when
//              the caller fetches through a descriptor area (descriptor.h)
//
// Texts are the server's own SQL (values only as markers, never spliced). The tables are the
// source of the bind files too: a text changed here is a new package build.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "hostvars.h"
#include "sqltext.h"

namespace zormig::sql {

enum class Kind : uint8_t { Query, Change, Plain, Cursor, Immediate, Dynamic };

template <Var... V>
inline constexpr std::array<Var, sizeof...(V)> kVarList{V...};
// The variables of a section: vars<integer(), chars(33)>.
template <Var... V>
inline constexpr std::span<const Var> vars{kVarList<V...>};

struct Section {
    int16_t number = 0;
    Kind kind = Kind::Plain;
    const char* function = "";  // the statement function that runs it
    const char* text = "";      // "" for Immediate and Dynamic
    std::span<const Var> in{};
    std::span<const Var> out{};
    // The statement's tables exist in one kind of database only (a resource manager's): the bind
    // leaves it to be checked when it first runs.
    bool checkedAtRun = false;

    constexpr bool cursor() const { return kind == Kind::Cursor || kind == Kind::Dynamic; }
    constexpr bool runTimeText() const { return kind == Kind::Immediate || kind == Kind::Dynamic; }
};

// What is wrong with a table, or null: numbers ascending from 1, a function named, the markers
// matching the inputs, the variables fitting the kind, widths that hold a value.
constexpr const char* sectionTableError(std::span<const Section> sections) {
    int previous = 0;
    for (const Section& s : sections) {
        if (s.number <= previous) return "section numbers must ascend from 1";
        previous = s.number;
        if (!s.function || !*s.function) return "a section without statement function";
        if (!s.text) return "a section without text";
        const std::string_view text(s.text);
        if (s.runTimeText() != text.empty()) return "a text belongs to a static section only";
        if (!s.runTimeText() && countMarkers(text) != static_cast<int>(s.in.size()))
            return "the markers of a text do not match its inputs";
        const bool outputs = !s.out.empty();
        switch (s.kind) {
        case Kind::Query:
        case Kind::Cursor:
            if (!outputs) return "a query or cursor without outputs";
            break;
        case Kind::Change:
            if (outputs) return "a change with outputs";
            break;
        case Kind::Plain:
        case Kind::Immediate:
            if (outputs || !s.in.empty()) return "a plain or immediate statement with host variables";
            break;
        case Kind::Dynamic:
            break;
        }
        for (const Var& v : s.in) {
            if (v.whole() || v.nullable() || v.secret()) return "an input marked whole, nullable or secret";
            if (!v.number() && v.width < (v.type == HostType::Char ? 2 : 1)) return "a text input without room";
        }
        for (const Var& v : s.out) {
            if (v.descriptive()) return "an output marked descriptive";
            if (!v.number() && v.width < (v.type == HostType::Char ? 2 : 1)) return "a text output without room";
            if ((v.whole() || v.secret()) && v.type != HostType::Char)
                return "whole and secret apply to character outputs";
        }
    }
    return nullptr;
}

struct PackageDef {
    const char* name;
    std::span<const Section> sections;

    // The section of a number, or null.
    constexpr const Section* find(int number) const {
        size_t lo = 0, hi = sections.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (sections[mid].number == number) return &sections[mid];
            if (sections[mid].number < number)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }
};

// One table from groups of sections (each area of statements keeps its own group), sorted by
// number: joinSections(kSecuritySections, kStorageSections).
template <size_t... N>
consteval auto joinSections(const std::array<Section, N>&... groups) {
    std::array<Section, (N + ... + 0)> all{};
    size_t at = 0;
    ((std::copy(groups.begin(), groups.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    std::sort(all.begin(), all.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
    return all;
}

}  // namespace zormig::sql
