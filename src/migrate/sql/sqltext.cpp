#include "sqltext.h"

#include <string>
#include <vector>

namespace zormig::sql {

namespace {

constexpr DialectRule kRules[] = {
    // The old server's read-only clause of a query.
    {"FOR FETCH ONLY", "FOR READ ONLY"},
    // The old server's universal time: its local time stamp less its time zone.
    {"CURRENT TIMESTAMP - CURRENT TIMEZONE", "(CURRENT_TIMESTAMP AT TIME ZONE 'UTC')"},
    // The old server's integer of a number: the function of the integer type. (A DECIMAL is
    // rounded here, where the old server cut its fraction; the queries take it of whole numbers.)
    {"INT (", "INT4("},
    // The old server's table-space clause that closes a CREATE TABLE: ") IN name".
    {") IN", ") TABLESPACE", 1},
};

// Rules are few and texts short: a rule's tokens are read again at every text position where its
// first word stands.
bool matchAt(const std::vector<Token>& tokens, size_t i, Tokenizer& text, std::string_view rule, size_t& last) {
    Tokenizer r(rule);
    size_t j = i;
    for (Token want = r.next(); want.kind != TokenKind::End; want = r.next(), ++j) {
        if (j >= tokens.size()) return false;
        const Token& got = tokens[j];
        if (got.kind != want.kind) return false;
        const std::string_view a = text.text(got), b = r.text(want);
        if (got.kind == TokenKind::Word ? !sameWord(a, b) : a != b) return false;
        if (got.kind == TokenKind::Literal || got.kind == TokenKind::Identifier) return false;
    }
    if (j == i) return false;
    last = j - 1;
    return true;
}

}  // namespace

const std::span<const DialectRule> kDialectRules{kRules};

std::string numberedMarkers(std::string_view text) {
    Tokenizer t(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t copied = 0;
    int n = 0;
    for (Token k = t.next(); k.kind != TokenKind::End; k = t.next()) {
        if (k.kind != TokenKind::Marker) continue;
        out.append(text.substr(copied, k.begin - copied));
        out += '$';
        out += std::to_string(++n);
        copied = k.end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string toServerDialect(std::string_view text, std::span<const DialectRule> rules) {
    Tokenizer t(text);
    std::vector<Token> tokens;
    for (Token k = t.next(); k.kind != TokenKind::End; k = t.next()) tokens.push_back(k);

    std::string out;
    bool changed = false;
    size_t copied = 0;  // text before this offset is in `out` already
    for (size_t i = 0; i < tokens.size(); ++i) {
        for (const DialectRule& rule : rules) {
            size_t last = 0;
            if (!matchAt(tokens, i, t, rule.match, last)) continue;
            if (rule.closingWords != 0) {
                bool closing = tokens.size() - 1 - last == rule.closingWords;
                for (size_t k = last + 1; closing && k < tokens.size(); ++k)
                    closing = tokens[k].kind == TokenKind::Word;
                if (!closing) continue;
            }
            if (!changed) out.reserve(text.size() + 16);
            changed = true;
            out.append(text.substr(copied, tokens[i].begin - copied));
            out.append(rule.replace);
            copied = tokens[last].end;
            i = last;
            break;
        }
    }
    if (!changed) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace zormig::sql
