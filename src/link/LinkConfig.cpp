#include "link/LinkConfig.h"

#include "shell/Trace.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

// 32 hexadecimal digits → 16 bytes; anything else → empty.
QByteArray ParseHex16(const QString& text)
{
    if (text.size() != 32) {
        return {};
    }
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex) {
            return {};
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

QByteArray ReadSetting(const CLinkConfig::SettingReader& reader, const char* name, const char* fallbackHex)
{
    const QByteArray fallback = QByteArray::fromHex(QByteArray(fallbackHex));
    if (!reader) {
        return fallback;
    }
    const QString text = reader(QString::fromLatin1(name)).trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    const QByteArray value = ParseHex16(text);
    if (value.isEmpty()) {
        // The value itself is secret: name only the setting.
        LTRACE("CLinkConfig::ReadSetting( %s ) not 32 hexadecimal digits, default used\n", name);
        return fallback;
    }
    return value;
}

struct ConfigState {
    std::mutex lock;
    // Every configuration ever in effect stays alive, so a reference that
    // Get() handed out never dangles; SetReader runs a few times at most.
    std::deque<CLinkConfig> versions;
    std::atomic<const CLinkConfig*> current{nullptr};
};

ConfigState& State()
{
    static ConfigState* state = new ConfigState; // used until the very end of the process
    return *state;
}

const CLinkConfig& Install(const CLinkConfig::SettingReader& reader)
{
    CLinkConfig config;
    config.cipherSecret = ReadSetting(reader, "LinkCipherSecret", CLinkConfig::kDefaultCipherSecretHex);
    config.cipherIV = ReadSetting(reader, "LinkCipherIV", CLinkConfig::kDefaultCipherIVHex);
    ConfigState& state = State();
    std::lock_guard guard(state.lock);
    state.versions.push_back(std::move(config));
    state.current.store(&state.versions.back(), std::memory_order_release);
    return state.versions.back();
}

} // namespace

const CLinkConfig& CLinkConfig::Get()
{
    ConfigState& state = State();
    if (const CLinkConfig* config = state.current.load(std::memory_order_acquire)) {
        return *config;
    }
    // First use without a reader: the defaults. Two threads racing here both
    // install the same values, which is harmless.
    return Install(nullptr);
}

void CLinkConfig::SetReader(SettingReader reader)
{
    Install(reader);
}
