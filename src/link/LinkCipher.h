#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The payload cipher of the link frame: AES-128 in CBC mode with a fixed
// initialisation vector. The key is derived from a 16-byte secret the way the
// companion app derives it: SHA-1 of the secret, XOR-ed over the first 20
// bytes of a 64-byte buffer of 0x36, hashed again with SHA-1; the key is the
// first 16 bytes of that digest.
//
// Every message is enciphered on its own, starting from the fixed vector. The
// sender pads the payload itself (n = 16 - L mod 16 bytes of value n) before
// the cipher adds its own PKCS#5 block, so L plain bytes become
// L + n + 16 cipher bytes. Deciphering removes only the cipher's padding; the
// sender's padding stays at the end of the plain text.
class CLinkCipher {
public:
    static constexpr int kKeySize = 16;
    static constexpr int kBlockSize = 16;

    // secret and iv must hold 16 bytes each; otherwise every operation fails.
    CLinkCipher(const QByteArray& secret, const QByteArray& iv);

    // The process-wide cipher for the configuration in effect
    // (CLinkConfig::Get()), made once on first use, thread-safe. Installing a
    // new settings reader makes the next call derive the key again.
    static const CLinkCipher& Instance();

    // The key derivation on its own (16 bytes), empty on failure.
    static QByteArray DeriveKey(const QByteArray& secret);

    // plain: at most LINK_MAX_PLAIN bytes. False on failure (*out untouched).
    bool Encipher(const QByteArray& plain, QByteArray* out) const;
    // cipherText: at most LINK_MAX_PLAIN bytes. False when it does not
    // decipher (wrong length or padding).
    bool Decipher(const QByteArray& cipherText, QByteArray* out) const;
    // The same into a buffer of the caller: out holds CipherLength(length)
    // bytes to encipher (it may be where plain starts), length bytes to
    // decipher (apart from cipherText: overlapping buffers fail); *outLength
    // gets the bytes that count. Safe on any thread: each thread keeps its
    // own keyed cipher state.
    bool Encipher(const uint8_t* plain, size_t length, uint8_t* out, size_t* outLength) const;
    bool Decipher(const uint8_t* cipherText, size_t length, uint8_t* out, size_t* outLength) const;

    bool IsUsable() const { return m_key.size() == kKeySize && m_iv.size() == kBlockSize; }

    // The cipher-text length for a plain payload of the given length.
    static constexpr unsigned CipherLength(unsigned plainLength)
    {
        return (plainLength / kBlockSize + 2) * kBlockSize;
    }

private:
    struct ThreadContexts;
    // This thread's contexts, keyed for this cipher; null on failure.
    ThreadContexts* Contexts() const;

    uint64_t m_nId; // tells the thread's keyed contexts which cipher they serve
    QByteArray m_key;
    QByteArray m_iv;
};
