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
    return notice;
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
    // recording or conversion, an upload before its long wait.
    void whatIsSent_data() {
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<QString>("sent"); // empty: nothing
        QTest::newRow("missed") << Event(Notice::Kind::Missed)
                                << "News was not recorded|553 no room|new";
        QTest::newRow("capture failed") << Event(Notice::Kind::Failed, "record")
                                        << "The recording of News failed|553 no room|new";
        QTest::newRow("conversion failed") << Event(Notice::Kind::Failed, "convert")
                                           << "The recording of News failed|553 no room|new";
        QTest::newRow("upload tried again soon") << Event(Notice::Kind::Failed, "upload", 1) << "";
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
            << R"(The upload of 071223-0600-News\u202e3pm.mp3 failed|553-no room\n2027-01-05T10:)"
               R"(00:00 uploaded: News: Uploaded FORGED.mp3\x1b]0;pwned\x07 (tried 3 times; )"
               R"(Tavrel keeps trying)|new)";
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

    // An upload that fails every try: the first before the long wait is
    // sent, each later one replaces it with the count; once it is uploaded,
    // a new failure of it starts a new notice.
    void aFailingUploadIsSummedUp() {
        DesktopNotices notices(qEnvironmentVariable("TAVREL_NOTIFICATIONS_BUS"));
        QSignalSpy said(&notices, &DesktopNotices::said);
        const QList<Notice> events{Event(Notice::Kind::Failed, "upload", 1),
                                   Event(Notice::Kind::Failed, "upload", 2),
                                   Event(Notice::Kind::Failed, "upload", 3, true),
                                   Event(Notice::Kind::Failed, "upload", 4, true),
                                   Event(Notice::Kind::Failed, "upload", 5, true),
                                   Event(Notice::Kind::Uploaded),
                                   Event(Notice::Kind::Failed, "upload", 6, true)};
        for (const Notice& event : events) {
            notices.hear(event);
            QTRY_COMPARE_WITH_TIMEOUT(notices.pending(), 0, 10000);
        }
        const QString summary = QStringLiteral("The upload of 071223-0600-News.mp3 failed");
        QCOMPARE(Sent(),
                 (QStringList{
                     summary + "|553 no room (tried 3 times; Tavrel keeps trying)|new",
                     summary + "|553 no room (tried 4 times; Tavrel keeps trying)|replaces 0",
                     summary + "|553 no room (tried 5 times; Tavrel keeps trying)|replaces 0",
                     summary + "|553 no room (tried 6 times; Tavrel keeps trying)|new",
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
