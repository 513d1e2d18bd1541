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

// AES-128-CBC, looked up in the providers once for the process (a lookup per
// call costs more than the cipher itself on a short frame). Never freed: it
// is used until the very end.
const EVP_CIPHER* Aes128Cbc()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return cipher;
}

// Each thread's two contexts, keyed for one cipher object at a time: a
// message then only resets the vector and keeps the expanded key.
struct ThreadContexts {
    uint64_t keyedFor = 0; // CLinkCipher id; 0: not keyed
    CtxPtr encipher{EVP_CIPHER_CTX_new()};
    CtxPtr decipher{EVP_CIPHER_CTX_new()};
};

std::atomic<uint64_t> g_nextCipherId{1};

} // namespace

CLinkCipher::CLinkCipher(const QByteArray& secret, const QByteArray& iv) : m_nId(g_nextCipherId++)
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

EVP_CIPHER_CTX* CLinkCipher::ContextFor(bool encipher) const
{
    thread_local ThreadContexts contexts;
    const EVP_CIPHER* aes = Aes128Cbc();
    if (aes == nullptr || !contexts.encipher || !contexts.decipher) {
        return nullptr;
    }
    const auto* key = reinterpret_cast<const uint8_t*>(m_key.constData());
    const auto* iv = reinterpret_cast<const uint8_t*>(m_iv.constData());
    if (contexts.keyedFor != m_nId) {
        contexts.keyedFor = 0;
        // The padding is done here, so that a message is one call into the
        // cipher: the contexts themselves never pad.
        if (EVP_EncryptInit_ex2(contexts.encipher.get(), aes, key, iv, nullptr) != 1 ||
            EVP_DecryptInit_ex2(contexts.decipher.get(), aes, key, iv, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(contexts.encipher.get(), 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(contexts.decipher.get(), 0) != 1) {
            return nullptr;
        }
        contexts.keyedFor = m_nId;
    }
    EVP_CIPHER_CTX* ctx = encipher ? contexts.encipher.get() : contexts.decipher.get();
    // A new message: the fixed vector again, the key as expanded before.
    const int reset = encipher ? EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr)
                               : EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
    if (reset != 1) {
        contexts.keyedFor = 0;
        return nullptr;
    }
    return ctx;
}

bool CLinkCipher::Encipher(const uint8_t* plain, size_t length, uint8_t* out, size_t* outLength) const
{
    if (!IsUsable() || out == nullptr || outLength == nullptr || (plain == nullptr && length != 0) ||
        length > LINK_MAX_PLAIN) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = ContextFor(true);
    if (ctx == nullptr) {
        return false;
    }
    // The plain text, the sender's own padding (1 to 16 bytes of value n)
    // and the cipher's PKCS#5 block (a whole block of 16) are laid out in
    // out and enciphered there in place, in one pass.
    const size_t total = CipherLength(static_cast<unsigned>(length));
    const size_t pad = kBlockSize - length % kBlockSize;
    if (length > 0) {
        std::memmove(out, plain, length);
    }
    std::memset(out + length, static_cast<int>(pad), pad);
    std::memset(out + length + pad, kBlockSize, kBlockSize);
    int written = 0;
    if (EVP_EncryptUpdate(ctx, out, &written, out, static_cast<int>(total)) != 1 ||
        written != static_cast<int>(total)) {
        return false;
    }
    *outLength = total;
    return true;
}

bool CLinkCipher::Decipher(const uint8_t* cipherText, size_t length, uint8_t* out, size_t* outLength) const
{
    if (!IsUsable() || cipherText == nullptr || out == nullptr || outLength == nullptr || length == 0 ||
        length > LINK_MAX_PLAIN || length % kBlockSize != 0) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = ContextFor(false);
    if (ctx == nullptr) {
        return false;
    }
    int written = 0;
    if (EVP_DecryptUpdate(ctx, out, &written, cipherText, static_cast<int>(length)) != 1 ||
        written != static_cast<int>(length)) {
        return false;
    }
    // The cipher's PKCS#5 padding: n bytes of value n, 1 <= n <= 16.
    const uint8_t n = out[length - 1];
    if (n == 0 || n > kBlockSize) {
        return false;
    }
    for (size_t i = length - n; i < length; ++i) {
        if (out[i] != n) {
            return false;
        }
    }
    *outLength = length - n;
    return true;
}

bool CLinkCipher::Encipher(const QByteArray& plain, QByteArray* out) const
{
    if (out == nullptr || plain.size() > static_cast<qsizetype>(LINK_MAX_PLAIN)) {
        return false;
    }
    QByteArray result(CipherLength(static_cast<unsigned>(plain.size())), Qt::Uninitialized);
    size_t length = 0;
    if (!Encipher(reinterpret_cast<const uint8_t*>(plain.constData()), static_cast<size_t>(plain.size()),
                  reinterpret_cast<uint8_t*>(result.data()), &length)) {
        return false;
    }
    result.resize(static_cast<qsizetype>(length));
    *out = std::move(result);
    return true;
}

bool CLinkCipher::Decipher(const QByteArray& cipherText, QByteArray* out) const
{
    if (out == nullptr || cipherText.size() > static_cast<qsizetype>(LINK_MAX_PLAIN)) {
        return false;
    }
    QByteArray result(cipherText.size() + kBlockSize, Qt::Uninitialized);
    size_t length = 0;
    if (!Decipher(reinterpret_cast<const uint8_t*>(cipherText.constData()), static_cast<size_t>(cipherText.size()),
                  reinterpret_cast<uint8_t*>(result.data()), &length)) {
        return false;
    }
    result.resize(static_cast<qsizetype>(length));
    *out = std::move(result);
    return true;
}
