#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One access-point setting (SSID, key, whether the key is kept permanently)
// and its stored form: the flat 108-byte record, enciphered with AES-128-CBC
// under a key derived from a 16-byte seed, the way the service keeps its own
// access point in the value "SoftAP". The seed and the initialisation vector
// are the service's settings "SoftAPKeySeed" and "SoftAPIV" (32 hexadecimal
// digits each); the built-in defaults apply when they are absent or malformed.
struct SoftApSetting {
    static constexpr int kRecordSize = 108;
    static constexpr int kMaxSsidBytes = 32;
    static constexpr int kMaxKeyBytes = 63;

    QByteArray ssid; // at most 32 bytes
    QByteArray key;  // at most 63 bytes; empty when the network has no key
    bool persistent = false;
    bool valid = false;

    // The 108-byte record: SSID at 0 (33 bytes), key at 33 (64 bytes),
    // persistent at 100 and valid at 104 (32-bit little-endian).
    QByteArray ToRecord() const;
    static SoftApSetting FromRecord(const QByteArray& record);

    // The enciphered record (128 bytes), or empty when the cipher fails.
    QByteArray Seal() const;
    // The setting from an enciphered record of at most 1024 bytes; nothing
    // when it does not decipher to at least a whole record.
    static std::optional<SoftApSetting> Open(const QByteArray& sealed);

    // Loads and stores the service's "SoftAP" value.
    static std::optional<SoftApSetting> Load();
    bool Store() const;
    static bool Erase();
};
