#pragma once

#include "platform/Registry.h"

#include <QString>

#include <cstdint>
#include <mutex>

namespace MiscCommon {
class CMiscCommon;
}

// Persistent setting values. Each value is one typed datum with its own lock,
// read from and written to either the machine registry (writes through the
// hardware-support driver client) or the settings file, by a use-registry
// flag the caller gives (CDataBase::UseRegistry()).

// The application's key and the profiles' key below it.
inline const QString kLumatraKeyPath = QStringLiteral("software\\Quillmark\\Lumatra\\");
inline const QString kProfileKeyPath = QStringLiteral("software\\Quillmark\\Lumatra\\Profile\\");

class CDataValue {
public:
    explicit CDataValue(uint32_t kind);
    CDataValue(const CDataValue&) = delete;
    CDataValue& operator=(const CDataValue&) = delete;

    // Reads the stored value (registry: the value's bytes; file: the key's
    // text parsed by the kind). The value is made empty first, so a failed
    // read leaves it empty; true when it holds data afterwards. Reads take
    // the data whatever the locked flag says.
    bool Read(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t access,
              bool useRegistry);
    // Stores the value; refused (false) when it holds no data.
    bool Write(plat::RegHive hive, const QString& keyPath, const QString& valueName, bool useRegistry);

    // The locked flag: while set, the assignment operations of the views are
    // ignored (the low-level set and the numeric setters are not).
    void Lock();
    void Unlock();
    bool IsLocked() const;
    bool IsValid() const;
    uint32_t GetKind() const { return m_dwKind; }

    // Low-level set: a string takes the text (UTF-16 units up to the first
    // zero; none gives empty), a number takes `length` bytes (at most its
    // width; more is refused with false). The value becomes valid.
    bool SetData(const void* data, size_t length);
    // Makes the value empty (not valid).
    void Invalidate();
    // Takes the text of a settings-file entry by the value's kind: a string
    // as is, a 32-bit number as signed decimal, a 64-bit number as
    // hexadecimal. The value becomes valid; a number that does not parse
    // becomes 0 and the result is false.
    bool SetFromFileText(const QString& text);

protected:
    // Caller holds m_cs.
    bool SetDataLocked(const void* data, size_t length);
    bool ReadLocked(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t access,
                    bool useRegistry);
    bool SetFromFileTextLocked(const QString& text);
    QString EncodeForFile() const;

    const uint32_t m_dwKind;
    uint32_t m_dwLocked = 0;
    uint32_t m_dwValid = 0;
    uint64_t m_qwNumber = 0;
    QString m_strText;
    uint32_t m_dwWidth = 0;
    mutable std::mutex m_cs;
};

class CDataString : public CDataValue {
public:
    CDataString();
    explicit CDataString(const QString& text);
    virtual ~CDataString();

    // Assignments; ignored while the value is locked.
    virtual void Assign(const CDataString& other);
    virtual void Assign(const QString& text);
    CDataString& operator=(const CDataString& other)
    {
        Assign(other);
        return *this;
    }
    CDataString& operator=(const QString& text)
    {
        Assign(text);
        return *this;
    }
    void Set(const QString& text) { Assign(text); }

    // The text; empty when not valid.
    QString Get() const;
    operator QString() const { return Get(); }

    // Exact, case-sensitive comparison; a null text tests for emptiness.
    bool IsEqual(const QString& text = QString()) const;
    bool IsNotEqual(const QString& text = QString()) const { return !IsEqual(text); }
    bool operator==(const QString& text) const { return IsEqual(text); }
    bool operator!=(const QString& text) const { return !IsEqual(text); }
};

class CDataDWord : public CDataValue {
public:
    CDataDWord();
    // The number (0 when not valid), its low and high 16 bits.
    int32_t Get() const;
    uint32_t GetUnsigned() const { return static_cast<uint32_t>(Get()); }
    uint16_t GetLow() const { return static_cast<uint16_t>(GetUnsigned() & 0xFFFF); }
    uint16_t GetHigh() const { return static_cast<uint16_t>(GetUnsigned() >> 16); }
    // Not blocked by the locked flag.
    void Set(uint32_t value);
};

class CDataByte : public CDataValue {
public:
    CDataByte();
    uint8_t Get() const;
    // Masked to 8 bits; ignored while locked.
    void Set(int value);
};

class CDataQWord : public CDataValue {
public:
    CDataQWord();
    uint64_t Get() const;
    void Set(uint64_t value);
    void Assign(const CDataQWord& other);
    CDataQWord& operator=(const CDataQWord& other)
    {
        Assign(other);
        return *this;
    }
};

// A thin layer over the driver client for the registry changes of the store:
// rejects a missing key path or value name and any of 260 characters or more
// before calling the client, and reports true when the client returns 0.
class CDriverRegistry {
public:
    // The process's driver client (start-up installs it; none: every call fails).
    static void SetClient(MiscCommon::CMiscCommon* client);
    static MiscCommon::CMiscCommon* GetClient();

    static bool WriteValue(plat::RegHive hive, const QString& path, const QString& name, uint32_t type,
                           const void* data, uint32_t length);
    static bool WriteString(plat::RegHive hive, const QString& path, const QString& name, const QString& text);
    static bool WriteDWord(plat::RegHive hive, const QString& path, const QString& name, uint32_t value);
    static bool WriteBinary(plat::RegHive hive, const QString& path, const QString& name, const QByteArray& bytes);
    // Accepted for types 1, 2 and 7.
    static bool ReadString(plat::RegHive hive, const QString& path, const QString& name, QString* text);
    // Accepted only for type 4 with 4 bytes.
    static bool ReadDWord(plat::RegHive hive, const QString& path, const QString& name, uint32_t* value);
    static bool ReadBinary(plat::RegHive hive, const QString& path, const QString& name, QByteArray* bytes);
    static bool ReadSize(plat::RegHive hive, const QString& path, const QString& name, uint32_t* size);
    static bool ValueExists(plat::RegHive hive, const QString& path, const QString& name);
    static bool CreateKey(plat::RegHive hive, const QString& path);
    static bool DeleteKey(plat::RegHive hive, const QString& path);
    static bool DeleteValue(plat::RegHive hive, const QString& path, const QString& name);
    static bool KeyExists(plat::RegHive hive, const QString& path, bool* exists);

    static bool IsAcceptablePath(const QString& text);
};

// The settings file.
class CSettingsFile {
public:
    // <common application data>/quillmark/lumatra/Settings.ini
    static QString Path();
    static QString Folder();
    // "LOCAL_MACHINE\" or "CURRENT_USER\" + key path; empty (and false) for other hives.
    static bool SectionName(plat::RegHive hive, const QString& keyPath, QString* section);
    // Group of the installed system's settings folder and file.
    static constexpr const char* kGroupName = "lumatra";
};

// Start-up: in file mode, creates the settings folder and an empty settings
// file when absent (group-only access; the running user's alone under a
// development root). Nothing in registry mode. Failures are ignored.
void PrepareSettingsFile(bool useRegistry);

// The re-sleep cancel flag, read and written directly (registry mode through
// CDriverRegistry with REG_DWORD; file mode "%d" in the application section).
bool WriteReSleepCanceled(uint32_t value, bool useRegistry);
uint32_t ReadReSleepCanceled(bool useRegistry);

// Values read from the machine store whatever the mode (Stop, the diagnostic
// switches; see MachineStore.h): set only when the value has type REG_DWORD.
bool ReadRegistryDWord(const QString& name, uint32_t* value);
// True when ReadRegistryDWord gives a nonzero number.
bool IsRegistrySwitchSet(const QString& name);
// The product version text (REG_SZ), empty when absent.
QString ReadRegistryVersion();
