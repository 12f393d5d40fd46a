// What a run finds when it starts after another ended at a bad moment: each
// row lays out the files and the record that such an end leaves (a crash, a
// power cut, a stop), starts the engine on that folder, and checks that the
// recording ends up whole on the real FTP server exactly once, with nothing
// left behind. Then what the schedule owes a restart or a wake: the rest of a
// programme still on, and a word about each one missed.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "FtpTestSupport.h"
#include "RecordingQueue.h"
#include "RecordingStore.h"
#include "RecordsOnDisk.h"
#include "WavWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QtEndian>
#include <QTest>

namespace {

const QString kStem = QStringLiteral("071223-0930-KBS1");

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Real audio, as a capture or a conversion leaves it.
void MakeAudio(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=1000:duration=3", path});
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

// The record of KBS1's recording of 2007-12-23 09:29:50, at `stage`.
QJsonObject Record(const char* stage) {
    return QJsonObject{{"id", "20071223-092950-p1"},
                       {"programme", 1},
                       {"name", "KBS1"},
                       {"plannedStart", "2007-12-23T09:29:50.000"},
                       {"plannedEnd", "2007-12-23T09:30:10.000"},
                       {"startedAt", "2007-12-23T09:29:50.001"},
                       {"wav", kStem + ".wav"},
                       {"mp3", kStem + ".mp3"},
                       {"stage", stage},
                       {"record", "done"},
                       {"upload", "doing"}};
}

// A program directory with the real converter, pointed at an FTP server.
struct Folder : EngineFixture {
    explicit Folder(quint16 port)
        : EngineFixture("2007-12-23 10:00:00.000", port) {
        QFile::link("/usr/bin/ffmpeg", dir.filePath("ffmpeg.exe"));
        stop(); // the layout is made before the run that finds it
        clock = nullptr;
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void writeRecord(const QJsonObject& record) {
        QDir(dir.path()).mkpath(RecordingStore::kFolderName);
        WriteFile(path(RecordingStore::kFolderName + "/" + record["id"].toString() + ".json"),
                  QJsonDocument(record).toJson());
    }
    void startRun() {
        start(At("2007-12-23 10:00:00.000"));
        ChangeAccount(*engine, 1, [&](TFtpSession& a) { a.Server = "127.0.0.1"; });
        ChangeAccount(*engine, 1, [&](TFtpSession& a) { a.UserName = FtpTestServer::user; });
        ChangeAccount(*engine, 1, [&](TFtpSession& a) { a.Password = FtpTestServer::password; });
        ChangeAccount(*engine, 1, [&](TFtpSession& a) { a.UploadPath = "/"; });
        engine->setAccount(2, engine->account(1));
        engine->setAccount(3, engine->account(1));
    }
    // Ticks, a second apart, until the queue is empty.
    bool drain() {
        return QTest::qWaitFor(
            [&] {
                clock->advanceMs(1000);
                tick();
                return PendingOnDisk().isEmpty() && !engine->isBusyInBackground();
            },
            60000);
    }
};

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void unfinishedWorkIsFinished_data() {
        QTest::addColumn<QString>("left");
        QTest::newRow("killed while capturing") << "capturing";
        QTest::newRow("killed while the second programme captured") << "capturing 2";
        // Programme 3 once had programme 1's capture file looked at for it.
        QTest::newRow("killed while programme 3 captured") << "capturing 3";
        QTest::newRow("killed after the save") << "captured";
        QTest::newRow("killed between the save and its record") << "saved, record behind";
        QTest::newRow("power cut during the conversion") << "converting";
        QTest::newRow("killed after the conversion") << "converted";
        QTest::newRow("killed during the store") << "storing";
        QTest::newRow("killed before the WAV went") << "uploaded";
        QTest::newRow("an earlier version's pending list") << "pending list";
        QTest::newRow("a damaged record") << "damaged";
        QTest::newRow("a WAV with no record") << "stray";
    }
    void unfinishedWorkIsFinished() {
        QFETCH(QString, left);
        FtpTestServer server;
        Folder f(server.port());
        const QString wav = f.path(kStem + ".wav"), mp3 = f.path(kStem + ".mp3");
        const QString remote = server.root() + "/" + kStem + ".mp3";
        if (left == "saved, record behind") {
            MakeAudio(wav);
            f.writeRecord(Record("capturing"));
        } else if (left == "capturing") {
            MakeAudio(f.path("_capture.wav"));
            f.writeRecord(Record("capturing"));
        } else if (left == "capturing 2" || left == "capturing 3") {
            // Each capture but the first has a file of its own.
            const QString n = left.right(1);
            MakeAudio(f.path("_capture-wavefile" + n + ".wav"));
            QJsonObject r = Record("capturing");
            r["id"] = "20071223-092950-p" + n;
            r["programme"] = n.toInt();
            f.writeRecord(r);
        } else if (left == "captured" || left == "converting" || left == "damaged" ||
                   left == "stray") {
            MakeAudio(wav);
            if (left == "converting") // a cut MP3 under the converter's own name
                WriteFile(f.path("_converting.mp3"), QByteArray(100, 'x'));
            if (left == "damaged") { // cut off in the middle, as no atomic write would leave it
                QDir(f.dir.path()).mkpath(RecordingStore::kFolderName);
                WriteFile(f.path("_recordings/20071223-092950-p1.json"), "{\"id\": \"2007");
            } else if (left != "stray")
                f.writeRecord(Record("captured"));
        } else {
            MakeAudio(mp3);
            if (left == "storing") // what the server kept of the cut store
                WriteFile(remote, ReadFile(mp3).left(1000));
            if (left == "pending list")
                WriteFile(f.path("_pending_uploads.json"),
                          "[{\"mp3\": \"" + kStem.toUtf8() +
                              ".mp3\", \"failures\": 2, \"nextTry\": \"2007-12-23T09:40:00\"}]");
            else if (left == "uploaded") {
                MakeAudio(wav);
                QJsonObject r = Record("uploaded");
                r["upload"] = "done";
                f.writeRecord(r);
                WriteFile(remote, ReadFile(mp3));
            } else
                f.writeRecord(Record("converted"));
        }
        const QByteArray before = ReadFile(mp3);

        f.startRun();
        QVERIFY(f.drain());
        QVERIFY2(f.boxes->errors.size() == (left == "damaged" ? 1 : 0),
                 qPrintable(f.boxes->errors.join(" | ")));
        QVERIFY(QFile::exists(mp3));
        QCOMPARE(ReadFile(remote), ReadFile(mp3)); // whole, and the server's copy is it
        if (!before.isEmpty())
            QCOMPARE(ReadFile(mp3), before); // a finished MP3 is not made again
        // The WAV goes once the record saying "done" is on the disk.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(wav), 20000);
        QVERIFY(QDir(f.dir.path())
                    .entryList({"_capture*", "_converting*", "_unsaved-*", "_pending*"})
                    .isEmpty());
        const int stores = int(verbs(server.log()).count("STOR"));
        QCOMPARE(stores, left == "uploaded" ? 0 : 1);
        if (left == "damaged") {
            QVERIFY2(f.boxes->errors[0].contains(".damaged"), qPrintable(f.boxes->errors[0]));
            QCOMPARE(QDir(f.path("_recordings")).entryList({"*.damaged"}).size(), 1);
        }
        // Another start finds nothing left to do, and has nothing to say.
        f.restart();
        QVERIFY(PendingOnDisk().isEmpty());
        QCOMPARE(f.boxes->messages, QStringList());
        QCOMPARE(f.boxes->errors, QStringList());
    }

    // A run killed while capturing leaves a header that counts the audio of
    // its last update, up to a second short of what is on disk: the
    // recording is converted whole all the same.
    void aKilledCapturesLastSecondIsKept() {
        FtpTestServer server;
        Folder f(server.port());
        const WaveFormat format{2, 44100};
        const QString capture = f.path("_capture.wav");
        {
            WavWriter writer(capture, format);
            const QByteArray second(format.bytesPerSec(), '\x10');
            for (int i = 0; i < 3; ++i)
                writer.write(second.constData(), second.size());
            writer.finish();
        }
        // What the header said a second before the kill.
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray header = file.read(WavWriter::kHeaderSize);
        const quint32 dataBytes = 2 * format.bytesPerSec();
        qToLittleEndian<quint32>(quint32(WavWriter::kHeaderSize - 8) + dataBytes, header.data() + 4);
        qToLittleEndian<quint32>(dataBytes, header.data() + 76);
        QVERIFY(file.seek(0) && file.write(header) == header.size());
        file.close();
        f.writeRecord(Record("capturing"));

        f.startRun();
        QVERIFY(f.drain());
        const QString mp3 = f.path(kStem + ".mp3");
        QVERIFY(QFile::exists(mp3));
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                "default=nw=1:nk=1", mp3});
        QVERIFY(probe.waitForFinished(30000));
        const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
        QVERIFY2(seconds > 2.9 && seconds < 3.2, qPrintable(QString::number(seconds)));
    }

    // A list beyond reading is kept aside and said so; the MP3 it named is
    // still found and uploaded.
    void damagedPendingListIsKeptAside() {
        FtpTestServer server;
        Folder f(server.port());
        MakeAudio(f.path(kStem + ".mp3"));
        f.writeRecord(QJsonObject{{"id", "20071223-080000-p1"},
                                  {"stage", "uploaded"},
                                  {"startedAt", "2007-12-23T08:00:00"}}); // records began
        WriteFile(f.path("_pending_uploads.json"), "[{\"mp3\": ");
        f.startRun();
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains("_pending_uploads.damaged.json"),
                 qPrintable(f.boxes->errors[0]));
        QVERIFY(QFile::exists(f.path("_pending_uploads.damaged.json")));
        QVERIFY(f.drain());
        QVERIFY(QFile::exists(server.root() + "/" + kStem + ".mp3"));
    }

    // The folder is the user's as well: a jingle and notes kept beside the
    // day's recording never leave the machine and are not touched, while a
    // recording of Tavrel's own that no record names still is uploaded.
    void usersOwnFilesAreLeftAlone() {
        FtpTestServer server;
        Folder f(server.port());
        MakeAudio(f.path("jingle.wav"));
        MakeAudio(f.path("notes.mp3"));
        MakeAudio(f.path(kStem + ".wav"));
        f.writeRecord(Record("captured"));
        MakeAudio(f.path("071222-0930-KBS1.wav")); // ours, its record lost
        const QByteArray jingle = ReadFile(f.path("jingle.wav"));
        const QByteArray notes = ReadFile(f.path("notes.mp3"));
        const QDateTime jingleTime = QFileInfo(f.path("jingle.wav")).lastModified();
        const QDateTime notesTime = QFileInfo(f.path("notes.mp3")).lastModified();

        f.startRun();
        QVERIFY(f.drain());
        QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(" | ")));
        QCOMPARE(QDir(server.root()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"071222-0930-KBS1.mp3", kStem + ".mp3"}));
        QVERIFY(!verbs(server.log()).isEmpty());
        for (const QString& line : server.log())
            QVERIFY2(!line.contains("jingle") && !line.contains("notes"), qPrintable(line));
        QCOMPARE(ReadFile(f.path("jingle.wav")), jingle);
        QCOMPARE(ReadFile(f.path("notes.mp3")), notes);
        QCOMPARE(QFileInfo(f.path("jingle.wav")).lastModified(), jingleTime);
        QCOMPARE(QFileInfo(f.path("notes.mp3")).lastModified(), notesTime);
        QVERIFY(!QFile::exists(f.path("jingle.mp3")));
        // Not in a box, nor in the history.
        for (const QString& text : f.boxes->messages + f.boxes->errors)
            QVERIFY2(!text.contains("jingle") && !text.contains("notes"), qPrintable(text));
        for (const HistoryRow& row : f.engine->history())
            QVERIFY2(!row.report.mp3Name.contains("jingle") &&
                         !row.report.mp3Name.contains("notes"),
                     qPrintable(row.report.mp3Name));
        QCOMPARE(f.engine->history().size(), 2);
        // Another start leaves them alone just the same.
        f.restart();
        QVERIFY(PendingOnDisk().isEmpty());
        QCOMPARE(ReadFile(f.path("jingle.wav")), jingle);
        QCOMPARE(ReadFile(f.path("notes.mp3")), notes);
    }

    // Stray audio named after the second programme is that programme's: it
    // goes to its own directory, under its number, and a name that fits no
    // programme is left alone.
    void strayAudioGoesToTheProgrammeItNames() {
        FtpTestServer server;
        QVERIFY(QDir(server.root()).mkpath("two"));
        Folder f(server.port());
        f.beforeStart = [](CycleEngine& engine) {
            ChangeAccount(engine, 2, [&](TFtpSession& a) { a.Name = QStringLiteral("Overlap A"); });
        };
        MakeAudio(f.path("071222-1500-Overlap A.wav"));
        MakeAudio(f.path("071222-1500-Somebody Else.wav"));
        f.startRun();
        ChangeAccount(*f.engine, 2, [&](TFtpSession& a) { a.Name = QStringLiteral("Overlap A"); });
        ChangeAccount(*f.engine, 2, [&](TFtpSession& a) { a.UploadPath = "/two"; });
        QVERIFY(f.drain());
        QCOMPARE(QDir(server.root() + "/two").entryList(QDir::Files),
                 QStringList{"071222-1500-Overlap A.mp3"});
        QCOMPARE(QDir(server.root()).entryList(QDir::Files), QStringList());
        QCOMPARE(f.engine->history().value(0).programme, 2);
        QVERIFY(QFile::exists(f.path("071222-1500-Somebody Else.wav")));
    }

    // A list of an earlier version that lost its closing bracket still names
    // two MP3 files, older than the first record: both are uploaded, the
    // first after its store was refused once.
    void damagedPendingListIsSalvaged() {
        FtpTestServer server({"--reply-once", "STOR=553 Not now."});
        Folder f(server.port());
        const QStringList names{"071220-0930-KBS1.mp3", "071221-0930-KBS1.mp3"};
        for (const QString& name : names) {
            MakeAudio(f.path(name));
            QFile file(f.path(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(
                file.setFileTime(At("2007-12-21 10:00:00.000"), QFileDevice::FileModificationTime));
        }
        f.writeRecord(QJsonObject{{"id", "20071223-080000-p1"},
                                  {"stage", "uploaded"},
                                  {"startedAt", "2007-12-23T08:00:00"}}); // records began
        WriteFile(f.path("_pending_uploads.json"),
                  "[{\"mp3\": \"071220-0930-KBS1.mp3\", \"failures\": 2, \"nextTry\": "
                  "\"2007-12-23T09:40:00\"},\n {\"mp3\": \"071221-0930-KBS1.mp3\", "
                  "\"failures\": 1, \"nextTry\": \"2007-12-23T09:40:00\"}\n");
        f.startRun();
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains("_pending_uploads.damaged.json") &&
                     f.boxes->errors[0].contains(names[0]) && f.boxes->errors[0].contains(names[1]),
                 qPrintable(f.boxes->errors[0]));
        QVERIFY(QFile::exists(f.path("_pending_uploads.damaged.json")));
        QTRY_COMPARE(PendingOnDisk().size(), 2);
        // The refused store waits for its retry (5 minutes); the clock gets there.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.clock->advanceMs(20000);
                f.tick();
                return PendingOnDisk().isEmpty() && !f.engine->isBusyInBackground();
            },
            90000));
        for (const QString& name : names)
            QCOMPARE(ReadFile(server.root() + "/" + name), ReadFile(f.path(name)));
        QCOMPARE(int(verbs(server.log()).count("STOR")), 3);
    }

    // Files that vanished while their work waited: one box for them all,
    // not one for each, and their records say why.
    void vanishedFilesAreReportedOnce() {
        Folder f(21);
        for (int i = 0; i < 50; ++i) {
            QJsonObject r = Record("converted");
            r["id"] = QStringLiteral("20071223-0929%1-p1").arg(i, 2, 10, QChar('0'));
            r["mp3"] = QStringLiteral("gone-%1.mp3").arg(i);
            f.writeRecord(r);
        }
        f.startRun();
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].startsWith("50 files waiting to be converted or uploaded are "
                                               "gone, and they are dropped: gone-0.mp3, "),
                 qPrintable(f.boxes->errors[0]));
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        for (int i = 0; i < 20; ++i)
            f.tick();
        QCOMPARE(f.boxes->errors.size(), 1);
    }

    // Years of finished recordings lie in the archive. The folder was copied
    // to a new computer, so every MP3 has a new time: none of them is taken
    // for stray audio and uploaded again, and a stray one still is.
    void archivedRecordingsAreNotAdoptedAgain() {
        Folder f(21);
        {
            RecordingQueue queue(f.dir.path() + u'/');
            queue.load(At("2007-12-23 10:00:00.000"));
            // One every other day for two years, the last the day before.
            for (int day = 730; day >= 1; day -= 2) {
                const QDateTime start = At("2007-12-23 09:29:50.000").addDays(-day);
                RecordingRecord r;
                r.id = queue.store().newId(start, 1);
                r.name = QStringLiteral("KBS1");
                r.startedAt = r.plannedStart = start;
                r.mp3Name = start.addSecs(10).toString("yyMMdd-HHmm") + QStringLiteral("-KBS1.mp3");
                r.stage = RecordingRecord::Stage::Uploaded;
                queue.put(r);
                WriteFile(f.path(r.mp3Name), "ID3");
            }
            // The newest is a missed programme: it has a planned start only.
            RecordingRecord missed;
            missed.id = queue.store().newId(At("2007-12-22 09:29:50.000"), 2);
            missed.plannedStart = At("2007-12-22 09:29:50.000");
            missed.stage = RecordingRecord::Stage::Missed;
            queue.put(missed);
            queue.archiveFinished();
            QCOMPARE(queue.all().size(), 0);
        }
        WriteFile(f.path("071223-0600-KBS1.mp3"), "ID3");
        f.startRun();
        QCOMPARE(f.engine->historySize(), qint64(367));
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(PendingOnDisk()[0].mp3Name, QStringLiteral("071223-0600-KBS1.mp3"));
    }

    // An MP3 of ours that no record names and that is newer than the records
    // is stray, unless its name is older than the days before they began (a
    // folder copied elsewhere gives every file a new time). The name tells
    // the minute, in the local zone, whatever offset the record gives.
    void strayMp3sAreTakenByTheirNames_data() {
        QTest::addColumn<QString>("began"); // when the records began
        QTest::addColumn<int>("namedAt");   // minutes after the minute 7 days before
        QTest::addColumn<bool>("adopted");
        QTest::newRow("named as the slack ends") << "2007-12-23T08:00:00.000" << 0 << true;
        QTest::newRow("a minute before") << "2007-12-23T08:00:00.000" << -1 << false;
        QTest::newRow("years before") << "2007-12-23T08:00:00.000" << -5 * 365 * 24 * 60 << false;
        QTest::newRow("in the minute it ends, before its seconds")
            << "2007-12-23T08:00:30.000" << 0 << false;
        QTest::newRow("the next minute") << "2007-12-23T08:00:30.000" << 1 << true;
        QTest::newRow("an offset in the record, the next minute")
            << "2007-12-23T08:00:30.000+09:00" << 1 << true;
        QTest::newRow("an offset in the record, its minute")
            << "2007-12-23T08:00:30.000+09:00" << 0 << false;
        QTest::newRow("named after the records began")
            << "2007-12-23T08:00:00.000" << 7 * 24 * 60 + 60 << true;
    }
    void strayMp3sAreTakenByTheirNames() {
        QFETCH(QString, began);
        QFETCH(int, namedAt);
        QFETCH(bool, adopted);
        Folder f(21);
        f.writeRecord(
            QJsonObject{{"id", "20071223-080000-p1"}, {"stage", "uploaded"}, {"startedAt", began}});
        const QDateTime slackEnds =
            QDateTime::fromString(began, Qt::ISODateWithMs).addDays(-7).toLocalTime();
        const QDateTime named =
            QDateTime(slackEnds.date(), QTime(slackEnds.time().hour(), slackEnds.time().minute()))
                .addSecs(60 * namedAt);
        const QString mp3 = named.toString("yyMMdd-HHmm") + QStringLiteral("-KBS1.mp3");
        WriteFile(f.path(mp3), "ID3");
        f.startRun();
        const auto pending = [] {
            QStringList names;
            for (const RecordingRecord& r : PendingOnDisk())
                names << r.mp3Name;
            return names;
        };
        QTRY_COMPARE(pending(), adopted ? QStringList{mp3} : QStringList());
        QVERIFY(QFile::exists(f.path(mp3)));
    }

    // A save of the settings cut short leaves its part beside them; the next
    // start removes it, and a user's file of the same form stays.
    void aSettingsSaveCutShortLeavesNothing() {
        QProcess gone; // a process that ran and ended, as a killed run has
        gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(gone.waitForStarted(10000));
        const qint64 pid = gone.processId();
        gone.kill();
        QVERIFY(gone.waitForFinished(10000));
        Folder f(21);
        const QString part = QStringLiteral("tavrel.ini.part-%1-1").arg(pid);
        const QString users = QStringLiteral("song.mp3.part-%1-1").arg(pid);
        WriteFile(f.path(part), "[half");
        WriteFile(f.path(users), "the user's");
        f.startRun();
        QVERIFY(!QFile::exists(f.path(part)));
        QVERIFY(QFile::exists(f.path(users)));
    }

    // Monitoring resumes 75 s into a two-minute programme: the rest of it is
    // recorded, and the row says it is not whole. Like every recording it is
    // named after the programme's start, not after its own late one.
    void restartIntoAProgrammeRecordsTheRest() {
        EngineFixture f("2007-12-23 09:31:05.000");
        f.setPost("20070101", "0930", "0", "02");
        QStringList armed;
        QObject::connect(&f.engine->notifier(), &Notifier::told, [&](const Notice& notice) {
            if (notice.kind == Notice::Kind::Armed)
                armed << notice.message;
        });
        f.engine->ResumeMonitoring();
        // The first word says what happens next: today's programme, late.
        QCOMPARE(armed.size(), 1);
        QVERIFY2(armed[0].startsWith("Monitoring; the programme that began at ") &&
                     armed[0].contains("09:30:00 is on now and is recorded from now on, late"),
                 qPrintable(armed[0]));
        f.tick();
        QCOMPARE(f.engine->state(), Recording);
        f.tickAt("2007-12-23 09:31:35.000");
        f.tickAt("2007-12-23 09:32:05.000");
        f.tickAt("2007-12-23 09:32:10.001");
        QCOMPARE(f.engine->state(), RecordDone);
        QCOMPARE(f.engine->report().record, QStringLiteral("gaps"));
        QCOMPARE(f.engine->report().mp3Name, QStringLiteral("071223-0930-KBS1.mp3"));
        QVERIFY2(f.boxes->messages.join("|").contains("started late, at 09:31:05"),
                 qPrintable(f.boxes->messages.join("|")));
    }

    // A window that a record speaks of was recorded, whatever the times the
    // last run left say of when it was last alive (a capture's end read from
    // its file's time, on another clock): it is not reported missed.
    void aRecordedWindowIsNotMissed() {
        EngineFixture f("2007-12-23 10:00:00.000");
        f.setPost("20070101", "0930", "0", "00");
        RecordingRecord r;
        r.id = QStringLiteral("20071223-092950-p1");
        r.name = QStringLiteral("KBS1");
        r.plannedStart = At("2007-12-23 09:29:50.000");
        r.plannedEnd = At("2007-12-23 09:30:10.000");
        r.startedAt = r.plannedStart;
        r.endedAt = At("2007-12-23 08:00:00.000");
        r.mp3Name = kStem + ".mp3";
        r.stage = RecordingRecord::Stage::Uploaded;
        // The record is the last run's, found at start-up.
        QDir(f.dir.path()).mkpath(RecordingStore::kFolderName);
        WriteFile(f.dir.filePath(RecordingStore::kFolderName + "/" + r.id + ".json"),
                  QJsonDocument(r.toJson()).toJson());
        f.restart();
        f.engine->ResumeMonitoring();
        for (const HistoryRow& row : f.engine->history())
            QVERIFY2(row.report.record != QStringLiteral("missed"), qPrintable(row.id));
        QVERIFY2(f.boxes->messages.filter("was not recorded").isEmpty(),
                 qPrintable(f.boxes->messages.join(u'|')));
    }

    // Tavrel stopped across a programme's start, the computer awake: the rest
    // is recorded, named after the programme's start, and the note says
    // that Tavrel was stopped, not that the computer slept.
    void aStopAcrossTheStartRecordsTheRest() {
        EngineFixture f("2007-12-23 09:29:00.000");
        f.setPost("20070101", "0930", "0", "03");
        f.clock->tellSuspension();
        f.engine->StartMonitoring();
        f.tick();
        QCOMPARE(f.engine->state(), Waiting);
        f.clock->stopUntil(At("2007-12-23 09:31:05.000"));
        f.tick();
        QCOMPARE(f.engine->state(), Recording);
        for (const char* t :
             {"2007-12-23 09:32:00.000", "2007-12-23 09:33:00.000", "2007-12-23 09:33:10.001"})
            f.tickAt(t);
        QCOMPARE(f.engine->state(), RecordDone);
        QCOMPARE(f.engine->report().record, QStringLiteral("gaps"));
        QCOMPARE(f.engine->report().mp3Name, QStringLiteral("071223-0930-KBS1.mp3"));
        const QString said = f.boxes->messages.join("|");
        QVERIFY2(said.contains("started late, at 09:31:05") &&
                     said.contains("Tavrel was stopped from 2007-12-23 09:29 to 2007-12-23 09:31"),
                 qPrintable(said));
        QVERIFY2(!said.contains("asleep"), qPrintable(said));
    }

    // The user's own late start still waits for tomorrow.
    void aLateMonitorStartStillWaits() {
        EngineFixture f("2007-12-23 09:31:05.000");
        f.setPost("20070101", "0930", "0", "02");
        f.engine->StartMonitoring();
        f.tick();
        QCOMPARE(f.engine->state(), Waiting);
    }

    // Programmes that passed while nothing ran, while the computer slept, or
    // while Tavrel was stopped with the computer awake, are named once, each
    // with a record of its own; the words say which it was.
    void missedProgrammesAreReported_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("asleep, as the clock tells")
            << "sleep told"
            << "The programme KBS1 was not recorded on 2007-12-21 09:30, 2007-12-22 09:30: the "
               "computer was asleep from 2007-12-20 12:00 to 2007-12-23 09:00.";
        QTest::newRow("stopped")
            << "stop"
            << "The programme KBS1 was not recorded on 2007-12-21 09:30, 2007-12-22 09:30: "
               "Tavrel was stopped from 2007-12-20 12:00 to 2007-12-23 09:00 (the computer was "
               "awake, but the program did not run: a debugger, a stop signal or a frozen "
               "session).";
        QTest::newRow("not running")
            << "restart"
            << "The programme KBS1 was not recorded on 2007-12-21 09:30, 2007-12-22 09:30: "
               "Tavrel was not running from 2007-12-20 12:00 to 2007-12-23 09:00.";
        QTest::newRow("asleep") << "sleep"
                                << "The programme KBS1 was not recorded on 2007-12-21 09:30, "
                                   "2007-12-22 09:30: the computer was asleep from 2007-12-20 "
                                   "12:00 to 2007-12-23 09:00.";
    }
    void missedProgrammesAreReported() {
        QFETCH(QString, how);
        QFETCH(QString, text);
        EngineFixture f("2007-12-20 12:00:00.000");
        f.setPost("20070101", "0930", "0", "02");
        if (how != "sleep" && how != "restart")
            f.clock->tellSuspension();
        f.engine->StartMonitoring();
        f.tick();
        if (how == "sleep told")
            f.clock->sleepUntil(At("2007-12-23 09:00:00.000"));
        if (how == "restart") {
            f.stop();
            f.start(At("2007-12-23 09:00:00.000"));
            f.setPost("20070101", "0930", "0", "02");
            f.engine->ResumeMonitoring();
        }
        f.tickAt("2007-12-23 09:00:00.000");
        QCOMPARE(f.engine->state(), Waiting);
        QCOMPARE(f.boxes->messages, QStringList{text});
        int missed = 0;
        for (const HistoryRow& row : f.engine->history())
            missed += row.report.record == QStringLiteral("missed");
        QCOMPARE(missed, 2);
    }

    // The tick passes over a programme that waits quietly, but a pause of the
    // ticks still reaches it, measured from the tick before, not from the
    // last one that looked at it: a short pause is none, a sleep is one.
    void aPassedOverProgrammeSeesEachPause_data() {
        QTest::addColumn<QString>("length"); // of programme 2, at 09:15, in minutes
        QTest::addColumn<QString>("pausedAt");
        QTest::addColumn<QString>("wake"); // empty: no pause
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("said"); // empty: no pause nor late start is said
        QTest::newRow("steady to its start")
            << "02"
            << "2007-12-23 09:15:00.000" << QString() << int(Recording) << QString();
        QTest::newRow("a short pause into its window")
            << "02"
            << "2007-12-23 09:14:30.000"
            << "2007-12-23 09:15:20.000" << int(Recording) << QString();
        // Fifty seconds, from the last tick: a pause from the last look would be eighty.
        QTest::newRow("a short pause over a short window")
            << "00"
            << "2007-12-23 09:14:30.000"
            << "2007-12-23 09:15:20.000" << int(Waiting) << QString();
        QTest::newRow("asleep into its window")
            << "02"
            << "2007-12-23 09:10:30.000"
            << "2007-12-23 09:16:00.000" << int(Recording) << "started late, at 09:16:00";
        QTest::newRow("asleep over its window")
            << "02"
            << "2007-12-23 09:10:30.000"
            << "2007-12-23 09:20:00.000" << int(Waiting)
            << "The programme KBS2 was not recorded on 2007-12-23 09:15: the computer was asleep "
               "from 2007-12-23 09:10 to 2007-12-23 09:20.";
    }
    void aPassedOverProgrammeSeesEachPause() {
        QFETCH(QString, length);
        QFETCH(QString, pausedAt);
        QFETCH(QString, wake);
        QFETCH(int, state);
        QFETCH(QString, said);
        EngineFixture f("2007-12-23 09:00:00.000");
        f.setPost("20070101", "0930", "0", "02");
        f.engine->setPost({"20070101", "0915", "0", length}, 2);
        f.engine->setProgrammeActive(2, true);
        ChangeAccount(*f.engine, 2, [](TFtpSession& a) { a.Name = QStringLiteral("KBS2"); });
        f.clock->tellSuspension();
        f.engine->StartMonitoring();
        for (QDateTime t = At("2007-12-23 09:00:00.000"); t <= At(qPrintable(pausedAt));
             t = t.addSecs(1)) {
            f.clock->set(t);
            f.tick();
        }
        if (!wake.isEmpty()) {
            f.clock->sleepUntil(At(qPrintable(wake)));
            f.tick();
        }
        QCOMPARE(int(f.engine->state()), state);
        QStringList told = f.boxes->messages + f.ftpStatuses;
        for (const HistoryRow& row : f.engine->history())
            told << row.notes;
        const QString all = told.join("|");
        QVERIFY2(!all.contains("KBS1 was not recorded"), qPrintable(all));
        if (said.isEmpty())
            QVERIFY2(!all.contains("asleep") && !all.contains("late"), qPrintable(all));
        else
            QVERIFY2(all.contains(said), qPrintable(all));
    }

    // Asleep (or stopped) across the end: the recording stops when the
    // computer wakes, and says what it lacks and why.
    // The clock set back half an hour in the middle of a recording: it ends
    // by the clock, half an hour longer, and says so; nothing is called a gap.
    void aClockSetBackDuringARecordingIsSaid() {
        EngineFixture f("2007-12-23 09:00:00.000");
        f.setPost("20070101", "0930", "0", "02");
        f.engine->StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:31:00.000");
        QCOMPARE(f.engine->state(), Recording);
        f.tickAt("2007-12-23 09:01:00.000");
        QVERIFY2(f.ftpStatus.contains("clock was set back from 09:31:00 to 09:01:00"),
                 qPrintable(f.ftpStatus));
        QVERIFY(f.ftpStatus.contains("about 30 min longer"));
        f.tickAt("2007-12-23 09:01:00.100");
        QCOMPARE(f.ftpStatuses.filter("set back").size(), 1);
        QCOMPARE(f.engine->state(), Recording);
    }

    void sleepDuringARecordingIsAGap_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("asleep") << "sleep"
                                << "as the computer was asleep from 09:29:50 to 12:00:00";
        QTest::newRow("asleep, as the clock tells")
            << "sleep told"
            << "as the computer was asleep from 09:29:50 to 12:00:00";
        QTest::newRow("stopped") << "stop"
                                 << "as Tavrel was stopped from 09:29:50 to 12:00:00 (the "
                                    "computer was awake";
    }
    void sleepDuringARecordingIsAGap() {
        QFETCH(QString, how);
        QFETCH(QString, said);
        EngineFixture f("2007-12-23 09:00:00.000");
        f.setPost("20070101", "0930", "0", "02");
        if (how != "sleep")
            f.clock->tellSuspension();
        f.engine->StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(f.engine->state(), Recording);
        if (how == "sleep told")
            f.clock->sleepUntil(At("2007-12-23 12:00:00.000"));
        f.tickAt("2007-12-23 12:00:00.000");
        QCOMPARE(f.engine->state(), RecordDone);
        QCOMPARE(f.engine->report().record, QStringLiteral("gaps"));
        QVERIFY2(f.boxes->messages.join("|").contains(said),
                 qPrintable(f.boxes->messages.join("|")));
        QVERIFY2(!f.boxes->messages.join("|").contains(how == "stop" ? "asleep" : "stopped"),
                 qPrintable(f.boxes->messages.join("|")));
    }
};

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
