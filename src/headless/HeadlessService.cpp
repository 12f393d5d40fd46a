#include "HeadlessService.h"

#include "Failure.h"
#include "LogBoxes.h"
#include "MemIniFile.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "SecretStore.h"

#include <QFile>

namespace {

// A credential file holds the password alone; a line end after it is the
// editor's, not the password's.
QString CredentialPassword() {
    const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (dir.isEmpty())
        return {};
    QFile file(dir + QStringLiteral("/tavrel-password"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(4096);
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

} // namespace

QString HeadlessPassword(const QString& stored) {
    return stored.isEmpty() ? CredentialPassword() : stored;
}

HeadlessService::HeadlessService(QObject* parent)
    : QObject(parent) {
    CycleServices services;
    services.boxes = std::make_unique<LogBoxes>();
    engine_ = std::make_unique<CycleEngine>(std::move(services));
    logWhatTheEngineReports();
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start() {
    std::unique_ptr<MemIniFile> file;
    try {
        file = std::make_unique<MemIniFile>(SettingsFilePath());
    } catch (const std::exception&) {
        // Go on with the load defaults, as the window does.
        engine_->boxes().showError(FailureText(std::current_exception()));
        file = std::make_unique<MemIniFile>();
    }
    SecretStore secrets;
    SecretStorageNotice notice;
    const ProgramSettings stored = readProgramSettings(*file, secrets, &notice);
    *engine_->MainSession = stored.Session;
    // A clear password left in the file is the window's to move into the
    // secret service; a service never logs in with it.
    const QString fromStore =
        stored.PasswordFrom == PasswordSource::SecretStore ? stored.Session.Password : QString();
    engine_->MainSession->Password = HeadlessPassword(fromStore);
    const bool noPassword = engine_->MainSession->Password.isEmpty();
    if (noPassword)
        engine_->holdUploads(QStringLiteral(
            "No FTP password: the secret service has none for Tavrel and there is no "
            "credential \"tavrel-password\"; the MP3 files wait in the pending uploads"));
    engine_->setRecordingFormat(
        RecordingFormatOf(recQualityFromRecMode(stored.RecMode).value_or(0)));
    engine_->setPost({stored.StartDate, stored.StartTime, stored.LengthHour, stored.LengthMin});
    LogBoxes::log("start", QStringLiteral("Tavrel %1 monitors \"%2\" from %3")
                               .arg(QStringLiteral("0.0.9"), stored.Session.Name, ProgramDir()));
    if (noPassword) {
        if (notice.text)
            LogBoxes::log("notice", *notice.text);
        LogBoxes::log("notice", QStringLiteral("no FTP password; uploads are held"));
    }
    const bool resume = engine_->wasMonitoringWhenLastEnded();
    engine_->Start();
    if (resume)
        engine_->ResumeMonitoring();
    else
        engine_->StartMonitoring();
}

void HeadlessService::stop() {
    LogBoxes::log("stop", QStringLiteral("ending the run"));
    engine_->Shutdown();
}

void HeadlessService::logWhatTheEngineReports() {
    CycleEngine* cycle = engine_.get();
    connect(cycle, &CycleEngine::stateChanged, this,
            [](TAppState, const QString& text) { LogBoxes::log("state", text); });
    connect(cycle, &CycleEngine::nextActionChanged, this,
            [](const QString& text) { LogBoxes::log("next", text); });
    connect(cycle, &CycleEngine::ftpStatusChanged, this,
            [](const QString& text) { LogBoxes::log("ftp", text); });
    auto shown = std::make_shared<CycleEngine::Report>();
    connect(cycle, &CycleEngine::reportChanged, this, [cycle, shown] {
        const CycleEngine::Report& now = cycle->report();
        if (now.record != shown->record && !now.record.isEmpty())
            LogBoxes::log("record", now.record + u' ' + now.mp3Name);
        if (now.upload != shown->upload && !now.upload.isEmpty())
            LogBoxes::log("upload", now.upload + u' ' + now.mp3Name);
        *shown = now;
    });
}
