// Desktop notices against a stand-in notification service on a private
// session bus (see with-notifications): what is sent for which event, that a
// failing upload leaves one notice that counts its tries, and that a missing
// bus is said once.
#include "DesktopNotices.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(Notice)

namespace {

Notice Event(Notice::Kind kind, const QString& stage = {}, int tries = 0, bool longWait = false) {
    Notice notice;
    notice.kind = kind;
    notice.programme = QStringLiteral("News");
    notice.file = QStringLiteral("/music/071223-0600-News.mp3");
    notice.message = QStringLiteral("553 no room");
    notice.stage = stage;
    notice.tries = tries;
    notice.longWaitNext = longWait;
    if (stage == QStringLiteral("upload"))
        notice.nextTry = QDateTime(QDate(2007, 12, 23), QTime(9, 36));
    return notice;
}

// What a failed upload's notice says, tried `tries` times.
QString UploadFailed(int tries = 1) {
    return QStringLiteral("The upload of 071223-0600-News.mp3 failed|News: 553 no room. Check the "
                          "server's address, the user name and the password (Setup) and the "
                          "network; the next try is at 09:36, or at once with \"Upload now\" in "
                          "the report row's menu") +
           (tries > 1 ? QStringLiteral(" (tried %1 times)").arg(tries) : QString());
}

// What the stand-in was sent, in order: "summary|body|new", or
// "summary|body|replaces N" for a call that replaced the notice of call N.
QStringList Sent() {
    QFile record(qEnvironmentVariable("TAVREL_NOTIFICATIONS_RECORD"));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList calls;
    QList<int> ids;
    for (const QByteArray& line : record.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.contains("close")) {
            calls << QStringLiteral("close %1").arg(ids.indexOf(call["close"].toInt()));
            continue;
        }
        const int replaces = call["replaces"].toInt();
        calls << QStringLiteral("%1|%2|%3")
                     .arg(call["summary"].toString(), call["body"].toString(),
                          replaces == 0 ? QStringLiteral("new")
                                        : QStringLiteral("replaces %1").arg(ids.indexOf(replaces)));
        ids << call["id"].toInt();
    }
    return calls;
}

} // namespace

class TestDesktopNotices : public QObject {
    Q_OBJECT

private slots:
    void init() { QFile(qEnvironmentVariable("TAVREL_NOTIFICATIONS_RECORD")).resize(0); }

    // Only what needs the user is sent: a missed programme, a failed
    // recording, conversion or upload.
    void whatIsSent_data() {
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<QString>("sent"); // empty: nothing
        QTest::newRow("missed") << Event(Notice::Kind::Missed)
                                << "News was not recorded|553 no room|new";
        QTest::newRow("capture failed") << Event(Notice::Kind::Failed, "record")
                                        << "The recording of News failed|553 no room|new";
        QTest::newRow("conversion failed") << Event(Notice::Kind::Failed, "convert")
                                           << "The recording of News failed|553 no room|new";
        QTest::newRow("upload failed") << Event(Notice::Kind::Failed, "upload", 1)
                                       << UploadFailed() + "|new";
        QTest::newRow("uploaded, no failure seen") << Event(Notice::Kind::Uploaded) << "";
        QTest::newRow("recorded") << Event(Notice::Kind::Recorded) << "";
        QTest::newRow("a warning") << Event(Notice::Kind::Warning) << "";
        // A name edited by hand and a server's words: no line or escape of their own.
        Notice hostile = Event(Notice::Kind::Failed, "upload", 3, true);
        hostile.programme = QStringLiteral("News\r\x1b[2J");
        hostile.message = QStringLiteral("553-no room\n2027-01-05T10:00:00 uploaded: News: "
                                         "Uploaded FORGED.mp3\x1b]0;pwned\x07");
        hostile.file = QStringLiteral("/music/071223-0600-News\u202e3pm.mp3");
        QTest::newRow("controls in the name, the words and the file")
            << hostile
            << R"(The upload of 071223-0600-News\u202e3pm.mp3 failed|News\r\x1b[2J: 553-no room)"
               R"(\n2027-01-05T10:00:00 uploaded: News: Uploaded FORGED.mp3\x1b]0;pwned\x07. )"
               R"(Check the server's address, the user name and the password (Setup) and the )"
               R"(network; the next try is at 09:36, or at once with "Upload now" in the report )"
               R"(row's menu (tried 3 times)|new)";
        hostile.kind = Notice::Kind::Missed;
        QTest::newRow("controls in the name of a missed programme")
            << hostile
            << R"(News\r\x1b[2J was not recorded|553-no room\n2027-01-05T10:00:00 uploaded: )"
               R"(News: Uploaded FORGED.mp3\x1b]0;pwned\x07|new)";
    }
    void whatIsSent() {
        QFETCH(Notice, notice);
        QFETCH(QString, sent);
        DesktopNotices notices(qEnvironmentVariable("TAVREL_NOTIFICATIONS_BUS"));
        notices.hear(notice);
        // A call a stand-in takes is answered, so its line is written by then.
        QTRY_COMPARE_WITH_TIMEOUT(notices.pending(), 0, 10000);
        QCOMPARE(Sent(), sent.isEmpty() ? QStringList{} : QStringList{sent});
    }

    // An upload that fails every try: its first failure is told at once,
    // with what to check and the next try; later failures replace that
    // notice no more than once an hour; the upload that works closes it and
    // says so; a new failure after it starts afresh.
    void aFailingUploadIsToldOnceAnHour() {
        DesktopNotices notices(qEnvironmentVariable("TAVREL_NOTIFICATIONS_BUS"));
        QDateTime now = QDateTime(QDate(2007, 12, 23), QTime(9, 31));
        notices.setClock([&] { return now; });
        QSignalSpy said(&notices, &DesktopNotices::said);
        const auto hear = [&](const Notice& event, int minutesLater) {
            now = now.addSecs(60 * minutesLater);
            notices.hear(event);
            QTRY_COMPARE_WITH_TIMEOUT(notices.pending(), 0, 10000);
        };
        hear(Event(Notice::Kind::Failed, "upload", 1), 0);
        hear(Event(Notice::Kind::Failed, "upload", 2), 5);
        hear(Event(Notice::Kind::Failed, "upload", 3, true), 15);
        hear(Event(Notice::Kind::Failed, "upload", 4, true), 60); // an hour since the first
        Notice uploaded = Event(Notice::Kind::Uploaded);
        uploaded.message = QStringLiteral("Uploaded 071223-0600-News.mp3 to 127.0.0.1");
        hear(uploaded, 60);
        hear(Event(Notice::Kind::Failed, "upload", 1), 1);
        QCOMPARE(Sent(), (QStringList{
                             UploadFailed() + "|new",
                             UploadFailed(4) + "|replaces 0",
                             "close 0",
                             "071223-0600-News.mp3 is on the server now|Uploaded "
                             "071223-0600-News.mp3 to 127.0.0.1|new",
                             UploadFailed() + "|new",
                         }));
        QCOMPARE(said.size(), 0);
    }

    // An input lost again and again in one recording: one notice, counted.
    void anInputThatComesAndGoes() {
        DesktopNotices notices(qEnvironmentVariable("TAVREL_NOTIFICATIONS_BUS"));
        for (int i = 0; i < 2; ++i) {
            notices.hear(Event(Notice::Kind::Failed, "record"));
            QTRY_COMPARE_WITH_TIMEOUT(notices.pending(), 0, 10000);
        }
        QCOMPARE(Sent(), (QStringList{
                             "The recording of News failed|553 no room|new",
                             "The recording of News failed|553 no room (failed 2 times)|replaces 0",
                         }));
    }

    // No bus: said once, however many notices there would have been.
    void noBusIsSaidOnce() {
        DesktopNotices notices(QStringLiteral("unix:path=/nonexistent/bus"));
        QSignalSpy said(&notices, &DesktopNotices::said);
        notices.hear(Event(Notice::Kind::Missed));
        notices.hear(Event(Notice::Kind::Failed, "record"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.pending(), 0, 10000);
        QCOMPARE(said.size(), 1);
        QVERIFY(said.at(0).at(0).toString().startsWith(
            QStringLiteral("Desktop notifications cannot be shown: there is no session bus")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotices)
#include "tst_desktopnotices.moc"
