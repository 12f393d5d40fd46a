// A year of daily cycles with chaos: on one day in ten the program is killed
// at a random stage of the cycle and starts again after a random while; on
// one day in twenty the computer sleeps for a random time around the
// programme; on another one in twenty the clock is set back by up to ten
// minutes, while recording, after the cycle, or across a restart, so that
// the programme's minute may come round again. The clock is injected, the
// converter is a real process and the upload goes to a real FTP server. After
// each kill and each step every copy on the server is one recording's, under
// a name of its own, and nothing was deleted there that no record says was
// stored. At the end every day's programme is on the server, or was reported
// missed with its reason.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "RecordsOnDisk.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

const QString kName = QStringLiteral("Daybreak");

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestChaosYear : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineFixture> f_;
    QDateTime t_;

    CycleEngine& w() { return *f_->engine; }

    void profile() {
        ChangeAccount(w(), 1, [&](TFtpSession& a) {
            a.Name = kName;
            a.Server = QStringLiteral("127.0.0.1");
            a.UserName = qEnvironmentVariable("FTP_USER");
            a.Password = qEnvironmentVariable("FTP_PASSWORD");
            a.UploadPath = QStringLiteral("/");
        });
        f_->setPost("20261215", "0600", "0", "01");
    }

    // One tick at `at`; work the tick started in the background (a
    // conversion, an upload) is let run to its end, as it would between
    // real ticks.
    void tick(const QDateTime& at) {
        t_ = at;
        f_->clock->set(at);
        if (w().isTicking())
            w().tick();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !w().isBusyInBackground() && !w().hasOpenBackgroundConnection() &&
                       !w().isFinishingARecording();
            },
            20000));
    }

    // Ticks every 5 minutes while work waits, else hourly, until `until`.
    void idleUntil(const QDateTime& until) {
        while (t_ < until && !QTest::currentTestFailed()) {
            const QDateTime next = t_.addSecs(PendingOnDisk().isEmpty() ? 3600 : 300);
            tick(next < until ? next : until);
        }
    }

    // Ticks until `stop` says so; false when it never did. While the cycle
    // only watches the clock (Waiting, Recording) a tick comes each second
    // of the clock; while a stage works, every 100 ms, with the real time
    // its converter or FTP server needs between them.
    bool runUntil(const std::function<bool()>& stop) {
        for (int i = 0; i < 6000 && !QTest::currentTestFailed(); ++i) {
            if (stop())
                return true;
            const TAppState s = w().state();
            const bool watching = s == Waiting || s == Recording || s == Idle;
            if (w().isTicking()) {
                t_ = t_.addMSecs(watching ? 1000 : 100);
                f_->clock->set(t_);
                w().tick();
                if (!LetStoppedRecordingsFinish(w()))
                    return false;
            }
            if (watching)
                QCoreApplication::processEvents();
            else
                QTest::qWait(2);
        }
        return stop();
    }

    // The program dies at once: nothing more is written, and the capture
    // file stays as the last second left it (the sound layer of a process
    // that is merely destroyed would tidy it away).
    void kill() {
        const QString capture = f_->dir.filePath(WaveRecording::kCaptureFileName);
        const QByteArray image = ReadFile(capture);
        const QStringList before = QDir(f_->dir.path()).entryList({"_unsaved-*"});
        f_->engine.reset();
        for (const QString& name : QDir(f_->dir.path()).entryList({"_unsaved-*"}))
            if (!before.contains(name))
                QFile::remove(f_->dir.filePath(name));
        if (!image.isEmpty()) {
            QFile file(capture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
    }

    // Every record, the finished ones from the archive too.
    QList<RecordingRecord> allRecords() { return AllRecordsOnDisk(); }

    // Each MP3 on the server is the copy of the one recording whose record
    // says it stored it there (or of one whose upload is still to finish),
    // no two records name one copy, and the server was asked to delete only
    // what a record says it holds.
    void checkCopies(const QString& after) {
        const QString ftpRoot = qEnvironmentVariable("FTP_ROOT");
        QHash<QString, QString> storedBy; // name on the server -> record id
        QSet<QString> unfinished;         // MP3 names of uploads still to finish
        for (const RecordingRecord& r : allRecords()) {
            if (r.stage != RecordingRecord::Stage::Uploaded) {
                if (!r.mp3Name.isEmpty())
                    unfinished.insert(r.mp3Name);
                continue;
            }
            QVERIFY2(r.stored,
                     qPrintable(QStringLiteral("%1: %2 says not where it went").arg(after, r.id)));
            const QString name = r.stored->name;
            QVERIFY2(!storedBy.contains(name),
                     qPrintable(QStringLiteral("%1: %2 and %3 both stored %4")
                                    .arg(after, storedBy.value(name), r.id, name)));
            storedBy.insert(name, r.id);
            QVERIFY2(
                QFileInfo(ftpRoot + u'/' + name).size() ==
                    QFileInfo(f_->dir.filePath(r.mp3Name)).size(),
                qPrintable(QStringLiteral("%1: %2 is not whole on the server").arg(after, name)));
        }
        for (const QString& mp3 : QDir(ftpRoot).entryList({QStringLiteral("*.mp3")}))
            QVERIFY2(
                storedBy.contains(mp3) || unfinished.contains(mp3),
                qPrintable(
                    QStringLiteral("%1: no record accounts for %2 on the server").arg(after, mp3)));
        QFile log(qEnvironmentVariable("FTP_LOG"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.startsWith("DELE "))
                QVERIFY2(storedBy.contains(QString::fromUtf8(line.mid(5)).trimmed()),
                         qPrintable(QStringLiteral("%1: the server was asked to %2")
                                        .arg(after, QString::fromUtf8(line))));
    }

    void restartAt(const QDateTime& at) {
        const bool resume = QFile::exists(f_->dir.filePath("_monitoring"));
        f_->start(at);
        profile();
        t_ = at;
        QVERIFY(resume);
        w().ResumeMonitoring();
    }

private slots:
    void yearWithChaos() {
        // A fixed year by default, so that the suite gives the same answer
        // every time; CHAOS_SEED=random draws a new one, any number replays it.
        const QString asked = qEnvironmentVariable("CHAOS_SEED");
        const quint32 seed = asked == u"random" ? QRandomGenerator::global()->generate()
                             : asked.isEmpty() ? 2315873309u
                                               : asked.toUInt();
        qInfo("CHAOS_SEED=%u (set it to replay this year)", seed);
        QRandomGenerator rng(seed);
        // The clock's steps draw from a generator of their own, so that the
        // kills and sleeps of a seed stay on the days they always fell on.
        QRandomGenerator steps(seed ^ 0x5eb4c10cu);
        const QString ftpRoot = qEnvironmentVariable("FTP_ROOT");
        f_ = std::make_unique<EngineFixture>("2026-12-31 22:00:00.000",
                                             quint16(qEnvironmentVariableIntValue("FTP_PORT")));
        const QString converter = f_->dir.filePath("ffmpeg.exe");
        {
            QFile script(converter);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexec cp \"$2\" \"$3\"\n");
        }
        QVERIFY(QFile::setPermissions(converter,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        profile();
        w().StartMonitoring();
        t_ = f_->clock->now();

        const QStringList stages{"waiting", "capturing", "saved", "converting", "uploading"};
        const QStringList stepKinds{"while recording", "after the cycle", "across a restart"};
        QStringList chaos;
        const QDate first(2027, 1, 1);
        for (QDate day = first; day.year() == 2027 && !QTest::currentTestFailed();
             day = day.addDays(1)) {
            bool checkDay = false; // a kill or a step of the clock comes today
            idleUntil(QDateTime(day, QTime(5, 50)));
            const QDateTime start(day, QTime(5, 59, 50));
            if (rng.bounded(20) == 0) {
                // Asleep from somewhere around the start, for 1 min to 3 h.
                const QDateTime from = start.addSecs(rng.bounded(-600, 120));
                const QDateTime to = from.addSecs(rng.bounded(60, 3 * 3600));
                chaos << day.toString(Qt::ISODate) + QStringLiteral(": asleep %1 to %2")
                                                        .arg(from.toString("HH:mm:ss"),
                                                             to.toString("HH:mm:ss"));
                // Ticks as the timer gives them up to the sleep, then the
                // first tick after the wake.
                if (from > t_.addSecs(60)) {
                    tick(from.addSecs(-30) > t_ ? from.addSecs(-30) : t_);
                    QVERIFY(runUntil([&] { return t_ >= from; }));
                }
                tick(to);
            }
            if (rng.bounded(10) == 0) {
                const QString at = stages[int(rng.bounded(stages.size()))];
                const qint64 downSeconds = rng.bounded(0, 4 * 3600);
                chaos << day.toString(Qt::ISODate) +
                             QStringLiteral(": killed %1, down %2 s").arg(at).arg(downSeconds);
                tick(start.addSecs(-30));
                const bool reached = runUntil([&] {
                    const TAppState s = w().state();
                    return (at == "waiting" && t_ >= start.addSecs(-5)) ||
                           (at == "capturing" && s == Recording && t_ >= start.addSecs(20)) ||
                           (at == "saved" && s == RecordDone) ||
                           (at == "converting" && s == Encoding) ||
                           (at == "uploading" && s >= FTPConnecting && s <= FTPDisconnecting) ||
                           (s == Waiting && t_ > start.addSecs(90));
                });
                QVERIFY2(reached, qPrintable(chaos.last()));
                kill();
                restartAt(t_.addSecs(downSeconds));
                checkDay = true;
            }
            QString step;
            qint64 back = 0;
            if (steps.bounded(20) == 0) {
                step = stepKinds[int(steps.bounded(stepKinds.size()))];
                back = steps.bounded(60, 10 * 60);
                chaos << day.toString(Qt::ISODate) +
                             QStringLiteral(": clock set back %1 s %2").arg(back).arg(step);
                checkDay = true;
            }
            const auto cycleDone = [&] {
                return w().state() == Waiting && t_ > QDateTime(day, QTime(6, 1, 20));
            };
            // Whatever state the day is in, let it run to Waiting.
            idleUntil(QDateTime(day, QTime(5, 59, 40)));
            if (step == u"while recording") {
                QVERIFY(runUntil([&] {
                    return (w().state() == Recording && t_ >= start.addSecs(5)) || cycleDone();
                }));
                if (w().state() == Recording)
                    tick(t_.addSecs(-back));
            }
            QVERIFY2(runUntil(cycleDone),
                     qPrintable(day.toString(Qt::ISODate) + u' ' + AppStateText(w().state())));
            if (step == u"after the cycle" || step == u"across a restart") {
                if (step == u"after the cycle") {
                    tick(t_.addSecs(-back));
                } else {
                    kill();
                    restartAt(t_.addSecs(-back));
                }
                QVERIFY2(runUntil(cycleDone),
                         qPrintable(chaos.last() + u' ' + AppStateText(w().state())));
            }
            if (checkDay)
                checkCopies(chaos.last());
        }
        idleUntil(QDateTime(QDate(2028, 1, 1), QTime(12, 0)));
        QVERIFY(!QTest::currentTestFailed());
        qInfo("chaos: %s", qPrintable(chaos.join(QStringLiteral("; "))));
        checkCopies(QStringLiteral("the year"));

        // Every day: on the server, or reported missed with why.
        QStringList unaccounted;
        // Every record, the finished ones from the archive too.
        const QList<RecordingRecord> records = allRecords();
        for (QDate day = first; day.year() == 2027; day = day.addDays(1)) {
            const QString prefix = day.toString(u"yyMMdd") + u'-';
            const QStringList uploaded =
                QDir(ftpRoot).entryList({prefix + QStringLiteral("*-") + kName + QStringLiteral("*.mp3")});
            const bool missed = std::any_of(records.begin(), records.end(), [&](const auto& r) {
                return r.stage == RecordingRecord::Stage::Missed && r.plannedStart.date() == day &&
                       !r.note.isEmpty();
            });
            if (uploaded.isEmpty() && !missed)
                unaccounted << day.toString(Qt::ISODate);
            for (const QString& mp3 : uploaded)
                QVERIFY2(ReadFile(ftpRoot + u'/' + mp3) == ReadFile(f_->dir.filePath(mp3)),
                         qPrintable(mp3));
        }
        QVERIFY2(unaccounted.isEmpty(), qPrintable(unaccounted.join(u' ')));
        QTRY_VERIFY2(PendingOnDisk().isEmpty(), qPrintable(PendingOnDisk().value(0).mp3Name));
        // Each WAV goes once the record saying "done" is on the disk.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(f_->dir.path()).entryList({"*.wav"}).isEmpty(), 20000);
        f_.reset();
    }
};

QTEST_MAIN(TestChaosYear)
#include "tst_chaosyear.moc"
