/*
 * Gives each store test an isolated environment. SetUp points LUMATRA_ROOT at a fresh temporary
 * folder, empties the simulated registry and driver state, and installs simulated accounts.
 * TearDown undoes the process-wide hooks and restores the variable. Tests that need the driver
 * call UseDriver after SetUp, and the settings helpers read and write the settings file found
 * under that root.
 */
#pragma once

#include "driver/MiscCommon.h"
#include "platform/Accounts.h"
#include "platform/PrivateProfile.h"
#include "platform/Registry.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimSystemDriver.h"
#include "store/DataValue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Every store test runs under its own root folder, with a clean simulated
// registry and driver, and the simulated accounts installed.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_oldRoot = qgetenv("LUMATRA_ROOT");
        // Set before any path is computed, so settings and profile files land inside the temporary
        // folder.
        qputenv("LUMATRA_ROOT", QFile::encodeName(m_root.path()));
        plat::sim::SimRegistry()->Clear();
        plat::SetRegistry(nullptr);
        plat::sim::CSimDriverControl::Instance().Reset();
        m_accounts = std::make_shared<plat::CSimAccounts>();
        // The current user alice, with id 1001, is also the only active session.
        m_accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
        m_accounts->SetActiveSessions({QStringLiteral("alice")});
        plat::SetAccounts(m_accounts);
        plat::CPrivateProfile::SetSaveFault(nullptr);
        PrepareSettingsFile(false);
    }

    void TearDown() override
    {
        // The registry's client is a raw pointer to m_driver, so it is cleared before the driver
        // is destroyed.
        CDriverRegistry::SetClient(nullptr);
        m_driver.reset();
        plat::CPrivateProfile::SetSaveFault(nullptr);
        plat::SetAccounts(nullptr);
        // An old value that was empty or missing leaves the variable unset.
        if (m_oldRoot.isEmpty()) {
            qunsetenv("LUMATRA_ROOT");
        } else {
            qputenv("LUMATRA_ROOT", m_oldRoot);
        }
    }

    // Makes the simulated driver present and installs an open client.
    void UseDriver()
    {
        plat::sim::CSimDriverControl::Instance().With([](plat::sim::SimDriverState& s) {
            s.present = true;
            return 0;
        });
        m_driver = std::make_unique<MiscCommon::CMiscCommon>();
        // An ASSERT in a void helper ends only this helper, and then the client is not installed.
        ASSERT_EQ(m_driver->Open(), MiscCommon::MISC_RESULT_OK);
        CDriverRegistry::SetClient(m_driver.get());
    }

    QString SettingsPath() const { return CSettingsFile::Path(); }

    QByteArray ReadSettings() const
    {
        QFile f(SettingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void WriteSettings(const QByteArray& bytes) const
    {
        QDir().mkpath(CSettingsFile::Folder());
        QFile f(SettingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QTemporaryDir m_root;
    QByteArray m_oldRoot;
    std::shared_ptr<plat::CSimAccounts> m_accounts;
    std::unique_ptr<MiscCommon::CMiscCommon> m_driver;
};

inline const QString kAppSection = QStringLiteral("LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\");
