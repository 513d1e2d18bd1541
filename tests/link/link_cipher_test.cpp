#include "link/BluetoothMessage.h"
#include "link/LinkCipher.h"
#include "link/LinkConfig.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Known answers computed apart from this code, with the openssl command line
// (and python3 only for the XOR), for the default secret and vector:
//
//   S=4C756D617472614C696E6B5365637231; IV=0F1E2D3C4B5A69788796A5B4C3D2E1F0
//   D=$(printf $S | xxd -r -p | openssl dgst -sha1 -binary | xxd -p)
//     -> 93af56b706d9f536d8bf6ff02f0a50cb2d53b246
//   B=$(python3 -c "d=bytes.fromhex('$D'); b=bytearray(b'\x36'*64);
//       b[:20]=bytes(x^y for x,y in zip(b[:20],d)); print(b.hex())")
//   K=$(printf $B | xxd -r -p | openssl dgst -sha1 -binary | head -c 16 | xxd -p)
//     -> 177e56b6630661b96d9d320c700bc2f8
//   (printf 'Lumatra payload'; printf '\x01') | openssl enc -aes-128-cbc -K $K -iv $IV | xxd -p -c 64
//   (printf '0123456789ABCDEF'; printf '\x10%.0s' $(seq 16)) | openssl enc -aes-128-cbc -K $K -iv $IV | xxd -p -c 64
//
// openssl enc adds the PKCS#5 block itself; the sender's own padding is
// written into the input by hand.
constexpr const char* kKey = "177e56b6630661b96d9d320c700bc2f8";
struct KnownAnswer {
    const char* plain;
    const char* cipher;
};
const KnownAnswer kAnswers[] = {
    {"Lumatra payload", "11c06036970a679574a0e061d65955af37159a94ae49ba28f0f7688f23d21858"},
    {"0123456789ABCDEF",
     "94fe98d1bd8334ea7aa1b80a014705533117ff37e0dce552bca0ba9c301bb7ab217be6f676b25dba6d1bf72e40979243"},
};

TEST(LinkCipher, KeyDerivationMatchesIndependentComputation)
{
    EXPECT_EQ(CLinkCipher::DeriveKey(Hex(CLinkConfig::kDefaultCipherSecretHex)).toHex(), QByteArray(kKey));
}

TEST(LinkCipher, KnownAnswersBothWays)
{
    const CLinkCipher cipher(Hex(CLinkConfig::kDefaultCipherSecretHex), Hex(CLinkConfig::kDefaultCipherIVHex));
    for (const KnownAnswer& answer : kAnswers) {
        SCOPED_TRACE(answer.plain);
        QByteArray out;
        ASSERT_TRUE(cipher.Encipher(QByteArray(answer.plain), &out));
        EXPECT_EQ(out.toHex(), QByteArray(answer.cipher));

        // Deciphering leaves the sender's padding in place.
        QByteArray plain;
        ASSERT_TRUE(cipher.Decipher(Hex(answer.cipher), &plain));
        const int pad = 16 - static_cast<int>(qstrlen(answer.plain)) % 16;
        EXPECT_EQ(plain, QByteArray(answer.plain) + QByteArray(pad, static_cast<char>(pad)));
    }
}

// Each message starts from the fixed vector, however many messages of
// whatever length the thread enciphered before, and with whichever cipher.
TEST(LinkCipher, EveryMessageStartsFromTheVector)
{
    const CLinkCipher cipher(Hex(CLinkConfig::kDefaultCipherSecretHex), Hex(CLinkConfig::kDefaultCipherIVHex));
    const CLinkCipher other(Hex("00112233445566778899AABBCCDDEEFF"), Hex(CLinkConfig::kDefaultCipherIVHex));
    QByteArray out;
    for (int round = 0; round < 3; ++round) {
        for (const KnownAnswer& answer : kAnswers) {
            SCOPED_TRACE(answer.plain);
            ASSERT_TRUE(cipher.Encipher(QByteArray(answer.plain), &out));
            EXPECT_EQ(out.toHex(), QByteArray(answer.cipher));
            ASSERT_TRUE(cipher.Encipher(QByteArray(100 + round, 'z'), &out));
            ASSERT_TRUE(other.Encipher(QByteArray(answer.plain), &out));
        }
    }

    // Deciphering into the cipher text's own bytes is refused, not garbled.
    QByteArray text = Hex(kAnswers[1].cipher);
    auto* bytes = reinterpret_cast<uint8_t*>(text.data());
    size_t length = 0;
    EXPECT_FALSE(cipher.Decipher(bytes, static_cast<size_t>(text.size()), bytes + 16, &length));
}

TEST(LinkCipher, ProcessCipherUsesTheConfiguredConstants)
{
    QByteArray out;
    ASSERT_TRUE(CLinkCipher::Instance().Encipher(QByteArray(kAnswers[0].plain), &out));
    EXPECT_EQ(out.toHex(), QByteArray(kAnswers[0].cipher));
}

TEST(LinkCipher, LengthsAndLimits)
{
    const CLinkCipher& cipher = CLinkCipher::Instance();
    struct Case {
        int plain;
        int cipher;
    };
    for (const Case c : {Case{0, 32}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{17, 48}, Case{1024, 1056}}) {
        QByteArray out;
        ASSERT_TRUE(cipher.Encipher(QByteArray(c.plain, 'x'), &out)) << c.plain;
        EXPECT_EQ(out.size(), c.cipher) << c.plain;
        EXPECT_EQ(static_cast<int>(CLinkCipher::CipherLength(static_cast<unsigned>(c.plain))), c.cipher);
    }
    QByteArray out;
    EXPECT_FALSE(cipher.Encipher(QByteArray(1025, 'x'), &out));
    EXPECT_FALSE(cipher.Decipher(QByteArray(15, 'x'), &out));   // not whole blocks
    EXPECT_FALSE(cipher.Decipher(QByteArray(), &out));
    EXPECT_FALSE(cipher.Decipher(QByteArray(1040, 'x'), &out)); // longer than any frame

    // A key that does not match gives a padding failure, not garbage.
    const CLinkCipher other(Hex("00112233445566778899AABBCCDDEEFF"), Hex(CLinkConfig::kDefaultCipherIVHex));
    EXPECT_FALSE(other.Decipher(Hex(kAnswers[1].cipher), &out));

    const CLinkCipher unusable(QByteArray(15, 'k'), QByteArray(16, 'i'));
    EXPECT_FALSE(unusable.IsUsable());
    EXPECT_FALSE(unusable.Encipher(QByteArray("x"), &out));
}

TEST(LinkConfig, SettingsOverrideOnlyWithThirtyTwoHexDigits)
{
    struct Case {
        const char* secret;
        const char* expected;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
        {" 00112233445566778899AABBCCDDEEFF ", "00112233445566778899aabbccddeeff"},
        {"", CLinkConfig::kDefaultCipherSecretHex},
        {"00112233445566778899AABBCCDDEEF", CLinkConfig::kDefaultCipherSecretHex},   // 31 digits
        {"00112233445566778899AABBCCDDEEFF0", CLinkConfig::kDefaultCipherSecretHex}, // 33 digits
        {"0011223344556677889XAABBCCDDEEFF", CLinkConfig::kDefaultCipherSecretHex},  // not hexadecimal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        CLinkConfig::SetReader([&c](const QString& name) {
            return name == QLatin1String("LinkCipherSecret") ? QString::fromLatin1(c.secret) : QString();
        });
        EXPECT_EQ(CLinkConfig::Get().cipherSecret.toHex(), QByteArray(c.expected).toLower());
        EXPECT_EQ(CLinkConfig::Get().cipherIV, Hex(CLinkConfig::kDefaultCipherIVHex));
    }

    // The process cipher follows the configuration in effect.
    CLinkConfig::SetReader([](const QString& name) {
        return name == QLatin1String("LinkCipherIV") ? QStringLiteral("000102030405060708090A0B0C0D0E0F") : QString();
    });
    QByteArray out;
    ASSERT_TRUE(CLinkCipher::Instance().Encipher(QByteArray(kAnswers[0].plain), &out));
    EXPECT_NE(out.toHex(), QByteArray(kAnswers[0].cipher));

    CLinkConfig::SetReader(nullptr);
    EXPECT_EQ(CLinkConfig::Get().cipherSecret, Hex(CLinkConfig::kDefaultCipherSecretHex));
    ASSERT_TRUE(CLinkCipher::Instance().Encipher(QByteArray(kAnswers[0].plain), &out));
    EXPECT_EQ(out.toHex(), QByteArray(kAnswers[0].cipher));
}

} // namespace
