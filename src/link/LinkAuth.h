#pragma once

#include "shell/ResultCodes.h"

#include <QString>

#include <cstdint>
#include <optional>

// The pieces of the link authentication both peers share: nonces, challenges,
// answers and the protocol version rules.
namespace linkauth {

constexpr int kNonceLength = 16;
constexpr uint8_t REASON_VERSION_REFUSED = 252; // CONNECT_CERTIFY_NG: version not accepted
constexpr uint8_t REASON_CERTIFY_FAILED = 253;  // CONNECT_CERTIFY_NG: authentication failed

QString PcIdentity();
QString PhoneIdentity();

// 16 characters from a cryptographic random source; nothing when the source fails.
std::optional<QString> MakeNonce();

// Exactly the phone identity followed by 16 ASCII letters or digits.
bool IsWellFormedPhoneChallenge(const QString& challenge);
// The same for a PC challenge (the phone's check).
bool IsWellFormedPcChallenge(const QString& challenge);

// The version check of a received protocol version value (low 16 bits the
// version, high 16 bits must be 0): 0 when accepted, else 0x81000010 or
// 0x81000011. osIdentifier is CWinVersion's; allowInvalid the debug switch.
ResultCode CheckProtocolVersion(uint32_t version, uint16_t osIdentifier, bool allowInvalid);

// The byte a PC result is told to the phone as: 0, 243, 234, 244 or 255.
uint8_t PhoneCodeFromResult(ResultCode result);

} // namespace linkauth
