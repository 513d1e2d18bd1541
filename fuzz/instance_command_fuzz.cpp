// The single-instance command channel's parser on arbitrary bytes, fed the
// way the listener takes them: chunks appended while they fit the bound,
// parsed once a line ends. An accepted command is always one of 1 to 99.
#include "platform/SingleInstance.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int command = 0;
    if (plat::ParseInstanceCommand(bytes, &command) && (command < 1 || command > 99)) {
        std::abort();
    }
    // Chunks of the first byte's length, as a slow peer would send them.
    const qsizetype chunk = size > 0 ? (data[0] % 8) + 1 : 1;
    QByteArray received;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        const QByteArray part = bytes.mid(at, chunk);
        if (received.size() + part.size() > plat::kMaxInstanceCommandBytes) {
            break;
        }
        received += part;
        if (received.endsWith('\n')) {
            if (plat::ParseInstanceCommand(received, &command) && (command < 1 || command > 99)) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
