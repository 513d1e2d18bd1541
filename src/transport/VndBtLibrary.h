#pragma once

// The vendor Bluetooth stack's library as the transport window calls it:
// loaded when the API is opened (only a library of the interface version
// this program speaks, see CPluginLibrary), unloaded when it is closed. Every
// function is looked up by name at each call; a missing function (or no
// library) traces "_Name GetProcAddr Failed" and counts as a failed call,
// every call traces "_Name <return>". Nothing is thrown out of a call: an
// exception inside the library counts as a failed call.

#include "platform/PluginLibrary.h"
#include "platform/VndBtApi.h"
#include "shell/Trace.h"

#include <QString>

#include <cstdint>

// One call: its return value and the status it wrote.
struct VndBtResult {
    int32_t ret = 0;
    int32_t status = 0;
    // Success by the stack's rule: nonzero return, status not negative.
    bool Ok() const { return ret != 0 && status >= 0; }
    // Success as the port reuse asks it: nonzero return, status exactly 0.
    bool Exact() const { return ret != 0 && status == 0; }
};

class CVndBtLibrary {
public:
    // False when the library is missing, may not be loaded or speaks another
    // interface version; Error() says why.
    bool Load(const QString& path);
    void Unload() { m_library.Unload(); }
    bool IsLoaded() const { return m_library.IsLoaded(); }
    QString Error() const { return m_library.Error(); }

    // Calls the function `name` of type Fn with args and the status pointer.
    template <typename Fn, typename... Args>
    VndBtResult Call(const char* name, Args... args)
    {
        VndBtResult result;
        auto fn = reinterpret_cast<Fn>(m_library.Symbol(name));
        if (fn == nullptr) {
            LTRACE("_%s GetProcAddr Failed\n", name);
            return result;
        }
        try {
            result.ret = fn(args..., &result.status);
        } catch (...) {
            result.ret = 0;
        }
        LTRACE("_%s <%d>\n", name, result.ret);
        return result;
    }

    // The stack's memory (null when it cannot be had).
    void* MemAlloc(uint32_t size);
    void MemFree(void* block);

private:
    CPluginLibrary m_library;
};
