#include "link/LinkCipher.h"

#include "link/LinkCodes.h"
#include "link/LinkConfig.h"
#include "shell/Trace.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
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

// The AES-128 modes, looked up in the providers once for the process (a
// lookup per call costs more than the cipher itself on a short frame). Never
// freed: they are used until the very end.
const EVP_CIPHER* Aes128Cbc()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return cipher;
}

const EVP_CIPHER* Aes128Ecb()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return cipher;
}

// block ^= with, for one cipher block, a word at a time.
void XorBlock(uint8_t* block, const uint8_t* with)
{
    for (size_t i = 0; i < CLinkCipher::kBlockSize; i += sizeof(uint64_t)) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, block + i, sizeof a);
        std::memcpy(&b, with + i, sizeof b);
        a ^= b;
        std::memcpy(block + i, &a, sizeof a);
    }
}

std::atomic<uint64_t> g_nextCipherId{1};

} // namespace

// Each thread's contexts, keyed for one cipher object at a time, so that a
// message costs no key expansion and no new context.
//
// Setting a context's vector again costs more than the cipher pass over a
// short frame, so the enciphering context is never set again after keying:
// it chains on from the last block it wrote (chain). Enciphering the block
// D(iv) XOR chain first writes E(D(iv)) = iv and leaves iv as the chaining
// block, which is where every message starts.
// Deciphering needs no chaining state at all: the blocks are deciphered
// independently and each is XOR-ed with the cipher block before it (the
// first with iv), which is what CBC deciphering is.
struct CLinkCipher::ThreadContexts {
    uint64_t keyedFor = 0; // CLinkCipher id; 0: not keyed
    CtxPtr encipher{EVP_CIPHER_CTX_new()}; // CBC
    CtxPtr decipher{EVP_CIPHER_CTX_new()}; // ECB
    uint8_t chain[kBlockSize] = {};      // the CBC context's chaining block
    uint8_t ivPreimage[kBlockSize] = {}; // D(iv)
};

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

CLinkCipher::ThreadContexts* CLinkCipher::Contexts() const
{
    thread_local ThreadContexts contexts;
    if (contexts.keyedFor == m_nId) {
        return &contexts;
    }
    contexts.keyedFor = 0;
    const EVP_CIPHER* cbc = Aes128Cbc();
    const EVP_CIPHER* ecb = Aes128Ecb();
    if (cbc == nullptr || ecb == nullptr || !contexts.encipher || !contexts.decipher) {
        return nullptr;
    }
    const auto* key = reinterpret_cast<const uint8_t*>(m_key.constData());
    const auto* iv = reinterpret_cast<const uint8_t*>(m_iv.constData());
    // The padding is done here, so that a message is one pass through the
    // cipher: the contexts themselves never pad.
    int written = 0;
    if (EVP_EncryptInit_ex2(contexts.encipher.get(), cbc, key, iv, nullptr) != 1 ||
        EVP_DecryptInit_ex2(contexts.decipher.get(), ecb, key, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(contexts.encipher.get(), 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(contexts.decipher.get(), 0) != 1 ||
        EVP_DecryptUpdate(contexts.decipher.get(), contexts.ivPreimage, &written, iv, kBlockSize) != 1 ||
        written != kBlockSize) {
        return nullptr;
    }
    std::memcpy(contexts.chain, iv, kBlockSize);
    contexts.keyedFor = m_nId;
    return &contexts;
}

bool CLinkCipher::Encipher(const uint8_t* plain, size_t length, uint8_t* out, size_t* outLength) const
{
    if (!IsUsable() || out == nullptr || outLength == nullptr || (plain == nullptr && length != 0) ||
        length > LINK_MAX_PLAIN) {
        return false;
    }
    ThreadContexts* contexts = Contexts();
    if (contexts == nullptr) {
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

    EVP_CIPHER_CTX* ctx = contexts->encipher.get();
    uint8_t rewind[kBlockSize];
    std::memcpy(rewind, contexts->ivPreimage, kBlockSize);
    XorBlock(rewind, contexts->chain);
    uint8_t vector[kBlockSize];
    int written = 0;
    const bool rewound = EVP_EncryptUpdate(ctx, vector, &written, rewind, kBlockSize) == 1 &&
                         written == kBlockSize && std::memcmp(vector, m_iv.constData(), kBlockSize) == 0;
    if (!rewound || EVP_EncryptUpdate(ctx, out, &written, out, static_cast<int>(total)) != 1 ||
        written != static_cast<int>(total)) {
        contexts->keyedFor = 0; // the chaining block is no longer known: key afresh
        return false;
    }
    std::memcpy(contexts->chain, out + total - kBlockSize, kBlockSize);
    *outLength = total;
    return true;
}

bool CLinkCipher::Decipher(const uint8_t* cipherText, size_t length, uint8_t* out, size_t* outLength) const
{
    if (!IsUsable() || cipherText == nullptr || out == nullptr || outLength == nullptr || length == 0 ||
        length > LINK_MAX_PLAIN || length % kBlockSize != 0) {
        return false;
    }
    const auto in = reinterpret_cast<uintptr_t>(cipherText);
    const auto to = reinterpret_cast<uintptr_t>(out);
    if (to < in + length && in < to + length) {
        return false; // the cipher blocks are still needed after deciphering
    }
    ThreadContexts* contexts = Contexts();
    if (contexts == nullptr) {
        return false;
    }
    int written = 0;
    if (EVP_DecryptUpdate(contexts->decipher.get(), out, &written, cipherText, static_cast<int>(length)) != 1 ||
        written != static_cast<int>(length)) {
        return false;
    }
    XorBlock(out, reinterpret_cast<const uint8_t*>(m_iv.constData()));
    for (size_t i = kBlockSize; i < length; i += kBlockSize) {
        XorBlock(out + i, cipherText + i - kBlockSize);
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
