#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The machine-wide values of the key "software\Quillmark\Lumatra\" that only
// root may change, in their two stores:
//
//   Machine  values every program reads: "Stop", "DebugPrint", "Version",
//            the "Debug_*" switches. On Linux the file /etc/lumatra/machine.ini
//            (root:root 0644); the main program only reads it.
//   Service  the wireless service's own values: "LastWiFiIf" (binary, the
//            16-byte interface identifier), "LastWiFiProfile" (text), "SoftAP"
//            (binary). On Linux /etc/lumatra/service.ini (root:root 0600).
//
// Both move under LUMATRA_ROOT when it is set. On the simulated platform both
// are the simulated machine hive. A file that anyone but its owner (root, or
// the running user under a development root) could write is not trusted: it
// reads as if every value were absent. Reads never fail loudly: an absent,
// unreadable or mistyped value is "not there" (false). Writes succeed only for
// a process that may replace the file (root on an installed system).
//
// Every function is safe to call from any thread.
class CMachineStore {
public:
    enum class File { Machine, Service };

    // A 32-bit number: true only when the value exists with that type (in
    // the files: a whole signed decimal number; "-1" is 0xFFFFFFFF).
    static bool ReadDWord(File file, const QString& name, uint32_t* value);
    // True when ReadDWord gives a nonzero number ("Stop", the switches).
    static bool IsSet(File file, const QString& name);
    // A text value; false when absent or of another type.
    static bool ReadString(File file, const QString& name, QString* value);
    // Raw bytes (stored in the files as "hex:" and upper-case digits); false
    // when absent or of another type.
    static bool ReadBinary(File file, const QString& name, QByteArray* value);

    // Writes replace the file atomically and keep its access mode. False
    // when refused (no right to the file, an untrusted file, a text holding
    // CR, LF or NUL).
    static bool WriteDWord(File file, const QString& name, uint32_t value);
    static bool WriteString(File file, const QString& name, const QString& value);
    static bool WriteBinary(File file, const QString& name, const QByteArray& value);
    // True when the value is gone afterwards (also when it never existed).
    static bool DeleteValue(File file, const QString& name);

    // Creates the folder and both files with their access when absent (the
    // service runs this as root when it is installed and when it starts).
    // False when a file could not be set up; nothing to do (true) on the
    // simulated platform.
    static bool Prepare();

    // Where the files are (for messages and tests): the Linux paths under
    // the root, whatever the platform.
    static QString Path(File file);
};
