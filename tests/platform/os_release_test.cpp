// Which Linux systems are supported, from their os-release text: the
// supported ones start without a question, any other is a system the program
// does not know.
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(OsRelease, OnlyDebian12And13AreSupported)
{
    const struct {
        const char* text;
        bool supported;
    } table[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", true},
        {"ID=debian\nVERSION_ID='13'\n", true},
        {"ID=debian\nVERSION_ID=\"11\"\n", false},
        {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"12\"\n", false},
        {"ID=debian\n", false},                     // testing: no version
        {"ID_LIKE=debian\nVERSION_ID=12\n", false}, // ID_LIKE is not ID
        {"", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(plat::IsSupportedRelease(QByteArray(row.text)), row.supported) << row.text;
    }
}

// Every Linux system is the later platform: none of the two known
// generations' limits (no access point of the PC's own for a copy, no remote
// desktop on some editions) apply to it, supported or not.
TEST(OsRelease, LinuxIsTheLaterPlatform)
{
    EXPECT_EQ(plat::CreateLinuxSystemInfo()->OsIdentifier(), plat::OSID_FUTURE);
}

} // namespace
