// What is said at start-up of a row's settings lines that the engine takes
// with a word: a feed's web address it refuses, and an SFTP key file that
// others may read. Each names its line as the user finds it in the file.
#include "EngineConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsNotices : public QObject {
    Q_OBJECT

private slots:
    void notices_data() {
        QTest::addColumn<int>("programme"); // the row whose lines these are
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("web");
        QTest::addColumn<int>("keyMode"); // of a key file; -1: none
        // Each notice as "box|the start of its text"; "box" is "error" or "message".
        QTest::addColumn<QStringList>("said");

        const QString file = QStringLiteral("The settings file \"/radio/tavrel.ini\", ");
        const QString refused = file + "[program%1] webAddress: Web holds \"%2\"";
        const QString key = file + "[program1] keyFile: the private key file \"";
        const QString sftp = QStringLiteral("sftp://sftp.example.org");
        QTest::newRow("a feed's address") << 1 << "ftp.example.org"
                                          << "https://example.org/radio/" << -1 << QStringList();
        QTest::newRow("no address") << 1 << "ftp.example.org" << QString() << -1 << QStringList();
        QTest::newRow("a script") << 1 << "ftp.example.org"
                                  << "javascript:alert(1)//" << -1
                                  << QStringList{"error|" +
                                                 refused.arg(1).arg("javascript:alert(1)//")};
        QTest::newRow("a fragment, second row")
            << 2 << "ftp.example.org"
            << "http://host/my radio/?a=1#frag" << -1
            << QStringList{"error|" + refused.arg(2).arg("http://host/my radio/?a=1#frag")};
        QTest::newRow("a password in the address")
            << 1 << "ftp.example.org"
            << "https://ann:pa55word@example.org/" << -1
            << QStringList{"error|" + refused.arg(1).arg("https://ann@example.org/")};
        QTest::newRow("a key others may read")
            << 1 << sftp << QString() << 0644 << QStringList{"message|" + key};
        QTest::newRow("a key its group may read")
            << 1 << sftp << QString() << 0640 << QStringList{"message|" + key};
        QTest::newRow("a key others may write")
            << 1 << sftp << QString() << 0602 << QStringList{"message|" + key};
        QTest::newRow("a key the owner's alone") << 1 << sftp << QString() << 0600 << QStringList();
        QTest::newRow("a key the owner may only read")
            << 1 << sftp << QString() << 0400 << QStringList();
        // Over FTP the key file is not used, so its permissions say nothing.
        QTest::newRow("a key others may read, over FTP")
            << 1 << "ftp.example.org" << QString() << 0644 << QStringList();
        QTest::newRow("both") << 1 << sftp << "ftp://example.org/" << 0644
                              << QStringList{"error|" + refused.arg(1).arg("ftp://example.org/"),
                                             "message|" + key};
    }
    void notices() {
        QFETCH(int, programme);
        QFETCH(QString, server);
        QFETCH(QString, web);
        QFETCH(int, keyMode);
        QFETCH(QStringList, said);
        QTemporaryDir dir;
        TFtpSession session;
        session.Name = QStringLiteral("Morning News");
        session.Server = server;
        session.WebAddress = web;
        if (keyMode >= 0) {
            session.KeyFile = dir.filePath(QStringLiteral("id_ed25519"));
            QFile key(session.KeyFile);
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
            key.close();
            const auto bits = [&](int shift, QFile::Permission r, QFile::Permission w,
                                  QFile::Permission x) {
                QFile::Permissions p;
                const int digit = (keyMode >> shift) & 7;
                p.setFlag(r, digit & 4);
                p.setFlag(w, digit & 2);
                p.setFlag(x, digit & 1);
                return p;
            };
            QVERIFY(
                key.setPermissions(bits(6, QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner) |
                                   bits(3, QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup) |
                                   bits(0, QFile::ReadOther, QFile::WriteOther, QFile::ExeOther)));
        }
        ProgramSettings stored;
        if (programme == 2) {
            stored.addProgramme(2).Session = session;
        } else {
            stored.first().Session = session;
        }
        const QList<Notice> notices = SettingsNotices(stored, QStringLiteral("/radio/tavrel.ini"));
        QCOMPARE(notices.size(), said.size());
        for (qsizetype i = 0; i < said.size(); ++i) {
            const Notice& n = notices[i];
            const QString box = said[i].section(u'|', 0, 0);
            QVERIFY2(n.message.startsWith(said[i].section(u'|', 1)), qPrintable(n.message));
            QCOMPARE(n.shown,
                     box == u"error" ? Notice::Shown::ErrorBox : Notice::Shown::MessageBox);
            QCOMPARE(n.kind, Notice::Kind::Warning);
            QCOMPARE(n.programme, session.Name);
            QVERIFY2(!n.message.contains(u"pa55word"), qPrintable(n.message));
            if (box == u"error") {
                QVERIFY2(n.message.contains(u"No feed of Morning News is published until it is "
                                            u"put right"),
                         qPrintable(n.message));
            } else {
                const QString mode = QStringLiteral("(its permissions are 0%1)")
                                         .arg(keyMode, 3, 8, QLatin1Char('0'));
                QVERIFY2(n.message.contains(session.KeyFile + u'"') && n.message.contains(mode) &&
                             n.message.contains(u"uses it all the same"),
                         qPrintable(n.message));
            }
        }
    }
};

QTEST_MAIN(TestSettingsNotices)
#include "tst_settingsnotices.moc"
