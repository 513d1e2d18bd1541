#pragma once

#include <sys/un.h>

// The socket address of a service socket name (see ServiceSocketPath);
// false when the path does not fit the address.
namespace svc {
bool ServiceSocketAddress(const char* name, sockaddr_un* address);
}
