/*
 * Implements typed setting values that move between memory and either the registry or the settings
 * file, plus registry helpers that go through a driver client and a few settings accessed
 * directly. Each CDataValue keeps a kind, a valid flag, a number or text, and a locked flag under
 * its own mutex. Public methods take that mutex and call *Locked helpers, which assume it is
 * already held. Registry reads use plat::Registry(), registry writes go through CDriverRegistry
 * and the client installed with SetClient, and file access uses CPrivateProfile with section names
 * from CSettingsFile::SectionName. Numbers are moved as little-endian bytes; the file form is
 * text.
 */
#include "store/DataValue.h"

#include "driver/MiscCommon.h"
#include "platform/Paths.h"
#include "platform/PrivateProfile.h"
#include "shell/Trace.h"
#include "store/MachineStore.h"

#include <atomic>
#include <cstring>

namespace {

// Process-wide client pointer, held in an atomic so that SetClient and callers on other threads
// each see a whole pointer. The store does not own it.
std::atomic<MiscCommon::CMiscCommon*> g_driverClient{nullptr};

// Little-endian: 0x01020304 at width 4 gives the bytes 04 03 02 01. Bytes above the width are
// dropped, so width 4 keeps only the low 32 bits.
QByteArray NumberBytes(uint64_t number, uint32_t width)
{
    QByteArray data(static_cast<qsizetype>(width), '\0');
    for (uint32_t i = 0; i < width; ++i) {
        data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    return data;
}

} // namespace

// ---------------------------------------------------------------------------
// CDataValue

CDataValue::CDataValue(uint32_t kind) : m_dwKind(kind) {}

// The flag is read under the same mutex by the views' Assign methods and by CDataByte::Set.
void CDataValue::Lock()
{
    std::lock_guard guard(m_cs);
    m_dwLocked = 1;
}

void CDataValue::Unlock()
{
    std::lock_guard guard(m_cs);
    m_dwLocked = 0;
}

bool CDataValue::IsLocked() const
{
    std::lock_guard guard(m_cs);
    return m_dwLocked != 0;
}

bool CDataValue::IsValid() const
{
    std::lock_guard guard(m_cs);
    return m_dwValid != 0;
}

// Both the number and the text are cleared, so every view's Get returns 0 or empty afterwards.
void CDataValue::Invalidate()
{
    std::lock_guard guard(m_cs);
    m_dwValid = 0;
    m_qwNumber = 0;
    m_strText.clear();
}

// std::mutex is not recursive, so code that already holds m_cs must call SetDataLocked instead;
// calling this would block on the held lock.
bool CDataValue::SetData(const void* data, size_t length)
{
    std::lock_guard guard(m_cs);
    return SetDataLocked(data, length);
}

bool CDataValue::SetDataLocked(const void* data, size_t length)
{
    // A string takes length/2 UTF-16 units, drops an odd trailing byte and stops at the first zero
    // unit. Example: bytes 'A',0,'B',0,0,0 (length 6) give "AB". Null data gives a valid empty
    // string.
    if (m_dwKind == plat::REG_SZ) {
        m_strText.clear();
        if (data != nullptr) {
            const auto* units = static_cast<const char16_t*>(data);
            const size_t count = length / sizeof(char16_t);
            size_t n = 0;
            while (n < count && units[n] != 0) {
                ++n;
            }
            m_strText = QString(reinterpret_cast<const QChar*>(units), static_cast<qsizetype>(n));
        }
        m_dwValid = 1;
        return true;
    }
    // Every kind other than REG_SZ and REG_QWORD is handled as a 4-byte number.
    const uint32_t width = m_dwKind == plat::REG_QWORD ? 8 : 4;
    // The refusal comes before any member changes, so the old number and validity stay.
    if (data != nullptr && length > width) {
        // More bytes than the number holds: refused rather than overrun.
        return false;
    }
    m_dwWidth = width;
    m_qwNumber = 0;
    if (data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Fewer bytes than the width fill only the low bytes: 34 12 gives 0x1234. Null data gives
        // 0.
        for (size_t i = 0; i < length; ++i) {
            m_qwNumber |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        }
    }
    m_dwValid = 1;
    return true;
}

bool CDataValue::Read(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t access,
                      bool useRegistry)
{
    std::lock_guard guard(m_cs);
    return ReadLocked(hive, keyPath, valueName, access, useRegistry);
}

bool CDataValue::ReadLocked(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t access,
                            bool useRegistry)
{
    // Cleared before any lookup, so every failure path below leaves the value invalid.
    m_dwValid = 0;
    m_qwNumber = 0;
    m_strText.clear();
    if (useRegistry) {
        uint32_t type = 0;
        QByteArray data;
        // The registry type is not checked against m_dwKind. For example, a short string's bytes
        // read into a number value fill its low bytes.
        const long rc = plat::Registry().QueryValue(hive, keyPath, valueName, &type, &data);
        if (rc != plat::REG_ERROR_SUCCESS) {
            return false;
        }
        // The bytes are taken as stored, whatever their type.
        if (!SetDataLocked(data.constData(), static_cast<size_t>(data.size()))) {
            LTRACE("CDataValue::Read %s too long<%d>\n", qUtf8Printable(valueName), static_cast<int>(data.size()));
            m_dwValid = 0;
            return false;
        }
        return m_dwValid != 0;
    }
    QString section;
    // Hives other than the two handled by SectionName end the file read with false, and the value
    // stays empty.
    if (!CSettingsFile::SectionName(hive, keyPath, &section)) {
        return false;
    }
    // A missing entry arrives as empty text. The result is the validity after the text is taken,
    // not whether a number parsed.
    SetFromFileTextLocked(plat::CPrivateProfile::GetString(CSettingsFile::Path(), section, valueName, QString()));
    return m_dwValid != 0;
}

bool CDataValue::SetFromFileText(const QString& text)
{
    std::lock_guard guard(m_cs);
    return SetFromFileTextLocked(text);
}

bool CDataValue::SetFromFileTextLocked(const QString& text)
{
    if (m_dwKind == plat::REG_SZ) {
        // The text is passed on as raw UTF-16 bytes, so it goes the same way as registry data; an
        // embedded zero unit cuts it short.
        const QByteArray units(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return SetDataLocked(units.constData(), static_cast<size_t>(units.size()));
    }
    bool ok = false;
    uint64_t number = 0;
    if (m_dwKind == plat::REG_QWORD) {
        // Hexadecimal without prefix: "1F" gives 31, the form EncodeForFile writes.
        number = text.toULongLong(&ok, 16);
    } else {
        // Accepts -2147483648 through 4294967295. "-1" and "4294967295" both store 0xFFFFFFFF;
        // anything outside that range is not ok.
        const qlonglong signedValue = text.toLongLong(&ok, 10);
        ok = ok && signedValue >= INT32_MIN && signedValue <= static_cast<qlonglong>(UINT32_MAX);
        number = static_cast<uint32_t>(signedValue);
    }
    // Text that does not parse is still stored as a valid 0; only the return value reports the
    // failure.
    if (!ok) {
        number = 0;
    }
    const QByteArray bytes = NumberBytes(number, m_dwKind == plat::REG_QWORD ? 8 : 4);
    SetDataLocked(bytes.constData(), static_cast<size_t>(bytes.size()));
    return ok;
}

QString CDataValue::EncodeForFile() const
{
    if (m_dwKind == plat::REG_SZ) {
        return m_strText;
    }
    if (m_dwKind == plat::REG_QWORD) {
        // Example: 31 is written as "1F".
        return QString::number(m_qwNumber, 16).toUpper();
    }
    // Written as signed decimal: 0xFFFFFFFF gives "-1", which SetFromFileTextLocked reads back to
    // the same bits.
    return QString::number(static_cast<int32_t>(static_cast<uint32_t>(m_qwNumber)));
}

bool CDataValue::Write(plat::RegHive hive, const QString& keyPath, const QString& valueName, bool useRegistry)
{
    std::lock_guard guard(m_cs);
    // An invalid value writes nothing, so the stored entry stays as it was.
    if (m_dwValid == 0) {
        return false;
    }
    if (useRegistry) {
        // Registry writes go through the driver client and fail when none is installed.
        if (m_dwKind == plat::REG_SZ) {
            // The text without its terminating zero.
            const QByteArray data = plat::RegStringData(m_strText, false);
            return CDriverRegistry::WriteValue(hive, keyPath, valueName, m_dwKind, data.constData(),
                                               static_cast<uint32_t>(data.size()));
        }
        const QByteArray data = NumberBytes(m_qwNumber, m_dwKind == plat::REG_QWORD ? 8 : 4);
        return CDriverRegistry::WriteValue(hive, keyPath, valueName, m_dwKind, data.constData(),
                                           static_cast<uint32_t>(data.size()));
    }
    QString section;
    if (!CSettingsFile::SectionName(hive, keyPath, &section)) {
        return false;
    }
    const QString text = EncodeForFile();
    // Text that IsAcceptableText refuses never reaches the file; the refusal is only traced.
    if (!plat::CIniDocument::IsAcceptableText(text)) {
        LTRACE("CDataValue::Write %s refused\n", qUtf8Printable(valueName));
        return false;
    }
    return plat::CPrivateProfile::WriteString(CSettingsFile::Path(), section, valueName, text);
}

// ---------------------------------------------------------------------------
// Typed views

CDataString::CDataString() : CDataValue(plat::REG_SZ) {}

// A new value is never locked, so this always leaves it valid.
CDataString::CDataString(const QString& text) : CDataValue(plat::REG_SZ)
{
    Assign(text);
}

CDataString::~CDataString() = default;

// Because each lock is held on its own, two threads running a = b and b = a at the same time
// cannot deadlock.
void CDataString::Assign(const CDataString& other)
{
    if (&other == this) {
        return;
    }
    // Take the other's text under its own lock first: never two locks at once.
    QString text;
    bool valid = false;
    {
        std::lock_guard guard(other.m_cs);
        text = other.m_strText;
        valid = other.m_dwValid != 0;
    }
    std::lock_guard guard(m_cs);
    // A locked target stays unchanged, even when the source is invalid.
    if (m_dwLocked != 0) {
        return;
    }
    if (!valid) {
        m_dwValid = 0;
        m_strText.clear();
        return;
    }
    m_strText = text;
    m_dwValid = 1;
}

// A null text is stored as a valid, empty value.
void CDataString::Assign(const QString& text)
{
    std::lock_guard guard(m_cs);
    if (m_dwLocked != 0) {
        return;
    }
    m_strText = text;
    m_dwValid = 1;
}

QString CDataString::Get() const
{
    std::lock_guard guard(m_cs);
    return m_dwValid != 0 ? m_strText : QString();
}

// With the null default, a match happens both for an invalid value and for a valid empty one,
// since Get returns empty text for an invalid value.
bool CDataString::IsEqual(const QString& text) const
{
    const QString mine = Get();
    if (text.isNull()) {
        return mine.isEmpty();
    }
    return mine == text;
}

CDataDWord::CDataDWord() : CDataValue(plat::REG_DWORD) {}

int32_t CDataDWord::Get() const
{
    std::lock_guard guard(m_cs);
    // The low 32 bits are read as signed: 0xFFFFFFFF gives -1.
    return m_dwValid != 0 ? static_cast<int32_t>(static_cast<uint32_t>(m_qwNumber)) : 0;
}

void CDataDWord::Set(uint32_t value)
{
    std::lock_guard guard(m_cs);
    SetDataLocked(&value, sizeof value);
}

// The byte is stored with kind REG_DWORD, so in the registry and the file it appears as a 32-bit
// number.
CDataByte::CDataByte() : CDataValue(plat::REG_DWORD) {}

uint8_t CDataByte::Get() const
{
    std::lock_guard guard(m_cs);
    return m_dwValid != 0 ? static_cast<uint8_t>(m_qwNumber & 0xFF) : 0;
}

void CDataByte::Set(int value)
{
    std::lock_guard guard(m_cs);
    if (m_dwLocked != 0) {
        return;
    }
    // Examples: 300 stores 44, and -1 stores 255.
    const uint32_t masked = static_cast<uint32_t>(value) & 0xFF;
    SetDataLocked(&masked, sizeof masked);
}

CDataQWord::CDataQWord() : CDataValue(plat::REG_QWORD) {}

uint64_t CDataQWord::Get() const
{
    std::lock_guard guard(m_cs);
    return m_dwValid != 0 ? m_qwNumber : 0;
}

void CDataQWord::Set(uint64_t value)
{
    std::lock_guard guard(m_cs);
    SetDataLocked(&value, sizeof value);
}

// Unlike CDataString::Assign, this does not check the locked flag.
void CDataQWord::Assign(const CDataQWord& other)
{
    if (&other == this) {
        return;
    }
    uint64_t number = 0;
    bool valid = false;
    {
        std::lock_guard guard(other.m_cs);
        number = other.m_qwNumber;
        valid = other.m_dwValid != 0;
    }
    std::lock_guard guard(m_cs);
    // Becoming invalid clears only the number; m_strText is not touched.
    if (!valid) {
        m_dwValid = 0;
        m_qwNumber = 0;
        return;
    }
    SetDataLocked(&number, sizeof number);
}

// ---------------------------------------------------------------------------
// CDriverRegistry

void CDriverRegistry::SetClient(MiscCommon::CMiscCommon* client)
{
    g_driverClient.store(client);
}

MiscCommon::CMiscCommon* CDriverRegistry::GetClient()
{
    return g_driverClient.load();
}

bool CDriverRegistry::IsAcceptablePath(const QString& text)
{
    // True when the text is nonempty and shorter than plat::kRegMaxPath. It applies to both key
    // paths and value names.
    return !text.isEmpty() && text.size() < plat::kRegMaxPath;
}

bool CDriverRegistry::WriteValue(plat::RegHive hive, const QString& path, const QString& name, uint32_t type,
                                 const void* data, uint32_t length)
{
    MiscCommon::CMiscCommon* client = GetClient();
    if (!IsAcceptablePath(path) || !IsAcceptablePath(name) || client == nullptr) {
        return false;
    }
    // Only MISC_RESULT_OK counts as success.
    return client->SetRegistry(hive, path, name, type, data, length) == MiscCommon::MISC_RESULT_OK;
}

bool CDriverRegistry::WriteString(plat::RegHive hive, const QString& path, const QString& name, const QString& text)
{
    // The text is written without its terminating zero, the same as in CDataValue::Write.
    const QByteArray data = plat::RegStringData(text, false);
    return WriteValue(hive, path, name, plat::REG_SZ, data.constData(), static_cast<uint32_t>(data.size()));
}

bool CDriverRegistry::WriteDWord(plat::RegHive hive, const QString& path, const QString& name, uint32_t value)
{
    // The 4 bytes are little-endian, the same layout ReadDWord reassembles.
    const QByteArray data = NumberBytes(value, 4);
    return WriteValue(hive, path, name, plat::REG_DWORD, data.constData(), 4);
}

bool CDriverRegistry::WriteBinary(plat::RegHive hive, const QString& path, const QString& name,
                                  const QByteArray& bytes)
{
    return WriteValue(hive, path, name, plat::REG_BINARY, bytes.constData(), static_cast<uint32_t>(bytes.size()));
}

namespace {

// Queries the whole value: its size first, then its data.
bool QueryWhole(plat::RegHive hive, const QString& path, const QString& name, uint32_t* type, QByteArray* data)
{
    MiscCommon::CMiscCommon* client = CDriverRegistry::GetClient();
    if (!CDriverRegistry::IsAcceptablePath(path) || !CDriverRegistry::IsAcceptablePath(name) || client == nullptr) {
        return false;
    }
    uint32_t size = 0;
    // The first query passes a null buffer and asks only for the size. If the value changes size
    // before the second query, got differs from size and the read fails.
    if (client->QueryRegistry(hive, path, name, type, nullptr, &size) != MiscCommon::MISC_RESULT_OK) {
        return false;
    }
    data->resize(static_cast<qsizetype>(size));
    uint32_t got = size;
    if (client->QueryRegistry(hive, path, name, type, data->data(), &got) != MiscCommon::MISC_RESULT_OK ||
        got != size) {
        return false;
    }
    return true;
}

} // namespace

bool CDriverRegistry::ReadString(plat::RegHive hive, const QString& path, const QString& name, QString* text)
{
    uint32_t type = 0;
    QByteArray data;
    if (!QueryWhole(hive, path, name, &type, &data) ||
        (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ && type != plat::REG_MULTI_SZ)) {
        return false;
    }
    *text = plat::RegStringFromData(data);
    return true;
}

bool CDriverRegistry::ReadDWord(plat::RegHive hive, const QString& path, const QString& name, uint32_t* value)
{
    uint32_t type = 0;
    QByteArray data;
    // Only exactly 4 bytes of REG_DWORD are accepted. On failure *value is not written.
    if (!QueryWhole(hive, path, name, &type, &data) || type != plat::REG_DWORD || data.size() != 4) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    }
    *value = v;
    return true;
}

bool CDriverRegistry::ReadBinary(plat::RegHive hive, const QString& path, const QString& name, QByteArray* bytes)
{
    uint32_t type = 0;
    // Any registry type is accepted, and the type is discarded.
    return QueryWhole(hive, path, name, &type, bytes);
}

bool CDriverRegistry::ReadSize(plat::RegHive hive, const QString& path, const QString& name, uint32_t* size)
{
    MiscCommon::CMiscCommon* client = GetClient();
    if (!IsAcceptablePath(path) || !IsAcceptablePath(name) || client == nullptr) {
        return false;
    }
    uint32_t type = 0;
    // A null buffer makes the client report only the size.
    return client->QueryRegistry(hive, path, name, &type, nullptr, size) == MiscCommon::MISC_RESULT_OK;
}

bool CDriverRegistry::ValueExists(plat::RegHive hive, const QString& path, const QString& name)
{
    uint32_t size = 0;
    // Any failure of the size query, not only an absent value, reads as false.
    return ReadSize(hive, path, name, &size);
}

bool CDriverRegistry::CreateKey(plat::RegHive hive, const QString& path)
{
    MiscCommon::CMiscCommon* client = GetClient();
    // && short-circuits, so a bad path or a missing client gives false without calling the client.
    return IsAcceptablePath(path) && client != nullptr && client->CreateRegKey(hive, path) == MiscCommon::MISC_RESULT_OK;
}

bool CDriverRegistry::DeleteKey(plat::RegHive hive, const QString& path)
{
    MiscCommon::CMiscCommon* client = GetClient();
    return IsAcceptablePath(path) && client != nullptr && client->DelRegKey(hive, path) == MiscCommon::MISC_RESULT_OK;
}

bool CDriverRegistry::DeleteValue(plat::RegHive hive, const QString& path, const QString& name)
{
    MiscCommon::CMiscCommon* client = GetClient();
    return IsAcceptablePath(path) && IsAcceptablePath(name) && client != nullptr &&
           client->DelRegValue(hive, path, name) == MiscCommon::MISC_RESULT_OK;
}

bool CDriverRegistry::KeyExists(plat::RegHive hive, const QString& path, bool* exists)
{
    MiscCommon::CMiscCommon* client = GetClient();
    // The return value says only whether the query worked; whether the key exists is reported in
    // *exists.
    return IsAcceptablePath(path) && exists != nullptr && client != nullptr &&
           client->RegKeyExists(hive, path, exists) == MiscCommon::MISC_RESULT_OK;
}

// ---------------------------------------------------------------------------
// The settings file and the direct values

QString CSettingsFile::Folder()
{
    // A fixed subfolder of the platform's common application data folder.
    return plat::CommonAppDataDir() + QStringLiteral("/quillmark/lumatra");
}

QString CSettingsFile::Path()
{
    return Folder() + QStringLiteral("/Settings.ini");
}

bool CSettingsFile::SectionName(plat::RegHive hive, const QString& keyPath, QString* section)
{
    // Example: HKEY_LOCAL_MACHINE with "a\b\" gives "LOCAL_MACHINE\a\b\".
    if (hive == plat::HKEY_LOCAL_MACHINE) {
        *section = QStringLiteral("LOCAL_MACHINE\\") + keyPath;
        return true;
    }
    if (hive == plat::HKEY_CURRENT_USER) {
        *section = QStringLiteral("CURRENT_USER\\") + keyPath;
        return true;
    }
    section->clear();
    return false;
}

void PrepareSettingsFile(bool useRegistry)
{
    if (useRegistry) {
        return;
    }
    // plat::IsRootRelocated() selects the access rule for the new file. The outcome is only
    // traced.
    const bool ok = plat::CPrivateProfile::PrepareFile(CSettingsFile::Path(), QLatin1String(CSettingsFile::kGroupName),
                                                       plat::IsRootRelocated());
    LTRACE("PrepareSettingsFile %s\n", ok ? "OK" : "NG");
}

bool WriteReSleepCanceled(uint32_t value, bool useRegistry)
{
    if (useRegistry) {
        return CDriverRegistry::WriteDWord(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("ReSleepCanceled"),
                                           value);
    }
    QString section;
    // The return value is not needed here: HKEY_LOCAL_MACHINE always yields a section.
    CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, &section);
    // Signed decimal, as CDataValue uses for 32-bit numbers: 0xFFFFFFFF is written as "-1".
    return plat::CPrivateProfile::WriteString(CSettingsFile::Path(), section, QStringLiteral("ReSleepCanceled"),
                                              QString::number(static_cast<int32_t>(value)));
}

uint32_t ReadReSleepCanceled(bool useRegistry)
{
    if (useRegistry) {
        // A failed read, a type other than REG_DWORD or a size other than 4 bytes gives 0.
        uint32_t value = 0;
        return CDriverRegistry::ReadDWord(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("ReSleepCanceled"),
                                          &value)
                   ? value
                   : 0;
    }
    QString section;
    CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, &section);
    // A missing entry gives 0. "-1" reads back as 0xFFFFFFFF.
    return static_cast<uint32_t>(
        plat::CPrivateProfile::GetInt(CSettingsFile::Path(), section, QStringLiteral("ReSleepCanceled"), 0));
}

bool ReadRegistryDWord(const QString& name, uint32_t* value)
{
    // Always reads the machine store, whatever the registry or file mode.
    return CMachineStore::ReadDWord(CMachineStore::File::Machine, name, value);
}

bool IsRegistrySwitchSet(const QString& name)
{
    return CMachineStore::IsSet(CMachineStore::File::Machine, name);
}

QString ReadRegistryVersion()
{
    QString version;
    // A failed read gives a null QString.
    return CMachineStore::ReadString(CMachineStore::File::Machine, QStringLiteral("Version"), &version) ? version
                                                                                                        : QString();
}
