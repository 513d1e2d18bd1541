#pragma once

#include "shell/ResultCodes.h"

// What the initial setting needs of the share manager: creating the network
// share of the folder being set up. It works on the setup values of the store
// (share name and folder path of the link data) and records the created
// share as not yet confirmed. Called on the engine's worker thread.
class IShareManager {
public:
    virtual ~IShareManager() = default;
    // 0, 0x84000001 (failed) or 0x84000002 (the name is used for another folder).
    virtual ResultCode CreateShare() = 0;
};
