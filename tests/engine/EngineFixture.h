#pragma once

#include "ChangeAccount.h"
#include "CycleEngine.h"
#include "ProgramDir.h"
#include "RecordingBoxes.h"
#include "TestSoundBackend.h"
#include "TestTime.h"

#include "StoppedRecordings.h"

#include <QTemporaryDir>

// The cycle engine in a program directory of its own, with no window: a clock
// that only moves when the test moves it, boxes that only record their texts,
// the test sound platform, and what the engine reports kept for the test.
struct EngineFixture {
    QTemporaryDir dir;
    ManualClock* clock = nullptr;
    std::shared_ptr<TestSoundBackend> sound;
    MciInterpreter* mci = nullptr; // the sound layer the engine was given
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    std::optional<ConversionDeadlines> conversionDeadlines;
    RecordingBoxes* boxes = nullptr;
    std::unique_ptr<CycleEngine> engine;
    // The latest texts of the lines a front end shows.
    QString ftpStatus, nextAction, clockLine;
    QStringList ftpStatuses; // every FTP status line, oldest first
    bool monitoring = false;
    // The free space the engine sees; the disk's when empty.
    std::function<qint64(const QString&)> freeSpace;

    explicit EngineFixture(const char* now = "2007-12-23 08:00:00.000", quint16 ftp = 21,
                           std::optional<FtpClient::Timeouts> timeouts = {},
                           std::optional<ConversionDeadlines> deadlines = {}) {
        ftpPort = ftp;
        ftpTimeouts = timeouts;
        conversionDeadlines = deadlines;
        start(At(now));
    }
    ~EngineFixture() { stop(); }

    // Ends the run and starts the next one in the same program directory,
    // with the same post and profile.
    void restart() {
        const QDateTime now = clock->now();
        const PostTexts post = engine->post();
        const TFtpSession session = engine->account(1);
        stop();
        start(now);
        engine->setPost(post);
        engine->setAccount(1, session);
    }
    void stop() {
        if (engine)
            engine->Shutdown();
        engine.reset();
        UseExecutablePath({});
    }

    void start(const QDateTime& now) {
        UseExecutablePath(dir.filePath("tavrel"));
        auto ownClock = std::make_unique<ManualClock>(now);
        auto ownBoxes = std::make_unique<RecordingBoxes>();
        clock = ownClock.get();
        boxes = ownBoxes.get();
        // The test sound platform makes as much tone as the clock moves.
        sound = std::make_shared<TestSoundBackend>(clock, 2000);
        CycleServices services;
        services.clock = std::move(ownClock);
        services.boxes = std::move(ownBoxes);
        services.mci = std::make_unique<MciInterpreter>(sound, sound);
        mci = services.mci.get();
        services.ftpPort = ftpPort;
        services.ftpTimeouts = ftpTimeouts;
        services.conversionDeadlines = conversionDeadlines;
        services.freeSpace = freeSpace;
        // A stand-in login manager where the test has one; the system's is
        // no business of a test.
        services.logindBus = qEnvironmentVariableIsSet("TAVREL_LOGIND_BUS")
                                 ? qEnvironmentVariable("TAVREL_LOGIND_BUS")
                                 : QStringLiteral("unix:path=/nonexistent");
        engine = std::make_unique<CycleEngine>(std::move(services));
        QObject::connect(engine.get(), &CycleEngine::ftpStatusChanged,
                         [this](const QString& text) {
                             ftpStatus = text;
                             ftpStatuses << text;
                         });
        QObject::connect(engine.get(), &CycleEngine::nextActionChanged,
                         [this](const QString& text) { nextAction = text; });
        QObject::connect(engine.get(), &CycleEngine::clockChanged,
                         [this](const QString& text) { clockLine = text; });
        QObject::connect(engine.get(), &CycleEngine::monitoringChanged,
                         [this](bool on) { monitoring = on; });
        // The post and the name a first run starts with.
        engine->setPost({"20070101", "0000", "0", "10"});
        ChangeAccount(*engine, 1, [&](TFtpSession& a) { a.Name = QStringLiteral("KBS1"); });
        if (beforeStart)
            beforeStart(*engine);
        engine->Start();
    }
    // What the settings give the engine before it starts, where a test needs more.
    std::function<void(CycleEngine&)> beforeStart;
    void setPost(const char* date, const char* time, const char* hours, const char* minutes) {
        engine->setPost({date, time, hours, minutes});
    }
    void tickAt(const char* now) {
        clock->set(At(now));
        tick();
    }
    // A tick as the timer gives it: none while a stage has paused the timer.
    void tick() {
        if (engine->isTicking())
            engine->tick();
        QVERIFY(LetStoppedRecordingsFinish(*engine));
    }
};
