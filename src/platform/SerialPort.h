#pragma once

// Serial ports by port number, the way the vendor stack hands out its links.
// A port number maps to a character device: on the real platform the rfcomm
// TTY "/dev/rfcomm<N>" unless a device was assigned to the number; on the
// simulated platform only the lines the simulation made exist (sim/SimSerialLine.h).
// A port is opened exclusively, in raw mode, for reading and writing.

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

class CSerialPort {
public:
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the device of the port number; null with *error (an errno value)
    // when there is no such port, it is in use or cannot be set up.
    static std::unique_ptr<CSerialPort> Open(int portNumber, int* error = nullptr);
    // Opens a device path directly (the mapping above resolves to this).
    static std::unique_ptr<CSerialPort> OpenDevice(const QString& path, int* error = nullptr);

    // A descriptor that turns readable when input arrives.
    int Fd() const { return m_fd; }
    // The number of bytes waiting in the input queue; false when the query fails.
    bool QueuedInput(uint32_t* count) const;
    // Reads up to max bytes that are already queued (never waits).
    bool Read(uint8_t* buffer, uint32_t max, uint32_t* got);
    // Writes up to length bytes, waiting at most timeoutMs (process clock) for
    // room; false on error or when nothing could be written in time.
    bool Write(const uint8_t* bytes, uint32_t length, uint32_t* written, int64_t timeoutMs);
    // Waits until the written bytes have left the output queue, at most
    // timeoutMs (process clock); false when they did not or the queue
    // cannot be asked.
    bool Flush(int64_t timeoutMs);

private:
    explicit CSerialPort(int fd) : m_fd(fd) {}
    int m_fd;
    bool m_bExclusive = false;
};

// The device assigned to a port number (empty when the port does not exist).
QString SerialPortDevice(int portNumber);
// Assigns a device to a port number, or removes the assignment (empty path).
void SetSerialPortDevice(int portNumber, const QString& path);

} // namespace plat
