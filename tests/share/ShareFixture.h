#pragma once

// Shared set-up of the share tests: a clean simulated share table, the
// simulated accounts with the running user as "alice" (so the folders the
// test makes are hers), and folders in a temporary directory.

#include "store/StoreFixture.h"

#include "platform/sim/SimNetShare.h"

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

class ShareTest : public StoreTest {
protected:
    static constexpr uint32_t kOtherUid = 65534; // "nobody"

    void SetUp() override
    {
        StoreTest::SetUp();
        m_uid = static_cast<uint32_t>(::getuid());
        m_accounts->SetCurrentUser(QStringLiteral("alice"), m_uid);
        plat::sim::SimNetShare()->Clear();
        ASSERT_TRUE(m_folders.isValid());
    }

    void TearDown() override
    {
        plat::sim::SimNetShare()->Clear();
        StoreTest::TearDown();
    }

    // A new folder of the running user; its canonical path.
    QString MakeFolder(const QString& name)
    {
        QDir(m_folders.path()).mkpath(name);
        return QDir(m_folders.path()).canonicalPath() + QLatin1Char('/') + name;
    }

    // A folder that belongs to somebody else.
    QString ForeignFolder()
    {
        if (::geteuid() == 0) {
            const QString path = MakeFolder(QStringLiteral("foreign"));
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUid, kOtherUid), 0);
            return path;
        }
        return QStringLiteral("/usr");
    }

    uint32_t m_uid = 0;
    QTemporaryDir m_folders;
};
