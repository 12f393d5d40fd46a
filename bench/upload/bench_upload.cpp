// Uploads a 1 GiB file to the FTP server that with-ftp started, alternating
// our client and curl (active mode, PORT), and prints the median rates and
// the worst gap of a 10 ms timer while our client uploads: how long the
// window would have stopped answering.
#include "FtpClient.h"
#include "RunOperation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Sends one generated file through FtpClient and then through a curl process, pair by pair, and
// turns the time of each whole session into a rate. After each upload the stored file's size is
// checked in the server's folder and the file removed, so the next upload has to produce it anew.
// Port, account and folder come from the environment.
constexpr qint64 fileSize = qint64(1) << 30;
const QString sourcePath = QStringLiteral("/tmp/tavrel-bench-upload-1GiB.bin");

// A file of exactly the right size is kept from an earlier run, without a look at its contents. A
// missing one has size 0 and is written; one cut short is truncated and written again.
void makeSourceOnce() {
    QFile file(sourcePath);
    if (file.size() == fileSize)
        return;
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(sourcePath));
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The xorshift state must not start at 0, or it would stay 0 and fill the file with zeros. The
    // fixed start gives the same bytes whenever the file is made.
    quint32 x = 88172645u;
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        file.write(block);
    }
}

// Runs one operation of ours to its end; a failure ends the benchmark.
template <typename Start>
void run(FtpClient& client, void (FtpClient::*finished)(std::exception_ptr), Start start) {
    // main does not catch this, so the exception ends the process.
    if (const std::exception_ptr failure = RunOperation(client, finished, start))
        std::rethrow_exception(failure);
}

struct OursResult {
    double seconds;
    qint64 worstGapMs;
};

// The seconds run from before the connection to after the disconnection, as curl's time covers its
// whole session too. The gap is watched only during the store.
OursResult uploadWithOurs(quint16 port, const QString& user, const QString& password) {
    FtpClient client;
    client.setPort(port);
    QElapsedTimer clock;
    clock.start();

    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    // restart() returns the time since the last tick and begins again from zero: an idle loop
    // gives about 10, a loop blocked for 250 ms about 250.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGap = std::max(worstGap, sinceTick.restart()); });

    run(client, &FtpClient::connectFinished,
        [&] { client.connectToHost("127.0.0.1", user, password); });
    // Started right before the ticker, so that the first tick does not count the login as a gap.
    sinceTick.start();
    ticker.start();
    run(client, &FtpClient::putFinished, [&] { client.put(sourcePath); });
    ticker.stop();
    run(client, &FtpClient::disconnectFinished, [&] { client.disconnectFromHost(); });
    return {clock.nsecsElapsed() / 1e9, worstGap};
}

// The time includes starting the process. The URL ends in a slash, so curl stores the file under
// its local name.
double uploadWithCurl(quint16 port, const QString& user, const QString& password) {
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    curl.start("curl",
               {"-sS", "--ftp-port", "-", "--disable-eprt", "-T", sourcePath,
                QStringLiteral("ftp://127.0.0.1:%1/").arg(port), "--user", user + ':' + password});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        qFatal("curl failed");
    return clock.nsecsElapsed() / 1e9;
}

// Takes a copy, which it sorts. An even count gives the mean of the middle two: 90, 100, 110, 130
// give 105. The list must not be empty; main makes at least one pair.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // An unset or non-numeric FTP_PORT gives 0, which ends the run before the big file is made.
    const quint16 port = quint16(qEnvironmentVariableIntValue("FTP_PORT"));
    const QString user = qEnvironmentVariable("FTP_USER");
    const QString password = qEnvironmentVariable("FTP_PASSWORD");
    // The file name must stay the same as the one in sourcePath.
    const QString uploaded = qEnvironmentVariable("FTP_ROOT") + "/tavrel-bench-upload-1GiB.bin";
    if (port == 0)
        qFatal("run through tests/helpers/with-ftp");
    makeSourceOnce();

    std::vector<double> ourRates, curlRates;
    qint64 worstGap = 0;
    const double mib = double(fileSize) / (1 << 20);
    for (int i = 0; i < pairs; ++i) {
        const OursResult ours = uploadWithOurs(port, user, password);
        if (QFile(uploaded).size() != fileSize)
            qFatal("our upload is incomplete");
        // Without this, the check after curl could pass on the file our client left.
        QFile::remove(uploaded);
        const double curlSeconds = uploadWithCurl(port, user, password);
        if (QFile(uploaded).size() != fileSize)
            qFatal("curl's upload is incomplete");
        QFile::remove(uploaded);
        // 1024 MiB in 2 s count as 512 MiB/s.
        ourRates.push_back(mib / ours.seconds);
        curlRates.push_back(mib / curlSeconds);
        worstGap = std::max(worstGap, ours.worstGapMs);
        std::printf("pair %d: ours %.1f MiB/s (worst timer gap %lld ms), curl %.1f MiB/s\n", i + 1,
                    ourRates.back(), static_cast<long long>(ours.worstGapMs), curlRates.back());
        std::fflush(stdout);
    }
    // The ratio is that of the two medians; above 1, our client is the faster.
    const double ours = median(ourRates), theirs = median(curlRates);
    std::printf("median over %d pairs: ours %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n", pairs, ours,
                theirs, ours / theirs);
    std::printf("worst gap of a 10 ms timer during our uploads: %lld ms\n",
                static_cast<long long>(worstGap));
    return 0;
}
