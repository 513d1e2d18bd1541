#pragma once

#include <atomic>

// The program's own user session, as the remote-desktop sequence needs it:
// whether it is the session on the PC's console, and disconnecting it (a
// remote-desktop client connected from elsewhere is cut off). Called from the
// engine's worker thread.
class ISessionControl {
public:
    virtual ~ISessionControl() = default;
    virtual bool IsActiveConsoleSession() = 0;
    // Disconnects this session and waits until that is done; false on failure.
    virtual bool DisconnectSession() = 0;
};

// The session on the simulated platform: on the console unless a test says
// it is remote; disconnecting it makes it a console session again.
class CSimSessionControl : public ISessionControl {
public:
    bool IsActiveConsoleSession() override { return m_console.load(); }
    bool DisconnectSession() override
    {
        ++m_disconnects;
        m_console = true;
        return true;
    }

    void SetConsole(bool console) { m_console = console; }
    int Disconnects() const { return m_disconnects.load(); }
    void Reset()
    {
        m_console = true;
        m_disconnects = 0;
    }

    static CSimSessionControl& Instance()
    {
        static CSimSessionControl session;
        return session;
    }

private:
    std::atomic<bool> m_console{true};
    std::atomic<int> m_disconnects{0};
};
