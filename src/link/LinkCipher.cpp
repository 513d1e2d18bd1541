#include "link/LinkCipher.h"

#include "link/LinkCodes.h"
#include "link/LinkConfig.h"
#include "shell/Trace.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

bool Sha1(const uint8_t* data, size_t length, uint8_t (&digest)[20])
{
    unsigned int size = 0;
    return EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) == 1 && size == 20;
}

} // namespace

CLinkCipher::CLinkCipher(const QByteArray& secret, const QByteArray& iv)
{
    if (secret.size() == kKeySize && iv.size() == kBlockSize) {
        m_key = DeriveKey(secret);
        m_iv = iv;
    }
    if (!IsUsable()) {
        LTRACE("CLinkCipher::CLinkCipher failed\n");
    }
}

const CLinkCipher& CLinkCipher::Instance()
{
    // One cipher per configuration in effect, normally exactly one: made on
    // first use, then found with one atomic load. Like the configurations,
    // the ciphers stay alive to the end, so a reference never dangles.
    struct Entry {
        const CLinkConfig* config;
        CLinkCipher cipher;
    };
    struct State {
        std::mutex lock;
        std::deque<Entry> entries;
        std::atomic<const Entry*> current{nullptr};
    };
    static State* state = new State; // used until the very end of the process

    const CLinkConfig* config = &CLinkConfig::Get();
    const Entry* entry = state->current.load(std::memory_order_acquire);
    if (entry != nullptr && entry->config == config) {
        return entry->cipher;
    }
    std::lock_guard guard(state->lock);
    entry = state->current.load(std::memory_order_acquire);
    if (entry == nullptr || entry->config != config) {
        state->entries.push_back({config, CLinkCipher(config->cipherSecret, config->cipherIV)});
        entry = &state->entries.back();
        state->current.store(entry, std::memory_order_release);
    }
    return entry->cipher;
}

QByteArray CLinkCipher::DeriveKey(const QByteArray& secret)
{
    uint8_t base[20];
    if (!Sha1(reinterpret_cast<const uint8_t*>(secret.constData()), static_cast<size_t>(secret.size()), base)) {
        return {};
    }
    // The derivation builds two 64-byte buffers (0x36 and 0x5C, each XOR-ed
    // with the digest) and concatenates their digests; a 16-byte key comes
    // from the first one alone, so only the 0x36 buffer is hashed.
    uint8_t buffer[64];
    std::memset(buffer, 0x36, sizeof buffer);
    for (size_t i = 0; i < sizeof base; ++i) {
        buffer[i] ^= base[i];
    }
    uint8_t digest[20];
    if (!Sha1(buffer, sizeof buffer, digest)) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), kKeySize);
}

bool CLinkCipher::Encipher(const QByteArray& plain, QByteArray* out) const
{
    if (!IsUsable() || out == nullptr || plain.size() > static_cast<qsizetype>(LINK_MAX_PLAIN)) {
        return false;
    }
    // The sender's own padding, 1 to 16 bytes of value n.
    const int pad = kBlockSize - static_cast<int>(plain.size() % kBlockSize);
    QByteArray padded = plain;
    padded.append(pad, static_cast<char>(pad));

    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uint8_t*>(m_key.constData()),
                           reinterpret_cast<const uint8_t*>(m_iv.constData())) != 1) {
        return false;
    }
    QByteArray result(padded.size() + kBlockSize, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* dest = reinterpret_cast<uint8_t*>(result.data());
    if (EVP_EncryptUpdate(ctx.get(), dest, &written, reinterpret_cast<const uint8_t*>(padded.constData()),
                          static_cast<int>(padded.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dest + written, &last) != 1) {
        return false;
    }
    result.resize(written + last);
    *out = std::move(result);
    return true;
}

bool CLinkCipher::Decipher(const QByteArray& cipherText, QByteArray* out) const
{
    if (!IsUsable() || out == nullptr || cipherText.isEmpty() ||
        cipherText.size() > static_cast<qsizetype>(LINK_MAX_PLAIN) || cipherText.size() % kBlockSize != 0) {
        return false;
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uint8_t*>(m_key.constData()),
                           reinterpret_cast<const uint8_t*>(m_iv.constData())) != 1) {
        return false;
    }
    QByteArray result(cipherText.size() + kBlockSize, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* dest = reinterpret_cast<uint8_t*>(result.data());
    if (EVP_DecryptUpdate(ctx.get(), dest, &written, reinterpret_cast<const uint8_t*>(cipherText.constData()),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dest + written, &last) != 1) {
        return false;
    }
    result.resize(written + last);
    *out = std::move(result);
    return true;
}
