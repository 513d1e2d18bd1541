#pragma once

#include "platform/SystemDriver.h"

namespace plat::linux_backend {

// Linux has no device of the maker's driver class.
class CNoSystemDriver : public ISystemDriverDevice {
public:
    int Open(QString* driverVersion) override;
    int StartSession() override;
    int Request(uint32_t code, QByteArray* buffer) override;
    void Close() override {}
};

} // namespace plat::linux_backend
