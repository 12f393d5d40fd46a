// The log in the window, on the offscreen platform: the Log item opens a
// view of a day's events, newest first, narrowed by programme, whose lines
// copy; a history row says why its recording failed.
#include "EventLog.h"
#include "LogView.h"
#include "MainFormFixture.h"
#include "RecordingStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QListWidget>

namespace {

// The index of the first shown line that holds `text`; -1 when none does.
int LineWith(const QStringList& lines, const QString& text) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void theLogViewListsADaysEvents() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "0", "00");
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        Notice missed;
        missed.kind = Notice::Kind::Missed;
        missed.programme = QStringLiteral("Evening");
        missed.message = QStringLiteral("The programme Evening was not recorded");
        w.engine().notifier().tell(missed);

        w.LogItem->trigger();
        auto* view = w.findChild<LogView*>();
        QVERIFY(view);
        QVERIFY(view->isVisible());
        const QStringList lines = view->shownLines();
        const int armed = LineWith(
            lines, QStringLiteral("09:00:00 armed KBS1: Monitoring; the next recording starts"));
        const int started = LineWith(
            lines,
            QStringLiteral("09:29:50 started KBS1: Recording began, until 2007-12-23 09:30:10"));
        const int recorded =
            LineWith(lines, QStringLiteral("09:30:10 recorded KBS1: Recorded (done)"));
        QVERIFY2(armed > started && started > recorded && recorded > 0,
                 qPrintable(lines.join(u'\n')));
        QVERIFY(LineWith(lines, QStringLiteral("missed Evening")) < recorded); // told last

        // One programme's lines; a line that comes in while it is open shows too.
        view->programmeChoice()->setCurrentText(QStringLiteral("KBS1"));
        QCOMPARE(LineWith(view->shownLines(), QStringLiteral("Evening")), -1);
        // Armed, the example server still in the row, started, recorded.
        QVERIFY(LineWith(view->shownLines(), QStringLiteral("still has the example server")) >= 0);
        QCOMPARE(view->shownLines().size(), 4);
        w.engine().notifier().tell(missed);
        QCOMPARE(view->shownLines().size(), 4);
        view->programmeChoice()->setCurrentText(QStringLiteral("Evening"));
        QCOMPARE(view->shownLines().size(), 2);

        // A line that holds markup is a plain text tooltip too.
        Notice markup = missed;
        markup.message = QStringLiteral("550 <b>No</b> <a href=\"https://x.invalid\">link</a>");
        w.engine().notifier().tell(markup);
        QVERIFY(view->lines()->item(0)->text().endsWith(markup.message));
        QCOMPARE(view->lines()->item(0)->toolTip(),
                 QStringLiteral("<p>2007-12-23 09:30:10 missed Evening: 550 &lt;b&gt;No&lt;/b&gt; "
                                "&lt;a href=\"https://x.invalid\"&gt;link&lt;/a&gt;</p>"));

        // The selected line copies as shown.
        view->lines()->item(1)->setSelected(true);
        view->copy();
        QCOMPARE(QApplication::clipboard()->text(), view->shownLines()[1] + u'\n');
    }

    // "failed" in a row comes with why: the record's failed tries.
    void aFailedRowSaysWhy() {
        Fixture f("2007-12-23 08:00:00.000");
        f.form.reset();
        RecordingStore store(f.dir.path() + u'/' + RecordingStore::kFolderName + u'/');
        RecordingRecord r;
        const QDateTime start = At("2007-12-23 06:00:00.000");
        r.id = store.newId(start, 1);
        r.name = QStringLiteral("News");
        r.plannedStart = start;
        r.plannedEnd = start.addSecs(600);
        r.startedAt = start;
        r.endedAt = r.plannedEnd;
        r.stage = RecordingRecord::Stage::Converted;
        r.recordText = QStringLiteral("done");
        r.uploadText = QStringLiteral("failed");
        r.mp3Name = QStringLiteral("071223-0600-News.mp3");
        r.failures = 2;
        r.lastError = QStringLiteral("553 Could not create <b>file</b>.\x1b[2J");
        r.nextTry = At("2007-12-23 08:15:00.000");
        store.save(r);
        QFile mp3(f.dir.filePath(r.mp3Name));
        QVERIFY(mp3.open(QIODevice::WriteOnly));
        mp3.write("ID3");
        mp3.close();
        f.start(At("2007-12-23 08:00:00.000"));
        TForm1& w = *f.form;
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));
        // The server's words as written: no markup, no escape of the terminal's. The
        // next try comes within the first minute of the run.
        QCOMPARE(
            w.File1UploadEdit->toolTip(),
            QStringLiteral(R"(<p>2 tries failed, the last: 553 Could not create )"
                           R"(&lt;b&gt;file&lt;/b&gt;.\x1b[2J; the next at 2007-12-23 08:00</p>)"));
        QCOMPARE(w.Edit13->toolTip(), QString());
    }
};

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
