/*
 * Converts an access-point setting to and from a flat 108-byte record and enciphers that record
 * with a cipher built from two 16-byte service settings, which fall back to built-in hexadecimal
 * defaults. ToRecord and FromRecord handle the byte layout, Seal and Open add the cipher and the
 * size checks, and Load, Store and Erase move the sealed bytes through the service's binary value.
 * A new cipher is built on every Seal and Open, so a changed seed or vector is used from the next
 * call on.
 */
#include "service/SoftApSetting.h"

#include "link/LinkCipher.h"
#include "platform/Registry.h"
#include "service/ServiceStore.h"

#include <QRegularExpression>
#include <QtEndian>

namespace {

const QString kValueSeed = QStringLiteral("SoftAPKeySeed");
const QString kValueIv = QStringLiteral("SoftAPIV");
// Built-in defaults of the seed and the initialisation vector.
constexpr const char* kDefaultSeedHex = "51756C6C6D61726B536F667441505331";
constexpr const char* kDefaultIvHex = "A3172C5E90B84D6F1E27C8053BD946A1";
// Open refuses larger inputs before it tries to decipher them.
constexpr int kMaxSealedBytes = 1024;

// Each text field is one byte wider than its limit (32 and 63), so a full-length value is still
// followed by a zero; bytes 97 to 99 are padding and stay zero.
constexpr int kSsidOffset = 0;
constexpr int kSsidField = 33;
constexpr int kKeyOffset = 33;
constexpr int kKeyField = 64;
constexpr int kPersistentOffset = 100;
constexpr int kValidOffset = 104;

// A 16-byte setting given as 32 hexadecimal digits, or the default.
QByteArray SixteenBytes(const QString& name, const char* defaultHex)
{
    QString text;
    // The pattern requires exactly 32 hexadecimal digits, because fromHex skips characters that
    // are not hex digits and could still produce 16 bytes from text with extra characters.
    if (svc::ReadServiceString(name, &text) == plat::REG_ERROR_SUCCESS) {
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        if (hex.match(text).hasMatch() && bytes.size() == 16) {
            return bytes;
        }
    }
    // Reached when the value cannot be read or is malformed.
    return QByteArray::fromHex(defaultHex);
}

CLinkCipher RecordCipher()
{
    return CLinkCipher(SixteenBytes(kValueSeed, kDefaultSeedHex), SixteenBytes(kValueIv, kDefaultIvHex));
}

// Takes the bytes up to the first zero; a field with no zero keeps field - 1 bytes, so 33 non-zero
// SSID bytes read back as 32.
QByteArray TextField(const QByteArray& record, int offset, int field)
{
    const QByteArray bytes = record.mid(offset, field);
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes.left(field - 1) : bytes.left(end);
}

} // namespace

QByteArray SoftApSetting::ToRecord() const
{
    // Zero-filled, so shorter strings end in a zero and the padding stays zero; left() cuts a
    // 40-byte SSID to 32.
    QByteArray record(kRecordSize, '\0');
    const QByteArray s = ssid.left(kMaxSsidBytes);
    const QByteArray k = key.left(kMaxKeyBytes);
    record.replace(kSsidOffset, s.size(), s);
    record.replace(kKeyOffset, k.size(), k);
    // The flags are written as 0 or 1, and FromRecord reads any non-zero value as true.
    qToLittleEndian<uint32_t>(persistent ? 1 : 0, record.data() + kPersistentOffset);
    qToLittleEndian<uint32_t>(valid ? 1 : 0, record.data() + kValidOffset);
    return record;
}

SoftApSetting SoftApSetting::FromRecord(const QByteArray& record)
{
    SoftApSetting setting;
    // A short record gives the default setting, which is empty and not valid, rather than nothing.
    if (record.size() < kRecordSize) {
        return setting;
    }
    setting.ssid = TextField(record, kSsidOffset, kSsidField);
    setting.key = TextField(record, kKeyOffset, kKeyField);
    setting.persistent = qFromLittleEndian<uint32_t>(record.constData() + kPersistentOffset) != 0;
    setting.valid = qFromLittleEndian<uint32_t>(record.constData() + kValidOffset) != 0;
    return setting;
}

QByteArray SoftApSetting::Seal() const
{
    QByteArray sealed;
    // An empty result marks a cipher failure, and Store checks for it.
    return RecordCipher().Encipher(ToRecord(), &sealed) ? sealed : QByteArray();
}

std::optional<SoftApSetting> SoftApSetting::Open(const QByteArray& sealed)
{
    QByteArray plain;
    // Deciphered bytes beyond the first 108 are ignored by the left() below.
    if (sealed.isEmpty() || sealed.size() > kMaxSealedBytes || !RecordCipher().Decipher(sealed, &plain) ||
        plain.size() < kRecordSize) {
        return std::nullopt;
    }
    return FromRecord(plain.left(kRecordSize));
}

std::optional<SoftApSetting> SoftApSetting::Load()
{
    uint32_t type = plat::REG_NONE;
    QByteArray data;
    // A value of any type other than binary is treated as absent.
    if (svc::ReadServiceValue(svc::kValueSoftAp, &type, &data) != plat::REG_ERROR_SUCCESS || type != plat::REG_BINARY) {
        return std::nullopt;
    }
    return Open(data);
}

bool SoftApSetting::Store() const
{
    const QByteArray sealed = Seal();
    return !sealed.isEmpty() &&
           svc::WriteServiceValue(svc::kValueSoftAp, plat::REG_BINARY, sealed) == plat::REG_ERROR_SUCCESS;
}

bool SoftApSetting::Erase()
{
    const long result = svc::DeleteServiceValue(svc::kValueSoftAp);
    // A value that is already missing counts as erased.
    return result == plat::REG_ERROR_SUCCESS || result == plat::REG_ERROR_FILE_NOT_FOUND;
}
