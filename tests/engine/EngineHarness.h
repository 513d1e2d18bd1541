#pragma once

// A small world around one session engine: a fake transport window, the
// test thread standing in for the link I/O thread (it takes the frames the
// engine sends and hands them to an in-process phone), and a control window
// that records what the engine reports.

#include "PhoneSession.h"
#include "SimShareManager.h"

#include "link/BluetoothCommunication.h"
#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"
#include "link/LinkProtocol.h"
#include "link/LinkSessionData.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/sim/SimWirelessUtility.h"
#include "shell/AppMessages.h"
#include "shell/SimCriticalSuspend.h"
#include "store/DataBase.h"
#include "transport/BtWndBase.h"
#include "support/SimWifiSetting.h"
#include "support/SimWirelessService.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class CFakeBtWnd : public CFileSharingUtilityBtWndBase {
public:
    CFakeBtWnd() { Create(); }
    ~CFakeBtWnd() override { Destroy(); }

    void Start(plat::ThreadId, plat::ThreadId) override {}
    bool IsReady() const override { return true; }
    void Stop() override {}
    bool EnumSmartPhone(plat::HWND) override { return false; }
    void StopEnumSmartPhone() override {}
    bool DiscoverSmartPhone(uint64_t, bool) override { return false; }
    bool CreateCOMM_Server() override
    {
        ++serverStarts;
        serverOn = !refuseServer;
        return !refuseServer;
    }
    bool DestroyCOMM_Server() override
    {
        ++serverStops;
        serverOn = false;
        return true;
    }
    bool CreateCOMM_Client(uint64_t address) override
    {
        ++connects;
        lastAddress = address;
        if (refuseConnect) {
            return false;
        }
        connectPending = true;
        return true;
    }
    bool DestroyCOMM_Client() override
    {
        ++disconnects;
        linkUp = false;
        return true;
    }
    uint64_t GetRemoteAddress() const override { return remote; }
    bool IsServingPhone() const override { return serving; }

    int serverStarts = 0;
    int serverStops = 0;
    int connects = 0;
    int disconnects = 0;
    uint64_t lastAddress = 0;
    uint64_t remote = 0; // the phone on the link
    bool serverOn = false;
    bool serving = false; // a newer link or listen is already up
    bool linkUp = false;
    bool connectPending = false;
    bool refuseServer = false;
    bool refuseConnect = false;

protected:
    plat::LRESULT WindowProc(plat::MSG&) override { return 0; }
};

struct CPosted {
    plat::UINT message = 0;
    plat::WPARAM wParam = 0;
    plat::LPARAM lParam = 0;
    std::vector<CEventRecord> events;
};

struct CSentFrame {
    uint32_t category = 0;
    uint32_t command = 0;
    QByteArray frame;
};

class CEngineHarness {
public:
    static constexpr uint64_t kPhone = 0x0000A1B2C3D4E5F6ull;

    CEngineHarness()
        : m_ctrl([this](plat::MSG& msg) {
              CPosted posted{msg.message, msg.wParam, msg.lParam, {}};
              if (auto* events = msg.PayloadAs<std::vector<CEventRecord>>()) {
                  posted.events = *events;
              }
              posted_.push_back(posted);
              return plat::LRESULT{0};
          })
    {
        plat::SetThreadMessageHandler([this](plat::MSG& msg) { OnThreadMessage(msg); });
        CSimWirelessService::Instance().Reset();
        CSimAccessPoint::Instance().Reset();
        CSimCriticalSuspend::Instance().Reset();
        plat::sim::SimWirelessUtility().SetState(plat::sim::CSimWirelessUtility::State::On);
        plat::sim::SimWirelessUtility().SetToolbox(std::nullopt);
        plat::sim::SetOsIdentifier(13);
        SetLinkProtocolVersion(1);
        m_store = std::make_unique<CDataBase>();
        CDataBase::SetInstance(m_store.get());
        linkdata::SetOfferedVersion(2);
        linkdata::SetNegotiatedVersion(0);
        linkdata::SetAllowInvalidProtocol(false);
    }

    ~CEngineHarness()
    {
        engine.reset();
        plat::PumpMessages();
        plat::SetThreadMessageHandler(nullptr);
        CDataBase::SetInstance(nullptr);
        plat::sim::ClearOsIdentifier();
        linkdata::SetAllowInvalidProtocol(std::nullopt);
        SetLinkProtocolVersion(1);
    }

    // The engine's services with the test fakes of Wi-Fi switching, the
    // wireless service and the share manager: no wireless service runs here.
    static CEngineServices SimServices()
    {
        CEngineServices services = CEngineServices::Default();
        services.makeWifiSetting = [](plat::CEvent*) { return std::make_unique<CSimWifiSetting>(); };
        services.wirelessService = &CSimWirelessService::Instance();
        services.shareManager = &CSimShareManager::Instance();
        return services;
    }

    // Starts the engine with its worker thread (or without one, for tests
    // that run single handlers on the test thread).
    void Start(bool worker = true)
    {
        engine = std::make_unique<CBluetoothCommunication>(SimServices());
        m_worker = worker;
        if (worker) {
            ASSERT_EQ(engine->Initialize(m_ctrl.GetSafeHwnd(), &bt, plat::GetCurrentThreadId()), 0u);
            Settle();
        } else {
            engine->AttachForTest(m_ctrl.GetSafeHwnd(), &bt, plat::GetCurrentThreadId());
        }
    }

    void AttachPhone(CPhoneScenario scenario) { phone = std::make_unique<CPhoneSession>(scenario); }

    // Stores the profile "My phone" of the running user for kPhone, and puts
    // the phone at phoneOnLink on the link.
    void AddPhoneProfile(uint64_t phoneOnLink = kPhone)
    {
        CDataBase* store = CDataBase::Instance();
        store->GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
        CDataSetProfile profile;
        profile.PC_ProfileName.Set(QStringLiteral("My phone"));
        profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.SP_BluetoothMacAddr.Set(kPhone);
        store->AddProfile(profile);
        bt.remote = phoneOnLink;
    }

    // A frame as the phone sends it.
    static QByteArray PhoneFrame(uint32_t category, uint32_t command, const CPayloadWriter& payload,
                                 bool encipher = false)
    {
        CBluetoothMessage message;
        EXPECT_TRUE(message.BuildFrameFromPayload(category, command, encipher, payload.Bytes()));
        return message.GetFrame();
    }

    // The phone's FILESYNC_START_CONFIRM for that profile, access-point mode.
    static QByteArray StartConfirmFrame()
    {
        CPayloadWriter confirm;
        confirm.String(QStringLiteral("My phone")).Byte(NETWORK_MYWIFI).Byte(0);
        for (int i = 0; i < 4; ++i) {
            confirm.String(QString());
        }
        return PhoneFrame(FILESYNC, FILESYNC_START_CONFIRM, confirm);
    }

    // The phone connects in and says its first words.
    void PhoneConnects()
    {
        bt.linkUp = true;
        for (const QByteArray& frame : phone->Begin()) {
            Deliver(frame);
        }
    }

    // Hands a frame to the engine the way the control window does.
    void Deliver(const QByteArray& frame)
    {
        CBluetoothMessage message;
        uint32_t consumed = 0;
        message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                           &consumed);
        if (message.IsDataCorrect()) {
            engine->OnReceiveMessage(message);
        }
    }

    // Runs everything that can run now: messages of this thread, the
    // transport's answers, the phone's replies and the worker's handlers.
    // False when the worker is still busy after the real-time cap (it waits
    // on the virtual clock).
    bool Settle(int capMs = 3000)
    {
        int calm = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(capMs)) {
            int work = plat::PumpMessages();
            if (bt.connectPending) {
                bt.connectPending = false;
                bt.linkUp = !failConnect;
                engine->OnConnectResult(1, failConnect ? 0x82000002 : 0);
                ++work;
            }
            while (!m_outgoing.empty()) {
                QByteArray frame = m_outgoing.front();
                m_outgoing.pop_front();
                if (sendResult) {
                    engine->OnSendResult(*sendResult);
                }
                if (phone) {
                    for (const QByteArray& reply : phone->OnBytes(frame)) {
                        Deliver(reply);
                    }
                }
                ++work;
            }
            // The phone copies one file a step, between frames.
            if (phone && phone->HasWork()) {
                for (const QByteArray& reply : phone->Step()) {
                    Deliver(reply);
                }
                ++work;
            }
            if (work == 0 && (!m_worker || engine->IsQuiet())) {
                if (++calm >= 3) {
                    return true;
                }
            } else {
                calm = 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Moves the virtual clock and lets everything run.
    void Advance(int64_t ms)
    {
        plat::CTimerService::Instance().Advance(ms);
        Settle();
    }

    // Advances timer by timer until the engine reports an end (0xA208).
    bool RunUntilFinished(int maxSteps = 200)
    {
        for (int i = 0; i < maxSteps && !Finished(); ++i) {
            if (!plat::CTimerService::Instance().AdvanceToNext()) {
                return Finished();
            }
            Settle();
        }
        return Finished();
    }

    std::vector<CPosted> PostedOf(plat::UINT message) const
    {
        std::vector<CPosted> found;
        for (const CPosted& p : posted_) {
            if (p.message == message) {
                found.push_back(p);
            }
        }
        return found;
    }
    bool Finished() const { return !PostedOf(WM_APP_CTRLWND_FINISHED).empty(); }
    std::optional<ResultCode> FinishedResult() const
    {
        auto f = PostedOf(WM_APP_CTRLWND_FINISHED);
        if (f.empty()) {
            return std::nullopt;
        }
        return static_cast<ResultCode>(f.back().wParam);
    }
    int CountSent(uint32_t category, uint32_t command) const
    {
        int n = 0;
        for (const CSentFrame& f : sent) {
            n += (f.category == category && f.command == command) ? 1 : 0;
        }
        return n;
    }
    void ClearRecords()
    {
        posted_.clear();
        sent.clear();
    }

    CFakeBtWnd bt;
    std::unique_ptr<CBluetoothCommunication> engine;
    std::unique_ptr<CPhoneSession> phone;
    std::vector<CSentFrame> sent;
    std::vector<CPosted> posted_;
    int folderRegisters = 0;
    bool failConnect = false;
    std::optional<plat::LPARAM> sendResult = 0; // what the I/O thread reports per frame (nothing: no report)

private:
    void OnThreadMessage(plat::MSG& msg)
    {
        if (msg.message == WM_APP_COMM_SEND) {
            const QByteArray* buffer = msg.PayloadAs<QByteArray>();
            if (!buffer || buffer->size() < 4) {
                return;
            }
            const QByteArray frame = buffer->mid(4);
            CSentFrame record;
            record.frame = frame;
            if (frame.size() >= 8) {
                auto be32 = [&](int at) {
                    const auto* b = reinterpret_cast<const uint8_t*>(frame.constData()) + at;
                    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                };
                record.category = be32(0);
                record.command = be32(4);
            }
            sent.push_back(record);
            m_outgoing.push_back(frame);
        } else if (msg.message == WM_APP_FOLDER_NOTIFY && msg.lParam == 1) {
            ++folderRegisters;
        }
    }

    plat::CFunctionWindow m_ctrl;
    bool m_worker = false;
    std::deque<QByteArray> m_outgoing;
    std::unique_ptr<CDataBase> m_store;
};
