// Loading a vendor library: only files nobody else may change are loaded.
#include "platform/MyWifiApi.h"
#include "platform/PluginLibrary.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The vendor library built alongside the tests; the second test loads a copy of it so it can
// change the copy's permissions without touching this file.
const QString kLibrary = QStringLiteral(LUMATRA_BINARY_DIR "/vendor/libPanApi.so");

} // namespace

TEST(PluginLibrary, LoadsATrustedLibraryAndFindsItsFunctions)
{
    CPluginLibrary library;
    ASSERT_TRUE(library.Load(kLibrary)) << library.Error().toStdString();
    // Symbol hands back an untyped address, so the cast is what gives it a callable signature; a
    // null result is caught before the call.
    auto version = reinterpret_cast<WifiPanGetPanAPIVersionFn>(library.Symbol("WifiPanGetPanAPIVersion"));
    ASSERT_NE(version, nullptr);
    uint32_t value = 0;
    EXPECT_EQ(version(&value), MYWIFI_SUCCESS);
    // Only the upper 16 bits of the reported value are checked, and they must be at least 14.
    EXPECT_GE(value >> 16, 14u);
    // An unknown export name yields null and leaves the loaded library usable.
    EXPECT_EQ(library.Symbol("NoSuchFunction"), nullptr);
}

TEST(PluginLibrary, RefusesFilesOthersMayWriteAndMissingOnes)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("libPanApi.so"));
    ASSERT_TRUE(QFile::copy(kLibrary, copy));
    // The directory is limited to its owner first, so the file's own mode is the only thing the
    // next two Load calls differ by.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    CPluginLibrary library;
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::WriteGroup);
    EXPECT_FALSE(library.Load(copy));
    EXPECT_TRUE(library.Error().contains(QStringLiteral("writable")));
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The same object loads after a refused attempt once group write is gone.
    EXPECT_TRUE(library.Load(copy)) << library.Error().toStdString();

    // The file stays owner-only, yet others now may write the directory that holds it, and that
    // alone makes Load fail.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther);
    EXPECT_FALSE(library.Load(copy)) << "a directory others may write is no safe place";
    EXPECT_FALSE(library.Load(dir.filePath(QStringLiteral("absent.so"))));
}
