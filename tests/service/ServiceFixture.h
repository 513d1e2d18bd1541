#pragma once

#include "platform/Accounts.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/sim/SimRegistry.h"
#include "service/ChannelListener.h"
#include "service/CommandChannel.h"
#include "service/SimWifiHelper.h"
#include "service/SimWirelessBackend.h"
#include "service/TetheringChannel.h"
#include "service/WirelessCtrl.h"
#include "shell/Trace.h"
#include "wireless/ServiceRecords.h"
#include "wireless/ServiceSocket.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

// Every service test runs under its own root (its own socket directory),
// with a clean simulated registry, a captured trace, and the two channels
// served by sim back ends that the test scripts.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_oldRoot = qgetenv("LUMATRA_ROOT");
        qputenv("LUMATRA_ROOT", QFile::encodeName(m_root.path()));
        plat::SetRegistry(std::make_shared<plat::sim::CSimRegistry>());
        shell::ConfigureTrace({true, QStringLiteral("Lumatrad"), QString()});
        shell::SetTraceSink([this](const QString& line) {
            std::lock_guard guard(m_traceLock);
            m_trace << line;
        });
        auto vendor = std::make_unique<CSimWirelessBackend>(CSimWirelessBackend::Kind::VendorAccessPoint);
        auto hosted = std::make_unique<CSimWirelessBackend>(CSimWirelessBackend::Kind::HostedNetwork);
        m_vendor = vendor.get();
        m_hosted = hosted.get();
        m_controller = std::make_unique<CWirelessCtrl>(std::move(vendor), std::move(hosted));
    }

    void TearDown() override
    {
        m_command.reset();
        m_tethering.reset();
        shell::SetTraceSink(nullptr);
        shell::ConfigureTrace({});
        plat::SetRegistry(nullptr);
        if (m_oldRoot.isEmpty()) {
            qunsetenv("LUMATRA_ROOT");
        } else {
            qputenv("LUMATRA_ROOT", m_oldRoot);
        }
    }

    void StartCommandChannel(uint16_t osId)
    {
        if (osId != 0) {
            ASSERT_EQ(m_controller->Initialize(osId), 0u);
        }
        QString problem;
        ASSERT_TRUE(svc::PrepareRuntimeDir(&problem)) << qPrintable(problem);
        m_command = std::make_unique<CCommandChannel>(*m_controller, m_policy, m_requestLimitMs);
        ASSERT_TRUE(m_command->Listen(&problem)) << qPrintable(problem);
        m_command->Start();
    }

    void StartTetheringChannel()
    {
        QString problem;
        ASSERT_TRUE(svc::PrepareRuntimeDir(&problem)) << qPrintable(problem);
        m_tethering = std::make_unique<CTetheringChannel>(m_helper, m_policy);
        ASSERT_TRUE(m_tethering->Listen(&problem)) << qPrintable(problem);
        m_tethering->Start();
    }

public:
    // A raw connection to a service socket.
    static svc::CSocketFd RawConnect(const char* name)
    {
        svc::CSocketFd fd = svc::ConnectToService(name);
        EXPECT_TRUE(fd.IsValid());
        return fd;
    }

    static void Send(int fd, const QByteArray& bytes)
    {
        ASSERT_EQ(svc::WriteAll(fd, bytes, -1, {}), svc::IoWait::Ready);
    }

    // What arrives within waitMs of real time (the channel answers at once,
    // so a short wait shows that no reply is coming).
    static QByteArray ReceiveFor(int fd, int waitMs)
    {
        QByteArray received;
        pollfd entry{fd, POLLIN, 0};
        while (::poll(&entry, 1, waitMs) > 0) {
            char chunk[1024];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            received.append(chunk, n);
            QByteArray scan = received;
            QString text;
            if (svc::TakeText(&scan, &text)) {
                break;
            }
        }
        return received;
    }

    // One command-channel request on a fresh connection; the reply text, or
    // a null string when none came within a generous real-time bound.
    static QString Ask(const QString& request)
    {
        svc::CSocketFd fd = RawConnect(svc::kCommandSocketName);
        Send(fd.Get(), svc::EncodeText(request));
        QByteArray reply = ReceiveFor(fd.Get(), 5000);
        QString text;
        return svc::TakeText(&reply, &text) ? text : QString();
    }

protected:
    QStringList Trace()
    {
        std::lock_guard guard(m_traceLock);
        return m_trace;
    }

    // Runs fn on another thread while moving the virtual clock on in steps,
    // so that the waits fn makes on the process clock come to their end.
    template <typename Fn>
    static auto WithClockRunning(Fn fn, int64_t stepMs = 1000) -> decltype(fn())
    {
        auto result = std::async(std::launch::async, fn);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            plat::CTimerService::Instance().Advance(stepMs);
        }
        return result.get();
    }

    QTemporaryDir m_root;
    QByteArray m_oldRoot;
    std::mutex m_traceLock;
    QStringList m_trace;
    CSimWirelessBackend* m_vendor = nullptr;
    CSimWirelessBackend* m_hosted = nullptr;
    std::unique_ptr<CWirelessCtrl> m_controller;
    CSimWifiHelper m_helper;
    svc::CPeerPolicy m_policy;
    std::unique_ptr<CCommandChannel> m_command;
    std::unique_ptr<CTetheringChannel> m_tethering;
    // The command channel's request limit (real milliseconds).
    int64_t m_requestLimitMs = CCommandChannel::kRequestLimitMs;
};
