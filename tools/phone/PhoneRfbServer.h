#pragma once

// The phone's screen server, as small as a viewer needs: it speaks RFB 3.8
// (3.3 and 3.7 too) with no authentication, offers a framebuffer with a drawn
// phone screen, and answers each full update request with the whole picture
// in raw encoding, in the pixel format the viewer asked for (true colour, 8,
// 16 or 32 bits). Incremental requests wait for a change, and the picture
// does not change. Key, pointer and clipboard messages are read and
// dropped.
//
// Rules it keeps: one viewer at a time on its own thread; a viewer that stays
// silent during the handshake, sends an unknown message or an oversized
// clipboard text is cut off, and the next one is served. Stop() ends it at
// once.

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

class CPhoneRfbServer {
public:
    CPhoneRfbServer(uint16_t width = 240, uint16_t height = 400);
    ~CPhoneRfbServer();

    // Listens on host:port (port 0: a free one). False with *error set when
    // the address cannot be taken.
    bool Start(const QString& host, uint16_t port, QString* error);
    void Stop();
    uint16_t Port() const { return m_port; }

    // How many viewers were sent the server's description (the end of the
    // handshake) and how many full pictures, each counted as its sending
    // begins; whether a viewer is connected now.
    int ViewersServed() const { return m_served.load(); }
    int PicturesSent() const { return m_pictures.load(); }
    bool HasViewer() const { return m_connected.load(); }
    // Waits (real time) until a viewer has come and gone, or timeoutMs.
    bool WaitUntilViewerLeft(int timeoutMs) const;

    // Most bytes of a clipboard text the server reads.
    static constexpr uint32_t kMaxCutText = 1 << 20;
    // How long a viewer may take over one handshake step.
    static constexpr int kHandshakeTimeoutMs = 10000;

private:
    void Run();
    void Serve(int fd);

    uint16_t m_width;
    uint16_t m_height;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_served{0};
    std::atomic<int> m_pictures{0};
    std::atomic<int> m_left{0};
    std::thread m_thread;
};
