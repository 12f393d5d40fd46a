// The cycle as the window drives it, with real parts: the real converter (FFmpeg),
// real FTP servers (pyftpdlib), and the test sound platform fed by the clock.
#include "Days.h"
#include "FtpTestSupport.h"
#include "FtpUpload.h"
#include "RecordsOnDisk.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// The account of the test's FTP server, at its upload directory "/".
Days::Account TestServerAccount() {
    return {"127.0.0.1", FtpTestServer::user, FtpTestServer::password, "/"};
}

// A port on which nobody listens, for a server that is down.
quint16 UnusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QStringList StatusTexts(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts << args.at(0).toString();
    return texts;
}

// The stage the record `id` on disk says; Missed for a record there is none of.
RecordingRecord::Stage StageOnDisk(const QString& id) {
    const std::optional<RecordingRecord> r = RecordOnDisk(id);
    return r ? r->stage : RecordingRecord::Stage::Missed;
}

} // namespace

class TestCycle : public QObject {
    Q_OBJECT

private slots:
    void goodDayStoresTheMp3() {
        FtpTestServer server;
        Days day(TestServerAccount(), server.port());
        CycleEngine& w = *day.engine;
        QSignalSpy statuses(&w, &CycleEngine::ftpStatusChanged);
        QSignalSpy progress(&w, &CycleEngine::progressChanged);
        day.runDay();
        QVERIFY2(day.boxes->errors.isEmpty(), qPrintable(day.boxes->errors.join(" | ")));

        const QByteArray local = [&] {
            QFile f(day.dir.filePath(day.mp3()));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(local.size() > 1000);
        QFile remote(server.root() + "/" + day.mp3());
        QVERIFY2(
            remote.open(QIODevice::ReadOnly),
            qPrintable(QDir(server.root()).entryList().join(",") + " / " + server.log().join("|")));
        QCOMPARE(remote.readAll(), local);
        QVERIFY(!QFile::exists(day.dir.filePath("_record.wav")));
        // The server writes QUIT to its log as the session ends, a moment
        // after the client has heard the goodbye.
        QTRY_COMPARE(
            verbs(server.log()).filter(QRegularExpression("^(USER|PASS|TYPE|CWD|PORT|STOR|QUIT)$")),
            QStringList({"USER", "PASS", "TYPE", "CWD", "PORT", "STOR", "QUIT"}));
        // The status line follows the upload's conversation, step by step.
        QStringList conversation = StatusTexts(statuses);
        conversation.remove(0, conversation.indexOf(QStringLiteral("Connecting to 127.0.0.1.")));
        conversation.resize(conversation.indexOf(QStringLiteral("Disconnected.")) + 1);
        QCOMPARE(conversation,
                 QStringList({"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                              "Starting FTP transfer", "Transfer complete", "Disconnecting.",
                              "Disconnected."}));
        QCOMPARE(day.ftpStatus, QStringLiteral("Disconnected."));
        // One transfer, counted in the MP3's bytes.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.first().at(1).toInt(), 0);
        for (const QList<QVariant>& shown : progress)
            QCOMPARE(shown.at(0).toLongLong(), qint64(local.size()));
        QCOMPARE(progress.last().at(1).toInt(), 0); // the bar is empty again
        QCOMPARE(w.report().record, QStringLiteral("done"));
        QCOMPARE(w.report().upload, QStringLiteral("done"));
        QCOMPARE(w.report().mp3Name, day.mp3());
        QVERIFY(w.playable());
        QVERIFY(day.boxes->errors.isEmpty());
        QTRY_VERIFY(PendingOnDisk().isEmpty());
    }

    // Each refusal is reported once, the cycle is back in Waiting with the
    // tick running, and the MP3 waits in the pending uploads.
    void refusalsLeaveTheMp3Pending_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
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
        Days day(TestServerAccount(), server.port());
        CycleEngine& w = *day.engine;
        day.runDay();
        QCOMPARE(day.boxes->messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(day.boxes->errors.size(), 1);
        QVERIFY2(day.boxes->errors[0].contains(error), qPrintable(day.boxes->errors[0]));
        QVERIFY(!day.boxes->errors[0].contains(FtpTestServer::password));
        QCOMPARE(w.report().upload, QStringLiteral("failed"));
        QVERIFY(w.isTicking());
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(PendingOnDisk()[0].mp3Name, day.mp3());
        QVERIFY(day.ftpStatus.contains(u"pending"));
        QVERIFY(QFile::exists(day.dir.filePath(day.mp3())));
        // Nothing left open for the next cycle; and closing the session must
        // not pass for a completed upload: its end, and anything it posted,
        // has been handled before the row is read.
        QTRY_VERIFY(!w.hasOpenBackgroundConnection() && !w.isWorking());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.report().upload, QStringLiteral("failed"));
        QCOMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(w.state(), Waiting);
    }

    void serverDownThenUpRetryDelivers() {
        const quint16 port = UnusedPort();
        Days day(TestServerAccount(), port);
        CycleEngine& w = *day.engine;
        day.runDay();
        QCOMPARE(day.boxes->errors.size(), 1);
        QTRY_COMPARE(PendingOnDisk().size(), 1);

        FtpTestServer server({"--port", QString::number(port)});
        QCOMPARE(server.port(), port);
        day.tickAt("2007-12-23 09:33:00.000"); // not yet due: the first retry waits 5 min
        QVERIFY(!QFile::exists(server.root() + "/" + day.mp3()));
        day.tickAt("2007-12-23 09:36:00.000");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.root() + "/" + day.mp3()), 20000);
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        QCOMPARE(w.report().upload, QStringLiteral("done"));
        QCOMPARE(w.state(), Waiting);
        QCOMPARE(day.boxes->errors.size(), 1);                    // the retries add no boxes
        // As after a first-time upload, once the record says so on disk.
        QTRY_VERIFY(!QFile::exists(day.dir.filePath("071223-0930-KBS1.wav")));
    }

    // Asked to try now, the status line's words are true when read: the try
    // is under way, or it comes after a recording that is about to start;
    // never a next try whose time has passed.
    void tryNowSaysWhatReallyComes() {
        Days day(TestServerAccount(), UnusedPort());
        day.runDay();
        day.ftpStatuses.clear();
        day.clock->set(At("2007-12-24 09:28:30.000")); // due, and the next recording in 80 s
        QCOMPARE(day.engine->retryNow(), 0);
        QCOMPARE(day.ftpStatus, QStringLiteral("1 pending, tried after the recording"));
        day.tick();
        QVERIFY(!day.engine->isBusyInBackground());
        day.clock->set(At("2007-12-23 09:33:00.000")); // its next try two minutes away
        QCOMPARE(day.engine->retryNow(), 1);
        QCOMPARE(day.ftpStatus, QStringLiteral("1 pending, trying now"));
        day.tick();
        QVERIFY(day.engine->isBusyInBackground());
        for (const QString& status : day.ftpStatuses)
            QVERIFY2(!status.contains(u"next try"), qPrintable(status));
    }

    // A retry that fails says why before it says when the next one comes.
    void aFailedRetrySaysWhy() {
        Days day(TestServerAccount(), UnusedPort());
        day.runDay();
        day.ftpStatuses.clear();
        day.tickAt("2007-12-23 09:36:00.000");
        QTRY_COMPARE_WITH_TIMEOUT(PendingOnDisk().value(0).failures, 2, 20000);
        const QString failed = QStringLiteral("Uploading %1 failed: ").arg(day.mp3());
        const qsizetype at = day.ftpStatuses.indexOf(QRegularExpression(
            QRegularExpression::escape(failed) + QStringLiteral(".*refused the connection.*"),
            QRegularExpression::CaseInsensitiveOption));
        QVERIFY2(at >= 0, qPrintable(day.ftpStatuses.join(u'\n')));
        QVERIFY(day.ftpStatuses.at(at + 1).contains(u"next try"));
    }

    // A disk that takes no record costs the durability, not the day: the
    // cycle runs on from memory and says why.
    void unwritableRecordsStillEndTheDay() {
        const quint16 port = UnusedPort();
        Days day(TestServerAccount(), port);
        QVERIFY(QDir(day.dir.filePath("_recordings")).removeRecursively()); // made at start-up
        QFile blocker(day.dir.filePath("_recordings")); // a file where the folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        day.runDay();
        CycleEngine& w = *day.engine;
        QCOMPARE(w.state(), Waiting);
        QVERIFY(w.isTicking());
        QVERIFY(day.boxes->errors.size() >= 2);
        QVERIFY2(day.boxes->errors[0].contains(u"Cannot write the record"),
                 qPrintable(day.boxes->errors[0]));
        // Kept in memory for this run: its history row says it waits.
        QCOMPARE(w.history().size(), 1);
        QVERIFY(w.history()[0].waits);
        QVERIFY(QFile::exists(day.dir.filePath(day.mp3()))); // the MP3 itself stays
    }

    // The MP3 is on the server and only the goodbye was left: the row says
    // "done", the WAV goes, and nothing is queued.
    void stopBeforeTheGoodbyeKeepsTheDone() {
        FtpTestServer server;
        Days day(TestServerAccount(), server.port());
        CycleEngine& w = *day.engine;
        day.tickAt("2007-12-23 09:29:50.001");
        day.tickAt("2007-12-23 09:30:10.001");
        QVERIFY(QTest::qWaitFor(
            [&] {
                day.tick();
                return w.state() == FTPDisconnecting;
            },
            30000));
        w.StopMonitoring();
        QCOMPARE(w.state(), Idle);
        QTRY_COMPARE(w.report().upload, QStringLiteral("done"));
        QVERIFY(w.playable());
        // The WAV goes once the record saying "done" is on the disk.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(day.dir.filePath("071223-0930-KBS1.wav")), 20000);
        QVERIFY(PendingOnDisk().isEmpty());
    }

    void pendingUploadsSurviveARestart() {
        const quint16 port = UnusedPort();
        Days day(TestServerAccount(), port);
        day.runDay();
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        day.restart();
        QCOMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(PendingOnDisk()[0].mp3Name, day.mp3());
        QVERIFY(day.engine->history()[0].waits);
    }

    void noRetryNearTheNextRecording() {
        const quint16 port = UnusedPort();
        Days day(TestServerAccount(), port);
        day.runDay();
        FtpTestServer server({"--port", QString::number(port)});
        // The retry is due, but tomorrow's recording starts in less than two minutes.
        day.tickAt("2007-12-24 09:28:30.000");
        // A retry would have begun in the tick itself.
        QVERIFY(!day.engine->isBusyInBackground());
        QVERIFY(!day.engine->hasOpenBackgroundConnection());
        QVERIFY(server.log().isEmpty());
        day.tickAt("2007-12-24 09:29:50.001");
        QCOMPARE(day.engine->state(), Recording);
    }

    void monitorStopMidUploadLeavesNothingOpen() {
        FtpTestServer server({"--silent", "STOR"});
        // Short deadlines, so that the store the server never answers ends soon.
        Days day(TestServerAccount(), server.port(),
                 FtpClient::Timeouts{std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                                     std::chrono::milliseconds(500),
                                     std::chrono::milliseconds(10)});
        CycleEngine& w = *day.engine;
        day.tickAt("2007-12-23 09:29:50.001");
        day.tickAt("2007-12-23 09:30:10.001");
        QVERIFY(QTest::qWaitFor(
            [&] {
                day.tick();
                return w.state() == FTPPrepared && w.isWorking();
            },
            30000));
        w.StopMonitoring();
        QCOMPARE(w.state(), Idle);
        QCOMPARE(w.report().upload, QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.isWorking() && !w.hasOpenBackgroundConnection(), 20000);
        QCOMPARE(w.state(), Idle);
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QVERIFY(w.isTicking());
    }

    void monitorStopDuringTheConversionStaysStopped() {
        FtpTestServer server;
        Days day(TestServerAccount(), server.port());
        CycleEngine& w = *day.engine;
        // A converter slow enough to be stopped in the middle.
        QFile::remove(day.dir.filePath("ffmpeg.exe"));
        QFile script(day.dir.filePath("ffmpeg.exe"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 1\nexec cp \"$2\" \"$3\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        day.tickAt("2007-12-23 09:29:50.001");
        day.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.state(), RecordDone);
        QTimer::singleShot(300, &w, [&] {
            QCOMPARE(w.state(), Encoding); // the window answers while the converter runs
            w.StopMonitoring();
        });
        day.tick(); // starts the converter
        QTRY_VERIFY(QFile::exists(day.dir.filePath(day.mp3())));
        QCOMPARE(w.state(), Idle); // as the buttons say: monitoring is off
        QVERIFY(!day.monitoring);
        QCOMPARE(w.report().upload, QStringLiteral("stopped"));
        // The MP3 still reaches the server, as a pending upload.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.root() + "/" + day.mp3()), 20000);
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        QCOMPARE(w.state(), Idle);
        QVERIFY(day.boxes->errors.isEmpty());
    }

    void monitorStopMidRecordingKeepsTheAudio() {
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        f.setPost("20070101", "0930", "1", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.sound->feedMs(1500);
        QCOMPARE(w.state(), Recording);
        w.StopMonitoring();
        QCOMPARE(w.state(), Idle);
        QCOMPARE(w.report().record, QStringLiteral("stopped"));
        QTRY_COMPARE(f.boxes->messages.size(), 1);
        QVERIFY(f.boxes->messages[0].contains(u"_unsaved-"));
        QCOMPARE(QDir(f.dir.path()).entryList({"_unsaved-*.wav"}).size(), 1);
        // The next start begins clean: the alias is free again.
        w.StartMonitoring();
        f.tickAt("2007-12-24 09:29:50.001");
        QCOMPARE(w.state(), Recording);
        f.tickAt("2007-12-24 10:30:10.001");
        QCOMPARE(w.state(), RecordDone);
        QVERIFY(QFile::exists(f.dir.filePath("071224-0930-KBS1.wav")));
        QVERIFY(f.boxes->errors.isEmpty());
    }

    void monitorStopBeforeTheConversionKeepsTheRecording() {
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.state(), RecordDone);
        w.StopMonitoring();
        QCOMPARE(w.state(), Idle);
        QVERIFY(f.boxes->errors.isEmpty()); // a stop is no failure
        QCOMPARE(w.report().upload, QStringLiteral("stopped"));
        QCOMPARE(f.boxes->messages.size(), 1);
        QVERIFY(f.boxes->messages[0].contains(u"071223-0930-KBS1.wav"));
        QVERIFY(QFile::exists(f.dir.filePath("071223-0930-KBS1.wav")));
        QVERIFY(!QFile::exists(f.dir.filePath("_record.wav")));
    }

    // The capture thread may be busy when the programme ends (a sync on a
    // slow disk): the tick that stops it returns, the ticks go on, and the
    // state line says Recording until the WAV is whole; then RecordDone,
    // with all the audio in it.
    void theStopDoesNotWaitForTheCapture() {
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.state(), Recording);
        const QString id = w.history().value(0).id;
        f.sound->holdReads(true);
        f.clock->set(At("2007-12-23 09:30:10.001"));
        w.tick();
        QTRY_VERIFY(f.sound->isAReadHeld());
        QVERIFY(w.isFinishingARecording());
        for (const char* later : {"2007-12-23 09:30:10.101", "2007-12-23 09:30:10.201"}) {
            f.clock->set(At(later));
            QVERIFY(w.isTicking());
            w.tick();
            QCoreApplication::processEvents();
            QCOMPARE(w.state(), Recording);
        }
        QTRY_COMPARE(StageOnDisk(id), RecordingRecord::Stage::Capturing);
        f.sound->holdReads(false);
        QTRY_COMPARE(w.state(), RecordDone);
        QTRY_COMPARE(StageOnDisk(id), RecordingRecord::Stage::Captured);
        // The 2 s of tone the test input gives, whole.
        const QString wav = f.dir.filePath("071223-0930-KBS1.wav");
        QCOMPARE(QFileInfo(wav).size(), 80 + 2 * 44100 * 4);
        QCOMPARE(w.report().record, QStringLiteral("done"));
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // Monitor Stop, or the end of the run, in the moment a stopped
    // recording's WAV is finished: it is finished first, and counted as
    // captured, converted in the background or by the next run.
    void aStopThatMeetsTheEndOfARecording_data() {
        QTest::addColumn<bool>("runEnds");
        QTest::newRow("Monitor Stop") << false;
        QTest::newRow("the run ends") << true;
    }
    void aStopThatMeetsTheEndOfARecording() {
        QFETCH(bool, runEnds);
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        const QString id = w.history().value(0).id;
        f.clock->set(At("2007-12-23 09:30:10.001"));
        w.tick();
        QVERIFY(w.isFinishingARecording());
        if (runEnds) {
            f.restart();
            QCOMPARE(StageOnDisk(id), RecordingRecord::Stage::Captured);
        } else {
            w.StopMonitoring();
            QVERIFY(!w.isFinishingARecording());
            QCOMPARE(w.state(), Idle);
            QTRY_COMPARE(StageOnDisk(id), RecordingRecord::Stage::Captured);
            QCOMPARE(w.report().upload, QStringLiteral("stopped"));
        }
        QCOMPARE(QFileInfo(f.dir.filePath("071223-0930-KBS1.wav")).size(), 80 + 2 * 44100 * 4);
        QVERIFY(f.boxes->errors.isEmpty());
    }

    void playbackFollowsTheState() {
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        QSignalSpy playing(&w, &CycleEngine::playingChanged);
        // Play plays the MP3 of the latest recording: record one, then stop.
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        w.StopMonitoring();
        QFile mp3(f.dir.filePath("071223-0930-KBS1.mp3"));
        QVERIFY(mp3.open(QIODevice::WriteOnly));
        mp3.write("not really an mp3");
        mp3.close();

        w.stopPlaying(); // outside Playing: nothing
        QCOMPARE(w.state(), Idle);
        w.play();
        QCOMPARE(w.state(), Playing);
        QCOMPARE(playing.last().at(0).toBool(), true);
        QCOMPARE(f.sound->openedFile(), mp3.fileName());
        w.play(); // again: nothing
        QCOMPARE(w.state(), Playing);

        f.sound->finishPlayback(); // the natural end
        QTRY_COMPARE(w.state(), Idle);
        QCOMPARE(playing.last().at(0).toBool(), false);
        QVERIFY(w.playable());
        QVERIFY(f.sound->openedFile().isEmpty());

        w.play();
        w.stopPlaying(); // stopped by hand
        QCOMPARE(w.state(), Idle);
        // The stopped play's notification is delivered, and changes nothing.
        QCoreApplication::sendPostedEvents(&w);
        QCOMPARE(w.state(), Idle);
        QCOMPARE(playing.last().at(0).toBool(), false);

        w.StartMonitoring(); // Play while monitoring: nothing
        w.play();
        QCOMPARE(w.state(), Waiting);
    }

    void missingMp3EndsPlaybackAtOnce() {
        EngineFixture f;
        CycleEngine& w = *f.engine;
        w.play(); // no recording yet: nothing to play
        QTRY_COMPARE(w.state(), Idle);
        QVERIFY(f.sound->openedFile().isEmpty());
    }
};

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
