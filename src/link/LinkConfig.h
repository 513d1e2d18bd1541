#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The constants the PC and the companion app must share: the payload cipher's
// 16-byte key secret and initialisation vector (settings LinkCipherSecret and
// LinkCipherIV, 32 hexadecimal digits each) and the two identity texts of the
// authentication. Read once; the defaults below are what the companion app
// ships with.
struct CLinkConfig {
    static constexpr const char* kDefaultCipherSecretHex = "4C756D617472614C696E6B5365637231";
    static constexpr const char* kDefaultCipherIVHex = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    static constexpr const char* kPcIdentity = "LumatraHost";       // 11 letters
    static constexpr const char* kPhoneIdentity = "LumatraHandset";  // 14 letters

    QByteArray cipherSecret; // 16 bytes
    QByteArray cipherIV;     // 16 bytes

    // The values in effect: the defaults, or what the installed reader gives.
    static const CLinkConfig& Get();

    // Installs where the two cipher settings come from (the settings store
    // does this at start-up); the reader returns the hexadecimal text of a
    // setting or an empty text for "not set". A value that is not exactly 32
    // hexadecimal digits is ignored and the default is used.
    using SettingReader = std::function<QString(const QString& name)>;
    static void SetReader(SettingReader reader);
};
