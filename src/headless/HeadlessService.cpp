#include "HeadlessService.h"

#include "EventLog.h"
#include "Failure.h"
#include "FtpConnectionTest.h"
#include "LogBoxes.h"
#include "MemIniFile.h"
#include "PostCheck.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "SecretStore.h"
#include "ShownText.h"
#include "TavrelVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <map>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

namespace {

// A password is a line; a credential file larger than this is not one.
constexpr qint64 kMaxCredentialBytes = 4096;

// A credential file holds the password alone; a line end after it is the
// editor's, not the password's. A credential that is there but cannot be
// read is said so in `problem`: "no credential" would send the user looking
// in the wrong place.
QString CredentialPassword(const QString& name, QString* problem) {
    const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (dir.isEmpty())
        return {};
    QFile file(dir + u'/' + name);
    if (!file.exists())
        return {};
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(kMaxCredentialBytes);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        if (problem)
            *problem = QStringLiteral("The credential \"%1\" (%2) cannot be read: %3")
                           .arg(name, file.fileName(), file.errorString());
        return {};
    }
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty() && problem)
        *problem = QStringLiteral("The credential \"%1\" (%2) is empty")
                       .arg(name, file.fileName());
    return QString::fromUtf8(bytes);
}

// "A", "A" and "B", "A", "B" and "C".
QString Enumerated(const QStringList& items) {
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

} // namespace

QString CredentialName(int programme) {
    const QString first = QStringLiteral("tavrel-password");
    return programme == 1 ? first : first + QString::number(programme);
}

QString HeadlessPassword(const QString& stored, QString* credentialProblem, int programme) {
    if (!stored.isEmpty())
        return stored;
    return CredentialPassword(CredentialName(programme), credentialProblem);
}

HeadlessService::HeadlessService(QObject* parent)
    : HeadlessService(CycleServices{}, parent) {}

HeadlessService::HeadlessService(CycleServices services, QObject* parent)
    : QObject(parent) {
    if (!services.boxes)
        services.boxes = std::make_unique<LogBoxes>();
    engine_ = std::make_unique<CycleEngine>(std::move(services));
    // What no box says (a start, a conversion, a missed programme) goes to
    // the journal too, beside the program folder's log.
    engine_->eventLog().setJournal(true);
    logWhatTheEngineReports();
}

HeadlessService::~HeadlessService() = default;

// The window shows the built-in settings to a user who can change them; a
// service would record and upload them unseen, day after day. It says what is
// wrong and where, and stops.
bool HeadlessService::hasSomethingSoundToMonitor(bool settingsFileRead,
                                                 const ProgramSettings& stored) const {
    const QString settingsPath = QDir::toNativeSeparators(SettingsFilePath());
    const QString stopping =
        QStringLiteral("The service stops (exit status %1) and is not restarted until this is "
                       "put right.")
            .arg(kExitNothingToMonitor);
    if (!QFileInfo::exists(SettingsFilePath())) {
        LogBoxes::log("error",
                      QStringLiteral("There is no settings file \"%1\", so there is nothing to "
                                     "monitor. Set Tavrel up in the window (on this computer or "
                                     "another) and copy its tavrel.ini to that path. %2")
                          .arg(settingsPath, stopping));
        return false;
    }
    if (!settingsFileRead) {
        LogBoxes::log("error", QStringLiteral("The settings file \"%1\" cannot be read, so there "
                                              "is nothing to monitor. %2")
                                   .arg(settingsPath, stopping));
        return false;
    }
    // An empty file, or one without the first row's start, would leave the
    // built-in defaults to be monitored: no programme anyone set.
    if (!settings_->ValueExists(QStringLiteral("program1"), QStringLiteral("startTime"))) {
        LogBoxes::log("error", QStringLiteral("The settings file \"%1\" sets no programme: its "
                                              "[program1] has no startTime. %2")
                                   .arg(settingsPath, stopping));
        return false;
    }
    // Every programme that records: the first always, any other while active.
    QList<PostProblem> problems;
    for (const ProgrammeRowSettings& row : stored.Programmes) {
        if (row.Number != 1 && !row.Active)
            continue;
        for (PostProblem problem : MonitoredPostProblems(
                 {row.StartDate, row.StartTime, row.LengthHour, row.LengthMin}, std::nullopt)) {
            problem.row = row.Number;
            problems << problem;
        }
    }
    if (problems.isEmpty())
        return true;
    for (const PostProblem& problem : problems)
        LogBoxes::log("error", QStringLiteral("The settings file \"%1\", [program%2] %3: %4")
                                   .arg(settingsPath)
                                   .arg(problem.row)
                                   .arg(problem.key, problem.sentence));
    LogBoxes::log("error",
                  QStringLiteral("Tavrel does not monitor a post it cannot read as meant: put it "
                                 "right in the window (its Monitor Start checks the same) or in "
                                 "the file. %1")
                      .arg(stopping));
    return false;
}

bool HeadlessService::start() {
    const QString settingsPath = QDir::toNativeSeparators(SettingsFilePath());
    std::unique_ptr<MemIniFile>& file = settings_;
    bool settingsFileRead = true;
    try {
        file = std::make_unique<MemIniFile>(SettingsFilePath());
    } catch (const std::exception&) {
        engine_->boxes().showError(FailureText(std::current_exception()));
        file = std::make_unique<MemIniFile>();
        file->SetFileName(SettingsFilePath());
        settingsFileRead = false;
    }
    for (const QString& broken : file->BrokenValues())
        engine_->boxes().showError(broken);
    const ProgramSettings stored = readProgramSettings(*file);
    if (!hasSomethingSoundToMonitor(settingsFileRead, stored))
        return false;
    // A clear password left in the file is the window's to move into the
    // secret service; a service never logs in with it.
    EngineConfig config = EngineConfigFrom(stored);
    for (EngineConfig::Row& row : config.rows)
        row.account.Password.clear();
    engine_->configure(config);
    for (const QString& notice : WeekdaysNotices(stored))
        LogBoxes::log("notice", notice);
    for (const Notice& notice : SettingsNotices(stored, settingsPath))
        engine_->notifier().tell(notice);
    programmes_ = stored.numbers();
    // Every programme it monitors, so that the journal's first line says it all.
    QStringList monitored;
    for (const ProgrammeRowSettings& row : stored.Programmes)
        if (row.Number == 1 || row.Active)
            monitored << QStringLiteral("\"%1\"").arg(row.Session.Name);
    LogBoxes::log("start",
                  QStringLiteral("Tavrel %1 monitors %2 from %3")
                      .arg(QLatin1String(TavrelVersion), Enumerated(monitored), ProgramDir()));
    if (stored.first().PasswordFrom == PasswordSource::SettingsFile)
        LogBoxes::log("notice",
                      QStringLiteral("The settings file \"%1\" holds a clear password= line. "
                                     "The service does not use it: whoever can read the file "
                                     "could read the password. Open the window once in this "
                                     "folder (it moves the password into the secret service), "
                                     "or give it as the credential \"%2\"; then remove the line")
                          .arg(settingsPath, CredentialName(1)));
    // Monitoring starts at once; the uploads wait for the passwords, which
    // the secret service gives when it answers.
    for (const ProgrammeRowSettings& row : stored.Programmes)
        awaitPassword(row);
    const bool resume = engine_->wasMonitoringWhenLastEnded();
    engine_->Start();
    if (resume)
        engine_->ResumeMonitoring();
    else
        engine_->StartMonitoring();
    return true;
}

// Each programme's password comes from the secret service, else from a
// credential of its own (another programme's is another account); a clear
// password= line is never used.
void HeadlessService::awaitPassword(const ProgrammeRowSettings& programme) {
    const int number = programme.Number;
    if (programme.PasswordFrom != PasswordSource::Pending)
        return takePassword(number, {});
    engine_->holdUploads(
        number == 1
            ? QStringLiteral("The FTP password is still being read from the secret service; "
                             "the MP3 files wait in the pending uploads")
            : QStringLiteral("The FTP password of programme %1 is still being read from the "
                             "secret service; its MP3 files wait in the pending uploads")
                  .arg(number),
        number);
    readStoredPassword(
        *settings_, secrets_, number, this,
        [this, number](const StoredPassword& password) { takePassword(number, password); });
}

// A programme's password: the secret service's, else its credential.
void HeadlessService::takePassword(int programme, const StoredPassword& stored) {
    const QString fromStore = stored.from == PasswordSource::SecretStore ? stored.text : QString();
    QString credentialProblem;
    TFtpSession account = engine_->account(programme);
    account.Password = HeadlessPassword(fromStore, &credentialProblem, programme);
    engine_->setAccount(programme, account);
    // A key file with no passphrase needs no password.
    const bool noPassword = account.Password.isEmpty() && account.KeyFile.isEmpty();
    const QString credential = CredentialName(programme);
    if (programme != 1) {
        if (!credentialProblem.isEmpty())
            LogBoxes::log("notice", credentialProblem);
        // Held even while the programme is off: MP3 files it recorded earlier
        // may still wait, and they must not go out with no password either.
        engine_->holdUploads(
            noPassword ? QStringLiteral("No FTP password for programme %1 \"%2\" (neither the "
                                        "credential \"%3\" nor the secret service has one); its "
                                        "MP3 files wait in the pending uploads")
                             .arg(QString::number(programme), account.Name, credential)
                       : QString(),
            programme);
        return;
    }
    engine_->holdUploads(
        noPassword ? QStringLiteral("No FTP password (neither the credential \"%1\" nor the secret "
                                    "service has one); the MP3 files wait in the pending uploads")
                         .arg(credential)
                   : QString());
    if (!credentialProblem.isEmpty())
        LogBoxes::log("notice", credentialProblem);
    if (!noPassword)
        return;
    const std::optional<QString> noSecretService = secrets_.TakeUnavailableNotice();
    const bool clearLine = settings_ && settings_->ReadFromAnyCopy(QStringLiteral("program1"),
                                                                   QStringLiteral("password"));
    const QString secretServiceSays =
        noSecretService ? QStringLiteral("none answers: ") + *noSecretService
        : clearLine     ? QStringLiteral("not asked while the file holds a clear password")
                        : QStringLiteral("it has none for Tavrel");
    LogBoxes::log("notice",
                  QStringLiteral(
                      "No FTP password, so uploads are held: the MP3 files wait in the pending "
                      "uploads until a run has one. A service takes it from the systemd credential "
                      "\"%1\": put the password alone in a file only you can read, and add "
                      "LoadCredential=%1:<that file> to the unit's [Service] section (see "
                      "dist/tavrel.service). Or from the secret service (%2), where the window's "
                      "Setup stores it")
                      .arg(credential, secretServiceSays));
}

void HeadlessService::retryNow() {
    const int waiting = engine_->retryNow();
    LogBoxes::log("notice", waiting > 0
                                ? QStringLiteral("SIGUSR1: trying the %1 waiting recording(s) now")
                                      .arg(waiting)
                                : QStringLiteral("SIGUSR1: no recording waits for a retry"));
}

void HeadlessService::stop() {
    LogBoxes::log("stop", QStringLiteral("ending the run"));
    engine_->Shutdown();
}

void HeadlessService::logWhatTheEngineReports() {
    CycleEngine* cycle = engine_.get();
    // What a programme's upload learned goes into its own section; a file
    // is never given a programme it does not have.
    connect(cycle, &CycleEngine::transportMemoryChanged, this, [this](int programme) {
        if (!settings_ || !programmes_.contains(programme))
            return;
        try {
            saveTransportMemory(*settings_, engine_->account(programme).Transport, programme);
        } catch (const std::exception&) {
            LogBoxes::log("error", FailureText(std::current_exception()));
        }
    });
    connect(cycle, &CycleEngine::stateChanged, this,
            [](TAppState, const QString& text) { LogBoxes::log("state", text); });
    connect(cycle, &CycleEngine::nextActionChanged, this,
            [](const QString& text) { LogBoxes::log("next", text); });
    connect(cycle, &CycleEngine::ftpStatusChanged, this,
            [](const QString& text) { LogBoxes::log("ftp", text); });
    // Each recording's outcome, so that two programmes ending together are
    // both in the journal.
    auto shown = std::make_shared<std::map<QString, CycleEngine::Report>>();
    connect(cycle, &CycleEngine::recordingReportChanged, this,
            [shown](const QString& id, const CycleEngine::Report& now) {
                CycleEngine::Report& before = (*shown)[id];
                if (now.record != before.record && !now.record.isEmpty())
                    LogBoxes::log("record", now.record + u' ' + now.mp3Name);
                if (now.upload != before.upload && !now.upload.isEmpty())
                    LogBoxes::log("upload", now.upload + u' ' + now.mp3Name);
                before = now;
            });
}

std::optional<int> ProgrammeOption(const QString& text, QString* problem) {
    QList<int> numbers{1};
    try {
        numbers = readProgramSettings(MemIniFile(SettingsFilePath())).numbers();
    } catch (const std::exception&) {
        // The test itself says why the file cannot be read.
    }
    bool isNumber = false;
    const int number = text.trimmed().toInt(&isNumber);
    if (isNumber && numbers.contains(number))
        return number;
    QStringList listed;
    for (const int n : numbers)
        listed << QString::number(n);
    if (problem)
        *problem = QStringLiteral("--programme takes the number of a programme of the settings "
                                  "file \"%1\" (%2), not \"%3\".")
                       .arg(QDir::toNativeSeparators(SettingsFilePath()),
                            listed.join(QStringLiteral(", ")), text);
    return std::nullopt;
}

int RunUploadTest(const QString& trust, bool maySave, int programme) {
    // Each step on a line of its own, whatever the server answered.
    const auto say = [](const QString& text) {
        std::fprintf(stdout, "%s\n", qPrintable(VisibleText(text)));
        std::fflush(stdout);
    };
    std::unique_ptr<MemIniFile> file;
    try {
        file = std::make_unique<MemIniFile>(SettingsFilePath());
    } catch (const std::exception&) {
        say(FailureText(std::current_exception()));
        return 1;
    }
    const ProgramSettings settings = readProgramSettings(*file);
    const ProgrammeRowSettings* row = settings.programme(programme);
    if (!row) {
        say(QStringLiteral("The settings file \"%1\" has no programme %2 ([program%2]): set it "
                           "up in the window first.")
                .arg(QDir::toNativeSeparators(SettingsFilePath()))
                .arg(programme));
        return 1;
    }
    const TFtpSession& session = row->Session;
    const PasswordSource passwordFrom = row->PasswordFrom;
    FtpTransportMemory memory = session.Transport;
    // An SFTP host key ("SHA256:" and base64, whose case matters) or a TLS
    // certificate's fingerprint.
    const bool hostKey = trust.trimmed().startsWith(QLatin1String("SHA256:"));
    const QString wanted = hostKey ? trust.trimmed() : trust.trimmed().toUpper();
    QString& trustedSlot = hostKey ? memory.trustedHostKey : memory.trustedCertificate;
    const QString trustedBefore =
        hostKey ? session.Transport.trustedHostKey : session.Transport.trustedCertificate;
    const bool trusting = !wanted.isEmpty() && trustedSlot != wanted;
    if (trusting)
        trustedSlot = wanted;
    FtpConnectionTest test;
    bool learned = false;
    QObject::connect(&test, &FtpConnectionTest::step, [&](const QString& text) { say(text); });
    QObject::connect(&test, &FtpConnectionTest::transportMemoryChanged,
                     [&](const FtpTransportMemory& now) {
                         const QString trusted = memory.trustedCertificate;
                         const QString trustedHostKey = memory.trustedHostKey;
                         memory = now;
                         memory.trustedCertificate = trusted;
                         memory.trustedHostKey = trustedHostKey;
                         learned = true;
                     });
    int exitCode = 1;
    QObject::connect(&test, &FtpConnectionTest::finished,
                     [&](bool ok, const QString& summary, const QString& certificate) {
                         say(summary);
                         if (!certificate.isEmpty())
                             say(QStringLiteral("To trust this %3, run: tavrel --headless "
                                                "--test-upload%1 --trust-certificate %2")
                                     .arg(programme == 1
                                              ? QString()
                                              : QStringLiteral(" --programme %1").arg(programme),
                                          certificate)
                                     .arg(certificate.startsWith(QLatin1String("SHA256:"))
                                              ? QStringLiteral("host key")
                                              : QStringLiteral("certificate")));
                         exitCode = ok ? 0 : 1;
                         QCoreApplication::exit(exitCode);
                     });
    // The test starts once the secret service has answered, from the one
    // event loop of this run.
    bool noPassword = false;
    SecretStore secrets;
    const auto begin = [&](const StoredPassword& password) {
        // A clear password left in the file is never used here either.
        const QString fromStore =
            password.from == PasswordSource::SecretStore ? password.text : QString();
        QString credentialProblem;
        const FtpConnectionTest::Account account{
            session.Server, session.UserName,
            HeadlessPassword(fromStore, &credentialProblem, programme), session.UploadPath,
            session.KeyFile};
        // A key file with no passphrase needs no password.
        if (account.password.isEmpty() && account.keyFile.isEmpty()) {
            // A credential that is there but unusable is named as such:
            // "there is none" would send the user looking in the wrong place.
            const std::optional<QString> noService = secrets.TakeUnavailableNotice();
            const QString secretService =
                noService ? QStringLiteral("no secret service answers (%1)").arg(*noService)
                : passwordFrom == PasswordSource::SettingsFile
                    ? QStringLiteral("the secret service is not asked while the settings file "
                                     "holds a clear password= line")
                    : QStringLiteral("the secret service has none for Tavrel");
            const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
            const QString lookedFor =
                dir.isEmpty()
                    ? QStringLiteral("CREDENTIALS_DIRECTORY is not set, so no credential file "
                                     "was looked for; the unit's LoadCredential= sets it")
                    : QStringLiteral("the file %1 is not there")
                          .arg(QDir::toNativeSeparators(
                              QDir(dir).filePath(CredentialName(programme))));
            say(credentialProblem.isEmpty()
                    ? QStringLiteral("No FTP password: %1, and there is no credential \"%2\" (%3).")
                          .arg(secretService, CredentialName(programme), lookedFor)
                    : QStringLiteral("No FTP password: %1. %2.")
                          .arg(secretService, credentialProblem));
            noPassword = true;
            QCoreApplication::exit(1);
            return;
        }
        say(QStringLiteral("Testing the upload to %1 as %2, directory \"%3\".")
                .arg(account.server, account.user, account.path));
        test.start(account, memory);
    };
    if (passwordFrom == PasswordSource::Pending)
        readStoredPassword(*file, secrets, programme, &test, begin);
    else
        QTimer::singleShot(0, &test, [&] { begin({}); });
    QCoreApplication::exec();
    if (noPassword)
        return 1;

    // A trusted certificate is kept only once it has let the test through.
    if (trusting && exitCode != 0)
        trustedSlot = trustedBefore;
    memory.refusedCertificate.clear();
    memory.refusedHostKey.clear();
    if ((learned || trusting) && !(memory == session.Transport)) {
        if (!maySave) {
            say(QStringLiteral("Tavrel is running from this folder; what the test learned is not "
                               "saved."));
        } else {
            try {
                saveTransportMemory(*file, memory, programme);
                if (trusting && exitCode == 0)
                    say(QStringLiteral("The %1 %2 is trusted from now on.")
                            .arg(hostKey ? QStringLiteral("host key") : QStringLiteral("certificate"),
                                 wanted));
            } catch (const std::exception&) {
                say(FailureText(std::current_exception()));
            }
        }
    }
    return exitCode;
}
