#pragma once

#include "FtpSession.h"
#include "MemIniFile.h"
#include "SecretStore.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// What the settings file and the secret storage hold for one run: the two
// modes as stored and every programme, each with its server profile and its
// post. The main window loads it at creation and saves it at every commit of
// the server setting dialog and at its end; the window itself applies the
// values to its menus and edits.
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

// One programme, the section [program<N>]: its account and its post. The
// first, [program1], is always there and always records; its keys read with
// the defaults a new folder always had. Any other is there when the file has
// its section, with empty defaults (the times excepted: "0000", "0", "00"),
// and records while "active=1"; each has its own password entry in the
// secret storage.
struct ProgrammeRowSettings {
    int Number = 2;      // the N of its section, [program<N>]
    bool Active = false; // program<N>/active=1: it records (the first always does)
    TFtpSession Session; // name, server, username, password, uploadpath, transport memory
    PasswordSource PasswordFrom = PasswordSource::None;
    QString StartTime;  // program<N>/startTime
    QString LengthHour; // program<N>/lengthHour
    QString LengthMin;  // program<N>/lengthMin
    QString StartDate;  // program<N>/startDate
    // --- what and when the row records (see ProgrammeChoices) ---
    QString Weekdays; // program<N>/weekdays
    QString Input;    // program<N>/input
};

// The first row's account as a new folder has it: an example, not a
// server of the user's (its server, user name or upload path unchanged).
bool IsExampleAccount(const TFtpSession& account);

struct ProgramSettings {
    qint32 RecMode = 1;    // general/RecMode as read: 1 Low, 2 Middle, 3 High (others: leave as is)
    qint32 ActionMode = 1; // general/ActionMode as read: 1, 2, 3 (others: no selection)
    // [program1] first, then every other programme the file has, in the order
    // of their numbers (gaps and all). Another row is written when it is
    // here, so a user who never sets one up keeps the file as it was.
    std::vector<ProgrammeRowSettings> Programmes{FirstRow()};

    // --- the user's notify command ---
    // general/notifyCommand: run for each recording's event; written only
    // when set, so a file that never had it stays as it was.
    QString NotifyCommand;
    // general/keepDays: local MP3s that reached the server go after that
    // many days; all are kept when it is not set. Written when set and
    // removed when cleared; a line that reads as the value stays as typed.
    std::optional<int> KeepDays;

    // Programme 1, Programmes[0].
    ProgrammeRowSettings& first() { return Programmes.front(); }
    const ProgrammeRowSettings& first() const { return Programmes.front(); }
    // Programme `number`, or null when there is none.
    ProgrammeRowSettings* programme(int number);
    const ProgrammeRowSettings* programme(int number) const;
    // Programme `number`, added in its place (by number) when there is none.
    ProgrammeRowSettings& addProgramme(int number);
    // The numbers of the programmes, in order: 1, then the others.
    QList<int> numbers() const;

    static ProgrammeRowSettings FirstRow() {
        ProgrammeRowSettings row;
        row.Number = 1;
        row.Active = true;
        return row;
    }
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

// Reads the password of programme `programme` (1, 2, ...) from this settings file's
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

// What uploads learned about a programme's server, in its section
// ([program<N>]): "tlsSeen=1", "trustedCertificate=<SHA-256>",
// "dataConnection=passive|active" and, over SFTP, "trustedHostKey=SHA256:...". A key is written
// only when its value is not the default and removed otherwise, so a file that never needed them
// stays as it was.
FtpTransportMemory readTransportMemory(const MemIniFile& file, int programme = 1);
void writeTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);
// Writes those keys and the file, as soon as an upload learned something.
// Throws SettingsFileFailure when the file cannot be written.
void saveTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);

// A row's publishing keys, in its section: "webAddress=" and "keepOnServer="
// (below 1 it keeps all), each written only when set and removed when
// cleared; a line that reads as the value stays as typed.
void readPublishing(const MemIniFile& file, int programme, TFtpSession& session);
void writePublishing(MemIniFile& file, int programme, const TFtpSession& session);

// Takes programme `programme` (2, 3, ...; never 1) out of the settings: its
// section goes from the content, every copy of it, and its password entry
// from the secret storage. The file is written by the next save (or the
// caller's UpdateFile). Its recordings and their records stay where they
// are. A row left out of ProgramSettings::Programmes is not removed by a
// save: removing a programme is always this explicit call.
void removeProgramme(MemIniFile& file, SecretStore& secrets, int programme);

// The stored RecMode and the program's quality (0 High, 1 Middle, 2 Low).
std::optional<quint8> recQualityFromRecMode(qint32 recMode);
qint32 recModeFromRecQuality(quint8 recQuality);
// The stored ActionMode (1..3) and the program's action mode (0..2).
std::optional<quint8> actionModeFromStored(qint32 storedActionMode);
qint32 storedActionMode(quint8 actionMode);

// The text shown once when the secret storage is missing.
QString noSecretStorageText(const QString& reason);
