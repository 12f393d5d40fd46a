// Every word the engine says goes through the Notifier: shown where the
// notice says (the error box, the message box, the status line, or nowhere
// but the log) and handed to every listener as it is. The status line is
// one visible line whatever a server put into the text.
#include "Notifier.h"
#include "RecordingBoxes.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A server's reply with what could start a line, clear a terminal or turn
// the text around.
const QString kHostile = QStringLiteral("550 No\r\nsuch\tfile\x1b[2J\u202e") + QChar(0x2028);
const QString kHostileShown = QStringLiteral("550 No\\r\\nsuch\\tfile\\x1b[2J\\u202e\\u2028");

struct Told {
    Notifier notifier;
    RecordingBoxes* boxes;
    QSignalSpy statuses;
    QSignalSpy told;

    Told()
        : notifier(std::make_unique<RecordingBoxes>())
        , boxes(static_cast<RecordingBoxes*>(&notifier.boxes()))
        , statuses(&notifier, &Notifier::statusChanged)
        , told(&notifier, &Notifier::told) {}

    QStringList statusTexts() const {
        QStringList texts;
        for (const QList<QVariant>& args : statuses)
            texts << args.at(0).toString();
        return texts;
    }
    Notice notice(qsizetype i) const { return told.at(i).at(0).value<Notice>(); }
};

} // namespace

class TestNotifier : public QObject {
    Q_OBJECT

private slots:
    // Each notice shows in one place at most, and every one reaches the
    // listeners (the log, the desktop notices, the user's command) as it
    // came: each of them shows control characters its own way.
    void eachNoticeShowsWhereItSays_data() {
        QTest::addColumn<int>("shown");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("statuses");
        const QString text = QStringLiteral("Uploading 071223-0930-KBS1.mp3 failed: ") + kHostile;
        const QString shown =
            QStringLiteral("Uploading 071223-0930-KBS1.mp3 failed: ") + kHostileShown;
        QTest::newRow("the log alone")
            << int(Notice::Shown::LogOnly) << QStringList() << QStringList() << QStringList();
        // A box keeps the lines it is given; it shows each as visible text itself.
        QTest::newRow("the error box") << int(Notice::Shown::ErrorBox) << QStringList{text + u'.'}
                                       << QStringList() << QStringList();
        QTest::newRow("the message box") << int(Notice::Shown::MessageBox) << QStringList()
                                         << QStringList{text} << QStringList();
        QTest::newRow("the status line") << int(Notice::Shown::StatusLine) << QStringList()
                                         << QStringList() << QStringList{shown};
    }
    void eachNoticeShowsWhereItSays() {
        QFETCH(int, shown);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, statuses);
        Told t;
        Notice notice;
        notice.kind = Notice::Kind::Failed;
        notice.programme = QStringLiteral("KBS1");
        notice.file = QStringLiteral("/radio/071223-0930-KBS1.mp3");
        notice.message = QStringLiteral("Uploading 071223-0930-KBS1.mp3 failed: ") + kHostile;
        notice.reason = kHostile;
        notice.stage = QStringLiteral("upload");
        notice.tries = 2;
        notice.nextTry = QDateTime(QDate(2007, 12, 23), QTime(9, 47));
        notice.shown = Notice::Shown(shown);
        t.notifier.tell(notice);
        QCOMPARE(t.boxes->errors, errors);
        QCOMPARE(t.boxes->messages, messages);
        QCOMPARE(t.statusTexts(), statuses);
        QCOMPARE(t.told.size(), 1);
        const Notice heard = t.notice(0);
        QCOMPARE(heard.kind, notice.kind);
        QCOMPARE(heard.programme, notice.programme);
        QCOMPARE(heard.file, notice.file);
        QCOMPARE(heard.message, notice.message);
        QCOMPARE(heard.reason, notice.reason);
        QCOMPARE(heard.stage, notice.stage);
        QCOMPARE(heard.tries, notice.tries);
        QCOMPARE(heard.nextTry, notice.nextTry);
        QCOMPARE(heard.shown, notice.shown);
    }

    // The status line is one line: whatever the text holds that could break
    // it or reach the terminal shows as an escape, and a text shown so once
    // shows the same again.
    void theStatusLineIsOneVisibleLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("1 pending, next try at 09:47")
                               << QStringLiteral("1 pending, next try at 09:47");
        QTest::newRow("a server's reply") << kHostile << kHostileShown;
        QTest::newRow("DEL and a C1 control")
            << QStringLiteral("a\x7f") + QChar(0x9b) + u'b' << QStringLiteral("a\\x7f\\x9bb");
        QTest::newRow("an isolate")
            << QStringLiteral("a\u2066b\u2069") << QStringLiteral("a\\u2066b\\u2069");
        QTest::newRow("escaped already") << kHostileShown << kHostileShown;
        QTest::newRow("a name in another script")
            << QStringLiteral("Nachtcafé 🎵 Ⅳ") << QStringLiteral("Nachtcafé 🎵 Ⅳ");
    }
    void theStatusLineIsOneVisibleLine() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Told t;
        t.notifier.status(text);
        Notice notice;
        notice.message = text;
        notice.shown = Notice::Shown::StatusLine;
        t.notifier.tell(notice);
        QCOMPARE(t.statusTexts(), (QStringList{shown, shown}));
        // A status is no notice: the FTP conversation would drown the log.
        QCOMPARE(t.told.size(), 1);
        QCOMPARE(t.notice(0).message, text);
    }

    void aFailureAndNews() {
        Told t;
        t.notifier.failure(
            QStringLiteral("Cannot remove \"/radio/_monitoring\": remove it by hand"));
        t.notifier.news(QStringLiteral("Monitoring resumed\nafter a crash"));
        QCOMPARE(t.boxes->errors,
                 QStringList{"Cannot remove \"/radio/_monitoring\": remove it by hand."});
        QCOMPARE(t.boxes->messages, QStringList{"Monitoring resumed\nafter a crash"});
        QVERIFY(t.statuses.isEmpty());
        QCOMPARE(t.told.size(), 2);
        QCOMPARE(t.notice(0).kind, Notice::Kind::Error);
        QCOMPARE(t.notice(0).shown, Notice::Shown::ErrorBox);
        QCOMPARE(t.notice(1).kind, Notice::Kind::Info);
        QCOMPARE(t.notice(1).shown, Notice::Shown::MessageBox);
    }

    // The word each kind has in the log, and the event the user's command
    // hears of: a stage of a recording, a missed programme or a warning,
    // nothing for the rest (an Error is trouble that is no recording's stage).
    void kindWords_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("event");
        using K = Notice::Kind;
        QTest::newRow("armed") << int(K::Armed) << "armed" << QString();
        QTest::newRow("started") << int(K::Started) << "started" << QString();
        QTest::newRow("recorded") << int(K::Recorded) << "recorded" << QString("recorded");
        QTest::newRow("converted") << int(K::Converted) << "converted" << QString();
        QTest::newRow("uploaded") << int(K::Uploaded) << "uploaded" << QString("uploaded");
        QTest::newRow("failed") << int(K::Failed) << "failed" << QString("failed");
        QTest::newRow("retry") << int(K::Retry) << "retry" << QString();
        QTest::newRow("missed") << int(K::Missed) << "missed" << QString("missed");
        QTest::newRow("warning") << int(K::Warning) << "warning" << QString("warning");
        QTest::newRow("error") << int(K::Error) << "error" << QString("warning");
        QTest::newRow("info") << int(K::Info) << "info" << QString();
    }
    void kindWords() {
        QFETCH(int, kind);
        QFETCH(QString, word);
        QFETCH(QString, event);
        QCOMPARE(NoticeKindWord(Notice::Kind(kind)), word);
        QCOMPARE(NoticeCommandEvent(Notice::Kind(kind)), event);
    }
};

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
