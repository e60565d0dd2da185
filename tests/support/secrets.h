// Finding passwords where they must never be: files, captured output, the control block, texts.
//
//   zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();  // this run's roles
//   scan.add(cb->QV7AdminPW);                        // and any other secret
//   zortest::CapturedOutput out(STDOUT_FILENO);      // from here on, stdout goes to a file
//   ... run the code under test ...
//   EXPECT_EQ(scan.inText(out.text(), "stdout"), "");
//   EXPECT_EQ(scan.inBlock(*cb), "");                // every text field but the two passwords
//   EXPECT_EQ(scan.inTree(cwd.path()), "");          // every file below the directory
//
// Each secret is looked for as it is and in Base64 (the coding passwords travel in). A finding
// names the place, the offset and the secret's number, never the secret itself; "" means clean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zormigrate.h"

namespace zortest {

class SecretScanner {
public:
    // The passwords of the test cluster's roles; none when the cluster is not running.
    static SecretScanner clusterPasswords();

    SecretScanner& add(std::string secret);  // texts shorter than 4 bytes are ignored
    size_t size() const { return secrets_.size(); }

    std::string inText(std::string_view text, const std::string& where) const;
    std::string inFile(const std::string& path) const;
    std::string inTree(const std::string& dir) const;  // every regular file below dir
    std::string inBlock(const ControlBlock& cb) const;

private:
    struct Secret {
        size_t number;
        std::string form;  // as it is, or its Base64
        const char* coding;
    };
    std::vector<Secret> secrets_;
    size_t count_ = 0;
};

// Sends a file descriptor (STDOUT_FILENO, STDERR_FILENO) to a temporary file until text() or the
// end of the object; the C streams are flushed on both sides.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    // Stops capturing (the first time) and returns everything captured.
    std::string text();

private:
    void stop();
    int fd_;
    int saved_ = -1;
    std::string path_;
    std::string text_;
};

}  // namespace zortest
