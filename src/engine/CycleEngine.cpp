// The engine's life: what it is built with, its start and end, and the report
// it keeps for whoever shows it.
#include "CycleEngine.h"

#include "Conversion.h"
#include "EventLog.h"
#include "Failure.h"
#include "History.h"
#include "LogBoxes.h"
#include "Mp3Player.h"
#include "Notifier.h"
#include "NotifyCommand.h"
#include "OwnFiles.h"
#include "ProgramDir.h"
#include "SleepInhibitor.h"
#include "Worker.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// The tick: often enough that a start or an end is met within a tenth of a
// second, rarely enough to cost next to nothing for months.
constexpr int kTickMs = 100;

} // namespace

CycleEngine::CycleEngine(CycleServices services, QObject* parent)
    : QObject(parent)
    , clock_(std::move(services.clock))
    , mci_(std::move(services.mci))
    , ftpPort_(services.ftpPort)
    , ftpTimeouts_(services.ftpTimeouts)
    , conversionDeadlines_(services.conversionDeadlines)
    , queue_(ProgramDir()) {
    freeSpace_ = services.freeSpace ? std::move(services.freeSpace) : FreeSpaceOnDisk;
    if (!clock_)
        clock_ = std::make_unique<SystemClock>();
    notifier_ = new Notifier(services.boxes ? std::move(services.boxes)
                                            : std::make_unique<LogBoxes>(),
                             this);
    connect(notifier_, &Notifier::statusChanged, this, &CycleEngine::ftpStatusChanged);
    bindNotices(services);
    // A link found where an own file belongs may be found on the capture's
    // thread too; the notice waits for the event loop.
    SetOwnFileLinkReporter([notifier = QPointer<Notifier>(notifier_)](const QString& text) {
        if (notifier)
            QMetaObject::invokeMethod(
                notifier,
                [notifier, text] {
                    if (notifier)
                        notifier->failure(text);
                },
                Qt::QueuedConnection);
    });
    if (!mci_)
        mci_ = MakeSystemMci();
    StartMargin = services.margins.start;
    EndMargin = services.margins.end;
    MainSession = std::make_unique<TFtpSession>();
    SecondSession = std::make_unique<TFtpSession>();
    programmes_[0].number = 1;
    programmes_[0].active = true;
    programmes_[0].session = MainSession.get();
    programmes_[1].number = 2;
    programmes_[1].session = SecondSession.get();
    for (Programme& p : programmes_)
        p.capture = std::make_unique<Capture>(*mci_, this, p.alias());
    sleepLock_ = new SleepInhibitor(services.logindBus, this);
    // Said once, in the log: a machine without a login manager records all
    // the same, and a box every day would say nothing new.
    connect(sleepLock_, &SleepInhibitor::unavailable, this, [this](const QString& reason) {
        LogBoxes::log("notice", reason);
        eventLog_->write(NoticeKindWord(Notice::Kind::Info), {}, reason);
    });

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, [this] { TimerTask(); });
    history_ = new History(queue_, this);
    connect(history_, &History::reportChanged, this, &CycleEngine::reportChanged);
    connect(history_, &History::recordingReportChanged, this, &CycleEngine::recordingReportChanged);
    connect(history_, &History::changed, this, &CycleEngine::historyChanged);
    // A disk that takes no record is said once; the records wait in memory
    // and are written when it takes them again.
    connect(&queue_.writer(), &RecordWriter::writeFailed, this, [this](const QString& text) {
        notifier_->failure(text + QStringLiteral(". Tavrel keeps the record in memory and "
                                                 "writes it as soon as the disk takes it."));
    });
    connect(&queue_.writer(), &RecordWriter::writesResumed, this, [this] {
        notifier_->status(QStringLiteral("The records of the recordings are written to disk again"));
    });
    bindSound();
    bindWorker();
    player_ = new Mp3Player(*mci_, this);
    connect(player_, &Mp3Player::ended, this, [this] {
        if (AppState == Playing)
            endPlayback();
    });
}

CycleEngine::~CycleEngine() {
    SetOwnFileLinkReporter(nullptr);
}

void CycleEngine::tellTagsNotWritten(const QString& why) {
    tellAbout(nullptr, Notice::Kind::Warning, QStringLiteral("The MP3 has no tags: %1").arg(why),
              Notice::Shown::MessageBox);
}

void CycleEngine::RunHandler(const std::function<void()>& handler) {
    RunHandler(handler, [this](const QString& text) { notifier_->failure(text); });
}

void CycleEngine::RunHandler(const std::function<void()>& handler,
                             const std::function<void(const QString&)>& onFailure) {
    try {
        handler();
    } catch (const std::exception&) {
        onFailure(FailureText(std::current_exception()));
    }
}

void CycleEngine::configure(const EngineConfig& config) {
    // A programme the settings no longer hold records no more.
    for (int number : {1, 2})
        if (std::none_of(config.rows.begin(), config.rows.end(),
                         [number](const EngineConfig::Row& row) { return row.number == number; }))
            setProgrammeActive(number, false);
    for (const EngineConfig::Row& row : config.rows) {
        const int number = row.number;
        setPost(row.post, number);
        setAccount(number, row.account);
        setProgrammeActive(number, row.active);
        setWeekdays(number, row.weekdays);
        setInput(number, row.input);
    }
    setRecordingFormat(config.format);
    notifyCommand_->setCommand(config.notifyCommand);
    keepDays_ = config.keepDays;
}

void CycleEngine::setPost(const PostTexts& post, int number) {
    programme(number).post = post;
}

const PostTexts& CycleEngine::post(int number) const {
    return programme(number).post;
}

// The first programme is always on. A programme switched off while it
// captures finishes that recording (monitoring is locked while it runs, so
// only a driver does this).
void CycleEngine::setProgrammeActive(int number, bool active) {
    if (number != 1)
        programme(number).active = active;
}

void CycleEngine::setWeekdays(int number, const Weekdays& days) {
    programme(number).schedule.setWeekdays(days);
}

const Weekdays& CycleEngine::weekdays(int number) const {
    return programme(number).schedule.weekdays();
}

// Taken at the programme's next start; a capture under way keeps its input.
void CycleEngine::setInput(int number, const QString& input) {
    programme(number).input = input;
}

const QString& CycleEngine::input(int number) const {
    return programme(number).input;
}

bool CycleEngine::programmeActive(int number) const {
    return programme(number).active;
}

void CycleEngine::setAccount(int number, const TFtpSession& account) {
    *programme(number).session = account;
}

const TFtpSession& CycleEngine::account(int number) const {
    return *programme(number).session;
}

TFtpSession& CycleEngine::session(int number) const {
    return *programme(number).session;
}

void CycleEngine::holdUploads(const QString& reason, int number) {
    programme(number).uploadsHeld = reason;
}

qint64 CycleEngine::historySize() const {
    return history_->size();
}

QList<CycleEngine::HistoryRow> CycleEngine::historyPage(qint64 first, qint64 count) const {
    return history_->page(first, count);
}

void CycleEngine::setRecordingFormat(RecordingFormat format) {
    RecChannels = format.channels;
    RecSamplesPerSec = format.samplesPerSec;
}

void CycleEngine::Start() {
    SetAppState(Idle);
    emit monitoringChanged(false);
    RunHandler([this] { recoverEarlierRuns(); });
    showPendingUploads();
    // Once a run, at its first quiet tick (with the settings in place by
    // then): the feeds against the records, so that a feed an earlier run
    // left half published is published again; the local copies; the disk.
    for (const Programme& p : programmes_)
        publicationDue(p.number);
    localCopiesDue_ = true;
    spaceCheckDue_ = true;
    Timer1->start();
}

void CycleEngine::Shutdown() {
    // A recording that ended a moment ago becomes whole, and Captured, now.
    for (Programme& p : programmes_)
        RunHandler([&] { p.capture->finishEnding(); });
    Timer1->stop();
    // A recording under way is saved as it stands, so that the next run
    // converts and uploads what was captured.
    for (Programme& p : programmes_)
        if (p.capturing())
            RunHandler([&] { saveRecordingAtShutdown(p); });
    // What is under way stays in its record as it is: the next run finds the
    // capture, converts the WAV again, or makes the upload again. A converter
    // left running would only write a file nobody renames.
    worker_->abort();
    // The records reach the disk before the run ends (a disk that refuses
    // them is given a few seconds): they are what the next run starts from.
    queue_.flush(std::chrono::seconds(5));
}

bool CycleEngine::wasMonitoringWhenLastEnded() const {
    return runMarker_.wasLeftByTheLastRun();
}

void CycleEngine::userEndedTheRun() {
    runMarker_.remove();
}

void CycleEngine::setReport(const QString& id, QString Report::*field, const QString& text) {
    history_->setWord(id, field, text);
}

void CycleEngine::setPlayable(bool playable) {
    playable_ = playable;
    emit playableChanged(playable);
}
