#pragma once

#include "FtpSession.h"
#include "MemIniFile.h"
#include "SecretStore.h"

#include <QString>
#include <optional>

// What the settings file and the secret storage hold for one run: the two
// modes as stored, the server profile and the fields of the first monitoring
// post, and the second row once it was set up. The main window loads it at
// creation and saves it at every commit of the server setting dialog and at
// its end; the window itself applies the values to its menus and edits.

// Where the loaded password came from.
enum class PasswordSource {
    SettingsFile, // a clear "password" key, left by an older file; moved out at the next save
    SecretStore,
    None, // nothing stored, or no secret storage
};

// The second row of the monitoring post, [program2]: a programme of its own,
// with its own account and post. A file that never had the section gets none.
// Its keys are those of program1 with empty defaults (the times excepted:
// "0000", "0", "00"), then "active=1" or "active=0"; its password has its
// own entry in the secret storage.
struct SecondProgrammeSettings {
    bool Active = false; // program2/active=1: its box is ticked
    TFtpSession Session; // name, server, username, password, uploadpath, transport memory
    PasswordSource PasswordFrom = PasswordSource::None;
    QString StartTime;  // program2/startTime
    QString LengthHour; // program2/lengthHour
    QString LengthMin;  // program2/lengthMin
    QString StartDate;  // program2/startDate
};

struct ProgramSettings {
    qint32 RecMode = 1;    // general/RecMode as read: 1 Low, 2 Middle, 3 High (others: leave as is)
    qint32 ActionMode = 1; // general/ActionMode as read: 1, 2, 3 (others: no selection)
    TFtpSession Session;   // all seven fields; file names RecordingWavFileName and "_default.mp3"
    PasswordSource PasswordFrom = PasswordSource::None;
    QString StartTime;  // program1/startTime
    QString LengthHour; // program1/lengthHour
    QString LengthMin;  // program1/lengthMin
    QString StartDate;  // program1/startDate
    // [program2]: read when the file has the section; written when set, so
    // a user who never touches the second row keeps the file as it was.
    std::optional<SecondProgrammeSettings> Programme2;
};

// What the window should tell the user once per run: the secret storage is
// missing, so the password is kept for this run only and never written out.
struct SecretStorageNotice {
    std::optional<QString> text;
};

// Reads every value with its load default. Reading the secret storage may find
// it missing; `notice` then carries the text to show once. The passwords are
// the entries of this settings file (file.FileName(), see SecretStore); a
// folder with no entry of its own for programme 1 takes over the one that all
// folders shared before, which is then removed.
ProgramSettings readProgramSettings(const MemIniFile& file, SecretStore& secrets,
                                    SecretStorageNotice* notice = nullptr);

// Writes every key in a fixed order, puts the password into this settings
// file's entry of the secret storage (never into the file: a clear "password"
// key is removed even when the secret storage is missing), then writes the
// file. Throws SettingsFileFailure when the file cannot be written; the
// content keeps the new values.
// `settings.RecMode`/`ActionMode` are the values to store (see the mappings).
void writeProgramSettings(MemIniFile& file, SecretStore& secrets, const ProgramSettings& settings,
                          SecretStorageNotice* notice = nullptr);

// What uploads learned about a programme's server, in its section (program1,
// program2): "tlsSeen=1", "trustedCertificate=<SHA-256>" and
// "dataConnection=passive|active". A key is written only when its value is
// not the default and removed otherwise, so a file that never needed them
// stays as it was.
FtpTransportMemory readTransportMemory(const MemIniFile& file, int programme = 1);
void writeTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);
// Writes those keys and the file, as soon as an upload learned something.
// Throws SettingsFileFailure when the file cannot be written.
void saveTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme = 1);

// The stored RecMode and the program's quality (0 High, 1 Middle, 2 Low).
std::optional<quint8> recQualityFromRecMode(qint32 recMode);
qint32 recModeFromRecQuality(quint8 recQuality);
// The stored ActionMode (1..3) and the program's action mode (0..2).
std::optional<quint8> actionModeFromStored(qint32 storedActionMode);
qint32 storedActionMode(quint8 actionMode);

// The text shown once when the secret storage is missing.
QString noSecretStorageText(const QString& reason);
