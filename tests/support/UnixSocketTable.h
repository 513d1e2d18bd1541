#pragma once

// The kernel's table of Unix sockets (/proc/net/unix) as a test writes it
// for the program: xrdp's display sockets of the sessions it serves, each
// listening, and connected (the server's end of its connection to the
// session's X server) while a client is connected to that session.

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QString>

namespace support {

inline bool WriteUnixSocketTable(const QString& path, const QList<int>& sessions, const QList<int>& withClient)
{
    QByteArray table = "Num       RefCount Protocol Flags    Type St Inode Path\n";
    // Other sockets of the system: no display socket, or not connected.
    table += "0000000000000000: 00000002 00000000 00010000 0001 01 20001 /run/dbus/system_bus_socket\n";
    table += "0000000000000000: 00000003 00000000 00000000 0001 03 20002 /run/dbus/system_bus_socket\n";
    table += "0000000000000000: 00000003 00000000 00000000 0001 03 20003\n";
    int inode = 30000;
    for (const int display : sessions) {
        const QByteArray socket = "/run/xrdp/sockdir/xrdp_display_" + QByteArray::number(display);
        table += "0000000000000000: 00000002 00000000 00010000 0001 01 " + QByteArray::number(++inode) + " " +
                 socket + "\n";
        if (withClient.contains(display)) {
            table += "0000000000000000: 00000003 00000000 00000000 0001 03 " + QByteArray::number(++inode) + " " +
                     socket + "\n";
        }
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(table) == table.size() && file.commit();
}

} // namespace support
