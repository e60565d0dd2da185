/*
 * Writes a package's section table out as the text of its bind file, and reads the head of such a
 * text back. writeBindFile takes the file name from bindFileName and the content from
 * bindFileText, which spells every variable through appendVars. parseBindFile steps through the
 * first three lines with line(), in the order in which bindFileText wrote them, so a change to a
 * prefix or to that order has to be made on both sides.
 */
#include "bindfile.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace zormig::sql {

namespace {

// Indexed by the numeric value of a section's kind, so the names must stay in the order of the
// enumerators, starting from 0.
constexpr const char* kKindNames[] = {"Query", "Change", "Plain", "Cursor", "Immediate", "Dynamic"};

// Flags follow in the fixed order d, w, s: a descriptive, secret variable of code 460 and width
// 128 becomes 460:128ds.
void appendVars(std::string& out, std::span<const Var> vars) {
    if (vars.empty()) {
        out += '-';
        return;
    }
    bool first = true;
    for (const Var& v : vars) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(v.code());
        if (!v.number()) out += ':' + std::to_string(v.width);
        if (v.descriptive()) out += 'd';
        if (v.whole()) out += 'w';
        if (v.secret()) out += 's';
    }
}

// The rest of `text` after `prefix` on the line that starts at `at`; advances `at` past the line.
std::optional<std::string_view> line(std::string_view text, size_t& at, std::string_view prefix) {
    // A line counts only with its newline, so a text cut off within the token line is refused.
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view l = text.substr(at, end - at);
    at = end + 1;
    if (l.substr(0, prefix.size()) != prefix) return std::nullopt;
    return l.substr(prefix.size());
}

}  // namespace

std::string bindFileName(const PackageDef& def) {
    std::string name(def.name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name + ".bnd";
}

std::string bindFileText(const PackageDef& def) {
    char token[17];
    const uint64_t t = packageToken(def);
    // The first digit comes from bits 60 to 63, the last from bits 0 to 3. Leading zeros are kept,
    // which gives the 16 digits parseBindFile insists on.
    for (int i = 0; i < 16; ++i) token[i] = "0123456789abcdef"[(t >> (60 - 4 * i)) & 0xF];
    token[16] = '\0';

    std::string out(kBindFileMagic);
    out += "\npackage ";
    out += def.name;
    out += "\ntoken ";
    out += token;
    out += "\nsections " + std::to_string(def.sections.size()) + "\n";
    for (const Section& s : def.sections) {
        out += "section " + std::to_string(s.number) + " " + kKindNames[static_cast<int>(s.kind)] + " " + s.function;
        out += " in ";
        appendVars(out, s.in);
        out += " out ";
        appendVars(out, s.out);
        out += '\n';
    }
    return out;
}

std::optional<BindFileHeader> parseBindFile(std::string_view text) {
    size_t at = 0;
    const auto magic = line(text, at, "");
    if (!magic || *magic != kBindFileMagic) return std::nullopt;
    const auto package = line(text, at, "package ");
    const auto token = line(text, at, "token ");
    if (!package || package->empty() || !token || token->size() != 16) return std::nullopt;
    for (char c : *package)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    BindFileHeader h;
    h.package = std::string(*package);
    // from_chars in base 16 would accept upper-case digits too; this loop holds the token to the
    // lower-case form that bindFileText writes.
    for (char c : *token)
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) return std::nullopt;
    const auto [end, ec] = std::from_chars(token->data(), token->data() + token->size(), h.token, 16);
    if (ec != std::errc() || end != token->data() + token->size()) return std::nullopt;
    return h;
}

std::string writeBindFile(const std::string& directory, const PackageDef& def) {
    const std::string path = directory + "/" + bindFileName(def);
    const std::string temporary = path + ".tmp";
    const std::string text = bindFileText(def);
    FILE* f = std::fopen(temporary.c_str(), "we");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closed even after a short write, so the handle does not leak; buffered bytes may fail to
    // reach the disk only here, hence the result counts.
    const bool closed = f && std::fclose(f) == 0;
    if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return "";
    // The reason is read from errno before std::remove, which may overwrite it.
    const std::string why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return why;
}

}  // namespace zormig::sql
