#pragma once

#include "ProgramSettings.h"

#include <QByteArray>
#include <QFile>
#include <QTest>
#include <optional>

// Loads and saves the way the main window does: the two modes start at 0 and
// take a stored value only when it is one of the known ones.
struct WindowModes {
    quint8 RecQuality = 0;
    quint8 ActionMode = 0;
};

// The secret store answers later; a test waits for the answer (the program
// never does). Long enough for a real secret service under load.
constexpr int kSecretWaitMs = 60000;

template <class Predicate> void waitForTheSecretStore(Predicate answered) {
    if (!QTest::qWaitFor(answered, kSecretWaitMs))
        qWarning("The secret store did not answer in time");
}

inline SecretStore::ReadResult readNow(SecretStore& secrets, const QString& entry) {
    std::optional<SecretStore::ReadResult> result;
    secrets.Read(entry, nullptr, [&](const SecretStore::ReadResult& r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, kSecretWaitMs))
        return {SecretStore::ReadStatus::NoSecretService, {}, QStringLiteral("test timed out")};
    return *result;
}

inline SecretStore::WriteResult writeNow(SecretStore& secrets, const QString& entry,
                                         const QString& secret) {
    std::optional<SecretStore::WriteResult> result;
    secrets.Write(entry, secret, nullptr, [&](const SecretStore::WriteResult& r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, kSecretWaitMs))
        return {false, QStringLiteral("test timed out")};
    return *result;
}

inline bool removeNow(SecretStore& secrets, const QString& entry) {
    std::optional<bool> result;
    secrets.Remove(entry, nullptr, [&](bool removed) { result = removed; });
    return QTest::qWaitFor([&] { return result.has_value(); }, kSecretWaitMs) && *result;
}

// The file, then the passwords still to be read from the secret storage, as
// the window takes them.
inline ProgramSettings readNow(const MemIniFile& ini, SecretStore& secrets,
                               SecretStorageNotice* notice = nullptr) {
    ProgramSettings s = readProgramSettings(ini);
    const auto take = [&](int programme, TFtpSession& session, PasswordSource& from) {
        if (from != PasswordSource::Pending)
            return;
        std::optional<StoredPassword> password;
        readStoredPassword(ini, secrets, programme, nullptr,
                           [&](const StoredPassword& p) { password = p; });
        waitForTheSecretStore([&] { return password.has_value(); });
        session.Password = password ? password->text : QString();
        from = password ? password->from : PasswordSource::None;
    };
    for (ProgrammeRowSettings& row : s.Programmes)
        take(row.Number, row.Session, row.PasswordFrom);
    // A move of the shared entry may still be under way.
    waitForTheSecretStore([&] { return !secrets.IsBusy(); });
    if (notice)
        if (auto reason = secrets.TakeUnavailableNotice())
            notice->text = noSecretStorageText(*reason);
    return s;
}

// Writes and waits until the secret storage has answered every password.
inline void writeNow(MemIniFile& ini, SecretStore& secrets, const ProgramSettings& s,
                     SecretStorageNotice* notice = nullptr) {
    bool answered = false;
    const auto done = [&](const SecretStorageNotice& n) {
        answered = true;
        if (notice)
            *notice = n;
    };
    try {
        writeProgramSettings(ini, secrets, s, nullptr, done);
    } catch (...) {
        waitForTheSecretStore([&] { return answered; });
        throw;
    }
    waitForTheSecretStore([&] { return answered; });
}

inline ProgramSettings loadLikeWindow(const MemIniFile& ini, SecretStore& secrets,
                                      WindowModes& modes, SecretStorageNotice* notice = nullptr) {
    ProgramSettings s = readNow(ini, secrets, notice);
    if (auto quality = recQualityFromRecMode(s.RecMode))
        modes.RecQuality = *quality;
    if (auto action = actionModeFromStored(s.ActionMode))
        modes.ActionMode = *action;
    return s;
}

inline void saveLikeWindow(MemIniFile& ini, SecretStore& secrets, ProgramSettings s,
                           const WindowModes& modes, SecretStorageNotice* notice = nullptr) {
    s.RecMode = recModeFromRecQuality(modes.RecQuality);
    s.ActionMode = storedActionMode(modes.ActionMode);
    writeNow(ini, secrets, s, notice);
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The sections as the program writes them, with the load defaults.
inline QByteArray generalBlock(int recMode = 1, int actionMode = 1) {
    return QStringLiteral("[general]\r\nRecMode=%1\r\nActionMode=%2\r\n\r\n")
        .arg(recMode)
        .arg(actionMode)
        .toUtf8();
}

inline QByteArray program1Lines(const QString& name = QStringLiteral("KBS1")) {
    return QStringLiteral("name=%1\r\nserver=server\r\nusername=vantor\r\n"
                          "uploadpath=/home/vantor/_work/\r\nstartTime=0000\r\nlengthHour=0\r\n"
                          "lengthMin=00\r\nstartDate=20070101\r\n\r\n")
        .arg(name)
        .toUtf8();
}

inline QByteArray program1Block(const QString& name = QStringLiteral("KBS1")) {
    return "[program1]\r\n" + program1Lines(name);
}
