// An upgrade that meets a host's TLS for the first time: vsftpd offering TLS
// without demanding it, with a certificate it signed itself, and a profile
// set up before there was TLS. The uploads trust that certificate on first
// use, say so once, and refuse any other afterwards.
#include "Days.h"
#include "RecordsOnDisk.h"
#include "TlsTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

VsftpdServer::Options OptionalTls(const TestCertificates& certs, const QString& name,
                                  quint16 port = 0) {
    VsftpdServer::Options options;
    options.certificate = certs.crt(name);
    options.key = certs.key(name);
    options.tlsOptional = true;
    options.port = port;
    return options;
}

// The account vsftpd's test user has, at its upload directory.
Days::Account VsftpdAccount() {
    return {"127.0.0.1", qEnvironmentVariable("VSFTPD_USER"),
            qEnvironmentVariable("VSFTPD_PASSWORD"), "incoming"};
}

} // namespace

class TestTlsFirstUse : public QObject {
    Q_OBJECT
    TestCertificates certs_;
    QString incoming_ = qEnvironmentVariable("VSFTPD_HOME") + "/incoming";

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("VSFTPD_USER").isEmpty(),
                 "run this test through tests/helpers/with-vsftpd");
        QVERIFY(certs_.ok());
    }

    void trustedOnFirstUseThenAnotherRefused() {
        const QString self = certs_.fingerprint("self");
        const QString other = certs_.fingerprint("other");
        auto first = std::make_unique<VsftpdServer>(OptionalTls(certs_, "self"));
        QVERIFY(first->started());
        const quint16 port = first->port();
        Days days(VsftpdAccount(), port);
        QSignalSpy saved(days.engine.get(), &CycleEngine::transportMemoryChanged);

        days.runDay("2007-12-23");
        const QString mp3 = "071223-0930-KBS1.mp3";
        QVERIFY2(days.boxes->errors.isEmpty(), qPrintable(days.boxes->errors.join(" | ")));
        QCOMPARE(days.engine->report().upload, QStringLiteral("done"));
        QFile local(days.dir.filePath(mp3)), remote(incoming_ + "/" + mp3);
        QVERIFY(local.open(QIODevice::ReadOnly) && remote.open(QIODevice::ReadOnly));
        QCOMPARE(remote.readAll(), local.readAll());
        QVERIFY(first->commands().contains("PROT P"));
        const FtpTransportMemory& kept = days.engine->account(1).Transport;
        QVERIFY(kept.tlsSeen);
        QCOMPARE(kept.trustedCertificate, self);
        QVERIFY(!saved.isEmpty());
        // Told once, with the fingerprint and how to check it.
        QCOMPARE(days.boxes->messages.filter(self).size(), 1);
        QVERIFY2(days.boxes->messages.filter(self).first().contains("openssl s_client"),
                 qPrintable(days.boxes->messages.join(" | ")));
        QVERIFY(days.ftpStatuses.filter(self).size() == 1);

        // The host's certificate changes: refused before USER, kept pending.
        first.reset();
        VsftpdServer second(OptionalTls(certs_, "other", port));
        QVERIFY(second.started());
        days.runDay("2007-12-24");
        QCOMPARE(days.engine->report().upload, QStringLiteral("failed"));
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(second.commands(), QStringList{"AUTH TLS"});
        QCOMPARE(days.boxes->errors.size(), 1);
        QVERIFY2(days.boxes->errors[0].contains(self) && days.boxes->errors[0].contains(other),
                 qPrintable(days.boxes->errors[0]));
        QCOMPARE(days.engine->account(1).Transport.trustedCertificate, self);
        QCOMPARE(days.boxes->messages.filter(self).size(), 1);
        QVERIFY(!QFile::exists(incoming_ + "/071224-0930-KBS1.mp3"));
    }
};

QTEST_GUILESS_MAIN(TestTlsFirstUse)
#include "tst_tlsfirstuse.moc"
