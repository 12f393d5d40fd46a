// The control connection's replies, cut out of the byte stream as RFC 959
// defines them, however the bytes are split across reads.
#include "FtpFailures.h"
#include "FtpReply.h"

#include <QTest>

// Feeds chunks of bytes to FtpReplyReader and checks which replies come out. Each row of
// replies_data pairs a list of reads with the expected codes and texts; replies() appends the
// reads in order and drains the reader after each one. The rows of notAReply_data hold input that
// must raise FtpConnectionError instead. Every row gets a new reader, so no bytes carry over from
// one row to the next.
class TestFtpReply : public QObject {
    Q_OBJECT

private slots:
    void replies_data() {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QStringList>("texts");

        QTest::newRow("one line") << QList<QByteArray>{"220 Ready.\r\n"} << QList<int>{220}
                                  << QStringList{"Ready."};
        QTest::newRow("line feed only")
            << QList<QByteArray>{"200 OK\n"} << QList<int>{200} << QStringList{"OK"};
        QTest::newRow("code without text")
            << QList<QByteArray>{"200\r\n"} << QList<int>{200} << QStringList{""};
        QTest::newRow("split across reads") << QList<QByteArray>{"2", "30 Logged", " in.\r", "\n"}
                                            << QList<int>{230} << QStringList{"Logged in."};
        QTest::newRow("two replies in one read")
            << QList<QByteArray>{"150 Go.\r\n226 Done.\r\n"} << QList<int>{150, 226}
            << QStringList{"Go.", "Done."};
        // Without a line feed the reader must hold the bytes back: no reply, no early 226 and no
        // exception.
        QTest::newRow("incomplete line waits")
            << QList<QByteArray>{"226 Done"} << QList<int>{} << QStringList{};
        QTest::newRow("multi-line")
            << QList<QByteArray>{"211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"}
            << QList<int>{211} << QStringList{"Features:\n MDTM\n SIZE\nEnd"};
        // Only the opening code followed by a space ends the reply, so "230 " and "220-" inside it
        // are text. Inner lines stay whole, while the first and last lose their code and
        // separator.
        QTest::newRow("multi-line with other codes inside")
            << QList<QByteArray>{"220-Welcome\r\n230 not the end\r\n220-still not\r\n220 Go\r\n"}
            << QList<int>{220} << QStringList{"Welcome\n230 not the end\n220-still not\nGo"};
        QTest::newRow("multi-line split in its last line")
            << QList<QByteArray>{"230-Hello\r\n23", "0 OK\r\n"} << QList<int>{230}
            << QStringList{"Hello\nOK"};
        QTest::newRow("multi-line unfinished")
            << QList<QByteArray>{"211-Features:\r\n MDTM\r\n"} << QList<int>{} << QStringList{};
    }
    void replies() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<int>, codes);
        QFETCH(QStringList, texts);

        FtpReplyReader reader;
        QList<int> gotCodes;
        QStringList gotTexts;
        for (const QByteArray& read : reads) {
            reader.append(read);
            // One read can complete two replies or none, so next() is called until it returns an
            // empty optional.
            while (std::optional<FtpReply> reply = reader.next()) {
                gotCodes << reply->code;
                gotTexts << reply->text;
            }
        }
        QCOMPARE(gotCodes, codes);
        QCOMPARE(gotTexts, texts);
    }

    void notAReply_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no code") << QByteArray("Hello there\r\n");
        QTest::newRow("short code") << QByteArray("22 Ready\r\n");
        QTest::newRow("bad separator") << QByteArray("220xReady\r\n");
        QTest::newRow("endless line") << QByteArray(70000, 'a');
        // 15 bytes of opening line plus 10000 times 7 make 70015, over 65536. Each line is short,
        // so a limit on single lines alone would not catch this.
        QTest::newRow("multi-line reply over 64 KiB")
            << QByteArray("211-Features:\r\n") + QByteArray(" MDTM\r\n").repeated(10000);
    }
    void notAReply() {
        QFETCH(QByteArray, bytes);
        FtpReplyReader reader;
        QVERIFY_THROWS_EXCEPTION(FtpConnectionError, {
            reader.append(bytes);
            reader.next();
        });
    }
};

QTEST_GUILESS_MAIN(TestFtpReply)
#include "tst_FtpReply.moc"
