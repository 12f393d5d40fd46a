// The cycle at the window level with real parts: the real converter (FFmpeg),
// real FTP servers (pyftpdlib), and the test sound platform fed by the clock.
#include "FtpTestSupport.h"
#include "MainFormFixture.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// A window set up for a full day: post 09:30 for 0 h 00 min (a 20 s window),
// the converter beside it, the profile pointing at an FTP server of the test's.
struct Day : Fixture {
    // The port has to reach the Fixture constructor, since the window takes it over while it is
    // built. Monitoring starts last, at 09:00, when the converter, the post and the profile are
    // all in place.
    explicit Day(quint16 port)
        : Fixture("2007-12-23 09:00:00.000", port) {
        QFile::link("/usr/bin/ffmpeg", dir.filePath("ffmpeg.exe"));
        setPost("20070101", "0930", "0", "00");
        form->MainSession->Server = "127.0.0.1";
        form->MainSession->UserName = FtpTestServer::user;
        form->MainSession->Password = FtpTestServer::password;
        form->MainSession->UploadPath = "/";
        form->StartMonitoring();
    }
    // Records the window and lets the stages run until the cycle is back.
    void runDay() {
        // The window reaches 10 s to each side of 09:30, from 09:29:50 to 09:30:10, and both ticks
        // come 1 ms after an edge. Moving the clock between them also makes the sound platform
        // deliver 20 s of tone.
        tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(form->AppState, Recording);
        tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(form->AppState, RecordDone);
        // The clock stands still from here on, so the 60 s are real time for the converter and the
        // FTP session. Events are handled between the polls, which lets the replies of the server
        // arrive; tick() does nothing while a stage has paused the timer.
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return form->AppState == Waiting;
            },
            60000));
    }
    // The date in the name is the day on the clock, 23 December 2007, not the post's start date
    // 20070101; 0930 is the post's start time.
    QString mp3() const { return QStringLiteral("071223-0930-KBS1.mp3"); }
};

// A port on which nobody listens, for a server that is down.
quint16 UnusedPort() {
    // Listening on port 0 lets the system pick a free one. The number is read while the probe
    // still listens; its destructor then closes the port, so that a connection to it finds no
    // listener, and a test can later start a server there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The text is the second argument of the status signal, hence at(1).
QStringList StatusTexts(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts << args.at(1).toString();
    return texts;
}

} // namespace

// Each test builds its own window in a temporary directory with its own clock, so no state passes
// from one test to the next. Those that need the whole chain use Day; the recording and playback
// tests, which stop short of a conversion, use the plain Fixture.
class TestCycle : public QObject {
    Q_OBJECT

private slots:
    // Follows one recording through conversion and upload, then compares what the server holds,
    // what the client sent and what the window shows.
    void goodDayStoresTheMp3() {
        FtpTestServer server;
        Day day(server.port());
        TForm1& w = *day.form;
        // Both spies are attached before runDay, so they see the session from its first signal.
        QSignalSpy statuses(w.IdFTP1, &FtpClient::status);
        QSignalSpy maxima(w.IdFTP1, &FtpClient::workBegin);
        day.runDay();
        // Checked first, so that a failed cycle is reported with the text of its error box and not
        // with some later mismatch.
        QVERIFY2(day.boxes->errors.isEmpty(), qPrintable(day.boxes->errors.join(" | ")));

        const QByteArray local = [&] {
            QFile f(day.dir.filePath(day.mp3()));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // A file that cannot be opened reads as no bytes, so this must hold before the comparison
        // with the server's copy means anything.
        QVERIFY(local.size() > 1000);
        QFile remote(server.root() + "/" + day.mp3());
        QVERIFY2(
            remote.open(QIODevice::ReadOnly),
            qPrintable(QDir(server.root()).entryList().join(",") + " / " + server.log().join("|")));
        QCOMPARE(remote.readAll(), local);
        QVERIFY(!QFile::exists(day.dir.filePath("_record.wav")));
        // The filter drops all other verbs from the log. What remains proves the order of these
        // seven and that none was sent twice: one PORT means that the first data connection, an
        // active one, was enough.
        QCOMPARE(
            verbs(server.log()).filter(QRegularExpression("^(USER|PASS|TYPE|CWD|PORT|STOR|QUIT)$")),
            QStringList({"USER", "PASS", "TYPE", "CWD", "PORT", "STOR", "QUIT"}));
        QCOMPARE(StatusTexts(statuses),
                 QStringList({"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                              "Starting FTP transfer", "Transfer complete", "Disconnecting.",
                              "Disconnected."}));
        QCOMPARE(w.FtpStatusLabel->text(), QStringLiteral("Disconnected."));
        // The transfer is announced once, with the size of the whole MP3 as its maximum.
        QCOMPARE(maxima.size(), 1);
        QCOMPARE(maxima[0][0].toLongLong(), qint64(local.size()));
        QCOMPARE(w.FtpWorkProgressBar->value(), 0);
        QCOMPARE(w.File1RecordEdit->text(), QStringLiteral("done"));
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("done"));
        QCOMPARE(w.File1EncodedEdit->text(), day.mp3());
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(day.boxes->errors.isEmpty());
        QVERIFY(day.form->pendingUploads().isEmpty());
    }

    // Each refusal is reported once, the cycle is back in Waiting with the
    // tick running, and the MP3 waits in the pending uploads.
    void refusalsLeaveTheMp3Pending_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        // A refused login shows up twice: as a message when connecting fails, and as the error of
        // the cycle, which then has no connection. The rows for CWD and STOR expect the server's
        // own words in the error box.
        QTest::newRow("530 to PASS")
            << QStringList{"--reply", "PASS=530 Login incorrect."} << "FTPConnect error"
            << "Not connected";
        QTest::newRow("550 to CWD") << QStringList{"--reply", "CWD=550 No such directory."} << ""
                                    << "No such directory";
        QTest::newRow("STOR refused") << QStringList{"--reply", "STOR=553 Not allowed."} << ""
                                      << "Not allowed";
        QTest::newRow("cut mid-transfer") << QStringList{"--cut-data-after", "2000"} << ""
                                          << "";
    }
    void refusalsLeaveTheMp3Pending() {
        QFETCH(QStringList, faults);
        QFETCH(QString, message);
        QFETCH(QString, error);
        FtpTestServer server(faults);
        Day day(server.port());
        day.runDay();
        TForm1& w = *day.form;
        // A row without a message expects no message box at all, not one box without text.
        QCOMPARE(day.boxes->messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(day.boxes->errors.size(), 1);
        QVERIFY2(day.boxes->errors[0].contains(error), qPrintable(day.boxes->errors[0]));
        // The error text may quote the conversation with the server, but must not carry the
        // password.
        QVERIFY(!day.boxes->errors[0].contains(FtpTestServer::password));
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));
        QVERIFY(w.Timer1->isActive());
        QCOMPARE(w.pendingUploads().items().size(), 1);
        QCOMPARE(w.pendingUploads().items()[0].mp3Name, day.mp3());
        // After a failure the label ends on the pending uploads, where the good day ends on
        // "Disconnected."
        QVERIFY(w.FtpStatusLabel->text().contains(u"pending"));
        QVERIFY(QFile::exists(day.dir.filePath(day.mp3())));
        QTRY_VERIFY(!w.IdFTP1->isConnected()); // nothing left open for the next cycle
        QTest::qWait(50); // closing the session must not pass for a completed upload
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));
        QCOMPARE(w.pendingUploads().items().size(), 1);
        QCOMPARE(w.AppState, Waiting);
    }

    // The window keeps the port it was built with, so the server that comes up later must listen
    // on the very port that was dead during the day.
    void serverDownThenUpRetryDelivers() {
        const quint16 port = UnusedPort();
        Day day(port);
        TForm1& w = *day.form;
        day.runDay();
        QCOMPARE(day.boxes->errors.size(), 1);
        QCOMPARE(w.pendingUploads().items().size(), 1);

        FtpTestServer server({"--port", QString::number(port)});
        QCOMPARE(server.port(), port);
        day.tickAt("2007-12-23 09:33:00.000"); // not yet due: the first retry waits 5 min
        QVERIFY(!QFile::exists(server.root() + "/" + day.mp3()));
        // The upload failed with the clock at 09:30:10, so the retry is due at about 09:35:10:
        // 09:33 was too early, 09:36 is late enough.
        day.tickAt("2007-12-23 09:36:00.000");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.root() + "/" + day.mp3()), 20000);
        QTRY_VERIFY(w.pendingUploads().isEmpty());
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("done"));
        QCOMPARE(w.AppState, Waiting);
        QCOMPARE(day.boxes->errors.size(), 1); // the retries add no boxes
        QVERIFY(!QFile::exists(day.dir.filePath("_record.wav"))); // as after a first-time upload
    }

    void unwritablePendingListStillEndsTheDay() {
        const quint16 port = UnusedPort();
        Day day(port);
        // Made only after the window has started, so the errors counted below come from the day
        // itself and not from the start-up.
        QVERIFY(QDir(day.dir.path()).mkdir("_pending_uploads.json")); // unwritable, even for root
        day.runDay();
        TForm1& w = *day.form;
        QCOMPARE(w.AppState, Waiting);
        QVERIFY(w.Timer1->isActive());
        QCOMPARE(day.boxes->errors.size(), 2); // the upload, then the list that cannot keep it
        QVERIFY(day.boxes->errors[1].contains(u"pending uploads"));
        QVERIFY(QFile::exists(day.dir.filePath(day.mp3()))); // the MP3 itself stays
    }

    // The restart builds a new window and passes on nothing of the old one's list, so the entry
    // found afterwards must have come from the program directory.
    void pendingUploadsSurviveARestart() {
        const quint16 port = UnusedPort();
        Day day(port);
        day.runDay();
        QCOMPARE(day.form->pendingUploads().items().size(), 1);
        day.restart();
        QCOMPARE(day.form->pendingUploads().items().size(), 1);
        QCOMPARE(day.form->pendingUploads().items()[0].mp3Name, day.mp3());
    }

    void noRetryNearTheNextRecording() {
        const quint16 port = UnusedPort();
        Day day(port);
        day.runDay();
        FtpTestServer server({"--port", QString::number(port)});
        // The retry is due, but tomorrow's recording starts in less than two minutes.
        day.tickAt("2007-12-24 09:28:30.000");
        // An upload started by mistake would need the event loop to reach the server, so it gets
        // 300 ms before the log is checked. The recording begins at 09:29:50, 80 s after this
        // tick.
        QTest::qWait(300);
        QVERIFY(server.log().isEmpty());
        day.tickAt("2007-12-24 09:29:50.001");
        QCOMPARE(day.form->AppState, Recording);
    }

    void monitorStopMidUploadLeavesNothingOpen() {
        // The server leaves STOR unanswered, which holds the upload in the middle until the test
        // presses stop.
        FtpTestServer server({"--silent", "STOR"});
        Day day(server.port());
        TForm1& w = *day.form;
        day.tickAt("2007-12-23 09:29:50.001");
        day.tickAt("2007-12-23 09:30:10.001");
        // The state alone is not enough: the stop has to hit a client that is busy with a command.
        QVERIFY(QTest::qWaitFor(
            [&] {
                day.tick();
                return w.AppState == FTPPrepared && w.IdFTP1->isBusy();
            },
            30000));
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        QCOMPARE(w.AppState, Idle);
        // Shortened only after the stop; set earlier, these times could end the upload before the
        // click does.
        w.IdFTP1->setTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                               std::chrono::milliseconds(500), std::chrono::milliseconds(10)});
        QTRY_VERIFY_WITH_TIMEOUT(!w.IdFTP1->isBusy() && !w.IdFTP1->isConnected(), 70000);
        // Checked again after the connection has closed: the late end of the transfer must not
        // move the state out of Idle.
        QCOMPARE(w.AppState, Idle);
        QCOMPARE(w.pendingUploads().items().size(), 1);
        QVERIFY(w.Timer1->isActive());
    }

    void monitorStopDuringTheConversionStaysStopped() {
        FtpTestServer server;
        Day day(server.port());
        TForm1& w = *day.form;
        // A converter slow enough to be stopped in the middle.
        QFile::remove(day.dir.filePath("ffmpeg.exe"));
        // The link had to be removed first, since writing through it would address /usr/bin/ffmpeg
        // itself.
        QFile script(day.dir.filePath("ffmpeg.exe"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The second argument is the recording and the third the file to write, so the "MP3" is a
        // plain copy of the WAV. That will do, as only its arrival is checked.
        script.write("#!/bin/sh\nsleep 1\nexec cp \"$2\" \"$3\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        day.tickAt("2007-12-23 09:29:50.001");
        day.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.AppState, RecordDone);
        // This fires inside the tick below, which handles events while it waits for the converter.
        // 300 ms falls well within the script's sleep of 1 s.
        QTimer::singleShot(300, &w, [&] {
            QCOMPARE(w.AppState, Encoding); // the window answers while the converter runs
            QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        });
        day.tick();                 // converts; returns when the converter has ended
        QCOMPARE(w.AppState, Idle); // as the buttons say: monitoring is off
        QVERIFY(w.MonitorStartButton->isEnabled());
        QVERIFY(QFile::exists(day.dir.filePath(day.mp3())));
        // The MP3 still reaches the server, as a pending upload.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.root() + "/" + day.mp3()), 20000);
        QTRY_VERIFY(w.pendingUploads().isEmpty());
        QCOMPARE(w.AppState, Idle);
        QVERIFY(day.boxes->errors.isEmpty());
    }

    void monitorStopMidRecordingKeepsTheAudio() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "1", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        // Adds 1.5 s of sound without moving the clock, so the stop finds audio worth keeping
        // while the window is still open.
        f.sound->feedMs(1500);
        QCOMPARE(w.AppState, Recording);
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        QCOMPARE(w.AppState, Idle);
        QCOMPARE(w.File1RecordEdit->text(), QStringLiteral("stopped"));
        QTRY_COMPARE(f.boxes->messages.size(), 1);
        QVERIFY(f.boxes->messages[0].contains(u"_unsaved-"));
        QCOMPARE(QDir(f.dir.path()).entryList({"_unsaved-*.wav"}).size(), 1);
        // The next start begins clean: the alias is free again.
        w.StartMonitoring();
        f.tickAt("2007-12-24 09:29:50.001");
        QCOMPARE(w.AppState, Recording);
        // With a length of 1 h the window ends 10 s after 10:30. The test stops at RecordDone,
        // since this directory has no converter.
        f.tickAt("2007-12-24 10:30:10.001");
        QCOMPARE(w.AppState, RecordDone);
        QVERIFY(QFile::exists(f.dir.filePath("_record.wav")));
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // A finished recording is kept under the name its MP3 would have had, with .wav at the end,
    // unlike one cut short, which gets an "_unsaved-" name. It is moved, so _record.wav is gone.
    void monitorStopBeforeTheConversionKeepsTheRecording() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.AppState, RecordDone);
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        QCOMPARE(w.AppState, Idle);
        QVERIFY(f.boxes->errors.isEmpty()); // a stop is no failure
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("stopped"));
        QCOMPARE(f.boxes->messages.size(), 1);
        QVERIFY(f.boxes->messages[0].contains(u"071223-0930-KBS1.wav"));
        QVERIFY(QFile::exists(f.dir.filePath("071223-0930-KBS1.wav")));
        QVERIFY(!QFile::exists(f.dir.filePath("_record.wav")));
    }

    void playbackFollowsTheState() {
        Fixture f;
        TForm1& w = *f.form;
        QFile mp3(f.dir.filePath("071223-0930-KBS1.mp3"));
        QVERIFY(mp3.open(QIODevice::WriteOnly));
        // The content does not matter: the sound platform of the test ends a play when
        // finishPlayback is called.
        mp3.write("not really an mp3");
        mp3.close();
        w.File1EncodedEdit->setText("071223-0930-KBS1.mp3");
        // No cycle has run that would enable the button, and a click on a disabled one has no
        // effect.
        w.File1PlayButton->setEnabled(true);

        QTest::mouseClick(w.PlayStopButton, Qt::LeftButton); // outside Playing: nothing
        QCOMPARE(w.AppState, Idle);
        QTest::mouseClick(w.File1PlayButton, Qt::LeftButton);
        QCOMPARE(w.AppState, Playing);
        QVERIFY(w.PlayStopButton->isEnabled());
        QCOMPARE(f.sound->openedFile(), mp3.fileName());
        QTest::mouseClick(w.File1PlayButton, Qt::LeftButton); // again: nothing
        QCOMPARE(w.AppState, Playing);

        f.sound->finishPlayback(); // the natural end
        // The end of the play arrives as a notification through the event loop, hence the wait; a
        // stop by hand below sets Idle at once.
        QTRY_COMPARE(w.AppState, Idle);
        QVERIFY(!w.PlayStopButton->isEnabled());
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(f.sound->openedFile().isEmpty());

        QTest::mouseClick(w.File1PlayButton, Qt::LeftButton);
        QTest::mouseClick(w.PlayStopButton, Qt::LeftButton); // stopped by hand
        QCOMPARE(w.AppState, Idle);
        QTest::qWait(50); // the stopped play's notification comes, and changes nothing
        QCOMPARE(w.AppState, Idle);
        QVERIFY(!w.PlayStopButton->isEnabled());

        w.StartMonitoring(); // Play while monitoring: nothing
        QTest::mouseClick(w.File1PlayButton, Qt::LeftButton);
        QCOMPARE(w.AppState, Waiting);
    }

    // The click may pass through Playing, but with no file to open the window must come back to
    // Idle by itself, without finishPlayback.
    void missingMp3EndsPlaybackAtOnce() {
        Fixture f;
        TForm1& w = *f.form;
        w.File1EncodedEdit->setText("missing.mp3");
        w.File1PlayButton->setEnabled(true);
        QTest::mouseClick(w.File1PlayButton, Qt::LeftButton);
        QTRY_COMPARE(w.AppState, Idle);
        QVERIFY(!w.PlayStopButton->isEnabled());
    }
};

// The .moc include has to follow, because a class with Q_OBJECT is defined in this .cpp and not in
// a header.
QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
