/*
 * Holds the process-wide IWlan, built lazily under a mutex from the platform or installed by
 * SetWlan. Also holds three helpers that touch no backend: a client-profile XML reader, the
 * hosted-network setting check and MAC text formatting.
 */
#include "platform/Wlan.h"

#include "platform/Paths.h"
#include "platform/linux/NmWlan.h"
#include "platform/sim/SimWlan.h"

#include <QXmlStreamReader>

#include <mutex>

namespace plat {

namespace {

std::mutex g_wlanLock;
std::shared_ptr<IWlan> g_wlan;

} // namespace

IWlan& Wlan()
{
    std::lock_guard guard(g_wlanLock);
    // SetWlan(nullptr) empties g_wlan, so the next call builds the platform's backend again.
    if (!g_wlan) {
        if (CurrentPlatform() == PlatformKind::Sim) {
            g_wlan = sim::SimWlan();
        } else {
            g_wlan = std::make_shared<linuxbackend::CNmWlan>();
        }
    }
    return *g_wlan;
}

void SetWlan(std::shared_ptr<IWlan> wlan)
{
    std::lock_guard guard(g_wlanLock);
    g_wlan = std::move(wlan);
}

std::optional<WlanClientProfile> ParseClientProfileXml(const QString& xml)
{
    WlanClientProfile profile;
    QXmlStreamReader reader(xml);
    QStringList path;
    // Tracks the open elements as a path of local names, so matching ignores namespace prefixes;
    // an element's text may arrive as several Characters tokens, which is why fields are appended.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path.append(reader.name().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
        } else if (token == QXmlStreamReader::Characters && !path.isEmpty()) {
            const QString where = path.join(QLatin1Char('/'));
            const QString text = reader.text().toString();
            // Name and SSID must sit at these exact paths from the root; the security fields match
            // by suffix, so any path ending in authEncryption/authentication counts.
            if (where == QStringLiteral("WLANProfile/name")) {
                profile.name += text;
            } else if (where == QStringLiteral("WLANProfile/SSIDConfig/SSID/name")) {
                profile.ssid += text;
            } else if (where.endsWith(QStringLiteral("authEncryption/authentication"))) {
                profile.authentication += text;
            } else if (where.endsWith(QStringLiteral("authEncryption/encryption"))) {
                profile.encryption += text;
            } else if (where.endsWith(QStringLiteral("sharedKey/keyType"))) {
                profile.keyType += text;
            } else if (where.endsWith(QStringLiteral("sharedKey/keyMaterial"))) {
                profile.key += text;
            }
        }
    }
    // A malformed document, or one without a name or an SSID, is rejected; a missing
    // authentication defaults to open and a missing encryption to none.
    if (reader.hasError() || profile.name.isEmpty() || profile.ssid.isEmpty()) {
        return std::nullopt;
    }
    if (profile.authentication.isEmpty()) {
        profile.authentication = QStringLiteral("open");
    }
    if (profile.encryption.isEmpty()) {
        profile.encryption = QStringLiteral("none");
    }
    return profile;
}

bool IsValidHostedSetting(const HostedNetworkSettings& s)
{
    // Examples: allowed with key "12345678" and a non-empty SSID passes; allowed with no key
    // fails; disallowed with a 7-character key fails; disallowed with no key and no SSID clears
    // the setting. The SSID is measured in UTF-8 bytes, the key in characters.
    const bool keyOk = s.key.isEmpty() ? !s.allowed : (s.key.size() >= 8 && s.key.size() <= 63);
    const bool clears = !s.allowed && s.key.isEmpty();
    const bool ssidOk = s.ssid.toUtf8().size() <= 32 && (!s.ssid.isEmpty() || clears);
    return keyOk && ssidOk;
}

QString MacText(const QByteArray& mac)
{
    QStringList parts;
    for (char byte : mac) {
        // Each byte is cast to uint8_t first, so bytes above 0x7F print as two hex digits rather
        // than a negative number; any length is accepted, and an empty array gives an empty
        // string.
        parts.append(QStringLiteral("%1").arg(uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper());
    }
    return parts.join(QLatin1Char(':'));
}

} // namespace plat
