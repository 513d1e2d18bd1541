#pragma once

#include "shell/ResultCodes.h"

#include <QString>

#include <functional>
#include <memory>

// Wi-Fi mode switching for the session engine: brings the PC's own access
// point up for the phone and takes it down again. Every operation returns 0
// or CTRLWND_RESULT_ERROR_NETWORK (0x83000001) and may block the calling
// (worker) thread for many seconds.
class IWifiSetting {
public:
    virtual ~IWifiSetting() = default;
    // The access point's credentials for the phone (the access point is
    // switched off again at the end, also after a failure).
    virtual ResultCode GetSettingInfo(QString* ssid, QString* key) = 0;
    // on: radio on, access point up, the PC access-point SSID and the PC IP
    // address stored in the link data. off: access point down.
    virtual ResultCode SetMyWifiMode(bool on) = 0;
    // Makes sure the PC's own access point is off.
    virtual ResultCode StopAndSaveMyWifiMode() = 0;
};

using WifiSettingFactory = std::function<std::unique_ptr<IWifiSetting>()>;
