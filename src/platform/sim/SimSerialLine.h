#pragma once

// A simulated serial line: a pseudo-terminal whose device side is assigned to
// a port number (platform/SerialPort.h) and whose other end belongs to the
// simulation (the phone, or a test). Bytes written to the far end arrive at
// the port and the other way round; the line keeps its device side open, so
// it survives the port being closed and opened again, like a COM port of the
// vendor stack.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace plat::sim {

class CSimSerialLine {
public:
    // Creates the line and assigns it to portNumber; IsValid() is false when
    // the pseudo-terminal could not be made.
    explicit CSimSerialLine(int portNumber);
    ~CSimSerialLine();
    CSimSerialLine(const CSimSerialLine&) = delete;
    CSimSerialLine& operator=(const CSimSerialLine&) = delete;

    bool IsValid() const { return m_master >= 0; }
    int PortNumber() const { return m_port; }
    QString DevicePath() const { return m_devicePath; }

    // The far end.
    int Fd() const { return m_master; }
    bool Write(const QByteArray& bytes);
    // Reads what the port wrote so far (never waits).
    QByteArray ReadAvailable();
    // Reads until count bytes came or timeoutMs of real time passed.
    QByteArray ReadExactly(int count, int timeoutMs);

private:
    int m_port;
    int m_master = -1;
    int m_slaveHold = -1;
    QString m_devicePath;
};

} // namespace plat::sim
