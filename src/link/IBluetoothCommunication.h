#pragma once

#include "link/EngineTypes.h"
#include "platform/Message.h"
#include "shell/ResultCodes.h"

#include <vector>

class CBluetoothMessage;
class CFileSharingUtilityBtWndBase;

// What the control window sees of the session engine. The control window owns
// the engine, creates it when Bluetooth becomes ready, queues actions, forwards
// the link I/O thread's notifications and reads the sequence type for its busy
// checks. Everything here is called on the user-interface thread except
// Action, which any thread may call.
//
// The engine reports to the control window by posting:
//   0xA207 WM_APP_CTRLWND_START      (0, sequence type)
//   0xA208 WM_APP_CTRLWND_FINISHED   (result code, sequence type)
//   0xA209 WM_APP_CTRLWND_PROGRESS   (percent, sequence type)
//   0xA20A WM_APP_CTRLWND_EVENT      (0, sequence type); payload: the new
//          event records as std::vector<CEventRecord>, owned by the message
//   0xA20B WM_APP_CTRLWND_USERINPUT  (0, sequence type)
//   0xA20E WM_APP_CTRLWND_BATTERY    (percent, 7)
class IBluetoothCommunication {
public:
    virtual ~IBluetoothCommunication() = default;

    // Creates the engine's own window on the calling (user-interface) thread
    // and starts the worker thread. 0, or CTRLWND_RESULT_ERROR_THREAD when the
    // thread could not be started (the engine then accepts actions that are
    // never run).
    virtual ResultCode Initialize(plat::HWND controlWindow, CFileSharingUtilityBtWndBase* transportWindow,
                                  plat::ThreadId transportThread) = 0;

    // Queues a copy of the record. Any thread.
    virtual void Action(const CActionRecord& record) = 0;

    // 0xA501: a received, valid frame. The engine copies what it needs; the
    // caller keeps (and deletes) its message.
    virtual void OnReceiveMessage(const CBluetoothMessage& message) = 0;
    // 0xA401: queues ACT_PC_CONNECT when side is 1.
    virtual void OnConnectResult(plat::WPARAM side, plat::LPARAM result) = 0;
    // 0xA402: when side is not 0, stops the reply timer and queues ACT_DISCONNECT.
    virtual void OnDisconnected(plat::WPARAM side, plat::LPARAM result) = 0;
    // 0xA403: finishes a refusal whose frame has gone out, or reports a send failure.
    virtual void OnSendResult(plat::LPARAM result) = 0;
    // Stops the reply timer (TIMER_MAIN).
    virtual void StopReceiveTimer() = 0;

    // Current sequence type and status (read for busy checks; a handler may
    // change them at any moment).
    virtual int GetSequenceType() const = 0;
    virtual int GetStatus() const = 0;
    // Whether the PC is joined to the phone's access point.
    virtual bool IsTetheringActive() const = 0;

    // A copy of the most recent phone events (the engine keeps a bounded list).
    virtual std::vector<CEventRecord> GetEventList() const = 0;

    // The engine's own window (0 before Initialize).
    virtual plat::HWND GetEngineWindow() const = 0;
};
