// The Setup dialog's Test and an upload run on the one transport the
// registry makes for a server, here against a TLS FTP server with a
// self-signed certificate (pyftpdlib) and Debian's OpenSSH server: what the
// Test names for the user to trust is what an upload trusts on first use and
// its profile keeps; with that, the Test goes through, and its first steps
// are the status lines of the upload's connect.
#include "FtpConnectionTest.h"
#include "TlsTestSupport.h"
#include "TransportRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// Starts an operation of `transport` and returns its outcome: null on
// success. The wait is bounded but ends with the signal.
template <typename Start>
std::exception_ptr run(Transport& transport, void (Transport::*finished)(std::exception_ptr),
                       Start start) {
    QSignalSpy spy(&transport, finished);
    start();
    if (spy.isEmpty() && !spy.wait(30000))
        throw std::runtime_error("the transport's operation never finished");
    if (spy.count() != 1)
        throw std::runtime_error("the transport's operation finished more than once");
    return spy.at(0).at(0).value<std::exception_ptr>();
}

// The certificate or the host key a memory trusts, whichever it is.
QString trustedIn(const FtpTransportMemory& memory) {
    return memory.trustedHostKey.isEmpty() ? memory.trustedCertificate : memory.trustedHostKey;
}

} // namespace

class TestConnectionTestTransport : public QObject {
    Q_OBJECT

    TestCertificates certs_;
    std::unique_ptr<FtpTestServer> ftps_;
    QTemporaryDir local_;

private slots:
    void initTestCase() {
        QVERIFY2(!env("SSHD_PORT").isEmpty(),
                 "run this test through tests/helpers/with-netns tests/helpers/with-sshd");
        QVERIFY(certs_.ok());
        ftps_ = std::make_unique<FtpTestServer>(QStringList{"--tls", certs_.pem("self")});
        QVERIFY(ftps_->port() != 0);
        QVERIFY(QDir(ftps_->root()).mkdir("up"));
    }

    void sameTransport_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("ftpPort"); // the options' port, for a server that names none
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("serverPath"); // where the upload lands, on this machine
        QTest::addColumn<QString>("trusted");    // the server's certificate or host key
        QTest::newRow("FTP with TLS, self-signed")
            << "127.0.0.1" << int(ftps_->port()) << FtpTestServer::user << FtpTestServer::password
            << "up" << ftps_->root() + "/up" << certs_.fingerprint("self");
        QTest::newRow("SFTP") << "sftp://127.0.0.1:" + env("SSHD_PORT") << 21 << env("SSHD_USER")
                              << env("SSHD_PASSWORD") << "incoming"
                              << env("SSHD_HOME") + "/incoming" << env("SSHD_FINGERPRINT");
    }
    void sameTransport() {
        QFETCH(QString, server);
        QFETCH(int, ftpPort);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(QString, serverPath);
        QFETCH(QString, trusted);
        QVERIFY(!trusted.isEmpty());
        TransportOptions options;
        options.ftpPort = quint16(ftpPort);
        const FtpConnectionTest::Account account{server, user, password, path, {}};

        // The Test, for a profile that knows nothing of the server: the
        // certificate or key is named for the user, not taken.
        FtpConnectionTest test;
        test.setTransportOptions(options);
        QSignalSpy finished(&test, &FtpConnectionTest::finished);
        QSignalSpy testLearned(&test, &FtpConnectionTest::transportMemoryChanged);
        test.start(account, {});
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(2).toString(), trusted);
        for (const QList<QVariant>& change : testLearned)
            QCOMPARE(trustedIn(change.at(0).value<FtpTransportMemory>()), QString());

        // An upload from the same nothing, on the transport the registry makes.
        const TransportKind& kind = TransportFor(server);
        const std::unique_ptr<Transport> upload = kind.make(options);
        QSignalSpy learned(upload.get(), &Transport::learned);
        QSignalSpy statuses(upload.get(), &Transport::status);
        const QString file = local_.filePath("episode.mp3");
        QFile content(file);
        QVERIFY(content.open(QIODevice::WriteOnly));
        QVERIFY(content.write(QByteArray(64 * 1024, 'x')) > 0);
        content.close();
        const auto ok = [](std::exception_ptr failure) {
            return failure ? FailureText(failure) : QStringLiteral("ok");
        };
        QCOMPARE(ok(run(*upload, &Transport::openFinished,
                        [&] {
                            upload->open(TransportLogin{server, user, password, {}, {}});
                        })),
                 QStringLiteral("ok"));
        const QStringList connectLines = [&] {
            QStringList lines;
            for (const QList<QVariant>& status : statuses)
                lines << status.at(0).toString();
            return lines;
        }();
        QVERIFY(!connectLines.isEmpty());
        QCOMPARE(ok(run(*upload, &Transport::changeDirFinished, [&] { upload->changeDir(path); })),
                 QStringLiteral("ok"));
        QCOMPARE(ok(run(*upload, &Transport::putFinished, [&] { upload->put(file); })),
                 QStringLiteral("ok"));
        QVERIFY(QFile::exists(serverPath + "/episode.mp3"));
        QCOMPARE(ok(run(*upload, &Transport::removeFinished,
                        [&] { upload->remove(QStringLiteral("episode.mp3")); })),
                 QStringLiteral("ok"));
        (void)run(*upload, &Transport::closeFinished, [&] { upload->close(); });

        // What the profile keeps of it: the one the Test named, said once.
        QVERIFY(!learned.isEmpty());
        const TrustDecision decision =
            kind.trust(server, {}, learned.last().at(0).value<FtpTransportMemory>());
        QCOMPARE(trustedIn(decision.keep), trusted);
        QVERIFY(decision.tell);
        QVERIFY2(decision.tell->status.contains(trusted), qPrintable(decision.tell->status));

        // With that, the Test goes through, and says the same connect.
        QSignalSpy steps(&test, &FtpConnectionTest::step);
        finished.clear();
        test.start(account, decision.keep);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        QStringList said;
        for (const QList<QVariant>& step : steps)
            said << step.at(0).toString();
        QCOMPARE(said.mid(0, connectLines.size()), connectLines);
        QVERIFY2(said.value(connectLines.size()).startsWith("Logged in as " + user),
                 qPrintable(said.join('\n')));
        QCOMPARE(QDir(serverPath).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestConnectionTestTransport)
#include "tst_ConnectionTestTransport.moc"
