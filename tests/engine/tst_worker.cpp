// Everything after a capture goes through the one worker. Two programmes'
// recordings, a converter that hangs, a Monitor Stop in the middle of a
// conversion and a converter left running by a killed run: each recording
// ends on the server with its own audio, and no job holds another programme.
#include "EngineFixture.h"
#include "FtpTestSupport.h"
#include "ProcessRunner.h"
#include "RecordsOnDisk.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

void InstallConverter(const QString& dir, const QByteArray& body) {
    const QString path = dir + QStringLiteral("/ffmpeg.exe");
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\nhere=$(dirname \"$0\")\n" + body + '\n');
    script.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineFixture> f_;
    CycleEngine& w() { return *f_->engine; }

    void makeEngine(FtpTestServer& server, const char* now,
                    std::optional<ConversionDeadlines> deadlines = {}) {
        f_.reset();
        f_ = std::make_unique<EngineFixture>(now, server.port(), std::nullopt, deadlines);
        for (int n : {1, 2}) {
            TFtpSession s = w().account(n);
            s.Name = n == 1 ? QStringLiteral("Short") : QStringLiteral("Long");
            s.Server = QStringLiteral("127.0.0.1");
            s.UserName = FtpTestServer::user;
            s.Password = FtpTestServer::password;
            s.UploadPath = QStringLiteral("/");
            w().setAccount(n, s);
        }
    }

    void tickAt(const QDateTime& at) {
        f_->clock->set(at);
        if (w().isTicking())
            w().tick();
        QCoreApplication::processEvents();
        QVERIFY(LetStoppedRecordingsFinish(w()));
    }

    // Ticks a second at a time until `done`, or fails after `limitMs` of real time.
    bool tickUntil(QDateTime& t, const std::function<bool()>& done, int limitMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                tickAt(t = t.addSecs(1));
                return done();
            },
            limitMs);
    }

private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("FTP_SERVER_SCRIPT")); }

    // Two programmes start together, one for 20 s and one for 80 s; the
    // converter is slow, and Monitor Stop comes while it converts the first.
    // Both MP3 files still reach the server, each made from its own WAV.
    void aStopDuringAConversionKeepsEachProgrammesAudio() {
        FtpTestServer server;
        makeEngine(server, "2007-12-23 09:00:00.000");
        // A slow converter that signs its output with its input's name.
        InstallConverter(f_->dir.path(), R"(sleep 1; { cat "$2"; printf '%s' "$2"; } > "$3")");
        f_->setPost("20070101", "0930", "0", "00");
        w().setPost({"20070101", "0930", "0", "01"}, 2);
        w().setProgrammeActive(2, true);
        w().StartMonitoring();
        QDateTime t = At("2007-12-23 09:29:49.001");
        QVERIFY(tickUntil(t, [&] { return w().isWorking() && !w().isBusyInBackground(); }));
        // The first conversion runs; the second programme is still on.
        QCOMPARE(w().state(), Recording);
        tickAt(t = At("2007-12-23 09:31:10.001")); // the second ends as well
        QVERIFY(w().isWorking());
        QSignalSpy status(&w(), &CycleEngine::ftpStatusChanged);
        w().StopMonitoring();
        QCOMPARE(w().state(), Idle);
        // The window says that the work under way goes on.
        QVERIFY(!status.isEmpty());
        QVERIFY2(status.last().at(0).toString().contains("goes on in the background"),
                 qPrintable(status.last().at(0).toString()));
        QVERIFY(tickUntil(t, [&] {
            return !w().isWorking() && PendingOnDisk().isEmpty() &&
                   QDir(server.root()).entryList({"*.mp3"}).size() == 2;
        }));
        const QString shortMp3 = QStringLiteral("071223-0930-Short.mp3");
        const QString longMp3 = QStringLiteral("071223-0930-Long.mp3");
        for (const QString& mp3 : {shortMp3, longMp3}) {
            const QByteArray wav = f_->dir.filePath(mp3.chopped(4) + ".wav").toUtf8();
            QVERIFY2(Bytes(f_->dir.filePath(mp3)).endsWith(wav), qPrintable(mp3));
        }
        for (const QString& mp3 : {shortMp3, longMp3})
            QCOMPARE(Bytes(server.root() + u'/' + mp3), Bytes(f_->dir.filePath(mp3)));
        QCOMPARE(QDir(f_->dir.path()).entryList({"_convert*"}), QStringList());
        QVERIFY2(f_->boxes->errors.isEmpty(), qPrintable(f_->boxes->errors.join(" | ")));
    }

    // The first programme's converter hangs (it stops itself the first time
    // it runs). The second programme, a minute later, starts on time and is
    // delivered once the hung converter is given up; the first follows at
    // its retry. The next-action line and the schedule never wait.
    void aHungConverterHoldsNoOtherProgramme() {
        FtpTestServer server;
        makeEngine(server, "2007-12-23 09:00:00.000",
                   ConversionDeadlines{std::chrono::milliseconds(1500), std::chrono::minutes(15),
                                       std::chrono::milliseconds(100)});
        InstallConverter(
            f_->dir.path(),
            R"([ -e "$here/hung-once" ] || { touch "$here/hung-once"; kill -STOP $$; })"
            "\n"
            R"(exec cp "$2" "$3")");
        f_->setPost("20070101", "0930", "0", "00");
        w().setPost({"20070101", "0931", "0", "00"}, 2);
        w().setProgrammeActive(2, true);
        w().StartMonitoring();
        QDateTime t = At("2007-12-23 09:29:49.001");
        QVERIFY(tickUntil(t, [&] { return w().state() == Encoding; }));
        // While the first converter hangs, the second programme's start is
        // the next action, and it is met on time.
        tickAt(t = At("2007-12-23 09:30:40.001"));
        QCOMPARE(f_->nextAction, QStringLiteral("Start: ") +
                                     DefaultDateTimeText(DateTimeFromLocal(At("2007-12-23 09:30:50.000"))));
        tickAt(t = At("2007-12-23 09:30:50.001"));
        QCOMPARE(w().state(), Recording);
        const QString second = QStringLiteral("071223-0931-Long.mp3");
        const QString first = QStringLiteral("071223-0930-Short.mp3");
        QVERIFY(tickUntil(
            t, [&] { return QFile::exists(server.root() + u'/' + second) && !w().isWorking(); }));
        // Delivered once the hung converter was given up, before the first's retry.
        QVERIFY(!QFile::exists(server.root() + u'/' + first));
        QCOMPARE(f_->boxes->errors.size(), 1);
        QVERIFY2(f_->boxes->errors[0].contains(u"made no progress"), qPrintable(f_->boxes->errors[0]));
        const auto history = w().history();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].report.upload, QStringLiteral("done"));
        QCOMPARE(history[1].report.upload, QStringLiteral("failed"));
        // The retry, five minutes after the failure, converts and uploads the first.
        QVERIFY(tickUntil(t, [&] { return QFile::exists(server.root() + u'/' + first); }, 120000));
        QVERIFY(QTest::qWaitFor([&] { return !w().isWorking(); }, 10000));
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        QCOMPARE(w().history()[1].report.upload, QStringLiteral("done"));
        QCOMPARE(QDir(f_->dir.path()).entryList({"_convert*"}), QStringList());
    }

    // A run killed during a conversion left its converter running. The next
    // run ends it before it converts that recording again, and the recording
    // reaches the server at once, without waiting for a retry. The second
    // name the conversion gave its WAV goes; a file of that form that is the
    // only name of its audio stays.
    void aConverterLeftByAKilledRunIsEnded() {
        FtpTestServer server;
        makeEngine(server, "2007-12-23 10:00:00.000");
        InstallConverter(f_->dir.path(), R"(exec cp "$2" "$3")");
        const QString wav = QStringLiteral("071223-0930-Short.wav");
        const QString id = QStringLiteral("20071223-092950-p1");
        const QString scratch = QStringLiteral("_converting-%1-4242.mp3").arg(id);
        f_->stop();
        {
            QFile audio(f_->dir.filePath(wav));
            QVERIFY(audio.open(QIODevice::WriteOnly));
            audio.write(QByteArray("RIFF") + QByteArray(40, '\0') + QByteArray(4000, 'a'));
        }
        QVERIFY(
            ::link(QFile::encodeName(f_->dir.filePath(wav)).constData(),
                   QFile::encodeName(f_->dir.filePath("_convert-" + id + ".wav")).constData()) ==
            0);
        {
            QFile lone(f_->dir.filePath("_convert-lone.wav"));
            QVERIFY(lone.open(QIODevice::WriteOnly));
            lone.write("audio of its own");
        }
        // The converter the killed run left: still writing its scratch file.
        QProcess leftover;
        leftover.start("/bin/sh", {"-c", "while :; do printf x >> \"$3\"; sleep 0.1; done",
                                   "ffmpeg.exe", "-i", f_->dir.filePath(wav),
                                   f_->dir.filePath(scratch)});
        QVERIFY(leftover.waitForStarted());
        RecordingRecord r;
        r.id = id;
        r.name = QStringLiteral("Short");
        r.plannedStart = At("2007-12-23 09:29:50");
        r.plannedEnd = At("2007-12-23 09:30:10");
        r.startedAt = r.plannedStart;
        r.endedAt = r.plannedEnd;
        r.wavName = wav;
        r.mp3Name = QStringLiteral("071223-0930-Short.mp3");
        r.stage = RecordingRecord::Stage::Captured;
        r.recordText = QStringLiteral("done");
        r.converterPid = leftover.processId();
        r.converterOutput = scratch;
        RecordingStore(f_->dir.filePath("_recordings/")).save(r);

        f_->start(At("2007-12-23 10:00:00.000"));
        w().setAccount(
            1,
            TFtpSession{
                "Short", FtpTestServer::user, FtpTestServer::password, "127.0.0.1", "/", {}, {}});
        QVERIFY(leftover.waitForFinished(5000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
        QDateTime t = At("2007-12-23 10:00:00.000");
        QVERIFY(tickUntil(t, [&] { return !w().isWorking() && PendingOnDisk().isEmpty(); }));
        QCOMPARE(Bytes(server.root() + QStringLiteral("/071223-0930-Short.mp3")),
                 Bytes(f_->dir.filePath("071223-0930-Short.mp3")));
        QCOMPARE(QDir(f_->dir.path()).entryList({"_convert*"}), QStringList{"_convert-lone.wav"});
        QCOMPARE(Bytes(f_->dir.filePath("_convert-lone.wav")), QByteArray("audio of its own"));
        QVERIFY2(f_->boxes->errors.isEmpty(), qPrintable(f_->boxes->errors.join(" | ")));
    }
};

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
