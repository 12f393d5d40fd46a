// The engine's life: what it is built with, its start and end, and the report
// it keeps for whoever shows it.
#include "CycleEngine.h"

#include "Failure.h"
#include "LogBoxes.h"
#include "ProgramDir.h"

#include <QFile>
#include <QTimer>

namespace {

// Present while monitoring, removed when the user stops it or ends the run:
// finding it at start-up means the last run ended without the user's say.
QString MonitoringMarkerPath() {
    return ProgramDir() + QStringLiteral("_monitoring");
}

} // namespace

CycleEngine::CycleEngine(CycleServices services, QObject* parent)
    : QObject(parent)
    , clock_(std::move(services.clock))
    , boxes_(std::move(services.boxes))
    , mci_(std::move(services.mci))
    , ftpPort_(services.ftpPort)
    , ftpTimeouts_(services.ftpTimeouts) {
    if (!clock_)
        clock_ = std::make_unique<SystemClock>();
    if (!boxes_)
        boxes_ = std::make_unique<LogBoxes>();
    if (!mci_)
        mci_ = MakeSystemMci();
    pending_ =
        std::make_unique<PendingUploads>(ProgramDir() + QStringLiteral("_pending_uploads.json"));
    MainSession = std::make_unique<TFtpSession>();
    MainSession->WavFileName = QStringLiteral("_record.wav");

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { TimerTask(); });
    bindSound();
    bindFtpClient();
}

CycleEngine::~CycleEngine() = default;

void CycleEngine::RunHandler(const std::function<void()>& handler) {
    RunHandler(handler, [this](const QString& text) { boxes_->showError(text); });
}

void CycleEngine::RunHandler(const std::function<void()>& handler,
                             const std::function<void(const QString&)>& onFailure) {
    try {
        handler();
    } catch (const std::exception&) {
        onFailure(FailureText(std::current_exception()));
    }
}

RecordingFormat RecordingFormatOf(quint8 recQuality) {
    switch (recQuality) {
    case 1:
        return {2, 22050};
    case 2:
        return {1, 11025};
    default:
        return {2, 44100};
    }
}

void CycleEngine::setRecordingFormat(RecordingFormat format) {
    RecChannels = format.channels;
    RecSamplesPerSec = format.samplesPerSec;
}

void CycleEngine::Start() {
    // What an earlier run could not finish: a recording cut short by a crash,
    // uploads still to be made.
    RunHandler([this] { keepInterruptedRecording(); });
    if (!pending_->loadError().isEmpty())
        boxes().showError(pending_->loadError());
    showPendingUploads();
    Timer1->start();
}

void CycleEngine::Shutdown() {
    Timer1->stop();
    // An upload that this run can no longer make is made by the next one.
    if (AppState == FTPConnecting || AppState == FTPChDir || AppState == FTPPrepared)
        RunHandler([this] {
            pending_->failed(MainSession->Mp3FileName, clock().now(),
                             QStringLiteral("The program ended before the upload"));
        });
}

bool CycleEngine::wasMonitoringWhenLastEnded() const {
    return QFile::exists(MonitoringMarkerPath());
}

void CycleEngine::userEndedTheRun() {
    QFile::remove(MonitoringMarkerPath());
}

void CycleEngine::markMonitoring(bool monitoring) {
    if (!monitoring) {
        QFile::remove(MonitoringMarkerPath());
        return;
    }
    // A folder that takes no file fails the recording too, and says so there.
    QFile(MonitoringMarkerPath()).open(QIODevice::WriteOnly);
}

void CycleEngine::setReport(QString Report::*field, const QString& text) {
    if (report_.*field == text)
        return;
    report_.*field = text;
    emit reportChanged();
}

void CycleEngine::setPlayable(bool playable) {
    playable_ = playable;
    emit playableChanged(playable);
}
