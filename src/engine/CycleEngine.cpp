// The engine's life: what it is built with, its start and end, and the report
// it keeps for whoever shows it.
#include "CycleEngine.h"

#include "BusySleepLock.h"
#include "Conversion.h"
#include "EventLog.h"
#include "Failure.h"
#include "History.h"
#include "LogBoxes.h"
#include "Mp3Player.h"
#include "Notifier.h"
#include "OwnFiles.h"
#include "ProgramDir.h"
#include "SoundLayerNotices.h"
#include "TransportRegistry.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>

namespace {

// The tick: often enough that a start or an end is met within a tenth of a
// second, rarely enough to cost next to nothing for months.
constexpr int kTickMs = 100;

} // namespace

// What the pipeline asks of the engine: the state line, the programmes'
// accounts and whether a recording is near.
class CycleEngine::PipelineHost final : public RecordingPipeline::Host {
public:
    explicit PipelineHost(CycleEngine& engine)
        : e_(engine) {}
    TAppState stateSet() const override { return e_.setState_; }
    void setState(TAppState state) override { e_.SetAppState(state); }
    bool anyCapture() const override { return e_.anyCapture(); }
    bool recordingIsNear() const override { return e_.recordingIsNear(); }
    TFtpSession* accountOf(int number) override { return e_.accountOf(number); }
    QString uploadsHeldOf(int number) const override { return e_.uploadsHeldOf(number); }
    bool isConfigured(int number) const override { return e_.findRunner(number); }
    void dropVanishedWork() override { e_.dropVanishedWork(); }
    void setPlayable(bool playable) override { e_.setPlayable(playable); }
    QDateTime now() const override { return e_.now(); }

private:
    CycleEngine& e_;
};

CycleEngine::CycleEngine(CycleServices services, QObject* parent)
    : QObject(parent)
    , clock_(std::move(services.clock))
    , mci_(std::move(services.mci))
    , queue_(ProgramDir())
    , nextDaySpace_(std::move(services.freeSpace)) {
    if (!clock_)
        clock_ = std::make_unique<SystemClock>();
    notifier_ = new Notifier(services.boxes ? std::move(services.boxes)
                                            : std::make_unique<LogBoxes>(),
                             this);
    connect(notifier_, &Notifier::statusChanged, this, &CycleEngine::ftpStatusChanged);
    listeners_ = new NoticeListeners(
        *notifier_, services, [this] { return clock_->now(); }, this);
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
    recovery_ = std::make_unique<StartupRecovery>(queue_, boxes(), *clock_);
    margins_ = services.margins;
    sleepLock_ = new BusySleepLock(services.logindBus, runners_, eventLog(), this);

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, [this] { TimerTask(); });
    history_ = new History(queue_, this);
    records_ = new RecordBook(queue_, *history_, *notifier_, this);
    connect(records_, &RecordBook::changed, this, &CycleEngine::historyChanged);
    pipelineHost_ = std::make_unique<PipelineHost>(*this);
    // The transport of an upload: the kind the Server field names (see
    // TransportRegistry), made with the engine's FTP port and deadlines.
    Worker::TransportFactory transports = [this, ftpPort = services.ftpPort,
                                           ftpTimeouts = services.ftpTimeouts](
                                              int programme) -> Transport* {
        const TFtpSession* account = accountOf(programme);
        TransportOptions options;
        options.ftpPort = ftpPort;
        options.timeouts = ftpTimeouts;
        return TransportFor(account ? account->Server : QString()).make(options).release();
    };
    pipeline_ = new RecordingPipeline(*pipelineHost_, *records_, *clock_, std::move(transports),
                                      this);
    if (services.conversionDeadlines)
        pipeline_->setConversionDeadlines(*services.conversionDeadlines);
    connect(pipeline_, &RecordingPipeline::progressChanged, this, &CycleEngine::progressChanged);
    connect(pipeline_, &RecordingPipeline::transportMemoryChanged, this,
            &CycleEngine::transportMemoryChanged);
    runner(1); // programme 1 is always there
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
    sound_ = new SoundLayerNotices(*mci_, runners_, queue_, *records_, *notifier_, this);
    connect(sound_, &SoundLayerNotices::inputLevelChanged, this, &CycleEngine::inputLevelChanged);
    player_ = new Mp3Player(*mci_, this);
    connect(player_, &Mp3Player::ended, this, [this] {
        if (AppState == Playing)
            endPlayback();
    });
}

CycleEngine::~CycleEngine() {
    SetOwnFileLinkReporter(nullptr);
}

void CycleEngine::RunHandler(const std::function<void()>& handler) {
    records_->guard(handler);
}

void CycleEngine::configure(const EngineConfig& config) {
    // A programme the settings no longer hold records no more.
    QList<int> gone;
    for (const auto& [number, runner] : runners_)
        if (number != 1 &&
            std::none_of(config.rows.begin(), config.rows.end(),
                         [number](const EngineConfig::Row& row) { return row.number == number; }))
            gone << number;
    for (int number : gone)
        letGo(number);
    for (const EngineConfig::Row& row : config.rows) {
        const int number = row.number;
        setPost(row.post, number);
        setAccount(number, row.account);
        setProgrammeActive(number, row.active);
        setWeekdays(number, row.weekdays);
        setInput(number, row.input);
    }
    setRecordingFormat(config.format);
    listeners_->setNotifyCommand(config.notifyCommand);
    pipeline_->setKeepDays(config.keepDays);
}

ProgrammeRunner& CycleEngine::runner(int number) {
    if (ProgrammeRunner* found = runners_[number])
        return *found;
    leaving_.remove(number);
    formerAccounts_.erase(number);
    auto* made =
        new ProgrammeRunner(number, {*records_, *clock_, *mci_, margins_, format_, this}, this);
    runners_[number] = made;
    sleepLock_->programmesChanged();
    inOrder_.assign(runners_.size(), nullptr);
    std::transform(runners_.begin(), runners_.end(), inOrder_.begin(),
                   [](const auto& entry) { return entry.second; });
    bindRunner(*made);
    // One that joins a run under way is where the others are.
    if (monitoring_)
        made->monitoringStarts();
    if (started_)
        pipeline_->publicationDue(number);
    return *made;
}

const ProgrammeRunner* CycleEngine::findRunner(int number) const {
    const auto it = runners_.find(number);
    return it == runners_.end() ? nullptr : it->second;
}

// A programme that captures finishes its recording first; its work left in
// the queue still goes where it was meant to.
void CycleEngine::letGo(int number) {
    ProgrammeRunner* leaving = runners_.at(number);
    leaving->setActive(false);
    sleepLock_->programmesChanged();
    if (leaving->capturing() || leaving->isEnding()) {
        leaving_.insert(number);
        return;
    }
    formerAccounts_[number] = leaving->account();
    runners_.erase(number);
    inOrder_.erase(std::find(inOrder_.begin(), inOrder_.end(), leaving));
    ++runnersLetGo_;
    leaving->deleteLater(); // it may be the one whose signal got us here
}

void CycleEngine::letGoOfLeavers() {
    for (int number : QSet<int>(leaving_))
        if (const ProgrammeRunner* r = findRunner(number); r && !r->capturing() && !r->isEnding()) {
            leaving_.remove(number);
            letGo(number);
        }
}

TFtpSession* CycleEngine::accountOf(int number) {
    if (const auto it = runners_.find(number); it != runners_.end())
        return &it->second->account();
    const auto former = formerAccounts_.find(number);
    return former == formerAccounts_.end() ? nullptr : &former->second;
}

QString CycleEngine::uploadsHeldOf(int number) const {
    if (const ProgrammeRunner* r = findRunner(number))
        return r->uploadsHeld();
    return formerAccounts_.count(number)
               ? QString()
               : QStringLiteral("programme %1 is not in the settings").arg(number);
}

void CycleEngine::setPost(const PostTexts& post, int number) {
    runner(number).setPost(post);
}

// An empty row for a number the settings do not hold.
namespace {
const PostTexts kNoPost{};
const Weekdays kNoDays{};
const QString kNoInput{};
const TFtpSession kNoAccount{};
} // namespace

const PostTexts& CycleEngine::post(int number) const {
    const ProgrammeRunner* r = findRunner(number);
    return r ? r->post() : kNoPost;
}

// The first programme is always on. A programme switched off while it
// captures finishes that recording (monitoring is locked while it runs, so
// only a driver does this).
void CycleEngine::setProgrammeActive(int number, bool active) {
    if (number != 1 && (active || findRunner(number))) {
        runner(number).setActive(active);
        sleepLock_->programmesChanged();
    }
}

void CycleEngine::setWeekdays(int number, const Weekdays& days) {
    runner(number).setWeekdays(days);
}

const Weekdays& CycleEngine::weekdays(int number) const {
    const ProgrammeRunner* r = findRunner(number);
    return r ? r->weekdays() : kNoDays;
}

void CycleEngine::setInput(int number, const QString& input) {
    runner(number).setInput(input);
}

const QString& CycleEngine::input(int number) const {
    const ProgrammeRunner* r = findRunner(number);
    return r ? r->input() : kNoInput;
}

bool CycleEngine::programmeActive(int number) const {
    const ProgrammeRunner* r = findRunner(number);
    return r && r->active();
}

void CycleEngine::setAccount(int number, const TFtpSession& account) {
    runner(number).account() = account;
    sleepLock_->programmesChanged();
}

const TFtpSession& CycleEngine::account(int number) const {
    const ProgrammeRunner* r = findRunner(number);
    return r ? r->account() : kNoAccount;
}

void CycleEngine::holdUploads(const QString& reason, int number) {
    runner(number).holdUploads(reason);
}

qint64 CycleEngine::historySize() const {
    return history_->size();
}

QList<CycleEngine::HistoryRow> CycleEngine::historyPage(qint64 first, qint64 count) const {
    return history_->page(first, count);
}

void CycleEngine::setRecordingFormat(RecordingFormat format) {
    format_ = format;
}

void CycleEngine::Start() {
    SetAppState(Idle);
    emit monitoringChanged(false);
    RunHandler([this] { recoverEarlierRuns(); });
    pipeline_->showPendingUploads();
    // Once a run, at its first quiet tick (with the settings in place by
    // then): the feeds against the records, so that a feed an earlier run
    // left half published is published again; the local copies; the disk.
    started_ = true;
    for (const auto& [number, runner] : runners_)
        pipeline_->publicationDue(number);
    spaceCheckDue_ = true;
    Timer1->start();
}

void CycleEngine::recoverEarlierRuns() {
    bool changed = false;
    const auto said = qScopeGuard([&] {
        if (changed)
            emit historyChanged();
    });
    recovery_->recover(runners_, changed);
    archiveFinished();
}

// Finished recordings leave the working set, so that neither start-up nor
// the tick grows with the years; the history still reads them.
void CycleEngine::archiveFinished() {
    RunHandler([this] { queue_.archiveFinished(); });
}

void CycleEngine::dropVanishedWork() {
    bool changed = false;
    recovery_->dropVanishedWork(runners_, changed);
    if (changed)
        emit historyChanged();
}

void CycleEngine::Shutdown() {
    // A recording that ended a moment ago becomes whole, and Captured, now.
    for (const auto& [number, runner] : runners_)
        RunHandler([&] { runner->finishEnding(); });
    Timer1->stop();
    // A recording under way is saved as it stands, so that the next run
    // converts and uploads what was captured.
    for (const auto& [number, runner] : runners_)
        if (runner->capturing())
            RunHandler([&] { runner->saveAtShutdown(); });
    // What is under way stays in its record as it is: the next run finds the
    // capture, converts the WAV again, or makes the upload again. A converter
    // left running would only write a file nobody renames.
    pipeline_->abort();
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

void CycleEngine::setPlayable(bool playable) {
    playable_ = playable;
    emit playableChanged(playable);
}

void CycleEngine::reportInputLevels() {
    sound_->reportInputLevels();
}

bool CycleEngine::isWorking() const {
    return pipeline_->isBusy();
}

bool CycleEngine::isBusyInBackground() const {
    return pipeline_->isBusyInBackground();
}

bool CycleEngine::hasOpenBackgroundConnection() const {
    return pipeline_->hasOpenConnection();
}

int CycleEngine::retryNow(const QString& id) {
    return pipeline_->retryNow(id);
}
