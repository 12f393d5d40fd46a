#include "ProgramSettings.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <set>

namespace {

const QString General = QStringLiteral("general");
const QString Program1 = QStringLiteral("program1");
const QString PasswordKey = QStringLiteral("password");
const QString ActiveKey = QStringLiteral("active");
const QString TlsSeenKey = QStringLiteral("tlsSeen");
const QString TrustedCertificateKey = QStringLiteral("trustedCertificate");
const QString DataConnectionKey = QStringLiteral("dataConnection");
const QString NotifyCommandKey = QStringLiteral("notifyCommand");
const QString WebAddressKey = QStringLiteral("webAddress");
const QString KeepOnServerKey = QStringLiteral("keepOnServer");
const QString KeepDaysKey = QStringLiteral("keepDays");

// SFTP: written only when set, so that an FTP profile's file stays as it was.
const QString KeyFileKey = QStringLiteral("keyFile");
const QString TrustedHostKeyKey = QStringLiteral("trustedHostKey");

const QString WeekdaysKey = QStringLiteral("weekdays");
const QString InputKey = QStringLiteral("input");

// The section of a programme: "program1", "program2", ...
QString sectionOf(int programme) {
    return QStringLiteral("program%1").arg(programme);
}

// The programme beyond the first whose section this is: "program<N>" with
// N ≥ 2 written as the program writes it ("program02" is no programme's).
std::optional<int> otherProgrammeOf(const QString& section) {
    static const QString prefix = QStringLiteral("program");
    if (!section.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const int number = section.mid(prefix.size()).toInt(&ok);
    if (!ok || number < 2 || section.compare(sectionOf(number), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return number;
}

// A key that only a value reads into: written when what the file reads as
// differs from the value, removed when the value is cleared, and otherwise
// left as the user typed it (" 07" for 7, or a line that reads as no value).
void writeNumberIfChanged(MemIniFile& file, const QString& section, const QString& key,
                          const std::optional<int>& value,
                          const std::function<std::optional<int>(const MemIniFile&)>& readAs) {
    if (readAs(file) == value)
        return;
    if (value)
        file.WriteInteger(section, key, *value);
    else
        file.DeleteKey(section, key);
}

std::optional<int> readKeepDays(const MemIniFile& file) {
    if (!file.ValueExists(General, KeepDaysKey))
        return std::nullopt;
    const qint32 days = file.ReadInteger(General, KeepDaysKey, -1);
    return days >= 0 ? std::optional<int>(days) : std::nullopt;
}

std::optional<int> readKeepOnServer(const MemIniFile& file, const QString& section) {
    if (!file.ValueExists(section, KeepOnServerKey))
        return std::nullopt;
    const qint32 keep = file.ReadInteger(section, KeepOnServerKey, 0);
    return keep >= 1 ? std::optional<int>(keep) : std::nullopt;
}

void writeOrRemove(MemIniFile& file, const QString& section, const QString& key,
                   const QString& value) {
    if (value.isEmpty())
        file.DeleteKey(section, key);
    else
        file.WriteString(section, key, value);
}

// What a row reads when its key is missing. The first row keeps the defaults
// it always had; any other starts as the second row in the window does,
// empty but for the times.
struct RowDefaults {
    QString name;
    QString server;
    QString userName;
    QString uploadPath;
    QString startDate;
};

const RowDefaults Program1Defaults{QStringLiteral("KBS1"), QStringLiteral("server"),
                                   QStringLiteral("vantor"), QStringLiteral("/home/vantor/_work/"),
                                   QStringLiteral("20070101")};
const RowDefaults OtherDefaults{};

// A row's password in the file. A clear key (an older file, a hand edit)
// wins over the secret storage; the next save moves it there. That save
// removes every copy of the key, earlier duplicate sections included, so an
// earlier copy is read too (the latest copy first): it must not be deleted
// unread.
StoredPassword passwordInFile(const MemIniFile& file, const QString& section) {
    if (const auto clear = file.ReadFromAnyCopy(section, PasswordKey))
        return {*clear, PasswordSource::SettingsFile};
    if (file.FileName().isEmpty())
        return {}; // content of no file has no entry of its own
    return {{}, PasswordSource::Pending};
}

// Programme 1's password used to live in one entry that every folder shared;
// while a folder has no entry of its own, that shared one is moved into it,
// and its old name is removed only once the new one holds the password, so
// that a failed write loses nothing. The password is handed on as soon as it
// is read: the move may take its time.
void moveSharedPassword(SecretStore& secrets, const QString& entry, QObject* context,
                        const std::function<void(const StoredPassword&)>& done) {
    const QString shared = SecretStore::SharedEntryKey(Program1, PasswordKey);
    secrets.Read(shared, context,
                 [&secrets, entry, shared, done](const SecretStore::ReadResult& old) {
                     if (old.status != SecretStore::ReadStatus::Found) {
                         done({});
                         return;
                     }
                     secrets.Write(entry, old.text, nullptr,
                                   [&secrets, shared](const SecretStore::WriteResult& written) {
                                       if (written.stored)
                                           secrets.Remove(shared);
                                   });
                     done({old.text, PasswordSource::SecretStore});
                 });
}

// The keys every row has.
void readRow(const MemIniFile& file, int programme, const RowDefaults& defaults,
             ProgrammeRowSettings& row) {
    const QString section = sectionOf(programme);
    TFtpSession& session = row.Session;
    session.Name = file.ReadString(section, QStringLiteral("name"), defaults.name);
    session.Server = file.ReadString(section, QStringLiteral("server"), defaults.server);
    session.UserName = file.ReadString(section, QStringLiteral("username"), defaults.userName);
    const StoredPassword password = passwordInFile(file, section);
    session.Password = password.text;
    row.PasswordFrom = password.from;
    session.UploadPath =
        file.ReadString(section, QStringLiteral("uploadpath"), defaults.uploadPath);
    session.Transport = readTransportMemory(file, programme);
    readPublishing(file, programme, session);
    session.KeyFile = file.ReadString(section, KeyFileKey, QString());

    row.StartTime = file.ReadString(section, QStringLiteral("startTime"), QStringLiteral("0000"));
    row.LengthHour = file.ReadString(section, QStringLiteral("lengthHour"), QStringLiteral("0"));
    row.LengthMin = file.ReadString(section, QStringLiteral("lengthMin"), QStringLiteral("00"));
    row.StartDate = file.ReadString(section, QStringLiteral("startDate"), defaults.startDate);
}

// A row's days and input: written when set, removed otherwise.
void readProgrammeChoices(const MemIniFile& file, int programme, ProgrammeRowSettings& row) {
    row.Weekdays = file.ReadString(sectionOf(programme), WeekdaysKey, QString());
    row.Input = file.ReadString(sectionOf(programme), InputKey, QString());
}

void writeProgrammeChoices(MemIniFile& file, int programme, const ProgrammeRowSettings& row) {
    writeOrRemove(file, sectionOf(programme), WeekdaysKey, row.Weekdays);
    writeOrRemove(file, sectionOf(programme), InputKey, row.Input);
}

// Writes a row's key. The first row is written whole, as it always was. Any
// other row the file has keeps the keys it had and gets a new one only for
// a value other than what the missing key reads as, so a row nobody touched
// is written back byte for byte; one the file lacks is being set up now and
// gets every key.
class RowWriter {
public:
    RowWriter(MemIniFile& file, int programme)
        : file_(file)
        , section_(sectionOf(programme))
        , keepsItsKeys_(programme != 1 &&
                        file.SectionNames().contains(section_, Qt::CaseInsensitive)) {}
    void write(const QString& key, const QString& value, const QString& readsAs) {
        if (!keepsItsKeys_ || file_.ValueExists(section_, key) || value != readsAs)
            file_.WriteString(section_, key, value);
    }
    const QString& section() const { return section_; }

private:
    MemIniFile& file_;
    QString section_;
    bool keepsItsKeys_;
};

// Those keys in the order the first row has always had; what uploads learned
// is the caller's to write after them.
void writeRow(RowWriter& out, const ProgrammeRowSettings& row, const RowDefaults& defaults) {
    out.write(QStringLiteral("name"), row.Session.Name, defaults.name);
    out.write(QStringLiteral("server"), row.Session.Server, defaults.server);
    out.write(QStringLiteral("username"), row.Session.UserName, defaults.userName);
    out.write(QStringLiteral("uploadpath"), row.Session.UploadPath, defaults.uploadPath);
    out.write(QStringLiteral("startTime"), row.StartTime, QStringLiteral("0000"));
    out.write(QStringLiteral("lengthHour"), row.LengthHour, QStringLiteral("0"));
    out.write(QStringLiteral("lengthMin"), row.LengthMin, QStringLiteral("00"));
    out.write(QStringLiteral("startDate"), row.StartDate, defaults.startDate);
}

// A file that cannot be written now keeps the line until a later save; that
// save's own write says why.
void removeClearPassword(MemIniFile& file, const QString& section) {
    file.DeleteKey(section, PasswordKey);
    try {
        file.UpdateFile();
    } catch (const Failure&) {
    }
}

} // namespace

bool IsExampleAccount(const TFtpSession& account) {
    return account.Server.trimmed() == Program1Defaults.server ||
           account.UserName.trimmed() == Program1Defaults.userName ||
           account.UploadPath.trimmed() == Program1Defaults.uploadPath;
}

QString noSecretStorageText(const QString& reason) {
    return QStringLiteral("No secret storage is available (%1). The FTP password is kept "
                          "for this run only and is not saved")
        .arg(reason);
}

ProgrammeRowSettings* ProgramSettings::programme(int number) {
    const auto found = std::find_if(Programmes.begin(), Programmes.end(),
                                    [number](const auto& row) { return row.Number == number; });
    return found == Programmes.end() ? nullptr : &*found;
}

const ProgrammeRowSettings* ProgramSettings::programme(int number) const {
    return const_cast<ProgramSettings*>(this)->programme(number);
}

ProgrammeRowSettings& ProgramSettings::addProgramme(int number) {
    if (ProgrammeRowSettings* row = programme(number))
        return *row;
    const auto after = std::find_if(Programmes.begin(), Programmes.end(),
                                    [number](const auto& row) { return row.Number > number; });
    ProgrammeRowSettings row;
    row.Number = number;
    return *Programmes.insert(after, row);
}

QList<int> ProgramSettings::numbers() const {
    QList<int> numbers;
    for (const ProgrammeRowSettings& row : Programmes)
        numbers << row.Number;
    return numbers;
}

ProgramSettings readProgramSettings(const MemIniFile& file) {
    ProgramSettings s;
    s.RecMode = file.ReadInteger(General, QStringLiteral("RecMode"), 1);
    s.ActionMode = file.ReadInteger(General, QStringLiteral("ActionMode"), 1);
    ProgrammeRowSettings& first = s.first();
    readRow(file, 1, Program1Defaults, first);
    s.KeepDays = readKeepDays(file);

    // --- the user's notify command ---
    s.NotifyCommand = file.ReadString(General, NotifyCommandKey, QString());
    readProgrammeChoices(file, 1, first);

    // The section alone says the row was set up, whatever keys it holds: a
    // hand-written one may name only some.
    std::set<int> others;
    for (const QString& section : file.SectionNames())
        if (const auto number = otherProgrammeOf(section))
            others.insert(*number);
    for (const int number : others) {
        ProgrammeRowSettings& row = s.addProgramme(number);
        readRow(file, number, OtherDefaults, row);
        row.Active = file.ReadInteger(sectionOf(number), ActiveKey, 0) != 0;
        readProgrammeChoices(file, number, row);
    }
    return s;
}

void readStoredPassword(const MemIniFile& file, SecretStore& secrets, int programme,
                        QObject* context, std::function<void(const StoredPassword&)> done) {
    const QString section = sectionOf(programme);
    const QString entry = SecretStore::EntryKey(file.FileName(), section, PasswordKey);
    // Only programme 1 was ever stored in the shared entry, so it is never
    // read for another.
    const bool mayMove = section == Program1;
    secrets.Read(entry, context,
                 [&secrets, entry, mayMove, context, done](const SecretStore::ReadResult& own) {
                     if (own.status == SecretStore::ReadStatus::Found)
                         done({own.text, PasswordSource::SecretStore});
                     else if (own.status == SecretStore::ReadStatus::NothingStored && mayMove)
                         moveSharedPassword(secrets, entry, context, done);
                     else
                         done({});
                 });
}

void writeProgramSettings(MemIniFile& file, SecretStore& secrets, const ProgramSettings& s,
                          QObject* context, std::function<void(const SecretStorageNotice&)> done) {
    file.WriteInteger(General, QStringLiteral("RecMode"), s.RecMode);
    file.WriteInteger(General, QStringLiteral("ActionMode"), s.ActionMode);
    // --- the user's notify command ---
    writeOrRemove(file, General, NotifyCommandKey, s.NotifyCommand);
    writeNumberIfChanged(file, General, KeepDaysKey, s.KeepDays, readKeepDays);
    QList<std::pair<QString, QString>> passwords;
    for (const ProgrammeRowSettings& row : s.Programmes) {
        const bool first = row.Number == 1;
        RowWriter out(file, row.Number);
        writeRow(out, row, first ? Program1Defaults : OtherDefaults);
        if (!first)
            out.write(ActiveKey, row.Active ? QStringLiteral("1") : QStringLiteral("0"),
                      QStringLiteral("0"));
        writeOrRemove(file, out.section(), KeyFileKey, row.Session.KeyFile);
        writeTransportMemory(file, row.Session.Transport, row.Number);
        writePublishing(file, row.Number, row.Session);
        writeProgrammeChoices(file, row.Number, row);
        passwords.append({out.section(), row.Session.Password});
    }

    // Without a secret storage the password stays in memory for this run; it
    // never goes into the file, and a clear one from an older file goes out
    // once the secret storage has answered: until then it may be the only
    // copy, which a crash or a power cut must not take.
    if (file.FileName().isEmpty()) {
        for (const auto& [section, password] : std::as_const(passwords))
            file.DeleteKey(section, PasswordKey);
        passwords.clear(); // content of no file has no entry of its own
    }

    // The notice waits for the last write to answer.
    auto left = std::make_shared<qsizetype>(passwords.size());
    const auto answered = [&secrets, left, done] {
        if (--*left > 0 || !done)
            return;
        SecretStorageNotice notice;
        if (auto reason = secrets.TakeUnavailableNotice())
            notice.text = noSecretStorageText(*reason);
        done(notice);
    };
    for (const auto& [section, password] : std::as_const(passwords)) {
        const bool clearInFile = file.ReadFromAnyCopy(section, PasswordKey).has_value();
        secrets.Write(SecretStore::EntryKey(file.FileName(), section, PasswordKey), password,
                      context,
                      [&file, section, clearInFile, answered](const SecretStore::WriteResult&) {
                          if (clearInFile)
                              removeClearPassword(file, section);
                          answered();
                      });
    }
    if (passwords.isEmpty() && done) {
        const QPointer<QObject> alive(context);
        QTimer::singleShot(0, &secrets, [alive, hasContext = context != nullptr, done] {
            if (!hasContext || alive)
                done({});
        });
    }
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

FtpTransportMemory readTransportMemory(const MemIniFile& file, int programme) {
    const QString section = sectionOf(programme);
    FtpTransportMemory memory;
    memory.tlsSeen = file.ReadInteger(section, TlsSeenKey, 0) != 0;
    memory.trustedCertificate = file.ReadString(section, TrustedCertificateKey, QString());
    const QString mode = file.ReadString(section, DataConnectionKey, QString()).toLower();
    if (mode == QStringLiteral("passive"))
        memory.dataMode = FtpDataMode::Passive;
    else if (mode == QStringLiteral("active"))
        memory.dataMode = FtpDataMode::Active;
    memory.trustedHostKey = file.ReadString(section, TrustedHostKeyKey, QString()).trimmed();
    return memory;
}

void writeTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme) {
    const QString section = sectionOf(programme);
    writeOrRemove(file, section, TlsSeenKey, memory.tlsSeen ? QStringLiteral("1") : QString());
    writeOrRemove(file, section, TrustedCertificateKey, memory.trustedCertificate);
    QString mode;
    if (memory.dataMode == FtpDataMode::Passive)
        mode = QStringLiteral("passive");
    else if (memory.dataMode == FtpDataMode::Active)
        mode = QStringLiteral("active");
    writeOrRemove(file, section, DataConnectionKey, mode);
    writeOrRemove(file, section, TrustedHostKeyKey, memory.trustedHostKey);
}

void saveTransportMemory(MemIniFile& file, const FtpTransportMemory& memory, int programme) {
    writeTransportMemory(file, memory, programme);
    file.UpdateFile();
}

void readPublishing(const MemIniFile& file, int programme, TFtpSession& session) {
    const QString section = sectionOf(programme);
    session.WebAddress = file.ReadString(section, WebAddressKey, QString());
    session.KeepOnServer = readKeepOnServer(file, section);
}

void writePublishing(MemIniFile& file, int programme, const TFtpSession& session) {
    const QString section = sectionOf(programme);
    writeOrRemove(file, section, WebAddressKey, session.WebAddress);
    writeNumberIfChanged(
        file, section, KeepOnServerKey, session.KeepOnServer,
        [&section](const MemIniFile& in) { return readKeepOnServer(in, section); });
}

void removeProgramme(MemIniFile& file, SecretStore& secrets, int programme) {
    if (programme == 1)
        return; // the first programme is always there
    const QString section = sectionOf(programme);
    file.EraseSection(section);
    if (!file.FileName().isEmpty())
        secrets.Remove(SecretStore::EntryKey(file.FileName(), section, PasswordKey));
}
