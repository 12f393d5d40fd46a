#pragma once

#include "FtpSession.h"
#include "MemIniFile.h"
#include "SecretStore.h"

#include <QString>
#include <functional>
#include <optional>

// What the settings file and the secret storage hold for one run: the two
// modes as stored, the server profile and the fields of the first monitoring
// post, and the second row once it was set up. The main window loads it at
// creation and saves it at every commit of the server setting dialog and at
// its end; the window itself applies the values to its menus and edits.
//
// The file is local and read and written at once; the passwords come from
// and go to the secret storage, which may take its time, so they follow
// later through a function given for them.

// Where the loaded password came from.
enum class PasswordSource {
    SettingsFile, // a clear "password" key, left by an older file; moved out at the next save
    SecretStore,
    None,    // nothing stored, or no secret storage
    Pending, // to be read from the secret storage (readStoredPassword)
};

struct StoredPassword {
    QString text;
    PasswordSource from = PasswordSource::None;
};

// A programme beyond the first, [program<N>]: a programme of its own, with its
// own account and post. A file that never had the section gets none. Its keys
// are those of program1 with empty defaults (the times excepted: "0000", "0",
// "00"), then "active=1" or "active=0"; its password has its own entry in the
// secret storage.
struct ProgrammeRowSettings {
    int Number = 2;      // the N of its section, [program<N>]
    bool Active = false; // program<N>/active=1: it records
    TFtpSession Session; // name, server, username, password, uploadpath, transport memory
    PasswordSource PasswordFrom = PasswordSource::None;
    QString StartTime;  // program2/startTime
    QString LengthHour; // program2/lengthHour
    QString LengthMin;  // program2/lengthMin
    QString StartDate;  // program2/startDate
    // --- what and when the row records (see ProgrammeChoices) ---
    QString Weekdays; // program2/weekdays
    QString Input;    // program2/input
};

// The first row's account as a new folder has it: an example, not a
// server of the user's (its server, user name or upload path unchanged).
bool IsExampleAccount(const TFtpSession& account);

struct ProgramSettings {
    qint32 RecMode = 1;    // general/RecMode as read: 1 Low, 2 Middle, 3 High (others: leave as is)
    qint32 ActionMode = 1; // general/ActionMode as read: 1, 2, 3 (others: no selection)
    TFtpSession Session;   // the name and the account
    PasswordSource PasswordFrom = PasswordSource::None;
    QString StartTime;  // program1/startTime
    QString LengthHour; // program1/lengthHour
    QString LengthMin;  // program1/lengthMin
    QString StartDate;  // program1/startDate
    // --- what and when the row records (see ProgrammeChoices) ---
    QString Weekdays; // program1/weekdays
    QString Input;    // program1/input
    // [program2]: read when the file has the section; written when set, so
    // a user who never touches the second row keeps the file as it was.
    std::optional<ProgrammeRowSettings> Programme2;

    // --- the user's notify command ---
    // general/notifyCommand: run for each recording's event; written only
    // when set, so a file that never had it stays as it was.
    QString NotifyCommand;
    // general/keepDays: local MP3s that reached the server go after that
    // many days; all are kept when it is not set. Only a hand edit sets it,
    // so it is read and never written: the file keeps what the user typed.
    std::optional<int> KeepDays;
};

// A row's days and sound input, each written only when set, so that a file
// that never had them stays byte for byte as it was:
//   weekdays=12345   the ISO days it is recorded on (1 Monday .. 7 Sunday);
//                    absent: every day
//   input=<name>     the sound input to record, as the sound server names it;
//                    absent: the default input
// Both are kept as the file has them; the engine reads the days (see Weekdays).

// What the window should tell the user once per run: the secret storage is
// missing, so the password is kept for this run only and never written out.
struct SecretStorageNotice {
    std::optional<QString> text;
};

// Reads every value of the file with its load default. A row's password is
// there only when the file holds a clear one (an older file); otherwise the
// row says Pending and the password is for readStoredPassword to find.
ProgramSettings readProgramSettings(const MemIniFile& file);

// Reads the password of row `programme` (1, 2) from this settings file's
// entry (file.FileName(), see SecretStore) and hands it to `done`, later.
// For programme 1 a folder with no entry of its own takes over the one that
// all folders shared before, which is then removed. When the secret storage
// is missing, `done` gets None and secrets.TakeUnavailableNotice() says why.
void readStoredPassword(const MemIniFile& file, SecretStore& secrets, int programme,
                        QObject* context, std::function<void(const StoredPassword&)> done);

// Writes every key in a fixed order and writes the file, at once; the
// passwords go into this settings file's entries of the secret storage,
// never into the file (a clear "password" key is removed, and the file
// written again, once the secret storage has answered its write, even when
// it turned out missing). `done` runs once the secret storage has answered
// every write, with the text to show if it turned out missing. The file must
// outlive `context`, or every answer when there is none.
// Throws SettingsFileFailure when the file cannot be written; the content
// keeps the new values, and the passwords are written all the same.
// `settings.RecMode`/`ActionMode` are the values to store (see the mappings).
void writeProgramSettings(MemIniFile& file, SecretStore& secrets, const ProgramSettings& settings,
                          QObject* context = nullptr,
                          std::function<void(const SecretStorageNotice&)> done = {});

// What uploads learned about a programme's server, in its section (program1,
// program2): "tlsSeen=1", "trustedCertificate=<SHA-256>",
// "dataConnection=passive|active" and, over SFTP, "trustedHostKey=SHA256:...". A key is written only when its value is
// not the default and removed otherwise, so a file that never needed them
// stays as it was.
FtpTransportMemory readTransportMemory(const MemIniFile& file, int programme = 1);
void writeTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);
// Writes those keys and the file, as soon as an upload learned something.
// Throws SettingsFileFailure when the file cannot be written.
void saveTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);

// A row's publishing keys, in its section: "webAddress=" (written only when
// set, and removed when cleared) and "keepOnServer=" (only read: a hand edit
// sets it; below 1 it keeps all).
void readPublishing(const MemIniFile& file, int programme, TFtpSession& session);
void writePublishing(MemIniFile& file, int programme, const TFtpSession& session);

// The stored RecMode and the program's quality (0 High, 1 Middle, 2 Low).
std::optional<quint8> recQualityFromRecMode(qint32 recMode);
qint32 recModeFromRecQuality(quint8 recQuality);
// The stored ActionMode (1..3) and the program's action mode (0..2).
std::optional<quint8> actionModeFromStored(qint32 storedActionMode);
qint32 storedActionMode(quint8 actionMode);

// The text shown once when the secret storage is missing.
QString noSecretStorageText(const QString& reason);
