// Uploads one file over SFTP to the sshd that with-sshd started, in rounds of
// our client, OpenSSH's sftp (with the test key) and curl -T to the same
// server and directory, and prints each side's wall and CPU time, the ratios
// of ours to each peer (goal: at most 1 beside OpenSSH on 256 MiB) and the
// worst gap of a 10 ms timer while ours uploads: how long the window would
// have stopped answering.
//   tests/helpers/with-netns tests/helpers/with-sshd build/bench/upload/bench_sftp
//       [MiB, default 64; 256 for the goal] [rounds, default 3]
#include "Failure.h"
#include "PeerFigures.h"
#include "SftpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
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

void checkUploaded(const QString& name, qint64 size, const char* who) {
    const QString uploaded = env("SSHD_HOME") + QStringLiteral("/incoming/") + name;
    if (QFileInfo(uploaded).size() != size)
        qFatal("%s's upload is incomplete", who);
    QFile::remove(uploaded);
}

double uploadWithOurs(const QString& path, qint64& worstGapMs) {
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
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });
    ticker.start();
    run(client, &SftpClient::connectFinished, [&] {
        client.connectToHost({QStringLiteral("sftp://127.0.0.1:%1").arg(env("SSHD_PORT")),
                              env("SSHD_USER"), env("SSHD_PASSWORD"), {}});
    });
    run(client, &SftpClient::changeDirFinished,
        [&] { client.changeDir(QStringLiteral("incoming")); });
    run(client, &SftpClient::putFinished, [&] { client.put(path); });
    run(client, &SftpClient::disconnectFinished, [&] { client.disconnectFromHost(); });
    return clock.nsecsElapsed() / 1e9;
}

double runPeer(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    peer.start(program, arguments);
    if (!input.isEmpty()) {
        peer.write(input);
        peer.closeWriteChannel();
    }
    if (!peer.waitForFinished(600000) || peer.exitStatus() != QProcess::NormalExit ||
        peer.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
    return clock.nsecsElapsed() / 1e9;
}

// OpenSSH's own client logs in with the test key, the host key taken as met:
// the server is the one with-sshd started on loopback.
double uploadWithSftp(const QString& path) {
    return runPeer(QStringLiteral("sftp"),
                   {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"),
                    QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-i"),
                    env("SSHD_CLIENT_KEY"), QStringLiteral("-P"), env("SSHD_PORT"),
                    QStringLiteral("-oBatchMode=yes"), QStringLiteral("-oIdentitiesOnly=yes"),
                    QStringLiteral("-oStrictHostKeyChecking=no"),
                    QStringLiteral("-oUserKnownHostsFile=/dev/null"),
                    QStringLiteral("-oGlobalKnownHostsFile=/dev/null"),
                    env("SSHD_USER") + QStringLiteral("@127.0.0.1")},
                   QStringLiteral("put %1 incoming/sftp.bin\n").arg(path).toUtf8());
}

double uploadWithCurl(const QString& path) {
    // curl compares the host key with the same SHA-256, in padded base64.
    QString key = env("SSHD_FINGERPRINT").mid(7);
    while (key.size() % 4)
        key += QLatin1Char('=');
    return runPeer(
        QStringLiteral("curl"),
        {QStringLiteral("-sS"), QStringLiteral("--hostpubsha256"), key, QStringLiteral("-u"),
         env("SSHD_USER") + QLatin1Char(':') + env("SSHD_PASSWORD"), QStringLiteral("-T"), path,
         QStringLiteral("sftp://127.0.0.1:%1/~/incoming/curl.bin").arg(env("SSHD_PORT"))});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (env("SSHD_PORT").isEmpty())
        qFatal("run it through tests/helpers/with-netns tests/helpers/with-sshd");
    const qint64 mib = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 64;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 size = mib << 20;
    const QString path = QStringLiteral("/tmp/tavrel-bench-sftp-%1MiB.bin").arg(mib);
    MakeBenchSource(path, size);

    std::vector<UploadFigures> ours, sftp, curl;
    qint64 worstGap = 0;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(MeasureUpload(false, [&] { return uploadWithOurs(path, worstGap); }));
        checkUploaded(QFileInfo(path).fileName(), size, "our");
        sftp.push_back(MeasureUpload(true, [&] { return uploadWithSftp(path); }));
        checkUploaded(QStringLiteral("sftp.bin"), size, "sftp");
        curl.push_back(MeasureUpload(true, [&] { return uploadWithCurl(path); }));
        checkUploaded(QStringLiteral("curl.bin"), size, "curl");
        std::printf("round %d: ours %.2f s (cpu %.2f s), sftp %.2f s (cpu %.2f s), curl %.2f s "
                    "(cpu %.2f s)\n",
                    i + 1, ours.back().wall, ours.back().cpu, sftp.back().wall, sftp.back().cpu,
                    curl.back().wall, curl.back().cpu);
        std::fflush(stdout);
    }
    const char* title = "SFTP";
    std::printf("SFTP upload of %lld MiB over loopback, %d rounds:\n", mib, rounds);
    PrintSpread(title, "ours", ours);
    PrintSpread(title, "sftp", sftp);
    PrintSpread(title, "curl", curl);
    PrintRatios(title, "sftp", ours, sftp);
    PrintRatios(title, "curl", ours, curl);
    std::printf("SFTP worst event-loop gap while ours uploaded: %lld ms\n",
                static_cast<long long>(worstGap));
    return 0;
}
