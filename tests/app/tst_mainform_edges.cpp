// The window at its edges: the pending line that must show its time, an empty
// upload's bar, the server dialog left open at Exit, a save that fails when
// the program ends.
#include "MainFormFixture.h"
#include "WaveRecording.h"
#include "Worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Message boxes whose texts outlive the window, for what it says as it goes.
struct LoggedBoxes final : MessageBoxes {
    explicit LoggedBoxes(QStringList& log)
        : log_(log) {}
    void showError(const QString& text) override { log_ << "error: " + ErrorBoxText(text); }
    void showMessage(const QString& text) override { log_ << "message: " + text; }
    void showErrorAndWait(const QString& text) override { log_ << "waited: " + ErrorBoxText(text); }
    QStringList& log_;
};

} // namespace

// Counts the paint events of the widget it filters.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(int& paints)
        : paints_(paints) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints_;
        return false;
    }

private:
    int& paints_;
};

class TestMainFormEdges : public QObject {
    Q_OBJECT

private slots:

    // The time of the next try is why the line exists: it must fit.
    void pendingLineFitsTheStatusLine_data() {
        QTest::addColumn<QString>("nextTry");
        QTest::addColumn<int>("count");
        QTest::newRow("today") << "2007-12-23T08:05:00" << 1;
        QTest::newRow("tomorrow") << "2007-12-24T09:35:00" << 1;
        QTest::newRow("many, in a week") << "2007-12-30T23:59:00" << 120;
    }
    void pendingLineFitsTheStatusLine() {
        QFETCH(QString, nextTry);
        QFETCH(int, count);
        Fixture f;
        const QString shows = nextTry.right(8).left(5); // HH:mm
        QByteArray list = "[";
        for (int i = 0; i < count; ++i) {
            // The files are there: work whose file is gone is dropped.
            WriteFile(f.dir.filePath(QStringLiteral("071223-0600-%1.mp3").arg(i)), "ID3");
            list +=
                QStringLiteral(R"(%1{"mp3": "071223-0600-%2.mp3", "failures": 1, "nextTry": "%3"})")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(nextTry)
                    .toUtf8();
        }
        WriteFile(f.dir.filePath("_pending_uploads.json"), list + "]");
        f.restart();
        QLabel* line = f.form->FtpStatusLabel;
        QVERIFY2(line->text().contains(shows), qPrintable(line->text()));
        QVERIFY2(line->text().startsWith(QString::number(count)), qPrintable(line->text()));
        const int room = f.form->DetailGroupBox->width() - line->x() - 4;
        QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= room,
                 qPrintable(line->text()));
    }

    // The bar shows the range and the value the engine reports; what an
    // empty file's upload reports (a range of one step, never 0..0, Qt's
    // moving "busy" bar) is the pipeline's, tested in tst_recordingpipeline.
    void emptyFileLeavesTheBarEmptyAndStill() {
        Fixture f;
        QProgressBar* bar = f.form->FtpWorkProgressBar;
        emit f.form->engine().progressChanged(1, 0);
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), 0);
        emit f.form->engine().progressChanged(1, 0);
        QCOMPARE(bar->value(), 0);
    }

    // The server setting dialog is a window of its own; the program still
    // ends with the main window.
    void closingTheWindowWithSetupOpenEndsTheProgram() {
        Fixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->P1SelectButton->click();
        QVERIFY(f.form->Form2->isVisible());
        f.form->Exit1->trigger();
        QVERIFY(!f.form->Form2->isVisible());
        // With no window left visible (once the password is written), the event loop ends.
        QTRY_VERIFY(!f.form->isVisible());
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
    }

    // The user's own Exit ends monitoring for good; a run ended any other
    // way (a shutdown here; a crash or a power cut leave the same files
    // behind) resumes it at the next start, and says so.
    void monitoringAcrossRuns_data() {
        QTest::addColumn<bool>("byTheUser");
        QTest::newRow("Exit") << true;
        QTest::newRow("shutdown") << false;
    }
    void monitoringAcrossRuns() {
        QFETCH(bool, byTheUser);
        Fixture f;
        f.form->show();
        f.form->MonitorStartButton->click();
        QCOMPARE(f.form->engine().state(), Waiting);
        if (byTheUser)
            f.form->Exit1->trigger();
        else
            f.form->CloseAtShutdown();
        f.restart();
        TForm1& w = *f.form;
        QCOMPARE(w.engine().state(), byTheUser ? Idle : Waiting);
        QCOMPARE(w.MonitorStartButton->isEnabled(), byTheUser);
        QCOMPARE(w.MonitorListGroupBox->title(), byTheUser
                                                     ? QStringLiteral("Monitoring Post (editable)")
                                                     : QStringLiteral("Monitoring Post (running)"));
        QCOMPARE(f.boxes->messages.filter(u"monitors again").size(), byTheUser ? 0 : 1);
        // Once resumed, a Monitor Stop is the user's choice again.
        w.MonitorStopButton->click();
        f.restart();
        QCOMPARE(f.form->engine().state(), Idle);
    }

    // While recording, the meter beside the state lines shows the input's
    // level; otherwise it is still, at its bottom.
    void inputLevelMeter() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        QProgressBar* meter = w.InputLevelMeter;
        QCOMPARE(meter->value(), meter->minimum());
        f.setPost("20070101", "0930", "1", "00");
        w.MonitorStartButton->click();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.engine().state(), Recording);
        // Shown: the level is drawn, not only held.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        int paints = 0;
        PaintCounter counter(paints);
        meter->installEventFilter(&counter);
        f.sound->setToneAmplitude(16384); // -6 dBFS
        f.sound->feedMs(1000);
        QTRY_COMPARE(meter->value(), -6);
        QTRY_VERIFY(paints > 0);
        w.MonitorStopButton->click();
        QCOMPARE(meter->value(), meter->minimum());
        // It sits in the top strip, beside the three lines, inside the window.
        QVERIFY(meter->geometry().left() >= w.NextActionTimeLabel->x() + 256);
        QVERIFY(meter->geometry().right() < w.centralWidget()->width());
    }

    // Two programmes record at once from two inputs: the meter shows the
    // input of the one that began first, never the other's, until it ends;
    // then the other's.
    void inputLevelMeterFollowsOneInput() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "0", "05");
        w.P2ActiveCheckBox->click();
        w.P2StartTimeEdit->setText("0931");
        w.P2LenHourEdit->setText("0");
        w.P2LenMinEdit->setText("10");
        w.P2StartDateEdit->setText("20070101");
        w.P2NameEdit->setText("Second");
        w.engine().setInput(2, QStringLiteral("quiet"));
        f.sound->setToneAmplitude(16384);                     // -6 dBFS
        f.sound->setToneAmplitude(328, QStringLiteral("quiet")); // -40 dBFS
        QList<int> shown;
        connect(&w.engine(), &CycleEngine::inputLevelChanged, this,
                [&](double dbfs) { shown << int(std::lround(dbfs)); });
        w.MonitorStartButton->click();
        f.tickAt("2007-12-23 09:29:50.001");
        f.sound->feedMs(1000);
        QTRY_COMPARE(w.InputLevelMeter->value(), -6);
        f.tickAt("2007-12-23 09:30:50.001"); // the second begins
        QCOMPARE(f.sound->sourcesAskedFor(), (QStringList{"", "quiet"}));
        f.sound->feedMs(3000); // both streams get audio
        QTRY_VERIFY(f.mci->recording("WAVEFILE2") &&
                    f.mci->recording("WAVEFILE2")->capturedBytes() > 0);
        QTest::qWait(200);
        QVERIFY2(!shown.contains(-40), qPrintable(QString::number(shown.size())));
        QCOMPARE(w.InputLevelMeter->value(), -6);
        f.tickAt("2007-12-23 09:35:11.001"); // the first ends
        f.sound->feedMs(6000);
        QTRY_COMPARE(w.InputLevelMeter->value(), -40);
        w.MonitorStopButton->click();
    }

    // The README's scale: top full scale, bottom -60 dBFS, straight in dB.
    // Counted in the pixels the meter paints, with its own geometry.
    void inputLevelMeterScale_data() {
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<int>("dbfs");
        QTest::newRow("-6 dBFS") << 16384 << -6;
        QTest::newRow("-20 dBFS") << 3277 << -20;
        QTest::newRow("-40 dBFS") << 328 << -40;
        QTest::newRow("full scale") << 32767 << 0;
        QTest::newRow("digital silence") << 0 << -60;
    }
    void inputLevelMeterScale() {
        QFETCH(int, amplitude);
        QFETCH(int, dbfs);
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "1", "00");
        w.MonitorStartButton->click();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.engine().state(), Recording);
        f.sound->setToneAmplitude(amplitude);
        f.sound->feedMs(1000);
        QTRY_COMPARE(w.InputLevelMeter->value(), dbfs);

        const QImage shown = w.InputLevelMeter->grab().toImage();
        const QColor fill = w.InputLevelMeter->palette().color(QPalette::Highlight);
        const int column = shown.width() / 2;
        int filled = 0, lowestUnfilled = -1;
        for (int y = 1; y < shown.height() - 1; ++y) {
            if (shown.pixelColor(column, y) == fill)
                ++filled;
            else
                lowestUnfilled = y;
        }
        const int scale = w.InputLevelMeter->height() - 2; // inside the one-pixel frame
        QCOMPARE(filled, int(std::lround((dbfs + 60) / 60.0 * scale)));
        QVERIFY(lowestUnfilled < shown.height() - 1 - filled); // filled from the bottom up
        w.MonitorStopButton->click();
    }

    // Exit: the user is there, and a save that fails waits in a box before
    // the program ends.
    void failedSaveAtExitIsShown() {
        QTemporaryDir dir;
        QStringList log;
        {
            MainFormServices services;
            services.clock = std::make_unique<ManualClock>(At("2007-12-23 08:00:00.000"));
            services.boxes = std::make_unique<LoggedBoxes>(log);
            services.executablePath = dir.filePath("tavrel");
            TForm1 form(std::move(services));
            log.clear(); // what start-up said
            QVERIFY(QDir(dir.path()).mkdir("tavrel.ini"));
            form.Exit1->trigger();
        }
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(u"waited: ") && log[0].contains(u"tavrel.ini"),
                 qPrintable(log.join(u'\n')));
    }
};

QTEST_MAIN(TestMainFormEdges)
#include "tst_mainform_edges.moc"
