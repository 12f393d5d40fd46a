// The transport registry: which kind a Server field names, what each kind
// makes of the options, and what a profile keeps of what its transport
// learned, with the words the user is told on first use.
#include "FtpUpload.h"
#include "SftpUpload.h"
#include "TransportRegistry.h"

#include <QTest>

namespace {

// Fills only the certificate side of the memory. The host key fields keep their defaults, so an
// ftp row differs from an empty profile in nothing but what it names.
FtpTransportMemory certificateMemory(bool tlsSeen, const QString& trusted,
                                     const QString& refused = {},
                                     FtpDataMode mode = FtpDataMode::Automatic) {
    FtpTransportMemory memory;
    memory.tlsSeen = tlsSeen;
    memory.trustedCertificate = trusted;
    memory.refusedCertificate = refused;
    memory.dataMode = mode;
    return memory;
}

// The counterpart for SFTP: tlsSeen, the certificates and the data mode stay as a default
// FtpTransportMemory has them.
FtpTransportMemory hostKeyMemory(const QString& trusted, const QString& refused = {}) {
    FtpTransportMemory memory;
    memory.trustedHostKey = trusted;
    memory.refusedHostKey = refused;
    return memory;
}

// The expected text stands here in full, so a change of wording in the program has to be repeated
// here. %1 appears twice, in the sentence and in the openssl command. One arg() call with all
// three values replaces the marks in a single pass, so a percent sign inside a value is not
// expanded again.
QString ftpNews(const QString& host, const QString& fingerprint, const QString& port) {
    return QStringLiteral(
               "The FTP server %1 offers TLS with a certificate that no authority vouches for "
               "(self-signed). This profile had never spoken TLS, so Tavrel trusts that "
               "certificate from now on, as ssh does with a new host, and uploads over TLS. Its "
               "SHA-256 fingerprint is %2. Check it with your provider, or on a network you trust "
               "with \"openssl s_client -starttls ftp -connect %1:%3 | openssl x509 -noout "
               "-fingerprint -sha256\". Any other certificate will be refused.")
        .arg(host, fingerprint, port);
}

QString sftpNews(const QString& host, const QString& fingerprint, const QString& port) {
    return QStringLiteral(
               "This profile had never met the SFTP server %1, so Tavrel trusts its host key "
               "from now on and refuses any other. Its fingerprint is %2. Check it with your "
               "provider, or on the server with \"ssh-keygen -l -E sha256 -f <host key>.pub\", "
               "or from a network you trust with \"ssh-keyscan -p %3 %1 | ssh-keygen -l -E "
               "sha256 -f -\".")
        .arg(host, fingerprint, port);
}

// The expected status texts of the ftp rows in trust_data spell this value out, so both must
// change together.
const QString kCert = QStringLiteral("AB:CD:EF");
const QString kOtherCert = QStringLiteral("12:34:56");
const QString kKey = QStringLiteral("SHA256:4fG0aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789abc");
// Only has to differ from kKey; the rows compare the two as plain strings.
const QString kOtherKey = QStringLiteral("SHA256:zYxWvUtSrQpOnMlKjIhGfEdCbA9876543210ZYXwvu");

} // namespace

// Each test is a pair: the slot ending in _data fills a table, and Qt Test runs the slot of the
// same name once for each row. No test here asks a transport to connect.
class TestTransportRegistry : public QObject {
    Q_OBJECT

private slots:
    // The scheme chooses, in any letter case and with blanks around, as
    // IsSftpServer does; a server with no scheme, or one no kind has, is FTP's.
    void kindOfServer_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("sftp");
        QTest::newRow("a bare host") << "ftp.example.org" << false;
        QTest::newRow("host:2121") << "host:2121" << false;
        QTest::newRow("an address and port") << "127.0.0.1:21" << false;
        QTest::newRow("IPv6 with a port") << "[::1]:2121" << false;
        // Two colons side by side are no scheme; it takes "://" to end one.
        QTest::newRow("IPv6 bare") << "fe80::1" << false;
        QTest::newRow("ftp://") << "ftp://ftp.example.org" << false;
        QTest::newRow("FTP://") << "FTP://ftp.example.org" << false;
        QTest::newRow("sftp://") << "sftp://host" << true;
        QTest::newRow("sftp:// with a port") << "sftp://host:2222" << true;
        QTest::newRow("SFTP://") << "SFTP://host" << true;
        QTest::newRow("sFtP://") << "sFtP://[::1]:22" << true;
        QTest::newRow("blanks around") << "  sftp://host  " << true;
        QTest::newRow("a tab and a line end") << "\tsftp://host\n" << true;
        // The scheme decides even with no host after it, so choosing a kind is no check that the
        // server can be reached.
        QTest::newRow("the scheme alone") << "sftp://" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("one slash") << "sftp:/host" << false;
        QTest::newRow("a blank in the scheme") << "s ftp://host" << false;
        QTest::newRow("sftp:// further on") << "host/sftp://x" << false;
        QTest::newRow("nothing before ://") << "://host" << false;
        // This one does have a scheme, but no kind answers to it, so it falls back to FTP like a
        // bare host.
        QTest::newRow("an unknown scheme") << "http://host" << false;
    }
    void kindOfServer() {
        QFETCH(QString, server);
        QFETCH(bool, sftp);
        const TransportKind& kind = TransportFor(server);
        QCOMPARE(QString(kind.scheme), sftp ? QStringLiteral("sftp") : QStringLiteral("ftp"));
        QCOMPARE(QString(kind.name), sftp ? QStringLiteral("SFTP") : QStringLiteral("FTP"));
        // Asked about the same text as TransportFor, so that the two cannot come to disagree
        // unnoticed.
        QCOMPARE(IsSftpServer(server), sftp);
        const std::unique_ptr<Transport> made = kind.make({});
        QVERIFY(made);
        // The class name shows which transport was really built, whatever the kind says of itself.
        // QCOMPARE compares C strings by their content, not by their address.
        QCOMPARE(made->metaObject()->className(), sftp ? "SftpUpload" : "FtpUpload");
        QVERIFY(!made->isOpen());
        QVERIFY(!made->isBusy());
    }

    // The FTP port and the deadlines reach the client, as the engine hands them in.
    void ftpOptions_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("connectMs"); // 0: none handed in
        QTest::newRow("the defaults") << 21 << 0;
        // Both values differ from those of the row above, so an option lost on the way to the
        // client shows up.
        QTest::newRow("a test server's") << 2121 << 1500;
    }
    void ftpOptions() {
        QFETCH(int, port);
        QFETCH(int, connectMs);
        TransportOptions options;
        options.ftpPort = quint16(port);
        // With 0 the optional stays empty, which is how the engine's handing in no deadlines is
        // played here.
        if (connectMs) {
            // The optional needs a value before its connect field can be set; the other deadlines
            // keep their defaults.
            options.timeouts = FtpClient::Timeouts{};
            options.timeouts->connect = std::chrono::milliseconds(connectMs);
        }
        const std::unique_ptr<Transport> made = TransportFor(QStringLiteral("host")).make(options);
        auto* ftp = qobject_cast<FtpUpload*>(made.get());
        // qobject_cast gives null for any other class, so this has to come before client() is
        // used.
        QVERIFY(ftp);
        QCOMPARE(ftp->client().port(), quint16(port));
        // 1500 in the row must come back as 1500 ms, while 0 must give the connect deadline of a
        // default Timeouts.
        QCOMPARE(ftp->client().timeouts().connect,
                 connectMs ? std::chrono::milliseconds(connectMs) : FtpClient::Timeouts{}.connect);
    }

    // What a profile keeps of what its transport learned: a certificate or
    // host key only on first use, and then the user is told how to check it.
    void trust_data() {
        QTest::addColumn<QString>("server");
        // "kept" is the profile before, "learned" is what the transport reports, and "keep" is
        // what the profile must hold afterwards.
        QTest::addColumn<FtpTransportMemory>("kept");
        QTest::addColumn<FtpTransportMemory>("learned");
        QTest::addColumn<FtpTransportMemory>("keep");
        QTest::addColumn<QString>("status"); // empty: nothing told
        QTest::addColumn<QString>("news");

        const FtpTransportMemory none;
        const QString ftp = QStringLiteral("127.0.0.1:2121");
        QTest::newRow("ftp: first use")
            << ftp << none << certificateMemory(true, kCert) << certificateMemory(true, kCert)
            << "The certificate of 127.0.0.1 is trusted on first use (SHA-256 AB:CD:EF)"
            << ftpNews("127.0.0.1", kCert, "2121");
        // With no port in the field, the command in the news has to name 21.
        QTest::newRow("ftp: first use, no port named")
            << "ftp.example.org" << none << certificateMemory(true, kCert)
            << certificateMemory(true, kCert)
            << "The certificate of ftp.example.org is trusted on first use (SHA-256 AB:CD:EF)"
            << ftpNews("ftp.example.org", kCert, "21");
        // A trusted certificate of blanks counts as none. Taken as a real one, it would differ
        // from AB:CD:EF and first use would never happen.
        QTest::newRow("ftp: first use, a blank trust")
            << ftp << certificateMemory(false, "  ") << certificateMemory(true, kCert)
            << certificateMemory(true, kCert)
            << "The certificate of 127.0.0.1 is trusted on first use (SHA-256 AB:CD:EF)"
            << ftpNews("127.0.0.1", kCert, "2121");
        // The certificate is the same and only the data mode is new, so it is stored without a
        // word to the user.
        QTest::newRow("ftp: known, the data mode learned")
            << ftp << certificateMemory(true, kCert)
            << certificateMemory(true, kCert, {}, FtpDataMode::Passive)
            << certificateMemory(true, kCert, {}, FtpDataMode::Passive) << QString() << QString();
        // The transport reports 12:34:56 as trusted, yet the profile stays with AB:CD:EF: a report
        // alone cannot replace a trusted certificate.
        QTest::newRow("ftp: changed")
            << ftp << certificateMemory(true, kCert) << certificateMemory(true, kOtherCert)
            << certificateMemory(true, kCert) << QString() << QString();
        // A refused certificate is recorded as refused and leaves the trusted one empty.
        QTest::newRow("ftp: refused")
            << ftp << certificateMemory(true, {}) << certificateMemory(true, {}, kOtherCert)
            << certificateMemory(true, {}, kOtherCert) << QString() << QString();
        // A profile whose server had a certificate an authority vouched for
        // takes no self-signed one later.
        QTest::newRow("ftp: spoke TLS before")
            << ftp << certificateMemory(true, {}) << certificateMemory(true, kOtherCert)
            << certificateMemory(true, {}) << QString() << QString();
        // The data mode is kept even without TLS. tlsSeen stays false, the state in which the
        // first-use rows still accept a certificate.
        QTest::newRow("ftp: no TLS")
            << ftp << none << certificateMemory(false, {}, {}, FtpDataMode::Active)
            << certificateMemory(false, {}, {}, FtpDataMode::Active) << QString() << QString();

        const QString sftp = QStringLiteral("sftp://127.0.0.1:2222");
        // The key already begins with "SHA256:", so the status adds no name of the hash as the ftp
        // one does.
        QTest::newRow("sftp: first use")
            << sftp << none << hostKeyMemory(kKey) << hostKeyMemory(kKey)
            << "The host key of 127.0.0.1 is trusted on first use (" + kKey + ")"
            << sftpNews("127.0.0.1", kKey, "2222");
        // The scheme is cut off in capitals too, leaving the bare host for the texts, and the port
        // falls back to 22.
        QTest::newRow("sftp: first use, no port named")
            << "SFTP://sftp.example.org" << none << hostKeyMemory(kKey) << hostKeyMemory(kKey)
            << "The host key of sftp.example.org is trusted on first use (" + kKey + ")"
            << sftpNews("sftp.example.org", kKey, "22");
        QTest::newRow("sftp: known") << sftp << hostKeyMemory(kKey) << hostKeyMemory(kKey)
                                     << hostKeyMemory(kKey) << QString() << QString();
        // As with certificates, another key reported as trusted does not displace the one kept,
        // and no news is told.
        QTest::newRow("sftp: changed") << sftp << hostKeyMemory(kKey) << hostKeyMemory(kOtherKey)
                                       << hostKeyMemory(kKey) << QString() << QString();
        // The refused key is stored beside the trusted one, which stays in force.
        QTest::newRow("sftp: refused")
            << sftp << hostKeyMemory(kKey) << hostKeyMemory(kKey, kOtherKey)
            << hostKeyMemory(kKey, kOtherKey) << QString() << QString();
        // The report names no refused key, so the old refusal is dropped, not carried along.
        QTest::newRow("sftp: refused, then the trusted one met")
            << sftp << hostKeyMemory(kKey, kOtherKey) << hostKeyMemory(kKey) << hostKeyMemory(kKey)
            << QString() << QString();
        // Over SFTP nothing else of the profile is the transport's to change.
        FtpTransportMemory keptWithMore = hostKeyMemory(kKey);
        // The report in this row has the defaults in these two fields; copying it whole would wipe
        // them from the profile.
        keptWithMore.tlsSeen = true;
        keptWithMore.dataMode = FtpDataMode::Passive;
        QTest::newRow("sftp: only the host keys are taken")
            << sftp << keptWithMore << hostKeyMemory(kKey) << keptWithMore << QString()
            << QString();
    }
    void trust() {
        QFETCH(QString, server);
        QFETCH(FtpTransportMemory, kept);
        QFETCH(FtpTransportMemory, learned);
        QFETCH(FtpTransportMemory, keep);
        QFETCH(QString, status);
        QFETCH(QString, news);
        // The server text goes in again because the host and port in the messages come from it.
        const TrustDecision decision = TransportFor(server).trust(server, kept, learned);
        QCOMPARE(decision.keep, keep);
        // An empty status in the row stands for no message at all, not for a message without text.
        QCOMPARE(decision.tell.has_value(), !status.isEmpty());
        // Rows without a message end here, as reading an empty optional is undefined.
        if (!decision.tell)
            return;
        QCOMPARE(decision.tell->status, status);
        QCOMPARE(decision.tell->news, news);
    }
};

// The guiless main makes a QCoreApplication, so no display is needed. The include after it brings
// in moc's code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestTransportRegistry)
#include "tst_TransportRegistry.moc"
