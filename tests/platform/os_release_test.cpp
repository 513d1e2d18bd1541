// The OS identifier a Linux system reports from its os-release text: the
// supported systems are the current generation (no question at start), any
// other system is one the program does not know.
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(OsRelease, SupportedDebianReleasesAreTheCurrentGenerationOthersAreUnknown)
{
    const struct {
        const char* text;
        uint16_t expected;
    } table[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         plat::OSID_WINDOWS8},
        {"ID=debian\nVERSION_ID='13'\n", plat::OSID_WINDOWS8},
        {"ID=debian\nVERSION_ID=\"11\"\n", plat::OSID_FUTURE},
        {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"12\"\n", plat::OSID_FUTURE},
        {"ID=debian\n", plat::OSID_FUTURE},                        // testing: no version
        {"ID_LIKE=debian\nVERSION_ID=12\n", plat::OSID_FUTURE},    // ID_LIKE is not ID
        {"", plat::OSID_FUTURE},
    };
    for (const auto& row : table) {
        EXPECT_EQ(plat::OsIdentifierOfRelease(QByteArray(row.text)), row.expected) << row.text;
    }
}

} // namespace
