// The FTP client against real TLS servers that the test starts itself:
// vsftpd as hosts run it (TLS demanded for the login and the data, session
// reuse on the data connection), and pyftpdlib's TLS handler, each with
// certificates made by openssl for this run.
#include "TlsTestSupport.h"

Q_DECLARE_METATYPE(FtpDataMode)

namespace {

// What a row's client knows about the server before it connects.
struct Profile {
    // When set, a server that no longer takes AUTH TLS makes the connect fail. When clear, the
    // same server gets a plain login: the rows "TLS no longer offered" and "plain server" differ
    // in this flag alone.
    bool tlsSeen = false;
    // Empty means that no certificate is trusted by fingerprint. memoryOf() turns the name into
    // the fingerprint, which is the form the client compares.
    QString trusted; // the name of a test certificate the profile trusts
    // Automatic lets the client choose, and the upload rows then expect passive mode under TLS.
    // Active stands for a profile that already learned that active mode works.
    FtpDataMode dataMode = FtpDataMode::Automatic;
};

} // namespace
// The macro specialises a Qt template, so it stands at global scope, after the anonymous namespace
// is closed and Profile is complete. The Profile columns and QFETCH(Profile, ...) need it.
Q_DECLARE_METATYPE(Profile)

class TestFtpTls : public QObject {
    Q_OBJECT

    TestCertificates certs_;
    // The vsftpd account comes from the environment. Without it these strings are empty, and
    // initTestCase() stops the run before a test tries to log in with them.
    QString user_ = qEnvironmentVariable("VSFTPD_USER");
    QString password_ = qEnvironmentVariable("VSFTPD_PASSWORD");
    QString home_ = qEnvironmentVariable("VSFTPD_HOME");

    // A server of the row's kind with the row's certificate ("" for none).
    struct Server {
        // startServer() sets exactly one of the two pointers. port() and commands() go to
        // pyftpdlib whenever vsftpd is null, so they must not be called on a default-constructed
        // Server. The pointers own the servers, which therefore end with the Server variable of
        // the test.
        std::unique_ptr<VsftpdServer> vsftpd;
        std::unique_ptr<FtpTestServer> pyftpdlib;
        // uploadDir is a path on the local disk, not one sent over FTP. The client changes to
        // "incoming" on the server, and the test reads the stored file back from here.
        QString user, password, uploadDir;
        quint16 port() const { return vsftpd ? vsftpd->port() : pyftpdlib->port(); }
        QStringList commands() const { return vsftpd ? vsftpd->commands() : pyftpdlib->log(); }
    };
    // Any kind other than "vsftpd" gives pyftpdlib. The faults are command line arguments for
    // pyftpdlib only; a vsftpd server ignores them.
    Server startServer(const QString& kind, const QString& certificate,
                       const QStringList& faults = {}) {
        Server server;
        if (kind == "vsftpd") {
            VsftpdServer::Options options;
            // With no certificate the options keep their defaults, and the rows with "" expect a
            // plain server from that: AUTH is tried, but the session stays unencrypted.
            if (!certificate.isEmpty()) {
                options.certificate = certs_.crt(certificate);
                options.key = certs_.key(certificate);
            }
            server.vsftpd = std::make_unique<VsftpdServer>(options);
            server.user = user_;
            server.password = password_;
            server.uploadDir = home_ + "/incoming";
        } else {
            // A copy, because the TLS arguments are added behind the faults. For the cut test the
            // list becomes --cut-data-after 1000000 --tls and the path of the "trusted" pem file.
            QStringList arguments = faults;
            if (!certificate.isEmpty())
                arguments << "--tls" << certs_.pem(certificate);
            server.pyftpdlib = std::make_unique<FtpTestServer>(arguments);
            // The tests change to "incoming" before they store, so it has to exist in the server's
            // root before a client connects. For vsftpd the directory is expected to be in the
            // account's home already.
            QDir(server.pyftpdlib->root()).mkdir("incoming");
            server.user = FtpTestServer::user;
            server.password = FtpTestServer::password;
            server.uploadDir = server.pyftpdlib->root() + "/incoming";
        }
        return server;
    }

    // Builds what the client would have kept from earlier sessions. The fingerprint belongs to the
    // certificate the profile trusts, not to the one the server shows: in the row "changed
    // certificate" the memory holds "self" while the server presents "other".
    FtpTransportMemory memoryOf(const Profile& profile) const {
        FtpTransportMemory memory;
        memory.tlsSeen = profile.tlsSeen;
        if (!profile.trusted.isEmpty())
            memory.trustedCertificate = certs_.fingerprint(profile.trusted);
        memory.dataMode = profile.dataMode;
        return memory;
    }

private slots:
    // Qt Test runs this before the other tests, and a failure here skips them all, so a missing
    // account or certificate shows up once instead of in each row.
    void initTestCase() {
        QVERIFY2(!user_.isEmpty(), "run this test through tests/helpers/with-vsftpd");
        QVERIFY(certs_.ok());
        // The refusal checks look for a fingerprint inside the error text, and QString::contains()
        // is true for an empty string. An empty fingerprint would let those checks pass without
        // proving anything.
        QVERIFY(!certs_.fingerprint("self").isEmpty());
        // The rows with a changed certificate mean something only if the two certificates can be
        // told apart.
        QVERIFY(certs_.fingerprint("self") != certs_.fingerprint("other"));
    }

    // Each row: a server, its certificate ("" for a plain server), what the
    // profile knows, the client's TLS version, and how the upload ends:
    // "ok", "certificate" (refused, naming the fingerprint) or "tls" (no
    // TLS where it was spoken before). No refused row sends the user name.
    void upload_data() {
        // The values streamed into a row must follow the order of these columns and have their
        // exact types. That is why the sizes are written as qint64(3000000): a plain int would not
        // match the last column.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("tlsVersion");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<qint64>("size");

        const Profile fresh;
        Profile trustsSelf;
        trustsSelf.tlsSeen = true;
        trustsSelf.trusted = "self";
        Profile spokeTls;
        spokeTls.tlsSeen = true;
        Profile activeFirst;
        activeFirst.dataMode = FtpDataMode::Active;
        for (const QString server : {"vsftpd", "pyftpdlib"}) {
            // The lambda returns a pointer because an auto return type drops the reference that
            // newRow() gives and would ask for a copy of the QTestData. The rows below dereference
            // it before they stream their values.
            const auto row = [&](const char* name) {
                return &QTest::newRow(qPrintable(server + ": " + name));
            };
            *row("certificate from a trusted authority") << server << "trusted" << fresh << "any"
                                                         << "ok" << qint64(3000000);
            *row("self-signed certificate") << server << "self" << fresh << "any"
                                            << "certificate" << qint64(3000000);
            *row("self-signed certificate, trusted") << server << "self" << trustsSelf << "any"
                                                     << "ok" << qint64(3000000);
            *row("changed certificate") << server << "other" << trustsSelf << "any"
                                        << "certificate" << qint64(3000000);
            *row("TLS no longer offered") << server << "" << spokeTls << "any"
                                          << "tls" << qint64(3000000);
            *row("plain server") << server << "" << fresh << "any"
                                 << "ok" << qint64(3000000);
            *row("TLS, active mode") << server << "trusted" << activeFirst << "any"
                                     << "ok" << qint64(3000000);
        }
        // A store of 200 kB once ended early under TLS 1.3 (the close came
        // before the server's session ticket was read): both versions, a
        // small file and a large one.
        for (const char* version : {"1.2", "1.3"})
            for (const qint64 size : {qint64(200000), qint64(3000000)})
                QTest::newRow(
                    qPrintable(QStringLiteral("vsftpd: TLS %1, %2 bytes").arg(version).arg(size)))
                    << "vsftpd"
                    << "trusted" << fresh << version << "ok" << size;
    }
    // Connects once and then splits by the expected outcome. An "ok" row stores a file, compares
    // it on the server's disk and checks the order of the commands. A refused row checks that the
    // account was never named and that the exception has the right type and says why.
    void upload() {
        QFETCH(QString, server);
        QFETCH(QString, certificate);
        QFETCH(Profile, profile);
        QFETCH(QString, tlsVersion);
        QFETCH(QString, outcome);
        QFETCH(qint64, size);

        Server peer = startServer(server, certificate);
        QVERIFY(peer.port() != 0);
        QTemporaryDir local;
        const QByteArray content = patternBytes(size);
        // The name comes from the row's tag, because the vsftpd rows share one upload directory
        // and a file left by another row must not pass for this one. The tag "vsftpd: TLS 1.2,
        // 200000 bytes" gives "show-vsftpd__TLS_1.2__200000_bytes.mp3".
        const QString name = QStringLiteral("show-%1.mp3")
                                 .arg(QTest::currentDataTag())
                                 .replace(' ', '_')
                                 .replace(':', '_')
                                 .replace(',', '_');
        const QString path = writeFile(local, name, content);

        FtpClient client;
        QSslConfiguration ssl = certs_.trustingTestAuthority();
        // These values allow exactly one version. One of Qt's "OrLater" values would let a 1.2 row
        // settle on TLS 1.3 and test the wrong handshake. For "any" the configuration stays as the
        // certificates helper made it.
        if (tlsVersion == "1.2")
            ssl.setProtocol(QSsl::TlsV1_2);
        else if (tlsVersion == "1.3")
            ssl.setProtocol(QSsl::TlsV1_3);
        client.setSslConfiguration(ssl);
        client.setTransportMemory(memoryOf(profile));
        // Collects each memory the client announces, in order, so that the checks below can tell
        // what was learned first and that a plain session taught nothing.
        QList<FtpTransportMemory> learned;
        connect(&client, &FtpClient::transportMemoryChanged,
                [&](const FtpTransportMemory& memory) { learned << memory; });

        // The server's port travels in the server name, as a user types it.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(peer.port());
        std::exception_ptr failure = connectClient(client, host, peer.user, peer.password);
        if (outcome == "ok") {
            // Comparing the text with an empty string, rather than testing the pointer, puts the
            // client's own message into the test output when a step fails.
            QCOMPARE(failureText(failure), QString());
            // The session must be encrypted exactly when the server has a certificate. The plain
            // server is a success too, but it must not be reported as encrypted.
            QCOMPARE(client.isEncrypted(), !certificate.isEmpty());
            QCOMPARE(failureText(changeDir(client, "incoming")), QString());
            QCOMPARE(failureText(put(client, path)), QString());
            QCOMPARE(failureText(disconnectClient(client)), QString());
            // Compares the bytes on the server's disk, so a store that was cut short is found even
            // if the client reported success.
            QCOMPARE(readFile(peer.uploadDir + "/" + name), content);

            const QStringList verbsSent = verbs(peer.commands());
            if (certificate.isEmpty()) {
                // AUTH comes first even at a plain server, since the client can only find out by
                // asking. After the refusal a fresh profile goes straight on to USER, without the
                // PBSZ and PROT that belong to TLS.
                QCOMPARE(verbsSent.mid(0, 6),
                         (QStringList{"AUTH", "USER", "PASS", "FEAT", "TYPE", "SYST"}));
                QVERIFY(!verbsSent.contains("PBSZ"));
                QVERIFY(learned.isEmpty());
            } else {
                // PBSZ and PROT must come after the login and before any transfer, so that the
                // data connection is protected too. The level is checked on the full command
                // below, because the verbs carry no arguments.
                QCOMPARE(verbsSent.mid(0, 8), (QStringList{"AUTH", "USER", "PASS", "PBSZ", "PROT",
                                                           "FEAT", "TYPE", "SYST"}));
                QVERIFY(peer.commands().contains("PROT P"));
                // Under TLS passive mode comes first, unless the profile
                // learned that active mode works.
                const bool active = profile.dataMode == FtpDataMode::Active;
                QCOMPARE(client.lastStoreWasPassive(), !active);
                // The two checks together also rule out a silent change of mode: an active store
                // that fell back to EPSV would leave both verbs in the log and fail here.
                QCOMPARE(verbsSent.contains("PORT"), active);
                QCOMPARE(verbsSent.contains("EPSV"), !active);
                // Only a profile that had not spoken TLS has this to learn. The very first
                // announcement must already carry it, so a listener that saves the profile does
                // not first store one without it.
                if (!profile.tlsSeen) {
                    QVERIFY(!learned.isEmpty());
                    QVERIFY(learned.first().tlsSeen);
                }
                QVERIFY(client.transportMemory().tlsSeen);
            }
            return;
        }

        // Refused before a word about the account was said.
        QVERIFY(failure);
        // A refusal must also close the session, not just report an error, or a caller could go on
        // with a half-open connection.
        QVERIFY(!client.isConnected());
        const QStringList verbsSent = verbs(peer.commands());
        QVERIFY2(!verbsSent.contains("USER") && !verbsSent.contains("PASS"),
                 qPrintable(verbsSent.join(' ')));
        if (outcome == "tls") {
            QVERIFY2(failureText(failure).contains("did not accept TLS"),
                     qPrintable(failureText(failure)));
            // An exception_ptr does not show its type, so it is thrown again and sorted by the
            // handlers. The empty handler is the passing case.
            try {
                std::rethrow_exception(failure);
            } catch (const FtpTlsError&) {
            } catch (...) {
                QFAIL("not a TLS failure");
            }
            return;
        }
        // This is the certificate the server showed, not the one the profile trusts. With the row
        // "changed certificate" it is the fingerprint of "other".
        const QString expected = certs_.fingerprint(certificate);
        QString shown;
        try {
            std::rethrow_exception(failure);
        } catch (const FtpCertificateError& e) {
            shown = e.fingerprint();
        } catch (...) {
            QFAIL(qPrintable("not a certificate failure: " + failureText(failure)));
        }
        QCOMPARE(shown, expected);
        QVERIFY2(failureText(failure).contains(expected), qPrintable(failureText(failure)));
        // The refused fingerprint is kept in the memory as well as in the exception, so it can
        // still be read after the exception is gone.
        QCOMPARE(client.transportMemory().refusedCertificate, expected);
        if (!profile.trusted.isEmpty())
            QVERIFY(failureText(failure).contains("not the certificate trusted before"));
    }

    // The server cuts the data connection in the middle of a store under
    // TLS: the store fails as a cut or as the server's 426 (on loopback all
    // of the file may be on its way by then), and the client goes on: the
    // next store on the same server arrives whole.
    void dataConnectionCut_data() {
        QTest::addColumn<QString>("tlsVersion");
        QTest::newRow("TLS 1.2") << "1.2";
        QTest::newRow("TLS 1.3") << "1.3";
    }
    void dataConnectionCut() {
        QFETCH(QString, tlsVersion);
        // The limit lies inside the first file and above the second: the store of 3000000 bytes is
        // cut after 1000000, while the later one of 200000 bytes stays below the limit and can
        // arrive whole.
        Server peer = startServer("pyftpdlib", "trusted", {"--cut-data-after", "1000000"});
        QVERIFY(peer.port() != 0);
        QTemporaryDir local;
        const QString large = writeFile(local, "cut.mp3", patternBytes(3000000));
        const QByteArray small = patternBytes(200000);
        const QString whole = writeFile(local, "whole.mp3", small);

        FtpClient client;
        QSslConfiguration ssl = certs_.trustingTestAuthority();
        ssl.setProtocol(tlsVersion == "1.2" ? QSsl::TlsV1_2 : QSsl::TlsV1_3);
        client.setSslConfiguration(ssl);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(peer.port());
        QCOMPARE(failureText(connectClient(client, host, peer.user, peer.password)), QString());
        QVERIFY(client.isEncrypted());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        const std::exception_ptr failure = put(client, large);
        const QString kind = failureKind(failure);
        // Which failure comes depends on timing, so both are accepted. A reply must be exactly
        // 426; another reply code would mean that the store failed for a different reason.
        QVERIFY2((kind == "reply" && replyCode(failure) == 426) || kind == "connection",
                 qPrintable(kind + ": " + failureText(failure)));
        // The broken data connection must not spoil the control connection: an orderly disconnect
        // still has to succeed.
        QCOMPARE(failureText(disconnectClient(client)), QString());

        // The same client object connects again with the TLS configuration it already has, so
        // state left over from the cut store would show here.
        QCOMPARE(failureText(connectClient(client, host, peer.user, peer.password)), QString());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(put(client, whole)), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QCOMPARE(readFile(peer.uploadDir + "/whole.mp3"), small);
    }

    // Trust on first use: the fingerprint that the refusal names, once
    // trusted, lets the same server in; the profile keeps what it learned.
    void refusedThenTrusted_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("vsftpd") << "vsftpd";
        QTest::newRow("pyftpdlib") << "pyftpdlib";
    }
    // One client goes through both halves: the first connect must fail with a certificate error,
    // and the fingerprint taken from that error is the only thing added before the second connect.
    void refusedThenTrusted() {
        QFETCH(QString, server);
        Server peer = startServer(server, "self");
        QTemporaryDir local;
        const QString path = writeFile(local, "first.mp3", patternBytes(200000));
        const QString host = QStringLiteral("localhost:%1").arg(peer.port());

        FtpClient client;
        client.setSslConfiguration(certs_.trustingTestAuthority());
        std::exception_ptr failure = connectClient(client, host, peer.user, peer.password);
        QString fingerprint;
        try {
            std::rethrow_exception(failure);
        } catch (const FtpCertificateError& e) {
            fingerprint = e.fingerprint();
        } catch (...) {
            QFAIL(qPrintable(failureText(failure)));
        }

        // Starts from the client's own memory and changes one field, so whatever the refused
        // connect recorded there is kept. A newly built memory would drop it.
        FtpTransportMemory memory = client.transportMemory();
        memory.trustedCertificate = fingerprint;
        client.setTransportMemory(memory);
        QCOMPARE(failureText(connectClient(client, host, peer.user, peer.password)), QString());
        QVERIFY(client.isEncrypted());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(put(client, path)), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        // The size is compared first because a short file then fails with two plain numbers
        // instead of a dump of bytes.
        QCOMPARE(readFile(peer.uploadDir + "/first.mp3").size(), 200000);
        QCOMPARE(readFile(peer.uploadDir + "/first.mp3"), patternBytes(200000));
        QVERIFY(client.transportMemory().tlsSeen);
        QCOMPARE(client.transportMemory().trustedCertificate, fingerprint);
    }

    // Trust on first use, as the uploads do it, against a vsftpd that offers
    // TLS without demanding it (a host that added TLS after the profile was
    // set up). Only a certificate that lacks nothing but a trusted issuer is
    // taken, and only by a profile that never spoke TLS; the rest is refused
    // before USER.
    void trustOnFirstUse_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<Profile>("profile");
        // "delivered" tells whether the upload goes through, "takenOnFirstUse" whether the client
        // newly trusted the certificate on the way. The second is true only in rows where the
        // first is true as well.
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<bool>("takenOnFirstUse");

        const Profile fresh;
        Profile spokeTls;
        spokeTls.tlsSeen = true;
        Profile trustsSelf;
        trustsSelf.tlsSeen = true;
        trustsSelf.trusted = "self";
        QTest::newRow("self-signed, never spoke TLS") << "self" << fresh << true << true;
        // A wrong host name does not stop a self-signed certificate from being taken. The last row
        // is the counterpart: a certificate from the trusted authority with a wrong host name is
        // refused.
        QTest::newRow("self-signed for another host, never spoke TLS")
            << "selfelsewhere" << fresh << true << true;
        // This certificate passes the ordinary check, so the client must neither announce a first
        // use nor store a fingerprint.
        QTest::newRow("authority's certificate, never spoke TLS")
            << "trusted" << fresh << true << false;
        QTest::newRow("the certificate trusted on first use")
            << "self" << trustsSelf << true << false;
        // Trust on first use never replaces a fingerprint that is already trusted, even with the
        // setting switched on.
        QTest::newRow("another certificate than the one trusted")
            << "other" << trustsSelf << false << false;
        // The same certificate as in the first row, but the profile has spoken TLS without
        // trusting a fingerprint. This is no longer a first use, so it is refused.
        QTest::newRow("self-signed, spoke TLS before") << "self" << spokeTls << false << false;
        QTest::newRow("expired self-signed, never spoke TLS")
            << "expired" << fresh << false << false;
        QTest::newRow("authority's certificate for another host, never spoke TLS")
            << "elsewhere" << fresh << false << false;
    }
    void trustOnFirstUse() {
        QFETCH(QString, certificate);
        QFETCH(Profile, profile);
        QFETCH(bool, delivered);
        QFETCH(bool, takenOnFirstUse);
        // The row is skipped, not failed, when the certificate could not be made on this machine.
        if (!QFile::exists(certs_.crt(certificate)))
            QSKIP("no faketime to make an expired certificate with");

        VsftpdServer::Options options;
        options.certificate = certs_.crt(certificate);
        options.key = certs_.key(certificate);
        // The server would also accept a login without TLS. A client that wrongly fell back to
        // plain text would therefore get in, and the exact command list below would catch it.
        options.tlsOptional = true;
        VsftpdServer server(options);
        QVERIFY(server.started());
        QTemporaryDir local;
        const QString path = writeFile(local, "first-use.mp3", patternBytes(200000));

        FtpClient client;
        client.setSslConfiguration(certs_.trustingTestAuthority());
        // This has to be switched on: in upload() the client lacks this call, and the same fresh
        // profile is refused by a server with a self-signed certificate.
        client.setTrustOnFirstUse(true);
        client.setTransportMemory(memoryOf(profile));
        QStringList firstUse;
        connect(&client, &FtpClient::trustedOnFirstUse,
                [&](const QString&, const QString& fingerprint) { firstUse << fingerprint; });
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        const std::exception_ptr failure = connectClient(client, host, user_, password_);
        const QString seen = certs_.fingerprint(certificate);
        if (delivered) {
            QCOMPARE(failureText(failure), QString());
            QVERIFY(client.isEncrypted());
            QCOMPARE(failureText(changeDir(client, "incoming")), QString());
            QCOMPARE(failureText(put(client, path)), QString());
            QCOMPARE(failureText(disconnectClient(client)), QString());
            QCOMPARE(readFile(home_ + "/incoming/first-use.mp3"), patternBytes(200000));
            QVERIFY(server.commands().contains("PROT P"));
            QVERIFY(client.transportMemory().tlsSeen);
            // Comparing the whole list also catches a certificate that is announced twice.
            QCOMPARE(firstUse, takenOnFirstUse ? QStringList{seen} : QStringList{});
            // If nothing was taken on first use, the trusted fingerprint must be what the profile
            // brought along, which is empty for a fresh profile.
            QCOMPARE(client.transportMemory().trustedCertificate,
                     takenOnFirstUse ? seen : memoryOf(profile).trustedCertificate);
            // The delivered rows share this file name and the same bytes. Without the removal, the
            // next row could find this file and pass although its own store had failed.
            QFile::remove(home_ + "/incoming/first-use.mp3");
            return;
        }
        QVERIFY(failure);
        QVERIFY(!client.isConnected());
        QVERIFY(firstUse.isEmpty());
        // Nothing after AUTH TLS: neither the account nor a plain fallback.
        QCOMPARE(server.commands(), QStringList{"AUTH TLS"});
        QVERIFY2(failureText(failure).contains(seen), qPrintable(failureText(failure)));
        // A refusal must leave the trusted fingerprint as it was; otherwise the refused
        // certificate would be accepted at the next connect.
        QCOMPARE(client.transportMemory().trustedCertificate, memoryOf(profile).trustedCertificate);
        // When a trusted certificate was replaced, the message has to name the old fingerprint
        // beside the new one, so that the user can compare them.
        if (!profile.trusted.isEmpty())
            QVERIFY2(failureText(failure).contains(certs_.fingerprint(profile.trusted)),
                     qPrintable(failureText(failure)));
    }

    // An upgrade meets the host's self-signed
    // certificate, delivers over TLS and keeps it; when the host later shows
    // another one, nothing is sent after AUTH TLS and both are named.
    void firstUseThenAnotherCertificate() {
        // Plays the part of the saved profile: it outlives the first client and server and is
        // handed to the second client.
        FtpTransportMemory memory;
        QTemporaryDir local;
        const QString path = writeFile(local, "upgrade.mp3", patternBytes(100000));
        {
            VsftpdServer::Options options;
            options.certificate = certs_.crt("self");
            options.key = certs_.key("self");
            options.tlsOptional = true;
            VsftpdServer server(options);
            QVERIFY(server.started());
            FtpClient client;
            // No TLS configuration is set here, so the test authority plays no part and the
            // certificate can only be accepted through first use.
            client.setTrustOnFirstUse(true);
            // Each announcement overwrites the one before, so after the disconnect the variable
            // holds the last state, as a saved profile would.
            connect(&client, &FtpClient::transportMemoryChanged,
                    [&](const FtpTransportMemory& learned) { memory = learned; });
            const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
            QCOMPARE(failureText(connectClient(client, host, user_, password_)), QString());
            QCOMPARE(failureText(changeDir(client, "incoming")), QString());
            QCOMPARE(failureText(put(client, path)), QString());
            QCOMPARE(failureText(disconnectClient(client)), QString());
            QCOMPARE(readFile(home_ + "/incoming/upgrade.mp3"), patternBytes(100000));
            QVERIFY(server.commands().contains("PROT P"));
            QVERIFY(memory.tlsSeen);
            QCOMPARE(memory.trustedCertificate, certs_.fingerprint("self"));
        }
        // Removed so that the check at the end is about the second session only.
        QFile::remove(home_ + "/incoming/upgrade.mp3");
        VsftpdServer::Options options;
        options.certificate = certs_.crt("other");
        options.key = certs_.key("other");
        options.tlsOptional = true;
        VsftpdServer server(options);
        QVERIFY(server.started());
        FtpClient client;
        client.setTrustOnFirstUse(true);
        // From here the client knows the fingerprint of "self" and that TLS was spoken, so the
        // certificate "other" is a change and not a first use, even with that setting on.
        client.setTransportMemory(memory);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        const std::exception_ptr failure = connectClient(client, host, user_, password_);
        QVERIFY(FailureIs<FtpCertificateError>(failure));
        QCOMPARE(server.commands(), QStringList{"AUTH TLS"});
        const QString text = failureText(failure);
        QVERIFY2(text.contains(certs_.fingerprint("self")) &&
                     text.contains(certs_.fingerprint("other")),
                 qPrintable(text));
        // The refusal must also tell the user how to go on if the host changed its certificate on
        // purpose.
        QVERIFY2(text.contains("Trust this certificate"), qPrintable(text));
        QCOMPARE(client.transportMemory().trustedCertificate, certs_.fingerprint("self"));
        QVERIFY(!QFile::exists(home_ + "/incoming/upgrade.mp3"));
    }
};

// Runs the tests with a QCoreApplication, which gives the client an event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestFtpTls)
#include "tst_FtpTls.moc"
