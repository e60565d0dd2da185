/*
 * Looks for known secrets in text, files, directory trees and a control block, and reports hits by
 * number and place. Each secret is stored in two forms, and all searches end in inText().
 * CapturedOutput supplies text to search by pointing a descriptor at a temporary file.
 */
#include "secrets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "libserver.h"
#include "pgstate.h"
#include "tempdir.h"

namespace zortest {

SecretScanner SecretScanner::clusterPasswords() {
    SecretScanner s;
    std::optional<pg::State> state;
    try {
        state = pg::State::read(pg::defaultStateDir());
    } catch (const std::exception&) {
    }
    if (state)
        for (const auto& [role, pw] : state->passwords) s.add(pw);
    return s;
}

SecretScanner& SecretScanner::add(std::string secret) {
    if (secret.size() < 4) return *this;
    ++count_;
    // The Base64 form must be made first, since the next line moves the secret away. Both forms
    // share one number.
    secrets_.push_back({count_, zorls::base64Encode(secret), "Base64"});
    secrets_.push_back({count_, std::move(secret), "plain"});
    return *this;
}

std::string SecretScanner::inText(std::string_view text, const std::string& where) const {
    std::string found;
    // Each form is reported once per text, at its first offset.
    for (const Secret& s : secrets_) {
        const size_t at = text.find(s.form);
        if (at != std::string_view::npos)
            found += "secret " + std::to_string(s.number) + " (" + s.coding + ") at offset " +
                     std::to_string(at) + " of " + where + "\n";
    }
    return found;
}

std::string SecretScanner::inFile(const std::string& path) const { return inText(readFile(path), path); }

std::string SecretScanner::inTree(const std::string& dir) const {
    std::string found;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) found += inFile(e.path().string());
    return found;
}

std::string SecretScanner::inBlock(const ControlBlock& cb) const {
    struct Field {
        const char* name;
        const char* text;
        size_t size;
    };
#define ZORTEST_FIELD(f) Field{#f, cb.f, sizeof cb.f}
    const Field fields[] = {ZORTEST_FIELD(QV7DBName),   ZORTEST_FIELD(QV7AdminID),  ZORTEST_FIELD(QV8DBName),
                            ZORTEST_FIELD(QV8AdminID),  ZORTEST_FIELD(QV8SchemaID), ZORTEST_FIELD(ErrorInserts),
                            ZORTEST_FIELD(ErrorMessage), ZORTEST_FIELD(ExportPath), ZORTEST_FIELD(LangCode)};
#undef ZORTEST_FIELD
    std::string found;
    // strnlen stops at the array's end, so a field filled without a terminator is not read past.
    for (const Field& f : fields)
        found += inText(std::string_view(f.text, strnlen(f.text, f.size)), std::string("block field ") + f.name);
    return found;
}

CapturedOutput::CapturedOutput(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/zortest-out-XXXXXX";
    // The copy dup2 makes does not inherit O_CLOEXEC, so child processes write to the file too.
    const int file = mkostemp(tmpl, O_CLOEXEC);
    if (file < 0) throw std::runtime_error("mkostemp failed");
    path_ = tmpl;
    // Output buffered before the capture still goes to the old target.
    std::fflush(nullptr);
    saved_ = dup(fd);
    if (saved_ < 0 || dup2(file, fd) < 0) {
        ::close(file);
        throw std::runtime_error("cannot redirect descriptor " + std::to_string(fd));
    }
    ::close(file);
}

CapturedOutput::~CapturedOutput() {
    stop();
    std::remove(path_.c_str());
}

void CapturedOutput::stop() {
    // saved_ is negative once stopped, so the destructor's call after text() does nothing.
    if (saved_ < 0) return;
    // Flushing before the descriptor is restored puts pending output into the file.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    text_ = readFile(path_);
}

std::string CapturedOutput::text() {
    stop();
    return text_;
}

}  // namespace zortest
