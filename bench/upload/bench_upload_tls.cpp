// Uploads over TLS to vsftpd (TLS demanded, session reuse demanded), next to
// `curl --ssl-reqd`, in alternating pairs; then the same plain, next to plain
// curl. Prints the rates, each side's wall and CPU time, the ratios of ours to
// curl's (goal: at most 1) and the longest gap of a 10 ms timer while our
// client uploads (how long the window would stop answering).
// Run it beside the user that with-vsftpd makes:
//   tests/helpers/run-test tests/helpers/with-vsftpd env TAVREL_SOURCE_DIR=$PWD
//       build/bench/upload/bench_upload_tls
//       [MiB per file, default 64; 1024 for 1 GiB] [pairs, default 3]
#include "PeerFigures.h"
#include "RunOperation.h"
#include "TlsTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Hands the operation to RunOperation together with the signal that reports its end. A non-null
// exception_ptr coming back ends the whole program through qFatal, so the code after each call of
// run() can count on the step having worked.
template <typename Start>
void run(FtpClient& client, void (FtpClient::*finished)(std::exception_ptr), Start start) {
    if (const std::exception_ptr failure = RunOperation(client, finished, start))
        qFatal("our upload failed: %s", qPrintable(FailureText(failure)));
}

struct Result {
    double seconds;
    qint64 worstGapMs;
};

// Times one whole session, from before the connection is opened until after it is closed. The
// ticker shares this thread with the client, so its slot can run only when the event loop gets
// control: a call that holds the thread for 200 ms shows up as a gap of about 200 ms.
Result uploadWithOurs(const QString& host, const QSslConfiguration& ssl, const QString& source) {
    FtpClient client;
    client.setSslConfiguration(ssl);
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    // restart() returns the milliseconds since the previous tick and starts counting again, so an
    // undisturbed run gives values near 10.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGap = std::max(worstGap, sinceTick.restart()); });
    QElapsedTimer clock;
    clock.start();
    // This has to run before the first tick, because restart() needs a timer that was started.
    sinceTick.start();
    ticker.start();
    run(client, &FtpClient::connectFinished, [&] {
        client.connectToHost(host, qEnvironmentVariable("VSFTPD_USER"),
                             qEnvironmentVariable("VSFTPD_PASSWORD"));
    });
    run(client, &FtpClient::changeDirFinished, [&] { client.changeDir("incoming"); });
    // Takes the worst gap of connecting, logging in and changing directory, and sets the count
    // back to 0 so that the store is measured alone.
    const qint64 loginGap = std::exchange(worstGap, 0);
    run(client, &FtpClient::putFinished, [&] { client.put(source); });
    std::printf("  (longest timer gap: %lld ms while logging in, %lld ms during the store)\n",
                static_cast<long long>(loginGap), static_cast<long long>(worstGap));
    // Joins the two phases again for the result. The ticker still runs during the disconnect, so a
    // longer gap there raises the figure too.
    worstGap = std::max(worstGap, loginGap);
    run(client, &FtpClient::disconnectFinished, [&] { client.disconnectFromHost(); });
    ticker.stop();
    return {clock.nsecsElapsed() / 1e9, worstGap};
}

// The clock starts before the process does, so curl's own start-up counts in its time. The slash
// at the end of the URL makes curl store under the source's file name, which is where compare()
// looks for it.
double uploadWithCurl(const QString& host, const QString& caFile, const QString& source) {
    QStringList arguments{
        "-sS",
        "-T",
        source,
        QStringLiteral("ftp://%1/incoming/").arg(host),
        "--user",
        qEnvironmentVariable("VSFTPD_USER") + ':' + qEnvironmentVariable("VSFTPD_PASSWORD")};
    // An empty caFile selects the plain run; otherwise curl insists on TLS and checks the server
    // against this CA.
    if (!caFile.isEmpty())
        arguments << "--ssl-reqd"
                  << "--cacert" << caFile;
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    curl.start("curl", arguments);
    // -1 waits without a time limit, as a large file may take long. A curl that cannot be started
    // makes waitForFinished() return false and ends the run as well.
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        qFatal("curl failed");
    return clock.nsecsElapsed() / 1e9;
}

void compare(const char* title, const QString& host, const QSslConfiguration& ssl,
             const QString& caFile, const QString& source, qint64 size, int pairs) {
    // Both sides store under this same name, so each upload is checked and then removed before the
    // other side begins.
    const QString uploaded =
        qEnvironmentVariable("VSFTPD_HOME") + "/incoming/" + QFileInfo(source).fileName();
    const double mib = double(size) / (1 << 20);
    std::vector<UploadFigures> ours, curl;
    qint64 worstGap = 0;
    for (int i = 0; i < pairs; ++i) {
        // The lambda passes on only the seconds; the gap is kept outside it, as the maximum over
        // all pairs.
        ours.push_back(MeasureUpload(false, [&] {
            const Result r = uploadWithOurs(host, ssl, source);
            worstGap = std::max(worstGap, r.worstGapMs);
            return r.seconds;
        }));
        // A short file would make the rate look too high. A missing one has size 0 and fails here
        // too, since size is at least 1 MiB.
        if (QFileInfo(uploaded).size() != size)
            qFatal("our upload is incomplete");
        QFile::remove(uploaded);
        curl.push_back(MeasureUpload(true, [&] { return uploadWithCurl(host, caFile, source); }));
        if (QFileInfo(uploaded).size() != size)
            qFatal("curl's upload is incomplete");
        QFile::remove(uploaded);
        std::printf("%s pair %d: ours %.1f MiB/s (cpu %.2f s), curl %.1f MiB/s (cpu %.2f s)\n",
                    title, i + 1, mib / ours.back().wall, ours.back().cpu, mib / curl.back().wall,
                    curl.back().cpu);
        std::fflush(stdout);
    }
    std::vector<double> oursRate, curlRate;
    for (int i = 0; i < pairs; ++i) {
        // The rate is worked out per pair and the median taken afterwards: 64 MiB in 0.5 s counts
        // as 128 MiB/s.
        oursRate.push_back(mib / ours[i].wall);
        curlRate.push_back(mib / curl[i].wall);
    }
    std::printf("%s median over %d pairs of %.0f MiB: ours %.1f MiB/s, curl %.1f MiB/s; longest "
                "timer gap %lld ms\n",
                title, pairs, mib, MedianOf(oursRate), MedianOf(curlRate),
                static_cast<long long>(worstGap));
    PrintSpread(title, "ours", ours);
    PrintSpread(title, "curl", curl);
    PrintRatios(title, "curl", ours, curl);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi() gives 0 for text that is no number, and max() raises that to 1 MiB. The cast comes
    // before the shift, so 4096 MiB becomes 4294967296 bytes, which a 32-bit int could not hold.
    const qint64 size = qint64(argc > 1 ? std::max(1, atoi(argv[1])) : 64) << 20;
    const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    if (qEnvironmentVariableIsEmpty("VSFTPD_USER"))
        qFatal("run through tests/helpers/with-vsftpd");
    const QString source = QStringLiteral("/tmp/tavrel-bench-tls-%1MiB.bin").arg(size >> 20);
    MakeBenchSource(source, size);
    TestCertificates certs;
    if (!certs.ok())
        qFatal("could not make the certificates");

    VsftpdServer::Options tlsOptions;
    tlsOptions.certificate = certs.crt("trusted");
    tlsOptions.key = certs.key("trusted");
    VsftpdServer tls(tlsOptions);
    if (!tls.started())
        qFatal("vsftpd with TLS did not start");
    // The same test authority reaches the two clients in different ways: ours gets it in the SSL
    // configuration, curl as a file.
    compare("TLS  ", QStringLiteral("localhost:%1").arg(tls.port()), certs.trustingTestAuthority(),
            certs.crt("ca"), source, size, pairs);

    VsftpdServer plain(VsftpdServer::Options{});
    if (!plain.started())
        qFatal("plain vsftpd did not start");
    // The empty CA path is what makes uploadWithCurl() leave out --ssl-reqd.
    compare("plain", QStringLiteral("127.0.0.1:%1").arg(plain.port()),
            QSslConfiguration::defaultConfiguration(), QString(), source, size, pairs);
    QFile::remove(source);
    return 0;
}
