#include "platform/linux/BluetoothLinux.h"

#include <cerrno>

namespace plat::linuxbk {
namespace {

void NoRadio(int* error)
{
    if (error) {
        *error = ENODEV;
    }
}

class CNoRadioHost : public bt::IBluetoothHost {
public:
    bool FindFirstRadio(bt::RadioInfo*, bool* found, int* error) override
    {
        *found = false;
        NoRadio(error);
        return false;
    }
    bool Inquiry(const bt::InquiryParams&, std::vector<bt::DeviceInfo>* devices, int* error) override
    {
        devices->clear();
        NoRadio(error);
        return false;
    }
    bool GetDeviceInfo(bt::BtAddr, bt::DeviceInfo*, int* error) override
    {
        NoRadio(error);
        return false;
    }
    bool AuthenticateDevice(bt::BtAddr, int* error) override
    {
        NoRadio(error);
        return false;
    }
    std::unique_ptr<bt::IRfcommListener> CreateListener(int* error) override
    {
        NoRadio(error);
        return nullptr;
    }
    std::unique_ptr<bt::IServiceRecord> PublishService(const QUuid&, const QString&, int, int* error) override
    {
        NoRadio(error);
        return nullptr;
    }
    std::unique_ptr<bt::IRfcommSocket> Connect(bt::BtAddr, const QUuid&, int* error) override
    {
        NoRadio(error);
        return nullptr;
    }
};

} // namespace

bt::IBluetoothHost& BluetoothHost()
{
    static CNoRadioHost host;
    return host;
}

} // namespace plat::linuxbk
