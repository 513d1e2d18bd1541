/*
 * Picks the PC's wake-on-Bluetooth backend: first the vendor plug-in at the configured path, if it
 * loads and passes its version check, otherwise the BlueZ backend on Linux. The plug-in class
 * looks up each function by name through CPluginLibrary on every call. It folds the outcome into a
 * WakeOnBtCall, so a missing symbol or a thrown exception comes back as data.
 */
#include "platform/WakeOnBtLibrary.h"

#include "platform/Paths.h"
#include "platform/PluginLibrary.h"

namespace plat {

std::unique_ptr<IWakeOnBtLibrary> CreateBluezWakeOnBt(); // linux/BluezWakeOnBt.cpp

namespace {

// The vendor library: every function is looked up by name at each call.
class CWakeOnBtPlugin : public IWakeOnBtLibrary {
public:
    // Fails when the library cannot be opened or its VndWakeOnBtGetApiVersion does not report
    // VNDWAKEONBTAPI_VERSION; error then carries the library's reason.
    bool Load(const QString& path, QString* error)
    {
        if (!m_library.Load(path, "VndWakeOnBtGetApiVersion", VNDWAKEONBTAPI_VERSION)) {
            *error = m_library.Error();
            return false;
        }
        return true;
    }

    WakeOnBtCall GetSupport(VndWakeOnBtSupport* support) override
    {
        return Invoke<VndWakeOnBtGetSupportFn>("VndWakeOnBtGetSupport", support);
    }
    WakeOnBtCall RegisterDevice(const uint8_t address[6]) override
    {
        // Registration passes enable = 1; no call here registers a device in a disabled state.
        return Invoke<VndWakeOnBtRegisterDeviceFn>("VndWakeOnBtRegisterDevice", address, 1u);
    }
    WakeOnBtCall UnregisterDevice(const uint8_t address[6]) override
    {
        return Invoke<VndWakeOnBtUnregisterDeviceFn>("VndWakeOnBtUnregisterDevice", address);
    }

private:
    template <typename Fn, typename... Args>
    WakeOnBtCall Invoke(const char* name, Args... args)
    {
        WakeOnBtCall call;
        // A symbol missing from the library returns with found false and result and status at
        // zero, so callers must check found before reading result.
        auto fn = reinterpret_cast<Fn>(m_library.Symbol(name));
        if (fn == nullptr) {
            return call;
        }
        call.found = true;
        try {
            // The status pointer goes after the caller's arguments, matching the C signatures,
            // where status is last.
            call.result = fn(args..., &call.status);
        } catch (...) {
            call.threw = true;
        }
        return call;
    }

    CPluginLibrary m_library;
};

} // namespace

std::unique_ptr<IWakeOnBtLibrary> LoadWakeOnBtPlugin(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        *error = QStringLiteral("no library set");
        return nullptr;
    }
    auto plugin = std::make_unique<CWakeOnBtPlugin>();
    if (!plugin->Load(path, error)) {
        return nullptr;
    }
    return plugin;
}

std::unique_ptr<IWakeOnBtLibrary> OpenWakeOnBtLibrary(const QString& pluginPath)
{
    QString error;
    // The reason a plug-in failed to load is dropped here; only Linux falls back to BlueZ, so the
    // simulated platform without a plug-in gets null.
    if (auto plugin = LoadWakeOnBtPlugin(pluginPath, &error)) {
        return plugin;
    }
    if (CurrentPlatform() == PlatformKind::Linux) {
        return CreateBluezWakeOnBt();
    }
    return nullptr;
}

} // namespace plat
