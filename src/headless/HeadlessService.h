#pragma once

#include "CycleEngine.h"
#include "MemIniFile.h"
#include "ProgramSettings.h"

#include <QObject>
#include <memory>

// Tavrel with no window and no display: the same cycle engine, fed from the
// same settings file, monitoring from the start. Everything the window would
// show as a state line, a report or a box is one time-stamped line on
// standard error, where a service manager's journal keeps it; nothing ever
// waits for an answer.
class HeadlessService : public QObject {
    Q_OBJECT

public:
    explicit HeadlessService(QObject* parent = nullptr);
    // Tests hand in their own clock, sound layer and the like; with no boxes
    // given, what would be a box is a line of the journal.
    explicit HeadlessService(CycleServices services, QObject* parent = nullptr);
    ~HeadlessService() override;

    // Loads the settings and starts monitoring; the passwords follow from
    // the secret service, and uploads wait for them. Returns false, having
    // said in the journal what it read and where, when there is nothing sound
    // to monitor: no settings file (or one that cannot be read), or a post
    // that the window's Monitor Start would refuse. The run should then end
    // with kExitNothingToMonitor.
    bool start();
    // Ends the run as a shutdown of the window does: a recording under way is
    // kept, an upload not yet made stays pending.
    void stop();
    // SIGUSR1: the waiting uploads and conversions are tried now, and the
    // journal says so.
    void retryNow();

    CycleEngine& engine() const { return *engine_; }

private:
    void logWhatTheEngineReports();
    bool hasSomethingSoundToMonitor(bool settingsFileRead, const ProgramSettings& stored) const;
    // A programme's password: read from the secret service, or taken at once.
    void awaitPassword(const ProgrammeRowSettings& programme);
    void takePassword(int programme, const StoredPassword& stored);

    std::unique_ptr<CycleEngine> engine_;
    // The settings as read at the start; what uploads learn about the server
    // is written back into it.
    std::unique_ptr<MemIniFile> settings_;
    SecretStore secrets_;
    // The programmes the file has, [program<N>]; what uploads learn goes
    // only into these sections, and a file is never given another.
    QList<int> programmes_;
};

// The exit status of a service that stopped because it had nothing sound to
// monitor (see HeadlessService::start): starting it again changes nothing
// until the settings are put right, so a service manager should not.
inline constexpr int kExitNothingToMonitor = 4;

// A programme's password for a run with no desktop: from the secret service
// when one answers (`stored`), else from the systemd credential in
// $CREDENTIALS_DIRECTORY (see CredentialName). Never from the settings file, the
// command line or the environment. Empty when there is none;
// `credentialProblem` then says why a credential that is there could not be
// used.
QString HeadlessPassword(const QString& stored, QString* credentialProblem = nullptr,
                         int programme = 1);
// The systemd credential of programme N: "tavrel-password" for the first,
// "tavrel-password<N>" for any other ("tavrel-password2", ...).
QString CredentialName(int programme);

// `tavrel --headless --test-upload`: logs in with the settings file's
// account of `programme` (any the file has) and the service's password for it, changes
// to the upload directory, stores and deletes a small file, printing each
// step on standard output. A certificate that fails the check is trusted only
// when its fingerprint is `trust`. What the test learns is saved, in that
// programme's section, when `maySave` (no other copy runs). Returns the
// process's exit code: 0 when the test succeeded.
// The programme that `--programme <text>` names: the number of a programme
// the settings file has. Otherwise nothing, and `problem` says what the
// option takes, listing the file's programmes.
std::optional<int> ProgrammeOption(const QString& text, QString* problem);

int RunUploadTest(const QString& trust, bool maySave, int programme = 1);
