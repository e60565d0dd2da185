// Reading statement texts: tokens, parameter markers, what a statement does, and the dialect hook.
//
// The tokenizer knows the lexical forms of the server's SQL: blanks and comments ("--" to the end
// of the line, "/* */" nested) are skipped; string literals ('...' with '' inside, E'...' with
// backslash escapes, $tag$...$tag$) and quoted identifiers ("...") are single tokens that no rule
// ever looks into; words are letters, digits, "_", "$"; "?" is a marker; any other character is a
// symbol of its own. It is constexpr, so section tables are checked when the code compiles.
//
// The dialect hook: texts that callers build at run time (ExecImmediate, FetchColumns, the
// database tools) are written as the old server spoke; toServerDialect() rewrites them for the
// database the packages run on, by the rules of kDialectRules: each rule is a sequence of tokens
// (words compared without regard to case, symbols exactly, any blanks or comments between them)
// and the text that replaces it. Rules apply left to right, never inside literals or quoted
// identifiers, never to their own output. Adding a rewrite: a row in kDialectRules (sqltext.cpp)
// and a case in the dialect test.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zormig::sql {

enum class TokenKind : unsigned char { End, Word, Literal, Identifier, Marker, Symbol };

struct Token {
    TokenKind kind = TokenKind::End;
    size_t begin = 0;
    size_t end = 0;
};

constexpr bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

class Tokenizer {
public:
    constexpr explicit Tokenizer(std::string_view text) : text_(text) {}

    // The next token; kind End at the end of the text. An unterminated literal, identifier or
    // comment runs to the end of the text.
    constexpr Token next() {
        skipBlanks();
        Token t;
        t.begin = at_;
        if (at_ >= text_.size()) {
            t.end = at_;
            return t;
        }
        const char c = text_[at_];
        if (c == '\'') {
            t.kind = TokenKind::Literal;
            quoted('\'', false);
        } else if ((c == 'E' || c == 'e') && peek(1) == '\'') {
            t.kind = TokenKind::Literal;
            ++at_;
            quoted('\'', true);
        } else if (c == '"') {
            t.kind = TokenKind::Identifier;
            quoted('"', false);
        } else if (c == '$' && dollarQuote()) {
            t.kind = TokenKind::Literal;
        } else if (c == '?') {
            t.kind = TokenKind::Marker;
            ++at_;
        } else if (isWordChar(c)) {
            t.kind = TokenKind::Word;
            while (at_ < text_.size() && isWordChar(text_[at_])) ++at_;
        } else {
            t.kind = TokenKind::Symbol;
            ++at_;
        }
        t.end = at_;
        return t;
    }

    constexpr std::string_view text(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }

private:
    constexpr char peek(size_t ahead) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }

    constexpr void skipBlanks() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '-' && peek(1) == '-') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (c == '/' && peek(1) == '*') {
                at_ += 2;
                int depth = 1;
                while (at_ < text_.size() && depth > 0) {
                    if (text_[at_] == '/' && peek(1) == '*') {
                        ++depth;
                        at_ += 2;
                    } else if (text_[at_] == '*' && peek(1) == '/') {
                        --depth;
                        at_ += 2;
                    } else {
                        ++at_;
                    }
                }
            } else {
                return;
            }
        }
    }

    // At the opening quote q: past the closing one (a doubled q stands for itself).
    constexpr void quoted(char q, bool backslashes) {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (backslashes && c == '\\') {
                at_ += 2;
            } else if (c == q) {
                if (peek(1) == q) {
                    at_ += 2;
                } else {
                    ++at_;
                    return;
                }
            } else {
                ++at_;
            }
        }
        at_ = text_.size();
    }

    // At a "$": a dollar quote $tag$...$tag$ (tag: letters, digits, "_", not starting with a
    // digit); false (nothing consumed) when this "$" opens none.
    constexpr bool dollarQuote() {
        size_t tagEnd = at_ + 1;
        while (tagEnd < text_.size() && text_[tagEnd] != '$') {
            const char c = text_[tagEnd];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                                static_cast<unsigned char>(c) >= 0x80;
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !(digit && tagEnd > at_ + 1)) return false;
            ++tagEnd;
        }
        if (tagEnd >= text_.size()) return false;
        const std::string_view tag = text_.substr(at_, tagEnd - at_ + 1);
        const size_t close = text_.find(tag, tagEnd + 1);
        at_ = close == std::string_view::npos ? text_.size() : close + tag.size();
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// The parameter markers of a text.
constexpr int countMarkers(std::string_view text) {
    Tokenizer t(text);
    int n = 0;
    for (Token k = t.next(); k.kind != TokenKind::End; k = t.next())
        if (k.kind == TokenKind::Marker) ++n;
    return n;
}

// What a statement does, as far as its result code depends on it.
enum class Verb : unsigned char {
    Other,
    Select,
    Insert,
    Update,
    Delete,
    Merge,
    CreateTable,
    CreateView,
    CreateIndex,
};

constexpr bool changesRows(Verb v) {
    return v == Verb::Insert || v == Verb::Update || v == Verb::Delete || v == Verb::Merge;
}

// The verb of a statement text from its leading words ("CREATE UNIQUE INDEX", "create or replace
// view", "(SELECT ...").
constexpr Verb classify(std::string_view text) {
    Tokenizer t(text);
    Token k = t.next();
    while (k.kind == TokenKind::Symbol && t.text(k) == "(") k = t.next();
    if (k.kind != TokenKind::Word) return Verb::Other;
    const std::string_view w = t.text(k);
    if (sameWord(w, "SELECT") || sameWord(w, "VALUES") || sameWord(w, "TABLE")) return Verb::Select;
    if (sameWord(w, "INSERT")) return Verb::Insert;
    if (sameWord(w, "UPDATE")) return Verb::Update;
    if (sameWord(w, "DELETE")) return Verb::Delete;
    if (sameWord(w, "MERGE")) return Verb::Merge;
    if (!sameWord(w, "CREATE")) return Verb::Other;
    for (k = t.next(); k.kind == TokenKind::Word; k = t.next()) {
        const std::string_view v = t.text(k);
        if (sameWord(v, "TABLE")) return Verb::CreateTable;
        if (sameWord(v, "VIEW")) return Verb::CreateView;
        if (sameWord(v, "INDEX")) return Verb::CreateIndex;
        const bool modifier = sameWord(v, "OR") || sameWord(v, "REPLACE") || sameWord(v, "UNIQUE") ||
                              sameWord(v, "GLOBAL") || sameWord(v, "LOCAL") || sameWord(v, "TEMPORARY") ||
                              sameWord(v, "TEMP") || sameWord(v, "UNLOGGED") || sameWord(v, "RECURSIVE") ||
                              sameWord(v, "MATERIALIZED");
        if (!modifier) return Verb::Other;
    }
    return Verb::Other;
}

struct DialectRule {
    std::string_view match;    // tokens, separated by blanks
    std::string_view replace;  // the text put in their place
    // When not 0: the rule applies only where exactly this many words follow its tokens and end
    // the text (a clause that closes a statement).
    size_t closingWords = 0;
};

extern const std::span<const DialectRule> kDialectRules;

// `text` with its markers numbered ($1, $2 ... in text order), as the server's PREPARE takes them.
std::string numberedMarkers(std::string_view text);

// `text` rewritten by `rules`; unchanged when none applies.
std::string toServerDialect(std::string_view text, std::span<const DialectRule> rules = kDialectRules);

}  // namespace zormig::sql
