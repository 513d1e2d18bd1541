#pragma once

#include "platform/Message.h"

#include <cstdint>

// The transport window of a Bluetooth stack: a hidden child window of the
// control window that finds the radio, searches for phones and turns the
// engine's server, connect and disconnect requests into requests to the link
// I/O thread. The in-box and vendor stacks implement the same operations.
// All operations run on the user-interface thread.
class CFileSharingUtilityBtWndBase : public plat::CWindow {
public:
    ~CFileSharingUtilityBtWndBase() override = default;

    virtual void Start(plat::ThreadId serverThread, plat::ThreadId clientThread) = 0;
    virtual bool IsReady() const = 0;
    virtual void Stop() = 0;
    virtual bool EnumSmartPhone(plat::HWND searchWindow) = 0;
    virtual void StopEnumSmartPhone() = 0;
    virtual bool DiscoverSmartPhone(uint64_t address, bool flag) = 0;
    virtual bool CreateCOMM_Server() = 0;
    virtual bool DestroyCOMM_Server() = 0;
    virtual bool CreateCOMM_Client(uint64_t address) = 0;
    virtual bool DestroyCOMM_Client() = 0;

    // The address value of the phone on the current link (0 when there is no
    // link or the peer is an unknown device), so the engine can tell which
    // phone it talks to.
    virtual uint64_t GetRemoteAddress() const = 0;

    // True while the I/O thread holds a link, waits for a phone, or has a
    // request to wait for one queued: a lost-link notice that arrives then
    // belongs to an earlier link, and restarting the server would cut off a
    // phone that has just connected in. A stack that cannot tell says false,
    // and the server is restarted as before.
    virtual bool IsServingPhone() const { return false; }
};
