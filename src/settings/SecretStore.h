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
// An entry is named from a section and a key of the settings file: the
// service "Tavrel" and the key "<section>/<key>", e.g. "program1/password".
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

    static QString EntryKey(const QString& section, const QString& key);

    ReadResult Read(const QString& section, const QString& key);
    // An entry whose read found no secret storage is not overwritten with an
    // empty secret: the storage may come up later in the run, and an empty
    // write would wipe a password this run never saw.
    WriteResult Write(const QString& section, const QString& key, const QString& secret);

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
