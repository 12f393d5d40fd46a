// Runs our FTP client against each case of the hostile peer
// (tests/helpers/hostile_ftp.py) with the default deadlines divided by a
// scale (10 unless given), and prints for each how long the client took to
// give up and against which deadline, the process's peak memory (VmHWM)
// beside a normal upload's, and the longest gap between two turns of a 10 ms
// timer: how long a window would have stopped answering.
//   build/bench/upload/bench_hostile [scale]
#include "FtpClient.h"
#include "FtpTestSupport.h"
#include "RunOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 fileSize = 8 << 20;
const QString password = QStringLiteral("s3cret pass");

// The peak resident set size since the last reset, in KiB.
qint64 peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Runs one operation to its end; returns the failure's text, empty on success.
template <typename Start>
QString run(FtpClient& client, void (FtpClient::*finished)(std::exception_ptr), Start start) {
    const std::exception_ptr failure = RunOperation(client, finished, start);
    return failure ? FailureText(failure) : QString();
}

struct Outcome {
    QString stage; // the operation that failed, or "none"
    QString failure;
    double seconds = 0; // from the start of that operation to its end
    qint64 peakKiB = 0;
    qint64 worstGapMs = 0;
};

Outcome session(const QString& behaviour, const FtpClient::Timeouts& timeouts,
                const QString& file) {
    HostileFtpPeer peer(behaviour, password);
    if (peer.port() == 0)
        qFatal("the hostile peer did not start");
    FtpClient client;
    client.setPort(peer.port());
    client.setTimeouts(timeouts);

    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGap = std::max(worstGap, sinceTick.restart()); });
    resetPeak();
    sinceTick.start();
    ticker.start();

    Outcome out;
    QElapsedTimer clock;
    auto step = [&](const char* stage, auto finished, auto start) {
        if (!out.failure.isEmpty())
            return;
        clock.start();
        out.failure = run(client, finished, start);
        out.seconds = clock.nsecsElapsed() / 1e9;
        out.stage = out.failure.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(stage);
    };
    step("connect", &FtpClient::connectFinished,
         [&] { client.connectToHost("127.0.0.1", "tavrel", password); });
    step("cwd", &FtpClient::changeDirFinished, [&] { client.changeDir("up"); });
    step("put", &FtpClient::putFinished, [&] { client.put(file); });
    run(client, &FtpClient::disconnectFinished, [&] { client.disconnectFromHost(); });

    ticker.stop();
    out.peakKiB = peakKiB();
    out.worstGapMs = worstGap;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The peer's script lies in the source tree, where the tests find it too.
    if (qEnvironmentVariableIsEmpty("TAVREL_SOURCE_DIR"))
        qputenv("TAVREL_SOURCE_DIR", TAVREL_SOURCE_DIR);
    const int scale = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    // The defaults, scaled down; the minimum rate is scaled up, so a store
    // gets its share of time in the same proportion.
    FtpClient::Timeouts timeouts;
    timeouts.connect /= scale;
    timeouts.reply /= scale;
    timeouts.data /= scale;
    timeouts.operation /= scale;
    timeouts.storeMinBytesPerSecond *= scale;
    const double operationS = timeouts.operation.count() / 1000.0;
    const double dataS = timeouts.data.count() / 1000.0;
    const double storeS = operationS + double(fileSize) / double(timeouts.storeMinBytesPerSecond);

    QTemporaryDir dir;
    const QString file = dir.filePath("show.mp3");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        QByteArray block(1 << 20, 'x');
        for (qint64 n = 0; n < fileSize; n += block.size())
            f.write(block);
    }

    std::printf("defaults / %d: operation %.1f s, reply and data %.1f s; an %lld MiB store "
                "gets %.1f s\n",
                scale, operationS, timeouts.reply.count() / 1000.0,
                static_cast<long long>(fileSize >> 20), storeS);
    const Outcome normal = session("normal", timeouts, file);
    if (!normal.failure.isEmpty())
        qFatal("the normal upload failed: %s", qPrintable(normal.failure));
    std::printf("normal upload: peak %lld KiB, worst timer gap %lld ms\n\n",
                static_cast<long long>(normal.peakKiB), static_cast<long long>(normal.worstGapMs));

    struct Case {
        const char* behaviour;
        double deadlineS;
    };
    const Case cases[] = {
        {"silence", operationS},
        {"trickled-greeting", operationS},
        {"endless-1xx-after-user", operationS},
        {"flood-1xx-after-user", operationS},
        {"endless-1xx-after-cwd", operationS},
        {"endless-1xx-after-data", storeS},
        {"endless-multi-line-greeting", operationS},
        {"huge-refusal", operationS},
        {"long-refusal", operationS},
        {"echo-password", operationS},
        {"garbled-password", operationS},
        {"stranger-only", dataS},
        {"never-reads", dataS},
    };
    std::printf("%-28s %-7s %9s %9s %10s %10s %8s  %s\n", "case", "ends in", "gave up", "deadline",
                "peak KiB", "vs normal", "gap ms", "failure");
    for (const Case& c : cases) {
        const Outcome o = session(c.behaviour, timeouts, file);
        std::printf("%-28s %-7s %8.2fs %8.1fs %10lld %+10lld %8lld  %s\n", c.behaviour,
                    qPrintable(o.stage), o.seconds, c.deadlineS, static_cast<long long>(o.peakKiB),
                    static_cast<long long>(o.peakKiB - normal.peakKiB),
                    static_cast<long long>(o.worstGapMs), qPrintable(o.failure.left(90)));
        std::fflush(stdout);
    }
    return 0;
}
