// Passwords never reach the log, the error fields, stdout; the scanner that checks it finds them.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "libserver.h"

#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate_fixture.h"
#include "secrets.h"

namespace {

using SecretsTest = zortest::MigrationTest;

constexpr const char* kPlanted = "Pl4nted-Secret-7x";

TEST_F(SecretsTest, TheScannerFindsAPlantedPasswordInAFileInStdoutAndInTheBlock) {
    zortest::SecretScanner scan;
    scan.add(kPlanted);

    zortest::writeFile(cwd.file("clean.txt"), "nothing to see\n");
    EXPECT_EQ(scan.inTree(cwd.path()), "");
    std::filesystem::create_directory(cwd.file("sub"));
    zortest::writeFile(cwd.file("sub/script.bat"), std::string("connect to X user Y using ") + kPlanted + "\n");
    // The text before the password has 26 characters, so the offset counts from 0. Secrets are
    // numbered from 1.
    EXPECT_EQ(scan.inTree(cwd.path()), "secret 1 (plain) at offset 26 of " + cwd.file("sub/script.bat") + "\n");

    zortest::CapturedOutput out(STDOUT_FILENO);
    std::printf("password=%s\n", zorls::base64Encode(kPlanted).c_str());
    // The encoded form counts as a leak too, and is reported as Base64 at the 9 characters after
    // "password=".
    EXPECT_EQ(scan.inText(out.text(), "stdout"), "secret 1 (Base64) at offset 9 of stdout\n");

    zortest::Block cb = zortest::newBlock();
    std::strcpy(cb->QV7AdminPW, kPlanted);  // where it belongs: not a finding
    EXPECT_EQ(scan.inBlock(*cb), "");
    std::snprintf(cb->ErrorMessage, sizeof cb->ErrorMessage, "login %s failed", kPlanted);
    EXPECT_EQ(scan.inBlock(*cb), "secret 1 (plain) at offset 6 of block field ErrorMessage\n");
}

TEST_F(SecretsTest, PasswordFieldsPrintMaskedInInsertsMessagesLogAndStdout) {
    zortest::Block cb = zortest::newBlock();
    std::strcpy(cb->QV7AdminPW, kPlanted);
    std::strcpy(cb->QV8AdminPW, "An0ther-Secret-8y");
    zortest::SecretScanner scan;
    scan.add(cb->QV7AdminPW).add(cb->QV8AdminPW);

    // A password handed to the formatter by mistake never shows.
    zormig::fail(*cb, zormig::kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, -1)
        .inserts("%d,%s,%s,%d", cb->QV7AdminPW, cb->QV8AdminPW + 3, -1)
        .message("Connect with %s failed (%s %d)\n", cb->QV7AdminPW);
    // A pointer into the middle of a password field is masked as well. The mask has eight stars
    // for both, so it does not give away the length.
    EXPECT_EQ(std::string(cb->ErrorInserts), "22001,********,********,-1");
    EXPECT_EQ(scan.inBlock(*cb), "");
    zormig::logLine("%s: Connecting with %s\n", cb->QV8AdminPW);
    zortest::CapturedOutput out(STDOUT_FILENO);
    zormig::printTo(stdout, "%s|%-10s|\n", cb->QV7AdminPW, cb->QV8AdminPW);
    // Width applies to the mask, not to the password: %-10s adds two spaces to the eight stars.
    EXPECT_EQ(out.text(), "********|********  |\n");
    EXPECT_EQ(logText(), std::string(zortest::kFixedStamp) + ": Connecting with ********\n");
    EXPECT_EQ(scan.inTree(cwd.path()), "");
}

TEST(ReleaseBackEnd, WipesThePasswords) {
    ControlBlock* cb = nullptr;
    // Uses a bare pointer, because the test releases the block itself further down.
    ASSERT_EQ(InitializeBackEnd(&cb), 0);
    std::strcpy(cb->QV7AdminPW, kPlanted);
    std::strcpy(cb->QV8AdminPW, kPlanted);
    std::strcpy(cb->QV7DBName, "OLDLS");
    zormig::wipeSecrets(*cb);
    const char zeros[129] = {};
    // Compares 129 bytes, not just the text up to the first zero: clearing the first character
    // alone would leave the rest readable.
    EXPECT_EQ(std::memcmp(cb->QV7AdminPW, zeros, sizeof zeros), 0);
    EXPECT_EQ(std::memcmp(cb->QV8AdminPW, zeros, sizeof zeros), 0);
    EXPECT_STREQ(cb->QV7DBName, "OLDLS");
    // Saved now, as cb may not be used after the release. The last check passes this address on
    // without reading through it.
    const void* field = cb->QV7AdminPW;
    EXPECT_TRUE(zormig::isSecret(field));
    zormig::ReleaseBackEnd(cb);
    // Masking goes by address, so a released block has to be forgotten, or unrelated text stored
    // there later would print as stars.
    EXPECT_FALSE(zormig::isSecret(field)) << "the memory of a released block may hold anything later";
}

}  // namespace
