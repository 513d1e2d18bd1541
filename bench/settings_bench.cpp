// Cost of loading the stored profiles from a large settings file: 1000
// profile sections of every user of a PC, swollen with foreign lines to
// 16 MiB (the largest file the store reads). Each round loads a file that
// changed since the last round, so nothing is reused from an earlier parse.
#include "platform/Accounts.h"
#include "platform/Paths.h"
#include "store/DataBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray LargeSettingsFile(int profiles, qint64 totalBytes)
{
    QByteArray out = "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nCurrentProgress=0\n";
    const qint64 perProfile = totalBytes / profiles;
    for (int i = 0; i < profiles; ++i) {
        const QByteArray uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        QByteArray section = "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\" + uuid + "\\]\n" +
                             "PC_UserSID=S-1-22-1-" + QByteArray::number(1000 + i % 7) +
                             "\nPC_ProfileName=Profile " + QByteArray::number(i) +
                             "\nPC_BluetoothID=PC\nPC_FolderName=LUMATRA_" + uuid +
                             "\nPC_FolderPath=/home/user/Phone\nSP_BluetoothID=Phone\n"
                             "SP_BluetoothMacAddr=AABBCCDDEE01\nSP_FolderPath=/sdcard\nPC_ProtocolVersion=2\n";
        while (section.size() < perProfile) {
            section += "; padding line of a foreign tool, kept as it is by every rewrite of the file\n";
        }
        out += section;
    }
    return out;
}

void BM_LoadProfilesLargeFile(benchmark::State& state)
{
    QTemporaryDir root;
    qputenv("LUMATRA_ROOT", QFile::encodeName(root.path()));
    auto accounts = std::make_shared<plat::CSimAccounts>();
    accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
    accounts->SetActiveSessions({QStringLiteral("alice")});
    plat::SetAccounts(accounts);
    QDir().mkpath(CSettingsFile::Folder());
    {
        QFile f(CSettingsFile::Path());
        f.open(QIODevice::WriteOnly);
        // Just under the 16 MiB the store reads at most.
        f.write(LargeSettingsFile(1000, 16 * 1024 * 1024 - 256 * 1024));
    }
    const QByteArray path = QFile::encodeName(CSettingsFile::Path());
    CDataBase store;
    store.SetPcModel(CONF_PCMODEL_OTHER);
    if (!store.Initialize()) {
        state.SkipWithError("store not initialised");
    }
    int64_t second = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // A new modification time: the file counts as changed.
        const struct timespec times[2] = {{second, 0}, {second, 0}};
        ++second;
        ::utimensat(AT_FDCWD, path.constData(), times, 0);
        state.ResumeTiming();
        if (!store.LoadProfiles()) {
            state.SkipWithError("file not loaded");
            break;
        }
        benchmark::DoNotOptimize(store.GetProfileCount());
    }
    plat::SetAccounts(nullptr);
    qunsetenv("LUMATRA_ROOT");
}
BENCHMARK(BM_LoadProfilesLargeFile)->Unit(benchmark::kMillisecond);

} // namespace
