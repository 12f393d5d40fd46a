// The daily cycle over SFTP, against Debian's OpenSSH server that with-sshd
// started in a network namespace of its own: a profile that trusts no host
// key yet keeps the first one and says so once; a server that shows another
// key later is left before the login, and the recording stays pending.
#include "ChangeAccount.h"
#include "Days.h"
#include "RecordsOnDisk.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// The account sshd's test user has on `port`, at its upload directory.
Days::Account SshdAccount(const QString& port) {
    return {"sftp://127.0.0.1:" + port, env("SSHD_USER"), env("SSHD_PASSWORD"), "incoming"};
}

} // namespace

class TestSftpCycle : public QObject {
    Q_OBJECT
    QString incoming_ = env("SSHD_HOME") + "/incoming";

private slots:
    void initTestCase() {
        QVERIFY2(!env("SSHD_PORT").isEmpty(),
                 "run this test through tests/helpers/with-netns tests/helpers/with-sshd");
    }

    void firstKeyKeptThenAnotherRefused() {
        const QString trusted = env("SSHD_FINGERPRINT");
        const QString other = env("SSHD_OTHER_FINGERPRINT");
        Days days(SshdAccount(env("SSHD_PORT")));
        QSignalSpy saved(days.engine.get(), &CycleEngine::transportMemoryChanged);

        days.runDay("2007-12-23");
        const QString mp3 = "071223-0930-KBS1.mp3";
        QVERIFY2(days.boxes->errors.isEmpty(), qPrintable(days.boxes->errors.join(" | ")));
        QCOMPARE(days.engine->report().upload, QStringLiteral("done"));
        QFile local(days.dir.filePath(mp3)), remote(incoming_ + "/" + mp3);
        QVERIFY(local.open(QIODevice::ReadOnly) && remote.open(QIODevice::ReadOnly));
        QCOMPARE(remote.readAll(), local.readAll());
        QCOMPARE(QDir(incoming_).entryList(QDir::Files | QDir::Hidden), QStringList{mp3});
        QCOMPARE(days.engine->account(1).Transport.trustedHostKey, trusted);
        QVERIFY(!saved.isEmpty());
        // Told once, with the fingerprint and how to check it.
        QCOMPARE(days.boxes->messages.filter(trusted).size(), 1);
        QVERIFY2(days.boxes->messages.filter(trusted).first().contains("ssh-keygen -l -E sha256"),
                 qPrintable(days.boxes->messages.join(" | ")));

        // The server now shows another key: left before the login, the
        // recording pending, the message naming both keys and the way out.
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start("/usr/sbin/sshd", {"-D", "-e", "-f", env("SSHD_OTHER_CONFIG")});
        QVERIFY(second.waitForStarted(5000));
        const auto stop = qScopeGuard([&] {
            second.kill();
            second.waitForFinished(5000);
        });
        QVERIFY(QTest::qWaitFor(
            [&] { return second.readAllStandardOutput().contains("listening") || second.state() != QProcess::Running; },
            10000));
        ChangeAccount(*days.engine, 1, [&](TFtpSession& a) {
            a.Server = "sftp://127.0.0.1:" + env("SSHD_OTHER_PORT");
        });
        days.runDay("2007-12-24");
        QCOMPARE(days.engine->report().upload, QStringLiteral("failed"));
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(days.boxes->errors.size(), 1);
        QVERIFY2(days.boxes->errors[0].contains(trusted) && days.boxes->errors[0].contains(other) &&
                     days.boxes->errors[0].contains("Trust"),
                 qPrintable(days.boxes->errors[0]));
        QCOMPARE(days.engine->account(1).Transport.trustedHostKey, trusted);
        QCOMPARE(days.engine->account(1).Transport.refusedHostKey, other);
        QCOMPARE(days.boxes->messages.filter(trusted).size(), 1);
        QVERIFY(!QFile::exists(incoming_ + "/071224-0930-KBS1.mp3"));
        second.kill();
        second.waitForFinished(5000);
        const QByteArray log = second.readAll();
        QVERIFY2(!log.contains(env("SSHD_USER").toUtf8()), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestSftpCycle)
#include "tst_sftpcycle.moc"
