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
    // A clear password (an older file, a hand edit) wins over the secret
    // storage; the next save moves it there. That save removes every copy of the
    // key, earlier duplicate sections included, so an earlier copy is read too
    // (the latest copy first): it must not be deleted unread.
    if (const auto clear = file.ReadFromAnyCopy(Program1, PasswordKey)) {
        session.Password = *clear;
        s.PasswordFrom = PasswordSource::SettingsFile;
    } else {
        const SecretStore::ReadResult stored = secrets.Read(Program1, PasswordKey);
        if (stored.status == SecretStore::ReadStatus::Found) {
            session.Password = stored.text;
            s.PasswordFrom = PasswordSource::SecretStore;
        }
    }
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
    // Without a secret storage the password stays in memory for this run; it
    // never goes into the file, and a clear one from an older file goes out.
    secrets.Write(Program1, PasswordKey, s.Session.Password);
    file.DeleteKey(Program1, PasswordKey);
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
