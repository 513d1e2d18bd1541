#pragma once

// The simulated vendor Bluetooth libraries of the build (build/vendor), and a
// handle on each for the test's own calls into it (configuration, what it
// saw). The library keeps its state per process, so every test configures it
// afresh.

#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace transport_test {

inline QString VendorLibrary(const char* file)
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/vendor/") + QLatin1String(file);
}

// A trace sink for the duration of a test.
class CTraceLines {
public:
    CTraceLines();
    ~CTraceLines();
    QStringList Lines() const { return m_lines; }
    bool Contains(const QString& text) const;

private:
    QStringList m_lines;
};

class CSimLibraryHandle {
public:
    explicit CSimLibraryHandle(const char* file)
        : m_handle(dlopen(VendorLibrary(file).toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~CSimLibraryHandle()
    {
        if (m_handle) {
            dlclose(m_handle);
        }
    }
    bool IsValid() const { return m_handle != nullptr; }
    template <typename Fn>
    Fn Get(const char* name) const
    {
        return m_handle ? reinterpret_cast<Fn>(dlsym(m_handle, name)) : nullptr;
    }

private:
    void* m_handle;
};

} // namespace transport_test
