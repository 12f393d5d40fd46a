// Uploads one file over SFTP to the sshd that with-sshd started, alternating
// our client and curl -T to the same server and directory, and prints the
// median times, their ratio (goal: ours no slower than 1.2 x curl's on
// 256 MiB) and the worst gap of a 10 ms timer while ours uploads: how long
// the window would have stopped answering.
//   tests/helpers/with-netns tests/helpers/with-sshd build/bench/upload/bench_sftp
//       [MiB, default 64; 256 for the goal] [pairs, default 3]
#include "Failure.h"
#include "SftpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

void makeSource(const QString& path, qint64 size) {
    QFile file(path);
    if (file.size() == size)
        return;
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 88172645u;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

template <typename Start>
void run(SftpClient& client, void (SftpClient::*finished)(std::exception_ptr), Start start) {
    QSignalSpy spy(&client, finished);
    start();
    if (spy.isEmpty() && !spy.wait(600000))
        qFatal("an SFTP operation never finished");
    if (const auto failure = spy.at(0).at(0).value<std::exception_ptr>())
        qFatal("%s", qPrintable(FailureText(failure)));
}

struct Ours {
    double seconds;
    qint64 worstGapMs;
};

Ours uploadWithOurs(const QString& path) {
    SftpClient client;
    FtpTransportMemory memory;
    memory.trustedHostKey = env("SSHD_FINGERPRINT");
    client.setTransportMemory(memory);
    QElapsedTimer clock;
    clock.start();
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 worstGap = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, sinceTick.restart());
    });
    ticker.start();
    run(client, &SftpClient::connectFinished, [&] {
        client.connectToHost({QStringLiteral("sftp://127.0.0.1:%1").arg(env("SSHD_PORT")),
                              env("SSHD_USER"), env("SSHD_PASSWORD"), {}});
    });
    run(client, &SftpClient::changeDirFinished,
        [&] { client.changeDir(QStringLiteral("incoming")); });
    run(client, &SftpClient::putFinished, [&] { client.put(path); });
    run(client, &SftpClient::disconnectFinished, [&] { client.disconnectFromHost(); });
    return {clock.nsecsElapsed() / 1e9, worstGap};
}

double uploadWithCurl(const QString& path) {
    // curl compares the host key with the same SHA-256, in padded base64.
    QString key = env("SSHD_FINGERPRINT").mid(7);
    while (key.size() % 4)
        key += QLatin1Char('=');
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--hostpubsha256"), key, QStringLiteral("-u"),
                env("SSHD_USER") + QLatin1Char(':') + env("SSHD_PASSWORD"), QStringLiteral("-T"),
                path,
                QStringLiteral("sftp://127.0.0.1:%1/~/incoming/curl.bin").arg(env("SSHD_PORT"))});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    return clock.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (env("SSHD_PORT").isEmpty())
        qFatal("run it through tests/helpers/with-netns tests/helpers/with-sshd");
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 64;
    const int pairs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 size = mib << 20;
    const QString path = QStringLiteral("/tmp/tavrel-bench-sftp-%1MiB.bin").arg(mib);
    makeSource(path, size);

    std::vector<double> ours, curls;
    qint64 worstGap = 0;
    for (int i = 0; i < pairs; ++i) {
        const Ours o = uploadWithOurs(path);
        ours.push_back(o.seconds);
        worstGap = std::max(worstGap, o.worstGapMs);
        curls.push_back(uploadWithCurl(path));
        std::printf("pair %d: ours %.2f s, curl %.2f s\n", i + 1, o.seconds, curls.back());
        std::fflush(stdout);
    }
    const double o = median(ours), c = median(curls);
    std::printf("SFTP upload of %lld MiB over loopback, median of %d:\n", mib, pairs);
    std::printf("  ours  %.2f s  %.1f MiB/s\n", o, mib / o);
    std::printf("  curl  %.2f s  %.1f MiB/s\n", c, mib / c);
    std::printf("  ours/curl time ratio %.2f (goal <= 1.2)\n", o / c);
    std::printf("  worst event-loop gap while ours uploaded: %lld ms\n", worstGap);
    return 0;
}
