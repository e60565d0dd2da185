// Parsing of what the server receives as text: connect strings and the two statement forms.
#include <cctype>

#include "libserver.h"

namespace zorls {

// Splits the text into keyword and value pairs in the order they appear. Repeated keywords are
// kept, and nothing is trimmed or folded to one case. Malformed text throws std::invalid_argument,
// with offsets counted from 0. "DSN=A;;PWD={x;}}y}" gives (DSN, A) and (PWD, x;}y).
std::vector<std::pair<std::string, std::string>> parseConnectString(const std::string& s) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (s[i] == ';') {  // empty segment
            ++i;
            continue;
        }
        const size_t eq = s.find('=', i);
        const size_t semi = s.find(';', i);
        // A '=' beyond the next ';' belongs to a later segment. In "A;B=1" the segment A is
        // refused at offset 0 instead of being read as the keyword "A;B".
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq))
            throw std::invalid_argument("keyword without '=' at offset " + std::to_string(i));
        if (eq == i) throw std::invalid_argument("empty keyword at offset " + std::to_string(i));
        std::string key = s.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        // A brace counts only as the first character of a value. Inside the braces a ';' is
        // ordinary text.
        if (i < n && s[i] == '{') {
            size_t j = i + 1;
            for (;;) {
                if (j >= n)
                    throw std::invalid_argument("value of " + key + " has no closing brace");
                if (s[j] == '}') {
                    // A doubled closing brace stands for one brace in the value; a single one ends
                    // it, with j left on it.
                    if (j + 1 < n && s[j + 1] == '}') {
                        value += '}';
                        j += 2;
                        continue;
                    }
                    break;
                }
                value += s[j++];
            }
            i = j + 1;
            if (i < n && s[i] != ';')
                throw std::invalid_argument("text after the closing brace of " + key +
                                            " at offset " + std::to_string(i));
        } else {
            // An unbraced value may be empty or hold further '=' signs: "A=b=c" gives the value
            // b=c.
            const size_t end = s.find(';', i);
            value = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? n : end;
        }
        if (i < n) ++i;  // the ';'
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

namespace {

// Reads the text from left to right with pos_ as the one cursor. Each helper either consumes what
// it expects or throws SqlError through fail().
class StatementParser {
public:
    explicit StatementParser(const std::string& t) : t_(t) {}

    Statement run() {
        Statement st;
        // Keywords must match in case and spacing. compare() clips to the length of the text, so a
        // shorter text just fails to match.
        if (t_.compare(0, 5, "CALL ") == 0) {
            st.kind = Statement::Kind::Call;
            pos_ = 5;
            st.procedure = delimited("a procedure name in double quotes");
            literal(" (");
            // "()" counts 0 markers and "(?,?)" counts 2. No blank may follow these commas, while
            // SET PATH requires one.
            if (peek() != ')') {
                literal("?");
                ++st.markers;
                while (peek() == ',') {
                    literal(",?");
                    ++st.markers;
                }
            }
            literal(")");
        } else if (t_.compare(0, 11, "SET PATH = ") == 0) {
            st.kind = Statement::Kind::SetPath;
            pos_ = 11;
            st.path.push_back(schema());
            while (peek() == ',') {
                literal(", ");
                st.path.push_back(schema());
            }
        } else {
            throw SqlError("42601", -104,
                           "syntax error: the test server understands only "
                           "CALL \"NAME\" (?,...) and SET PATH = ..., not: " + t_);
        }
        // Anything left over is refused, even a trailing blank or semicolon.
        if (pos_ != t_.size()) fail("the end of the statement");
        return st;
    }

private:
    [[noreturn]] void fail(const std::string& expected) const {
        throw SqlError("42601", -104,
                       "syntax error at offset " + std::to_string(pos_) + ": expected " +
                           expected + " in: " + t_);
    }
    // The '\0' at the end equals none of the characters the callers look for, so they need no
    // bounds check.
    char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
    void literal(const char* s) {
        const std::string want(s);
        if (t_.compare(pos_, want.size(), want) != 0) fail("\"" + want + "\"");
        pos_ += want.size();
    }
    std::string delimited(const char* what) {
        if (peek() != '"') fail(what);
        ++pos_;
        std::string name;
        for (;;) {
            if (pos_ >= t_.size()) fail("the closing double quote");
            const char c = t_[pos_++];
            if (c == '"') {
                if (peek() == '"') {
                    name += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
            name += c;
        }
        if (name.empty()) fail("a non-empty name between the double quotes");
        return name;
    }
    // Folds an undelimited name to upper case, so zor_a becomes ZOR_A; a delimited one keeps its
    // case. The casts to unsigned char matter because the cctype functions are undefined for
    // negative values.
    std::string schema() {
        if (peek() == '"') return delimited("a schema name");
        std::string name;
        if (!std::isalpha(static_cast<unsigned char>(peek()))) fail("a schema name");
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(t_[pos_++])));
        return name;
    }

    const std::string& t_;
    size_t pos_ = 0;
};

}  // namespace

Statement parseStatement(const std::string& text) { return StatementParser(text).run(); }

}  // namespace zorls
