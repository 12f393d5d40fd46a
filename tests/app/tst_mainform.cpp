/*
 * Drives the main window with clicks, menu actions and clock times set by hand, then checks its
 * labels, its engine's state and the files left in the folder. The window tests build a Fixture,
 * which holds the form, a temporary folder and a list that collects error messages instead of
 * showing boxes. A timed test fills the post, starts monitoring and calls tickAt with rising
 * times, since a state is reached by the tick that passes its limit. The box tests use
 * QtMessageBoxes under a plain parent widget and look for the real dialogs. Slots ending in _data
 * supply the rows for the slot of the same name.
 */
#include "MainFormFixture.h"
#include "QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include <QFile>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    // The values a window has with no settings file and before any tick was handled. Later tests
    // build on them, such as the Low quality and the ten-second margins.
    void startUpShowsIdleWindow() {
        Fixture f;
        TForm1& w = *f.form;
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavrel Ver.0.0.9 (071223)"));
        QCOMPARE(w.centralWidget()->size(), QSize(518, 436));
        QCOMPARE(w.engine().state(), Idle);
        QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Inactive: Idle"));
        // Both time lines still hold their placeholder text. The first tick fills the clock line;
        // the other changes once monitoring has a start time it can read, which
        // unreadablePostNeverStarts relies on.
        QCOMPARE(w.CurrentTimeLabel->text(), QStringLiteral("CurrentTimeLabel"));
        QCOMPARE(w.NextActionTimeLabel->text(), QStringLiteral("NextActionTimeLabel"));
        QCOMPARE(w.MonitorListGroupBox->title(), QStringLiteral("Monitoring Post (editable)"));
        QVERIFY(w.MonitorStartButton->isEnabled());
        QVERIFY(!w.MonitorStopButton->isEnabled());
        QVERIFY(!w.File1PlayButton->isEnabled());
        QVERIFY(!w.PlayStopButton->isEnabled());
        QVERIFY(w.P2SelectButton->isEnabled()); // the second row is a programme of its own
        QVERIFY(!w.P2ActiveCheckBox->isChecked());
        QVERIFY(!w.P1ServerEdit->isEnabled());
        QVERIFY(!w.P1TimerIdEdit->isEnabled());
        QCOMPARE(w.StaticText1->text(), QStringLiteral("StaticText1"));
        QVERIFY(w.StaticText1->geometry().bottom() < 0); // above the reports, never seen
        QCOMPARE(w.FtpStatusLabel->text(), QStringLiteral("Ftp Status"));
        QCOMPARE(w.Label5->text(), QString::fromUtf8("\u2193\u958b\u767a\u4e2d"));
        QVERIFY(w.Label5->geometry().bottom() <= w.ActionModeText->geometry().top());
        // Without a settings file the quality is Low and the action Recording Only.
        QVERIFY(!w.RecordingHighItem->isChecked());
        QVERIFY(w.RecordingLowItem->isChecked());
        // The engine's format must already agree with the checked menu item, without the item
        // having been chosen: Low means one channel at 11025 samples per second.
        QCOMPARE(w.engine().recordingFormat().channels, 1);
        QCOMPARE(w.engine().recordingFormat().samplesPerSec, 11025);
        QVERIFY(w.RecOnlyItem->isChecked());
        QCOMPARE(w.ActionModeText->text(), QStringLiteral("Action: Recording Only"));
        // Margins are fractions of a day: 10 / 86400.0 is ten seconds. They widen a recording at
        // both ends, so a programme at 09:30 opens its window at 09:29:50.
        QCOMPARE(w.engine().margins().start, 10 / 86400.0);
        QCOMPARE(w.engine().margins().end, 10 / 86400.0);
        QCOMPARE(w.engine().tickInterval(), std::chrono::milliseconds(100));
        // The engine ticks while Idle too, because the clock line has to move when nothing is
        // monitored.
        QVERIFY(w.engine().isTicking());
        QVERIFY(f.boxes->errors.isEmpty());
        QCOMPARE(w.pos(), QPoint(0, 0));
    }

    // The item column is an index into the list of menu actions in qualityMenu, while quality is
    // the number that RecQuality must take. Reordering that list means changing the rows with it.
    void qualityMenu_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::newRow("High (44.1K stereo)") << 0 << 0 << 2 << 44100;
        QTest::newRow("Middle (22.1K stereo)") << 1 << 1 << 2 << 22050;
        QTest::newRow("Low (11K mono)") << 2 << 2 << 1 << 11025;
    }
    void qualityMenu() {
        QFETCH(int, item);
        QFETCH(int, quality);
        QFETCH(int, channels);
        QFETCH(int, rate);
        Fixture f;
        TForm1& w = *f.form;
        QList<QAction*> items{w.RecordingHighItem, w.RecordingMiddleItem, w.RecordingLowItem};
        for (int twice = 0; twice < 2; ++twice) { // choosing the checked item changes nothing
            items[item]->trigger();
            // Exactly one item may be checked, so the two that were not chosen are looked at as
            // well.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(items[i]->isChecked(), i == item);
            QCOMPARE(int(w.RecQuality), quality);
            QCOMPARE(w.engine().recordingFormat().channels, channels);
            QCOMPARE(w.engine().recordingFormat().samplesPerSec, rate);
        }
    }

    void actionMenu_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("text");
        QTest::newRow("Recording Only") << 0 << "Action: Recording Only";
        QTest::newRow("Recording and Encoding") << 1 << "Action: Recording and Encoding";
        QTest::newRow("Recording Encoding and Upload")
            << 2 << "Action: Recording Encoding and Upload";
    }
    void actionMenu() {
        QFETCH(int, item);
        QFETCH(QString, text);
        Fixture f;
        TForm1& w = *f.form;
        // The order matters: the index is also compared with ActionMode as a number, so the
        // actions have to stand in the order of that enum's values.
        QList<QAction*> items{w.RecOnlyItem, w.RecEncItem, w.RecEncUploadItem};
        for (int twice = 0; twice < 2; ++twice) {
            items[item]->trigger();
            for (int i = 0; i < 3; ++i)
                QCOMPARE(items[i]->isChecked(), i == item);
            QCOMPARE(int(w.ActionMode), item);
            QCOMPARE(w.ActionModeText->text(), text);
        }
    }

    void strictStartAndEndCarryOneCycle() {
        Fixture f;
        TForm1& w = *f.form;
        // The length is zero, so the window consists of the two margins alone: 09:30 less 10 s to
        // 09:30 plus 10 s. The start date lies months before the clock's day, and the post still
        // fires, because it repeats daily.
        f.setPost("20070101", "0930", "0", "00"); // window 09:29:50 .. 09:30:10
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Waiting);
        QCOMPARE(w.MonitorListGroupBox->title(), QStringLiteral("Monitoring Post (running)"));
        QVERIFY(!w.MonitorListGroupBox->isEnabled());
        QVERIFY(!w.P1SelectButton->isEnabled());
        QVERIFY(!w.MonitorStartButton->isEnabled());
        QVERIFY(w.MonitorStopButton->isEnabled());

        f.tickAt("2007-12-23 09:29:50.000"); // equal to the start: not yet
        QCOMPARE(w.engine().state(), Waiting);
        QVERIFY(w.NextActionTimeLabel->text().startsWith(u"Start: "));
        QVERIFY(w.CurrentTimeLabel->text().startsWith(u"Clock: "));
        // One millisecond past the start is enough. The comparison is strict, so the tick at
        // exactly 09:29:50.000 above left the engine in Waiting.
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.engine().state(), Recording);
        QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Active  : Recording"));

        f.tickAt("2007-12-23 09:30:10.000"); // equal to the end: not yet
        QCOMPARE(w.engine().state(), Recording);
        QVERIFY(w.NextActionTimeLabel->text().startsWith(u"End: "));
        f.tickAt("2007-12-23 09:30:10.001");
        // The tick that ends the recording goes no further than RecordDone. Conversion is left to
        // the next tick, so the finished file can be checked in between.
        QCOMPARE(w.engine().state(), RecordDone);

        QCOMPARE(w.File1RecordEdit->text(), QStringLiteral("done"));
        // The name is built from the programme's own start and not from the moment recording
        // began: 2007-12-23 09:30 gives 071223-0930, although the window opened at 09:29:50.
        QVERIFY(QFile::exists(f.dir.filePath("071223-0930-KBS1.wav")));

        // No converter beside the program: reported once, the recording kept
        // under its own name, and the cycle back to waiting for tomorrow.
        f.tickAt("2007-12-23 09:30:10.100");
        // The failed start may be reported after the tick has returned, so this runs the event
        // loop until the engine is back in Waiting. The checks below depend on that having
        // happened.
        QTRY_COMPARE(w.engine().state(), Waiting);
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains(u"could not be started"),
                 qPrintable(f.boxes->errors[0]));
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));
        QVERIFY(QFile::exists(f.dir.filePath("071223-0930-KBS1.wav")));
        QVERIFY(w.engine().isTicking());
        // The line kept the end time until the cycle was back in Waiting; the
        // next tick shows tomorrow's start: today's, recorded, is no next
        // action any more, though the schedule keeps it for a minute after
        // it passed.
        QCOMPARE(w.NextActionTimeLabel->text(),
                 QStringLiteral("End: ") +
                     DefaultDateTimeText(DateTimeFromLocal(At("2007-12-23 09:30:10.000"))));
        f.tickAt("2007-12-23 09:30:11.000");
        QCOMPARE(w.NextActionTimeLabel->text(),
                 QStringLiteral("Start: ") +
                     DefaultDateTimeText(DateTimeFromLocal(At("2007-12-24 09:29:50.000"))));
    }

    void startPastTheGraceWaitsForTomorrow() {
        Fixture f;
        f.setPost("20070101", "0930", "1", "00");
        f.form->engine().StartMonitoring();
        // The one-hour window would last until 10:30:10, so both this tick and the one at 10:00
        // fall inside it. Neither starts a recording: a programme missed by 51 seconds is left for
        // the next day, not joined halfway.
        f.tickAt("2007-12-23 09:30:51.000"); // more than 50 s after the programme's start
        QCOMPARE(f.form->engine().state(), Waiting);
        f.tickAt("2007-12-23 10:00:00.000");
        QCOMPARE(f.form->engine().state(), Waiting);
    }

    void unreadablePostNeverStarts() {
        Fixture f;
        // The letters make the date unreadable while time and length are good. Both ticks below
        // would lie inside the window if the date could be read, so Waiting shows that the date
        // alone holds the start back.
        f.setPost("2007AB01", "0930", "1", "00");
        f.form->engine().StartMonitoring();
        for (const char* now : {"2007-12-23 09:29:55.000", "2007-12-23 09:45:00.000"}) {
            f.tickAt(now);
            QCOMPARE(f.form->engine().state(), Waiting);
            QCOMPARE(f.form->NextActionTimeLabel->text(), QStringLiteral("NextActionTimeLabel"));
        }
        QVERIFY(f.boxes->errors.isEmpty());
    }

    void monitorStopInEachState_data() {
        QTest::addColumn<int>("state");
        // The states are walked as numbers from Waiting to FTPDisconnecting, so a state added
        // between those two gets a row without a change here.
        for (int s = Waiting; s <= FTPDisconnecting; ++s)
            QTest::newRow(qPrintable(AppStateText(TAppState(s)))) << s;
    }
    void monitorStopInEachState() {
        QFETCH(int, state);
        Fixture f;
        TForm1& w = *f.form;
        // Monitoring is really started, but the later states are only announced: emitting
        // stateChanged updates the window and leaves the engine's own state alone. That lets the
        // window's side of a stop be tested without a recording, a converter or a server.
        w.engine().StartMonitoring();
        // The line as the engine reports a recording at that step.
        emit w.engine().stateChanged(TAppState(state), AppStateText(TAppState(state)));
        QCOMPARE(w.AppStateLabel->text(), AppStateText(TAppState(state)));
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Idle);
        QCOMPARE(w.MonitorListGroupBox->title(), QStringLiteral("Monitoring Post (editable)"));
        QVERIFY(w.MonitorListGroupBox->isEnabled());
        QVERIFY(w.MonitorStartButton->isEnabled());
        QVERIFY(!w.MonitorStopButton->isEnabled());
        QVERIFY(!w.P1ServerEdit->isEnabled()); // stays locked on its own
    }

    void monitorStartWhilePlaying() {
        Fixture f;
        TForm1& w = *f.form;
        // An empty file will do, since the test needs the engine to be in Playing and not any
        // sound. Starting to monitor has to take over from playback instead of being refused.
        QFile mp3(f.dir.filePath("071223-0930-KBS1.mp3"));
        QVERIFY(mp3.open(QIODevice::WriteOnly));
        mp3.close();
        w.engine().play(QStringLiteral("071223-0930-KBS1.mp3"));
        QCOMPARE(w.engine().state(), Playing);
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Waiting);
    }

    void tickWithoutHandlerOnlyMovesTheClock_data() {
        QTest::addColumn<int>("state");
        for (TAppState s : {Encoding, FTPUploading, Idle, Playing})
            QTest::newRow(qPrintable(AppStateText(s))) << int(s);
    }
    void tickWithoutHandlerOnlyMovesTheClock() {
        QFETCH(int, state);
        Fixture f;
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "1", "00");
        // The line as the engine reports it in that state.
        emit w.engine().stateChanged(TAppState(state), AppStateText(TAppState(state)));
        // The window for this post runs from 09:29:50 to 10:30:10, so a recording would be due now
        // if StartMonitoring had been called.
        f.tickAt("2007-12-23 09:30:00.000"); // inside the window
        QCOMPARE(w.AppStateLabel->text(), AppStateText(TAppState(state)));
        QCOMPARE(w.engine().state(), Idle); // not monitoring: nothing starts
        QCOMPARE(w.NextActionTimeLabel->text(), QStringLiteral("NextActionTimeLabel"));
        const QString first = w.CurrentTimeLabel->text();
        // One second later the text has to differ, which shows that the clock line follows the
        // tick in a state that does nothing else with it.
        f.tickAt("2007-12-23 09:30:01.000");
        QVERIFY(w.CurrentTimeLabel->text() != first);
    }

    void nameAndServerEditsFeedTheProfile() {
        Fixture f;
        TForm1& w = *f.form;
        w.P1NameEdit->setText("news");
        QCOMPARE(w.engine().account(1).Name, QStringLiteral("news"));
        // This field is disabled for the user, as startUpShowsIdleWindow checks. Text set from
        // code still reaches the engine, because disabling a widget blocks input and not its
        // change signals.
        w.P1ServerEdit->setText("ftp.example");
        QCOMPARE(w.engine().account(1).Server, QStringLiteral("ftp.example"));
    }

    void exitClosesTheWindow() {
        Fixture f;
        f.form->show();
        // The window has to be on screen first, or the check for an invisible window would pass
        // without the exit item doing anything.
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->Exit1->trigger();
        // Once the secret storage has answered the password's write.
        QTRY_VERIFY(!f.form->isVisible());
    }

    void realBoxesNeitherBlockNorStack() {
        // The boxes become children of this widget and go when it leaves scope. visibleBoxes
        // counts over the whole application, so a box that outlived its test would spoil a later
        // count.
        QWidget parent;
        QtMessageBoxes boxes(&parent);
        auto visibleBoxes = [] {
            int n = 0;
            // A dialog is a window of its own even when it has a parent, so it is found among the
            // top-level widgets. The condition adds 1 or 0 to the count.
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<QMessageBox*>(w) && w->isVisible();
            return n;
        };
        boxes.showError("The server said no"); // returns at once: nobody is at the desk
        boxes.showError("The server said no");
        QTRY_COMPARE(visibleBoxes(), 1); // the same failure again adds no box
        // The count of one just checked guarantees that the loop finds a box, so the pointer is
        // not null when it is used below.
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        QCOMPARE(box->text(), QStringLiteral("The server said no."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Tavrel"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // Another text is another message and gets its own box beside the first, so the count
        // becomes 2. Repeats are recognised by their text.
        boxes.showMessage("FTPConnect error");
        QTRY_COMPARE(visibleBoxes(), 2);
        box->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(visibleBoxes(), 1);
        boxes.showError("The server said no"); // once read, it may come again
        QTRY_COMPARE(visibleBoxes(), 2);
    }

    // What a server says is shown as written: no markup, no links to open.
    void realBoxesShowPlainText() {
        QWidget parent;
        QtMessageBoxes boxes(&parent);
        const QString hostile =
            QStringLiteral("550 <a href=\"https://x.invalid\">click</a><b>x</b>");
        boxes.showError(hostile);
        QMessageBox* box = nullptr;
        // The search is part of the retried condition, so each try looks again until the box
        // exists and is visible.
        QTRY_VERIFY((box = parent.findChild<QMessageBox*>()) && box->isVisible());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), ErrorBoxText(hostile));
        // qt_msgbox_label is the name Qt itself gives the label inside a message box. If a Qt
        // release renamed it, findChild would return null and this line would crash instead of
        // failing.
        QVERIFY(!(box->findChild<QLabel*>("qt_msgbox_label")->textInteractionFlags() &
                  Qt::LinksAccessibleByMouse));
        Fixture f;
        // A QLabel by default guesses from its text whether it is markup, so these lines need the
        // plain format set explicitly.
        for (QLabel* line :
             {f.form->AppStateLabel, f.form->FtpStatusLabel, f.form->NextActionTimeLabel})
            QCOMPARE(line->textFormat(), Qt::PlainText);
    }

    // A box keeps the lines its message was written in; what a server or a
    // file put inside a line shows as it does in the log.
    void realBoxesShowControlsVisibly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the message's own lines")
            << "Row 1: From holds \"06:00\".\nRow 2: Len (h) holds \"24\"."
            << "Row 1: From holds \"06:00\".\nRow 2: Len (h) holds \"24\".";
        // No full stop is added here, although the shown text ends in 7. The stop is decided on
        // the raw text, whose last character is the control 0x07 and sorts before the full stop;
        // the escapes come after.
        QTest::newRow("a server's CR and escapes") << "550 No\rroom\x1b[2J\x1b]0;pwned\x07"
                                                   << R"(550 No\rroom\x1b[2J\x1b]0;pwned\x07)";
    }
    void realBoxesShowControlsVisibly() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QWidget parent;
        QtMessageBoxes boxes(&parent);
        boxes.showError(text);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = parent.findChild<QMessageBox*>()) && box->isVisible());
        QCOMPARE(box->text(), shown);
    }

    // The rows follow the last character's place relative to the full stop, 0x2E. An exclamation
    // mark, 0x21, sorts before it and the text stays; the digit 0, 0x30, sorts after it and gets a
    // stop. Empty text has no last character and stays empty.
    void errorBoxFullStop_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Disk full"
                                << "Disk full.";
        QTest::newRow("full stop") << "Disk full."
                                   << "Disk full.";
        QTest::newRow("exclamation sorts before") << "Disk full!"
                                                  << "Disk full!";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("digit sorts after") << "code 550"
                                           << "code 550.";
    }
    void errorBoxFullStop() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(text), shown);
    }

    // The first window is destroyed while still monitoring. Anything it kept outside itself, such
    // as a static state, would make the second one start in a state other than Idle.
    void twoWindowsInOneProcessStartClean() {
        for (int i = 0; i < 2; ++i) {
            Fixture f;
            QCOMPARE(f.form->engine().state(), Idle);
            f.form->engine().StartMonitoring();
        }
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it;
// without that the build fails at linking.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
