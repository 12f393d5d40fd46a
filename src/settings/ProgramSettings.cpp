#include "ProgramSettings.h"

namespace {

const QString General = QStringLiteral("general");
const QString Program1 = QStringLiteral("program1");
const QString PasswordKey = QStringLiteral("password");
const QString TlsSeenKey = QStringLiteral("tlsSeen");
const QString TrustedCertificateKey = QStringLiteral("trustedCertificate");
const QString DataConnectionKey = QStringLiteral("dataConnection");

void writeOrRemove(MemIniFile& file, const QString& key, const QString& value) {
    if (value.isEmpty())
        file.DeleteKey(Program1, key);
    else
        file.WriteString(Program1, key, value);
}

struct StoredPassword {
    QString text;
    PasswordSource from = PasswordSource::None;
};

// A row's password. A clear key (an older file, a hand edit) wins over the
// secret storage; the next save moves it there. That save removes every copy
// of the key, earlier duplicate sections included, so an earlier copy is read
// too (the latest copy first): it must not be deleted unread.
//
// Otherwise the folder's own entry. Programme 1's password used to live in
// one entry that every folder shared; while a folder has no entry of its own,
// that shared one is moved into it, and its old name is removed only once the
// new one holds the password, so that a failed write loses nothing. Nothing
// of programme 2 was ever stored there, so it is never read for programme 2.
StoredPassword readPassword(const MemIniFile& file, SecretStore& secrets, const QString& section) {
    if (const auto clear = file.ReadFromAnyCopy(section, PasswordKey))
        return {*clear, PasswordSource::SettingsFile};
    if (file.FileName().isEmpty())
        return {}; // content of no file has no entry of its own
    const QString entry = SecretStore::EntryKey(file.FileName(), section, PasswordKey);
    const SecretStore::ReadResult own = secrets.Read(entry);
    if (own.status == SecretStore::ReadStatus::Found)
        return {own.text, PasswordSource::SecretStore};
    if (own.status != SecretStore::ReadStatus::NothingStored || section != Program1)
        return {};
    const QString shared = SecretStore::SharedEntryKey(section, PasswordKey);
    const SecretStore::ReadResult old = secrets.Read(shared);
    if (old.status != SecretStore::ReadStatus::Found)
        return {};
    if (secrets.Write(entry, old.text).stored)
        secrets.Remove(shared);
    return {old.text, PasswordSource::SecretStore};
}

// Without a secret storage the password stays in memory for this run; it
// never goes into the file, and a clear one from an older file goes out.
void writePassword(MemIniFile& file, SecretStore& secrets, const QString& section,
                   const QString& password) {
    if (!file.FileName().isEmpty())
        secrets.Write(SecretStore::EntryKey(file.FileName(), section, PasswordKey), password);
    file.DeleteKey(section, PasswordKey);
}

void collectNotice(SecretStore& secrets, SecretStorageNotice* notice) {
    if (!notice)
        return;
    if (auto reason = secrets.TakeUnavailableNotice())
        notice->text = noSecretStorageText(*reason);
}

} // namespace

QString noSecretStorageText(const QString& reason) {
    return QStringLiteral("No secret storage is available (%1). The FTP password is kept "
                          "for this run only and is not saved")
        .arg(reason);
}

ProgramSettings readProgramSettings(const MemIniFile& file, SecretStore& secrets,
                                    SecretStorageNotice* notice) {
    ProgramSettings s;
    s.RecMode = file.ReadInteger(General, QStringLiteral("RecMode"), 1);
    s.ActionMode = file.ReadInteger(General, QStringLiteral("ActionMode"), 1);

    TFtpSession& session = s.Session;
    session.Name = file.ReadString(Program1, QStringLiteral("name"), QStringLiteral("KBS1"));
    session.Server = file.ReadString(Program1, QStringLiteral("server"), QStringLiteral("server"));
    session.UserName =
        file.ReadString(Program1, QStringLiteral("username"), QStringLiteral("vantor"));
    const StoredPassword password = readPassword(file, secrets, Program1);
    session.Password = password.text;
    s.PasswordFrom = password.from;
    session.UploadPath = file.ReadString(Program1, QStringLiteral("uploadpath"),
                                         QStringLiteral("/home/vantor/_work/"));
    session.WavFileName = QLatin1String(RecordingWavFileName);
    session.Mp3FileName = QStringLiteral("_default.mp3");
    session.Transport = readTransportMemory(file);

    s.StartTime = file.ReadString(Program1, QStringLiteral("startTime"), QStringLiteral("0000"));
    s.LengthHour = file.ReadString(Program1, QStringLiteral("lengthHour"), QStringLiteral("0"));
    s.LengthMin = file.ReadString(Program1, QStringLiteral("lengthMin"), QStringLiteral("00"));
    s.StartDate =
        file.ReadString(Program1, QStringLiteral("startDate"), QStringLiteral("20070101"));
    collectNotice(secrets, notice);
    return s;
}

void writeProgramSettings(MemIniFile& file, SecretStore& secrets, const ProgramSettings& s,
                          SecretStorageNotice* notice) {
    file.WriteInteger(General, QStringLiteral("RecMode"), s.RecMode);
    file.WriteInteger(General, QStringLiteral("ActionMode"), s.ActionMode);
    file.WriteString(Program1, QStringLiteral("name"), s.Session.Name);
    file.WriteString(Program1, QStringLiteral("server"), s.Session.Server);
    file.WriteString(Program1, QStringLiteral("username"), s.Session.UserName);
    writePassword(file, secrets, Program1, s.Session.Password);
    file.WriteString(Program1, QStringLiteral("uploadpath"), s.Session.UploadPath);
    file.WriteString(Program1, QStringLiteral("startTime"), s.StartTime);
    file.WriteString(Program1, QStringLiteral("lengthHour"), s.LengthHour);
    file.WriteString(Program1, QStringLiteral("lengthMin"), s.LengthMin);
    file.WriteString(Program1, QStringLiteral("startDate"), s.StartDate);
    writeTransportMemory(file, s.Session.Transport);
    collectNotice(secrets, notice);
    file.UpdateFile();
}

std::optional<quint8> recQualityFromRecMode(qint32 recMode) {
    if (recMode >= 1 && recMode <= 3)
        return quint8(3 - recMode);
    return std::nullopt;
}

qint32 recModeFromRecQuality(quint8 recQuality) {
    return 3 - qint32(recQuality);
}

std::optional<quint8> actionModeFromStored(qint32 stored) {
    if (stored >= 1 && stored <= 3)
        return quint8(stored - 1);
    return std::nullopt;
}

qint32 storedActionMode(quint8 actionMode) {
    return qint32(actionMode) + 1;
}

FtpTransportMemory readTransportMemory(const MemIniFile& file) {
    FtpTransportMemory memory;
    memory.tlsSeen = file.ReadInteger(Program1, TlsSeenKey, 0) != 0;
    memory.trustedCertificate = file.ReadString(Program1, TrustedCertificateKey, QString());
    const QString mode = file.ReadString(Program1, DataConnectionKey, QString()).toLower();
    if (mode == QStringLiteral("passive"))
        memory.dataMode = FtpDataMode::Passive;
    else if (mode == QStringLiteral("active"))
        memory.dataMode = FtpDataMode::Active;
    return memory;
}

void writeTransportMemory(MemIniFile& file, const FtpTransportMemory& memory) {
    writeOrRemove(file, TlsSeenKey, memory.tlsSeen ? QStringLiteral("1") : QString());
    writeOrRemove(file, TrustedCertificateKey, memory.trustedCertificate);
    QString mode;
    if (memory.dataMode == FtpDataMode::Passive)
        mode = QStringLiteral("passive");
    else if (memory.dataMode == FtpDataMode::Active)
        mode = QStringLiteral("active");
    writeOrRemove(file, DataConnectionKey, mode);
}

void saveTransportMemory(MemIniFile& file, const FtpTransportMemory& memory) {
    writeTransportMemory(file, memory);
    file.UpdateFile();
}
