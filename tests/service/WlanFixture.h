#pragma once

#include "platform/Registry.h"
#include "platform/Wlan.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimWlan.h"
#include "service/ServiceStore.h"

#include <gtest/gtest.h>

#include <memory>

// A fresh simulated wireless system and machine store for each test of the
// service's Wi-Fi back ends.
class WlanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_wlan = std::make_shared<plat::sim::CSimWlan>();
        plat::SetWlan(m_wlan);
        m_registry = std::make_shared<plat::sim::CSimRegistry>();
        plat::SetRegistry(m_registry);
        ClearServiceValues();
    }
    void TearDown() override
    {
        ClearServiceValues();
        plat::SetWlan(nullptr);
        plat::SetRegistry(nullptr);
    }

    // The service's store outlives a test: nothing is left for the next one.
    static void ClearServiceValues()
    {
        for (const QString& name : {svc::kValueSoftAp, svc::kValueLastWiFiIf, svc::kValueLastWiFiProfile}) {
            svc::DeleteServiceValue(name);
        }
    }

    QStringList Commands() { return m_wlan->State().commands; }

    std::shared_ptr<plat::sim::CSimWlan> m_wlan;
    std::shared_ptr<plat::sim::CSimRegistry> m_registry;
};
