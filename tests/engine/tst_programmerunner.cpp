// Programmes as runners, any number of them, keyed by the N of [program<N>]:
// each records its own windows from its own input into a capture of its own,
// side by side with the others, and hands over a WAV with a record at
// Captured. The sound platform is the tests' own, fed as the clock moves.
#include "EngineFixture.h"
#include "History.h"
#include "Notifier.h"
#include "ProgramDir.h"
#include "ProgrammeRunner.h"
#include "RecordBook.h"
#include "RecordingBoxes.h"
#include "RecordingQueue.h"
#include "TestSoundBackend.h"
#include "TestTime.h"
#include "WavWriter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// One programme of a row: its number, its From (HHMM) and its minutes.
struct Slot {
    int number;
    QString from;
    int minutes;
};

// A disk whose syncs wait while held, as a busy disk makes them.
struct HeldSync {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;

    static int sync(int fd) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [] { return !held; });
        return ::fdatasync(fd);
    }
    static void hold(bool on) {
        std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Slot>)

class TestProgrammeRunner : public QObject {
    Q_OBJECT

private slots:
    void eachRecordsItsOwnWindow_data() {
        QTest::addColumn<QList<Slot>>("programmes");
        QTest::newRow("three apart") << QList<Slot>{{1, "0600", 1}, {2, "0603", 1}, {3, "0606", 1}};
        QTest::newRow("two overlapping, one apart")
            << QList<Slot>{{1, "0600", 1}, {2, "0600", 2}, {3, "0604", 1}};
        QTest::newRow("all three at once")
            << QList<Slot>{{1, "0600", 2}, {2, "0601", 2}, {3, "0602", 1}};
        // Numbers with gaps: the N of the settings' sections, nothing else.
        QTest::newRow("numbers 1, 3, 7")
            << QList<Slot>{{1, "0600", 1}, {3, "0600", 1}, {7, "0601", 1}};
    }
    void eachRecordsItsOwnWindow() {
        QFETCH(QList<Slot>, programmes);
        QTemporaryDir dir;
        UseExecutablePath(dir.filePath("tavrel"));
        const auto forget = qScopeGuard([] { UseExecutablePath({}); });
        ManualClock clock(At("2027-01-10 05:58:00.000"));
        auto sound = std::make_shared<TestSoundBackend>(&clock, 2000);
        MciInterpreter mci(sound, sound);
        RecordingQueue queue(ProgramDir());
        queue.load(clock.now());
        History history(queue);
        auto boxes = std::make_unique<RecordingBoxes>();
        RecordingBoxes& said = *boxes;
        Notifier notifier(std::move(boxes));
        RecordBook records(queue, history, notifier);
        const RecordingFormat format{2, 44100};
        const ProgrammeSchedule::Margins margins{TimeSpan(0, 0, 10), TimeSpan(0, 0, 10)};

        std::map<int, std::unique_ptr<ProgrammeRunner>> runners;
        std::map<int, QStringList> saved; // record ids, by programme
        for (const Slot& slot : programmes) {
            auto runner = std::make_unique<ProgrammeRunner>(
                slot.number, ProgrammeRunner::Services{records, clock, mci, margins, format, &mci});
            runner->setPost({"20270110", slot.from, "0",
                             QString::number(slot.minutes).rightJustified(2, u'0')});
            runner->setActive(true);
            runner->account().Name = QStringLiteral("P%1").arg(slot.number);
            runner->setInput(slot.number == 1 ? QString()
                                              : QStringLiteral("tuner-%1").arg(slot.number));
            connect(runner.get(), &ProgrammeRunner::captureSaved, this,
                    [&saved, n = slot.number](const QString& id) { saved[n] << id; });
            runner->monitoringStarts();
            runners[slot.number] = std::move(runner);
        }
        QCOMPARE(runners.rbegin()->second->alias(),
                 QStringLiteral("WAVEFILE%1").arg(runners.rbegin()->first));

        for (QDateTime t = clock.now(); t < At("2027-01-10 06:09:00.000"); t = t.addSecs(1)) {
            clock.set(t);
            const ClockReading reading = clock.read();
            for (auto& [number, runner] : runners)
                runner->tick(reading, clock.pauseClocks());
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return std::none_of(runners.begin(), runners.end(),
                                        [](const auto& e) { return e.second->isEnding(); });
                },
                10000));
        }
        QVERIFY2(said.errors.isEmpty(), qPrintable(said.errors.join(" | ")));
        QVERIFY(queue.flush());
        for (const Slot& slot : programmes) {
            QCOMPARE(saved[slot.number].size(), 1);
            const RecordingRecord* r = queue.find(saved[slot.number][0]);
            QVERIFY(r);
            QCOMPARE(r->programme, slot.number);
            QCOMPARE(r->stage, RecordingRecord::Stage::Captured);
            QCOMPARE(r->name, QStringLiteral("P%1").arg(slot.number));
            QCOMPARE(r->recordText, QStringLiteral("done"));
            QVERIFY2(r->wavName.endsWith(QStringLiteral("-P%1.wav").arg(slot.number)),
                     qPrintable(r->wavName));
            // The whole window and both margins, in a WAV of its own.
            QCOMPARE(r->startedAt.secsTo(r->endedAt), slot.minutes * 60 + 20);
            QVERIFY(QFileInfo(WaveDir() + r->wavName).size() > 44);
        }
        QStringList asked = sound->sourcesAskedFor();
        asked.removeDuplicates();
        asked.sort();
        QStringList inputs;
        for (const Slot& slot : programmes)
            inputs << (slot.number == 1 ? QString() : QStringLiteral("tuner-%1").arg(slot.number));
        inputs.sort();
        QCOMPARE(asked, inputs);
    }

    // Programme 3 is a programme of its own: the engine once took any number
    // but 2 for programme 1, so its post and its account overwrote the first's.
    void programmeThreeIsNotProgrammeOne() {
        EngineFixture f("2027-01-10 05:58:00.000");
        EngineConfig config;
        config.rows.resize(2);
        config.rows[0].post = {"20270110", "0600", "0", "01"};
        config.rows[0].account.Name = QStringLiteral("One");
        config.rows[1].number = 3;
        config.rows[1].active = true;
        config.rows[1].post = {"20270110", "0603", "0", "01"};
        config.rows[1].account.Name = QStringLiteral("Three");
        config.rows[1].input = QStringLiteral("tuner-3");
        f.engine->configure(config);
        QCOMPARE(f.engine->post(1).startTime, QStringLiteral("0600"));
        QCOMPARE(f.engine->post(3).startTime, QStringLiteral("0603"));
        QCOMPARE(f.engine->account(1).Name, QStringLiteral("One"));
        QCOMPARE(f.engine->account(3).Name, QStringLiteral("Three"));
        QVERIFY(f.engine->programmeActive(3));

        f.engine->StartMonitoring();
        for (QDateTime t = f.clock->now(); t < At("2027-01-10 06:06:00.000"); t = t.addSecs(1)) {
            f.clock->set(t);
            f.tick();
        }
        const QList<CycleEngine::HistoryRow> rows = f.engine->history();
        QCOMPARE(rows.size(), 2);
        // Newest first: programme 3's, from its own input, under its own name.
        QCOMPARE(rows[0].programme, 3);
        QVERIFY2(rows[0].report.mp3Name.endsWith(QStringLiteral("0603-Three.mp3")),
                 qPrintable(rows[0].report.mp3Name));
        QCOMPARE(rows[1].programme, 1);
        QVERIFY2(rows[1].report.mp3Name.endsWith(QStringLiteral("0600-One.mp3")),
                 qPrintable(rows[1].report.mp3Name));
        QVERIFY(f.sound->sourcesAskedFor().contains(QStringLiteral("tuner-3")));
    }

    // A programme the settings no longer hold records no more; one that is
    // capturing when it goes finishes that recording first.
    // A slow disk holds the WAV's last sync well past the stop: the record
    // still ends when the capture stopped, so the judgement counts no audio
    // as missed and the window is the recording's length.
    void theEndIsTheStopNotTheSave() {
        QTemporaryDir dir;
        UseExecutablePath(dir.filePath("tavrel"));
        const auto forget = qScopeGuard([] { UseExecutablePath({}); });
        WavWriter::SetSyncForTesting(&HeldSync::sync);
        const auto release = qScopeGuard([] {
            HeldSync::hold(false);
            WavWriter::SetSyncForTesting(nullptr);
        });
        ManualClock clock(At("2027-01-10 05:59:40.000"));
        auto sound = std::make_shared<TestSoundBackend>(&clock, 2000);
        MciInterpreter mci(sound, sound);
        RecordingQueue queue(ProgramDir());
        queue.load(clock.now());
        History history(queue);
        Notifier notifier(std::make_unique<RecordingBoxes>());
        RecordBook records(queue, history, notifier);
        ProgrammeRunner runner(1, ProgrammeRunner::Services{records, clock, mci,
                                                            {TimeSpan(0, 0, 10), TimeSpan(0, 0, 10)},
                                                            {2, 44100}, &mci});
        runner.setPost({"20270110", "0600", "0", "01"});
        runner.account().Name = QStringLiteral("Slow");
        QStringList saved;
        connect(&runner, &ProgrammeRunner::captureSaved, this,
                [&](const QString& id) { saved << id; });
        runner.monitoringStarts();
        const auto tickAt = [&](const QDateTime& t) {
            clock.set(t);
            runner.tick(clock.read(), clock.pauseClocks());
        };
        for (QDateTime t = clock.now(); t < At("2027-01-10 06:01:10.000"); t = t.addSecs(1))
            tickAt(t);
        HeldSync::hold(true);
        // The first tick past the end stops the capture; its save waits for the disk.
        for (QDateTime t = At("2027-01-10 06:01:10.000"); t < At("2027-01-10 06:01:40.000");
             t = t.addSecs(1)) {
            tickAt(t);
            QCoreApplication::processEvents();
        }
        HeldSync::hold(false);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
        const RecordingRecord* r = queue.find(saved[0]);
        QVERIFY(r);
        QVERIFY2(r->endedAt <= At("2027-01-10 06:01:11.000"), qPrintable(r->endedAt.toString()));
        QCOMPARE(r->recordText, QStringLiteral("done"));
    }

    void aProgrammeThatLeavesFinishesItsRecording() {
        EngineFixture f("2027-01-10 05:58:00.000");
        EngineConfig config;
        config.rows.resize(2);
        config.rows[0].post = {"20270201", "0900", "0", "01"}; // not before February
        config.rows[0].account.Name = QStringLiteral("One");
        config.rows[1].number = 4;
        config.rows[1].active = true;
        config.rows[1].post = {"20270110", "0600", "0", "02"};
        config.rows[1].account.Name = QStringLiteral("Four");
        f.engine->configure(config);
        f.engine->StartMonitoring();
        for (QDateTime t = At("2027-01-10 05:59:00.000"); t < At("2027-01-10 06:00:00.000");
             t = t.addSecs(1)) {
            f.clock->set(t);
            f.tick();
        }
        QCOMPARE(f.engine->state(), Recording);
        config.rows.resize(1);
        f.engine->configure(config);
        for (QDateTime t = At("2027-01-10 06:00:00.000"); t < At("2027-01-10 06:05:00.000");
             t = t.addSecs(1)) {
            f.clock->set(t);
            f.tick();
        }
        const QList<CycleEngine::HistoryRow> rows = f.engine->history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].programme, 4);
        QCOMPARE(rows[0].report.record, QStringLiteral("done")); // its whole window
        QVERIFY(!f.engine->programmeActive(4));
        QCOMPARE(f.engine->post(4).startTime, QString());
        // Not recorded again the next day.
        for (QDateTime t = At("2027-01-11 05:59:00.000"); t < At("2027-01-11 06:05:00.000");
             t = t.addSecs(1)) {
            f.clock->set(t);
            f.tick();
        }
        QCOMPARE(f.engine->historySize(), 1);
    }
};

QTEST_GUILESS_MAIN(TestProgrammeRunner)
#include "tst_programmerunner.moc"
