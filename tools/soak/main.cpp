// lumatra-soak: the phone side of a long run against a running lumatra on
// the simulated platform. It connects as the paired phone again and again
// (handshake and goodbye), now and then starts a file copy, and drops the
// link at a random step of about one link in ten, the way a phone that walks
// out of range does. Between blocks it reads the resident memory (and its
// anonymous part) and the open descriptors of the watched processes, and at
// the end prints one table row a block: the failures that were not drops, the
// handshake latency (connect to the PC's CONNECT_CERTIFY_ACK1) and the
// watched processes' figures.
#include "PhoneFileCopy.h"
#include "PhoneSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTime>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kLinkLimitMs = 60000;   // a link that takes longer has failed
constexpr int kConnectLimitMs = 30000; // the PC accepts again within this time
constexpr int kNotTakenTries = 5;      // connections a link may need

struct CSoakOptions {
    QString host;
    uint16_t port = 0;
    QString bindAddress;
    int handshakes = 0;
    int copies = 0;
    int dropOneIn = 10;
    int blocks = 10;
    unsigned seed = 1;
    QList<qint64> watched;
    CPhoneCopyScenario copy;
};

struct CLinkResult {
    bool dropped = false;
    bool ok = false;
    // The PC closed the connection before it answered anything: it was not
    // taken (the PC listens afresh after each link); the phone tries again.
    bool notTaken = false;
    double latencyMs = -1; // connect to the PC's CONNECT_CERTIFY_ACK1; -1: not reached
    QString why;           // what went wrong, for a failure
};

struct CProcessFigures {
    qint64 rssKb = -1;
    qint64 anonKb = -1; // the part of rssKb that is not a file's pages (heap, stacks)
    int descriptors = -1;
};

// Reads the kB figure of a /proc status line such as "VmRSS:   35844 kB"
// into *kb when the line is the named field's.
void ReadStatusKb(const QByteArray& line, const QByteArray& field, qint64* kb)
{
    if (line.startsWith(field) && line.mid(field.size()).startsWith(':')) {
        *kb = line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
}

CProcessFigures ReadFigures(qint64 pid)
{
    CProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            ReadStatusKb(line, "VmRSS", &figures.rssKb);
            ReadStatusKb(line, "RssAnon", &figures.anonKb);
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (fds.exists()) {
        figures.descriptors = static_cast<int>(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    }
    return figures;
}

// Connects to the PC, retrying while it does not accept (it listens afresh
// after each link). Each try has a socket of its own: a socket that once
// failed to connect keeps that failure and may give up a later connection.
std::unique_ptr<QTcpSocket> Connect(const CSoakOptions& options, QString* why)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kConnectLimitMs) {
        auto socket = std::make_unique<QTcpSocket>();
        if (!options.bindAddress.isEmpty() && !socket->bind(QHostAddress(options.bindAddress))) {
            *why = QStringLiteral("cannot bind %1").arg(options.bindAddress);
            return nullptr;
        }
        socket->connectToHost(options.host, options.port);
        if (socket->waitForConnected(kConnectLimitMs)) {
            return socket;
        }
        *why = QStringLiteral("the PC did not accept: %1").arg(socket->errorString());
        QThread::msleep(10);
    }
    return nullptr;
}

// Runs one link: the handshake, then the feature of the scenario. dropAt >= 0
// aborts the connection after that many exchanges (0: right after connecting).
CLinkResult RunLink(const CPhoneScenario& scenario, const CSoakOptions& options, int dropAt)
{
    CLinkResult result;
    CPhoneSession session(scenario);
    const std::unique_ptr<QTcpSocket> connection = Connect(options, &result.why);
    if (!connection) {
        return result;
    }
    QTcpSocket& socket = *connection;
    QElapsedTimer clock;
    clock.start();
    int exchanges = 0;
    bool answered = false;
    auto send = [&](const std::vector<QByteArray>& frames) {
        for (const QByteArray& frame : frames) {
            socket.write(frame);
        }
        socket.flush();
    };
    auto dropNow = [&] {
        if (exchanges++ != dropAt) {
            return false;
        }
        socket.abort();
        result.dropped = true;
        return true;
    };
    if (dropNow()) {
        return result;
    }
    send(session.Begin());
    while (!session.IsFinished() && clock.elapsed() < kLinkLimitMs) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            result.notTaken = !answered;
            result.why = QStringLiteral("the link closed after %1 exchange(s) (%2): %3")
                             .arg(exchanges)
                             .arg(socket.errorString())
                             .arg(session.Lines().join(QStringLiteral(" | ")));
            break;
        }
        if (!WaitForBytes(socket, 500)) {
            continue;
        }
        answered = true;
        send(session.OnBytes(socket.readAll()));
        if (result.latencyMs < 0 && session.Lines().contains(QStringLiteral("HANDSHAKE OK version=2"))) {
            result.latencyMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        }
        if (dropNow()) {
            return result;
        }
        while (session.HasWork() && socket.state() == QAbstractSocket::ConnectedState) {
            send(session.Step());
            if (dropNow()) {
                return result;
            }
            if (WaitForBytes(socket, 0)) {
                send(session.OnBytes(socket.readAll()));
            }
        }
    }
    result.ok = session.GetOutcome() == CPhoneSession::Outcome::Done;
    if (!result.ok && result.why.isEmpty()) {
        result.why = session.IsFinished() ? session.Lines().join(QStringLiteral(" | ")) : QStringLiteral("timeout");
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForDisconnected(1000);
    }
    return result;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

struct CBlock {
    int handshakes = 0;
    int copies = 0;
    int dropped = 0;
    int failed = 0;
    int notTaken = 0; // connections the PC closed unanswered, tried again
    std::vector<double> latencies;
};

QList<CProcessFigures> ReadAllFigures(const QList<qint64>& pids)
{
    QList<CProcessFigures> figures;
    for (const qint64 pid : pids) {
        figures.append(ReadFigures(pid));
    }
    return figures;
}

void PrintHeader(const QList<qint64>& pids)
{
    std::printf("block  handshakes copies dropped failed retried median_ms  p99_ms");
    for (const qint64 pid : pids) {
        std::printf(" %10s %7s %4s", qPrintable(QStringLiteral("rss_kb:%1").arg(pid)), "anon_kb", "fds");
    }
    std::printf("\n");
}

void PrintRow(const QString& label, const CBlock* block, const QList<CProcessFigures>& figures)
{
    QString row = label.leftJustified(7);
    if (block) {
        row += QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                   .arg(block->handshakes, 10)
                   .arg(block->copies, 6)
                   .arg(block->dropped, 7)
                   .arg(block->failed, 6)
                   .arg(block->notTaken, 7)
                   .arg(Percentile(block->latencies, 0.5), 10, 'f', 3)
                   .arg(Percentile(block->latencies, 0.99), 8, 'f', 3);
    } else {
        row += QString(61, QLatin1Char(' '));
    }
    for (const CProcessFigures& f : figures) {
        row += QStringLiteral(" %1 %2 %3").arg(f.rssKb, 10).arg(f.anonKb, 7).arg(f.descriptors, 4);
    }
    std::printf("%s\n", qPrintable(row));
    std::fflush(stdout);
}

// The run's links: handshakes that end with the phone's goodbye, and copies
// the phone starts with its remembered login.
class CSoakRun {
public:
    explicit CSoakRun(const CSoakOptions& options) : m_options(options), m_random(options.seed)
    {
        m_handshake.role = CPhoneScenario::Role::Start;
        m_handshake.requestDisconnect = true;
        m_copy.role = CPhoneScenario::Role::Start;
        m_copy.makeFeature = [&options]() -> std::unique_ptr<IPhoneFeature> {
            return std::make_unique<CPhoneFileCopy>(options.copy, true, CreateSimShareClient());
        };
    }

    // Runs the handshakes with the copies spread evenly among them.
    CBlock RunBlock(int handshakes, int copies)
    {
        CBlock block;
        for (int i = 0; i < handshakes; ++i) {
            const CLinkResult result = Run(block, m_handshake, DropPoint(3));
            if (result.latencyMs >= 0) {
                block.latencies.push_back(result.latencyMs);
            }
            ++block.handshakes;
            Count(block, result, "handshake");
            while (static_cast<qint64>(block.copies) * handshakes < static_cast<qint64>(copies) * (i + 1)) {
                RunCopy(block);
            }
        }
        while (block.copies < copies) {
            RunCopy(block);
        }
        return block;
    }

    int Failures() const { return m_failures; }

private:
    void RunCopy(CBlock& block)
    {
        ++block.copies;
        Count(block, Run(block, m_copy, DropPoint(8)), "copy");
    }

    // Runs a link, again while the PC does not take the connection (a few
    // times at most: then it counts as a failure).
    CLinkResult Run(CBlock& block, const CPhoneScenario& scenario, int dropAt)
    {
        CLinkResult result = RunLink(scenario, m_options, dropAt);
        for (int tries = 1; result.notTaken && tries < kNotTakenTries; ++tries) {
            ++block.notTaken;
            result = RunLink(scenario, m_options, dropAt);
        }
        return result;
    }

    // Where a link is dropped: nowhere (-1) for most links; for about one in
    // dropOneIn, one of its first exchanges (a handshake has three, a copy
    // about eight).
    int DropPoint(int exchanges)
    {
        if (m_options.dropOneIn == 0 || m_random() % static_cast<unsigned>(m_options.dropOneIn) != 0) {
            return -1;
        }
        return static_cast<int>(m_random() % static_cast<unsigned>(exchanges));
    }

    void Count(CBlock& block, const CLinkResult& result, const char* what)
    {
        if (result.dropped) {
            ++block.dropped;
        } else if (!result.ok) {
            ++block.failed;
            if (++m_failures <= 20) {
                // The time of day finds the link in the PC's trace.
                std::fprintf(stderr, "lumatra-soak: %s a %s failed: %s\n",
                             qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))), what,
                             qPrintable(result.why));
            }
        }
    }

    const CSoakOptions& m_options;
    std::mt19937 m_random;
    CPhoneScenario m_handshake;
    CPhoneScenario m_copy;
    int m_failures = 0;
};

bool ReadOptions(const QCoreApplication& app, CSoakOptions* options, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run of the phone side against a running lumatra."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("host"), QStringLiteral("The PC's address."), QStringLiteral("address"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("The PC's port."), QStringLiteral("port")},
        {QStringLiteral("bind"), QStringLiteral("The phone's address."), QStringLiteral("address")},
        {QStringLiteral("handshakes"), QStringLiteral("Links with a handshake only."), QStringLiteral("n"),
         QStringLiteral("100000")},
        {QStringLiteral("copies"), QStringLiteral("Links with a copy started by the phone."), QStringLiteral("n"),
         QStringLiteral("1000")},
        {QStringLiteral("drop-one-in"), QStringLiteral("Drop about one link in n (0: none)."), QStringLiteral("n"),
         QStringLiteral("10")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random drops."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("watch"), QStringLiteral("A process whose memory and descriptors the table shows."),
         QStringLiteral("pid")},
        {QStringLiteral("profile"), QStringLiteral("copy: the profile name."), QStringLiteral("name")},
        {QStringLiteral("share"), QStringLiteral("copy: the PC's share name."), QStringLiteral("name")},
        {QStringLiteral("folder"), QStringLiteral("copy: the phone's folder."), QStringLiteral("dir")},
        {QStringLiteral("user"), QStringLiteral("copy: the remembered login name."), QStringLiteral("name")},
        {QStringLiteral("password-file"), QStringLiteral("copy: file holding the remembered password."),
         QStringLiteral("file")},
    });
    parser.process(app);
    bool ok = true;
    options->host = parser.value(QStringLiteral("host"));
    options->port = static_cast<uint16_t>(parser.value(QStringLiteral("port")).toUInt(&ok));
    options->bindAddress = parser.value(QStringLiteral("bind"));
    options->handshakes = parser.value(QStringLiteral("handshakes")).toInt();
    options->copies = parser.value(QStringLiteral("copies")).toInt();
    options->dropOneIn = parser.value(QStringLiteral("drop-one-in")).toInt();
    for (const QString& pid : parser.values(QStringLiteral("watch"))) {
        options->watched.append(pid.toLongLong());
    }
    if (!ok || options->port == 0 || options->handshakes < 0 || options->copies < 0 || options->dropOneIn < 0) {
        *error = QStringLiteral("--port must be 1..65535 and the counts not negative");
        return false;
    }
    options->copy.profileName = parser.value(QStringLiteral("profile"));
    options->copy.shareName = parser.value(QStringLiteral("share"));
    options->copy.phoneFolder = parser.value(QStringLiteral("folder"));
    options->copy.rememberedUser = parser.value(QStringLiteral("user"));
    if (options->copies > 0) {
        const auto password = ReadFirstLine(parser.value(QStringLiteral("password-file")));
        if (!password || options->copy.profileName.isEmpty() || options->copy.shareName.isEmpty()) {
            *error = QStringLiteral("copies need --profile, --share, --folder, --user and --password-file");
            return false;
        }
        options->copy.rememberedPassword = *password;
    }
    options->seed = parser.value(QStringLiteral("seed")).toUInt();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CSoakOptions options;
    QString error;
    if (!ReadOptions(app, &options, &error)) {
        std::fprintf(stderr, "lumatra-soak: %s\n", qPrintable(error));
        return 64;
    }
    CSoakRun run(options);
    PrintHeader(options.watched);
    PrintRow(QStringLiteral("start"), nullptr, ReadAllFigures(options.watched));
    // Each block is a tenth of the run: the table shows whether memory or
    // descriptors grow from one to the next.
    auto share = [&](int total, int b) { return static_cast<int>(static_cast<qint64>(total) * b / options.blocks); };
    for (int b = 0; b < options.blocks; ++b) {
        const CBlock block = run.RunBlock(share(options.handshakes, b + 1) - share(options.handshakes, b),
                                          share(options.copies, b + 1) - share(options.copies, b));
        PrintRow(QString::number(b + 1), &block, ReadAllFigures(options.watched));
    }
    std::printf("failures other than the dropped links: %d\n", run.Failures());
    return run.Failures() == 0 ? 0 : 1;
}
