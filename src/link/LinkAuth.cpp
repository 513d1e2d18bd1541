/*
 * Makes the PC's random nonces, checks that a challenge is an identity followed by a nonce-length
 * run of ASCII letters and digits, and applies the handshake's protocol version and result-code
 * rules. Identities come from the link configuration. Randomness comes from OpenSSL's RAND_bytes,
 * and a failed source yields an empty optional.
 */
#include "link/LinkAuth.h"

#include "link/LinkConfig.h"

#include <openssl/rand.h>

#include <array>

namespace linkauth {

namespace {
// 26 lower-case letters, 26 upper-case letters, the ten digits and once more 0.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890";
static_assert(sizeof(kAlphabet) - 1 == 63);

bool IsAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// The length test comes first, so a challenge of the right length that starts with the identity
// leaves exactly kNonceLength characters to check. Comparing code units keeps out non-ASCII
// letters and digits.
bool IsWellFormed(const QString& challenge, const QString& identity)
{
    if (challenge.size() != identity.size() + kNonceLength || !challenge.startsWith(identity)) {
        return false;
    }
    for (qsizetype i = identity.size(); i < challenge.size(); ++i) {
        if (!IsAsciiAlnum(challenge.at(i))) {
            return false;
        }
    }
    return true;
}
} // namespace

QString PcIdentity()
{
    return QString::fromLatin1(CLinkConfig::kPcIdentity);
}

QString PhoneIdentity()
{
    return QString::fromLatin1(CLinkConfig::kPhoneIdentity);
}

std::optional<QString> MakeNonce()
{
    std::array<uint32_t, kNonceLength> values{};
    // One 32-bit random value per character; the whole nonce is given up when the source fails.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(sizeof(values))) != 1) {
        return std::nullopt;
    }
    QString nonce;
    nonce.reserve(kNonceLength);
    for (uint32_t v : values) {
        // Each value modulo 63 picks one alphabet entry.
        nonce.append(QChar::fromLatin1(kAlphabet[v % 63]));
    }
    return nonce;
}

bool IsWellFormedPhoneChallenge(const QString& challenge)
{
    return IsWellFormed(challenge, PhoneIdentity());
}

bool IsWellFormedPcChallenge(const QString& challenge)
{
    return IsWellFormed(challenge, PcIdentity());
}

ResultCode CheckProtocolVersion(uint32_t version, uint16_t osIdentifier, bool allowInvalid)
{
    if (allowInvalid) {
        return 0;
    }
    // Example: 0x00010002 has number 2 but a high half that is not 0, so it gives
    // CTRLWND_RESULT_ERROR_VERSION2. Version 1 is accepted only with osIdentifier 11.
    const uint32_t number = version & 0xFFFF;
    const bool highClear = (version >> 16) == 0;
    switch (number) {
    case 0:
        return CTRLWND_RESULT_ERROR_VERSION;
    case 1:
        if (osIdentifier != 11) {
            return CTRLWND_RESULT_ERROR_VERSION;
        }
        return highClear ? 0 : CTRLWND_RESULT_ERROR_VERSION2;
    case 2:
        return highClear ? 0 : CTRLWND_RESULT_ERROR_VERSION2;
    default:
        return CTRLWND_RESULT_ERROR_VERSION2;
    }
}

uint8_t PhoneCodeFromResult(ResultCode result)
{
    switch (result) {
    case 0:
        return 0;
    case CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE:
        return 243;
    case CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE:
        return 234;
    case CTRLWND_RESULT_ERROR_NETWORK2:
    case CTRLWND_RESULT_ERROR_WLAN_OFF:
    case CTRLWND_RESULT_ERROR_WLAN_11A:
        return 244;
    // Any other result, the remaining errors included, is told as 255.
    default:
        return 255;
    }
}

} // namespace linkauth
