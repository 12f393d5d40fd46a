#pragma once

#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

// The FTP password lives in the platform's per-user secret storage, never in
// the settings file: the Secret Service on Linux (e.g. GNOME Keyring), the
// Credential Manager on Windows, the Keychain on macOS, all through QtKeychain.
// Its plain-text fallback stays off: with no secret storage the caller keeps
// the password in memory for the run.
//
// An entry belongs to one settings file, so to one program folder: the
// service "Tavrel" and the key "<settings file>|<section>/<key>", e.g.
// "/home/ann/Tavrel/tavrel.ini|program1/password". Two folders, each with its
// own account, never see or change each other's password. Earlier versions
// named the entry "<section>/<key>" alone, one for every folder; that shared
// name is only read, to move a password to its folder's own entry.
//
// The calls are synchronous for the caller: each waits for its job in a local
// event loop, bounded in time. That loop runs timers and other non-user
// events (the recording goes on), but no user input, so a button cannot be
// clicked a second time while a save waits for the secret service.
class SecretStore {
public:
    enum class ReadStatus { Found, NothingStored, NoSecretService };
    struct ReadResult {
        ReadStatus status;
        QString text;   // the secret when Found
        QString reason; // why, when NoSecretService
    };
    struct WriteResult {
        bool stored;
        QString reason; // why not, when !stored
    };

    static constexpr auto DefaultTimeout = std::chrono::seconds(30);

    explicit SecretStore(QString service = QStringLiteral("Tavrel"),
                         std::chrono::milliseconds timeout = DefaultTimeout);

    // The entry of `section`/`key` for the settings file at `settingsFile`.
    // The file's folder is taken with its links resolved, so that one folder
    // reached by two paths keeps one entry.
    static QString EntryKey(const QString& settingsFile, const QString& section,
                            const QString& key);
    // The name every folder shared before entries were per settings file.
    static QString SharedEntryKey(const QString& section, const QString& key);

    ReadResult Read(const QString& entry);
    // An entry whose read found no secret storage is not overwritten with an
    // empty secret: the storage may come up later in the run, and an empty
    // write would wipe a password this run never saw.
    WriteResult Write(const QString& entry, const QString& secret);
    // Deletes the entry: true when it is gone (or never was there).
    bool Remove(const QString& entry);

    // The reason the secret storage was last found missing, handed out once
    // per run, so the user is told once and not at every save.
    std::optional<QString> TakeUnavailableNotice();

private:
    void noteUnavailable(const QString& reason);

    QString service_;
    std::chrono::milliseconds timeout_;
    std::optional<QString> unavailableReason_;
    bool noticeGiven_ = false;
    QSet<QString> unreadEntries_;
};
