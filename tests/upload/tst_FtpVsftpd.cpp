// The FTP client against vsftpd, a second server written independently of
// the one the other tests use. with-vsftpd starts it and exports VSFTPD_*.
#include "FtpTestSupport.h"

#include <QRegularExpression>

// Runs FtpClient through whole sessions against a live vsftpd: upload, rename, size query and
// refused requests. The server's address data, account and home directory come from the
// environment, so a test can check three sides of one session: what the client reported, what lies
// on disk under the home directory, and what the server logged. The log is shared by all tests and
// keeps growing. The exact command list in completeCycle therefore holds only while that test is
// the first to talk to the server; later tests just look for a command somewhere in the log.
class TestFtpVsftpd : public QObject {
    Q_OBJECT

    QString user_ = qEnvironmentVariable("VSFTPD_USER");
    QString password_ = qEnvironmentVariable("VSFTPD_PASSWORD");
    QString home_ = qEnvironmentVariable("VSFTPD_HOME");
    // Gives 0 when the variable is unset or not a number; initTestCase fails on that, and Qt Test
    // then skips the tests.
    quint16 port_ = quint16(qEnvironmentVariableIntValue("VSFTPD_PORT"));

    // The commands vsftpd logged, in the order it received them.
    static QStringList commands() {
        QFile f(qEnvironmentVariable("VSFTPD_LOG"));
        // An unreadable log looks like an empty one, so the comparisons of the callers fail on it.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Captures what stands between the last pair of quotes on the line: a line ending in FTP
        // command: Client "::1", "CWD incoming" yields CWD incoming. Lines of other kinds don't
        // match and are dropped.
        static const QRegularExpression command("FTP command: Client \"[^\"]*\", \"(.*)\"$");
        QStringList out;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
            if (const auto match = command.match(line); match.hasMatch())
                out << match.captured(1);
        return out;
    }

private slots:
    void initTestCase() { QVERIFY2(port_ != 0, "run this test through tests/helpers/with-vsftpd"); }

    void completeCycle() {
        QTemporaryDir local;
        const QByteArray content = patternBytes(1000000);
        const QString path = writeFile(local, "240501-0600-Evening.mp3", content);

        FtpClient client;
        client.setPort(port_);
        FtpEvents events(client);
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", user_, password_)), QString());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(put(client, path)), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());

        QCOMPARE(readFile(home_ + "/incoming/240501-0600-Evening.mp3"), content);
        QCOMPARE(events.texts,
                 (QStringList{"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                              "Starting FTP transfer", "Transfer complete", "Disconnecting.",
                              "Disconnected."}));
        // One entry only: the size is announced once for the whole transfer.
        QCOMPARE(events.workBegins, QList<qint64>{1000000});
        QCOMPARE(events.works.last(), qint64(1000000));
        QCOMPARE(events.workEnds, 1);

        // This vsftpd has no TLS: it refuses AUTH TLS and gets the plain
        // conversation, command for command.
        QTRY_COMPARE(verbs(commands()).value(9), QString("QUIT"));
        // Read only after QUIT has shown up as the tenth command, because the server may write its
        // log a little later than the client finishes. Until then value(9) gives an empty string
        // and the wait goes on.
        const QStringList log = commands();
        QCOMPARE(verbs(log), (QStringList{"AUTH", "USER", "PASS", "FEAT", "TYPE", "SYST", "CWD",
                                          "PORT", "STOR", "QUIT"}));
        // Counted from 0, STOR is entry 8. The comparison above leaves the test if the list is
        // shorter, so the index exists here.
        QCOMPARE(log[8], QString("STOR 240501-0600-Evening.mp3"));
    }

    // A file replaced whole: the new one goes up under another name and is
    // renamed over the old one, which vsftpd replaces. Renaming a file that
    // is not there is refused and leaves the old one alone.
    void renameOverAnExistingFile() {
        QTemporaryDir local;
        const QString oldFeed = writeFile(local, "feed.xml", "old");
        const QString newFeed = writeFile(local, "feed.xml.new", "new and longer");

        FtpClient client;
        client.setPort(port_);
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", user_, password_)), QString());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(put(client, oldFeed)), QString());
        QCOMPARE(failureText(put(client, newFeed)), QString());
        QCOMPARE(failureText(renameFile(client, "feed.xml.new", "feed.xml")), QString());
        QCOMPARE(readFile(home_ + "/incoming/feed.xml"), QByteArray("new and longer"));
        QVERIFY(!QFile::exists(home_ + "/incoming/feed.xml.new"));

        const std::exception_ptr missing = renameFile(client, "gone.xml", "feed.xml");
        QCOMPARE(replyCode(missing), 550);
        // The refusal concerns the one command; the session must survive it.
        QVERIFY(client.isConnected());
        QCOMPARE(readFile(home_ + "/incoming/feed.xml"), QByteArray("new and longer"));
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QVERIFY(verbs(commands()).contains("RNTO"));
    }

    // vsftpd answers SIZE for a file only; for a directory it says 550 as for
    // a missing file, and it has no MLST to tell the two apart.
    void sizeOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("a file") << "feed.xml" << qint64(1234);
        // The cast comes before the shift because 5 << 30 doesn't fit an int. The result is
        // 5368709123; cut to 32 bits it would read 1073741827.
        QTest::newRow("a file over 4 GiB") << "big.mp3" << (qint64(5) << 30) + 3;
        // -1 stands for "no size to be had".
        QTest::newRow("no such file") << "gone.xml" << qint64(-1);
        QTest::newRow("a directory") << "sub" << qint64(-1);
    }
    void sizeOf() {
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        const QDir sizes(home_ + "/incoming/sizes");
        // Runs again for each row; mkpath also succeeds when the directory is already there.
        QVERIFY(sizes.mkpath("sub"));
        {
            // The inner block closes both files, and so flushes them, before the server is asked
            // for their sizes.
            QFile feed(sizes.filePath("feed.xml"));
            QVERIFY(feed.open(QIODevice::WriteOnly) && feed.write(patternBytes(1234)) == 1234);
            QFile big(sizes.filePath("big.mp3"));
            // resize sets the length without writing 5 GiB of content.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize((qint64(5) << 30) + 3));
        }

        FtpClient client;
        client.setPort(port_);
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", user_, password_)), QString());
        QCOMPARE(failureText(changeDir(client, "incoming/sizes")), QString());
        // The leading :: is needed: inside the class, plain sizeOf finds the test slot, which
        // takes no arguments.
        const SizeOutcome outcome = ::sizeOf(client, name);
        // Holds for the -1 rows too: a 550 to SIZE counts as an answer, not as a failure.
        QCOMPARE(failureText(outcome.failure), QString());
        QCOMPARE(outcome.bytes, bytes);
        QVERIFY(client.isConnected());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QVERIFY(commands().contains("SIZE " + name));
    }

    void refusals_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("stillConnected");
        QTest::newRow("wrong password") << "not-it"
                                        << "incoming" << 530 << false;
        // An empty password selects the real one, so the login passes and the refusal comes from
        // the directory change.
        QTest::newRow("no such directory") << ""
                                           << "missing" << 550 << true;
    }
    void refusals() {
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(bool, stillConnected);

        FtpClient client;
        client.setPort(port_);
        std::exception_ptr failure =
            connectClient(client, "127.0.0.1", user_, password.isEmpty() ? password_ : password);
        // Only tried after a successful login, so failure keeps the first refusal: 530 in the
        // first row, 550 in the second.
        if (!failure)
            failure = changeDir(client, path);
        QCOMPARE(failureKind(failure), QString("reply"));
        QCOMPARE(replyCode(failure), code);
        QCOMPARE(client.isConnected(), stillConnected);
        // Disconnecting must report no failure even in the row where the connection is already
        // gone.
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }
};

QTEST_GUILESS_MAIN(TestFtpVsftpd)
#include "tst_FtpVsftpd.moc"
