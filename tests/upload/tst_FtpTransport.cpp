// How the client reaches servers where the plain active-mode conversation
// does not: behind a firewall that lets no connection in, over a slow link,
// over IPv6, on another port. The whole test runs in a network namespace of
// its own (with-netns), so it may use port 21 and nftables freely.
#include "TlsTestSupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryFile>

namespace {

// Rules of a home router, in this namespace only: no connection comes in
// except to the server's own ports.
bool applyFirewall(const QString& allowedPorts) {
    QTemporaryFile rules;
    if (!rules.open())
        return false;
    rules.write(QStringLiteral("table inet tavrel_test {\n"
                               "  chain input {\n"
                               "    type filter hook input priority 0; policy accept;\n"
                               "    tcp flags & (syn | ack) == syn tcp dport != { %1 } drop\n"
                               "  }\n"
                               "}\n")
                    .arg(allowedPorts)
                    .toUtf8());
    rules.flush();
    return QProcess::execute("/usr/sbin/nft", {"-f", rules.fileName()}) == 0;
}

void removeFirewall() {
    QProcess::execute("/usr/sbin/nft", {"delete", "table", "inet", "tavrel_test"});
}

constexpr quint16 passiveLow = 30000;
constexpr quint16 passiveHigh = 30009;

} // namespace

class TestFtpTransport : public QObject {
    Q_OBJECT

    QString user_ = qEnvironmentVariable("VSFTPD_USER");
    QString password_ = qEnvironmentVariable("VSFTPD_PASSWORD");
    QString home_ = qEnvironmentVariable("VSFTPD_HOME");
    // Each server listens on a port of its own: the one stopped a moment ago
    // may still hold its port while its connections close, and a server that
    // cannot bind exits at once.
    quint16 nextControlPort_ = 2121;

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("TAVREL_IN_NETNS") == "1",
                 "run this test through tests/helpers/with-netns");
        QVERIFY2(!user_.isEmpty(), "run this test through tests/helpers/with-vsftpd");
    }

    // Active mode cannot get through: the first upload still arrives that
    // day, in passive mode, and the next one starts in passive mode at once.
    void behindAFirewall_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("certificate");
        // pyftpdlib connects when it reads PORT and answers it only then;
        // vsftpd accepts PORT and connects after STOR.
        QTest::newRow("pyftpdlib") << "pyftpdlib"
                                   << "";
        QTest::newRow("vsftpd") << "vsftpd"
                                << "";
        // Under TLS passive mode comes first: nothing to fall back from.
        QTest::newRow("vsftpd, TLS") << "vsftpd"
                                     << "trusted";
    }
    void behindAFirewall() {
        QFETCH(QString, server);
        QFETCH(QString, certificate);
        const quint16 controlPort = nextControlPort_++;
        TestCertificates certs;
        QVERIFY(certs.ok());
        std::unique_ptr<FtpTestServer> pyftpdlib;
        std::unique_ptr<VsftpdServer> vsftpd;
        QString user = FtpTestServer::user, password = FtpTestServer::password, uploadDir;
        if (server == "pyftpdlib") {
            pyftpdlib = std::make_unique<FtpTestServer>(
                QStringList{"--port", QString::number(controlPort), "--passive-ports",
                            QStringLiteral("%1-%2").arg(passiveLow).arg(passiveHigh)});
            QCOMPARE(pyftpdlib->port(), controlPort);
            QDir(pyftpdlib->root()).mkdir("incoming");
            uploadDir = pyftpdlib->root() + "/incoming";
        } else {
            VsftpdServer::Options options;
            options.port = controlPort;
            options.passiveLow = passiveLow;
            options.passiveHigh = passiveHigh;
            // The session left trying to reach our active port holds the
            // upload's file lock until its connect gives up (60 s unless
            // set); the passive store of the same file waits for that lock.
            options.connectTimeoutSeconds = 2;
            if (!certificate.isEmpty()) {
                options.certificate = certs.crt(certificate);
                options.key = certs.key(certificate);
            }
            vsftpd = std::make_unique<VsftpdServer>(options);
            QVERIFY(vsftpd->started());
            user = user_;
            password = password_;
            uploadDir = home_ + "/incoming";
        }
        const auto commands = [&] { return pyftpdlib ? pyftpdlib->log() : vsftpd->commands(); };
        QVERIFY(applyFirewall(
            QStringLiteral("%1, %2-%3").arg(controlPort).arg(passiveLow).arg(passiveHigh)));
        auto firewallGoes = qScopeGuard(removeFirewall);

        QTemporaryDir local;
        FtpClient::Timeouts timeouts;
        timeouts.data = std::chrono::milliseconds(500);
        timeouts.reply = std::chrono::milliseconds(10000);
        timeouts.operation = std::chrono::milliseconds(20000);

        FtpTransportMemory memory;
        for (const QString name : {"day1.mp3", "day2.mp3"}) {
            const QByteArray content = patternBytes(300000);
            const QString path = writeFile(local, name, content);
            const qsizetype mark = commands().size();
            FtpClient client;
            client.setTimeouts(timeouts);
            client.setSslConfiguration(certs.trustingTestAuthority());
            client.setTransportMemory(memory);
            QList<FtpTransportMemory> learned;
            connect(&client, &FtpClient::transportMemoryChanged,
                    [&](const FtpTransportMemory& m) { learned << m; });
            FtpEvents events(client);
            const QString host = QStringLiteral("127.0.0.1:%1").arg(controlPort);
            QCOMPARE(failureText(connectClient(client, host, user, password)), QString());
            QCOMPARE(failureText(changeDir(client, "incoming")), QString());
            const QString stored = failureText(put(client, path));
            QVERIFY2(stored.isEmpty(), qPrintable(stored + " | " + commands().join(" | ")));
            QCOMPARE(failureText(disconnectClient(client)), QString());
            QCOMPARE(readFile(uploadDir + "/" + name), content);
            QVERIFY(client.lastStoreWasPassive());

            const QStringList sent = verbs(commands().mid(mark));
            const bool firstDayPlain = name == QString("day1.mp3") && certificate.isEmpty();
            if (firstDayPlain) {
                // Active mode first, as always on a plain connection; then
                // passive mode, and the profile learns it.
                QVERIFY2(sent.contains("PORT") && sent.contains("EPSV"),
                         qPrintable(sent.join(' ')));
                QVERIFY(sent.indexOf("PORT") < sent.lastIndexOf("EPSV"));
                QVERIFY(events.texts.contains("No data connection in active mode; trying passive "
                                              "mode"));
                QVERIFY(!learned.isEmpty());
                QCOMPARE(learned.last().dataMode, FtpDataMode::Passive);
            } else {
                QVERIFY2(!sent.contains("PORT"), qPrintable(sent.join(' ')));
                QCOMPARE(sent.count("EPSV"), 1);
                QCOMPARE(sent.count("STOR"), 1);
            }
            memory = client.transportMemory();
        }
        QCOMPARE(memory.dataMode,
                 certificate.isEmpty() ? FtpDataMode::Passive : FtpDataMode::Automatic);
    }

    // A server that takes a few kB/s confirms the store long after the last
    // byte left the program: awaited within the store's own deadline, not
    // the reply timer, with one STOR and no failure.
    void slowLink() {
        FtpTestServer server({"--read-limit", "20000"});
        QVERIFY(server.port() != 0);
        QTemporaryDir local;
        const QByteArray content = patternBytes(60000);
        const QString path = writeFile(local, "slow.mp3", content);

        FtpClient client;
        FtpClient::Timeouts timeouts;
        timeouts.reply = std::chrono::milliseconds(300);
        timeouts.data = std::chrono::milliseconds(300);
        timeouts.operation = std::chrono::milliseconds(15000);
        client.setTimeouts(timeouts);
        QElapsedTimer sinceLastByte;
        connect(&client, &FtpClient::status, [&](FtpStatus, const QString& text) {
            if (text == "Transfer complete")
                sinceLastByte.start();
        });
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        QCOMPARE(
            failureText(connectClient(client, host, FtpTestServer::user, FtpTestServer::password)),
            QString());
        QCOMPARE(failureText(put(client, path)), QString());
        // The reply came later than the reply timer would have waited.
        QVERIFY(sinceLastByte.isValid());
        QVERIFY2(sinceLastByte.elapsed() > 300,
                 qPrintable(QString::number(sinceLastByte.elapsed())));
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QCOMPARE(readFile(server.root() + "/slow.mp3"), content);
        QCOMPARE(verbs(server.log()).count("STOR"), 1);
    }

    // Each row: where the server listens, what the user types in the Server
    // field, the data mode the profile knows, and the command that announces
    // the data connection.
    void addresses_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<QString>("serverField");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("dataCommand");
        QTest::addColumn<QString>("connectingTo");
        QTest::newRow("IPv4, host:port")
            << "127.0.0.1" << quint16(2122) << "127.0.0.1:2122" << false << "PORT"
            << "127.0.0.1";
        QTest::newRow("IPv6, [address]:port, active")
            << "::1" << quint16(2123) << "[::1]:2123" << false << "EPRT"
            << "::1";
        QTest::newRow("IPv6, [address]:port, passive")
            << "::1" << quint16(2124) << "[::1]:2124" << true << "EPSV"
            << "::1";
        QTest::newRow("IPv6 address without a port, on 21")
            << "::1" << quint16(21) << "::1" << false << "EPRT"
            << "::1";
        QTest::newRow("a name with only an IPv6 address")
            << "::1" << quint16(2125) << "tavrel-ipv6-only.test:2125" << false << "EPRT"
            << "::1";
        QTest::newRow("no port: 21") << "127.0.0.1" << quint16(21) << "127.0.0.1" << false << "PORT"
                                     << "127.0.0.1";
    }
    void addresses() {
        QFETCH(QString, listen);
        QFETCH(quint16, port);
        QFETCH(QString, serverField);
        QFETCH(bool, passive);
        QFETCH(QString, dataCommand);
        QFETCH(QString, connectingTo);

        FtpTestServer server({"--host", listen, "--port", QString::number(port)});
        QCOMPARE(server.port(), port);
        QTemporaryDir local;
        const QByteArray content = patternBytes(100000);
        const QString path = writeFile(local, "v6.mp3", content);

        FtpClient client;
        FtpEvents events(client);
        FtpTransportMemory memory;
        memory.dataMode = passive ? FtpDataMode::Passive : FtpDataMode::Active;
        client.setTransportMemory(memory);
        QCOMPARE(failureText(connectClient(client, serverField, FtpTestServer::user,
                                           FtpTestServer::password)),
                 QString());
        QCOMPARE(failureText(put(client, path)), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QCOMPARE(readFile(server.root() + "/v6.mp3"), content);
        QVERIFY(events.texts.contains("Connecting to " + connectingTo + "."));
        QVERIFY2(verbs(server.log()).contains(dataCommand), qPrintable(server.log().join('|')));
    }

    void serverFieldParsing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: none given
        QTest::newRow("name") << "ftp.example.org" << true << "ftp.example.org" << 0;
        QTest::newRow("name:port") << "ftp.example.org:2121" << true << "ftp.example.org" << 2121;
        QTest::newRow("blanks around")
            << "  ftp.example.org:21  " << true << "ftp.example.org" << 21;
        QTest::newRow("IPv6 bare") << "2001:db8::1" << true << "2001:db8::1" << 0;
        QTest::newRow("IPv6 bracketed") << "[2001:db8::1]" << true << "2001:db8::1" << 0;
        QTest::newRow("IPv6 bracketed with port") << "[::1]:990" << true << "::1" << 990;
        QTest::newRow("port 0") << "host:0" << false << "" << 0;
        QTest::newRow("port too large") << "host:65536" << false << "" << 0;
        QTest::newRow("port not a number") << "host:ftp" << false << "" << 0;
        QTest::newRow("port signed") << "host:+21" << false << "" << 0;
        QTest::newRow("empty port") << "host:" << false << "" << 0;
        QTest::newRow("junk after bracket") << "[::1]x" << false << "" << 0;
    }
    void serverFieldParsing() {
        QFETCH(QString, field);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = ParseFtpServer(field);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port.value_or(0), port);
    }
};

QTEST_GUILESS_MAIN(TestFtpTransport)
#include "tst_FtpTransport.moc"
