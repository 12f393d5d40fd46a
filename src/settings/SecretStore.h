#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace QKeychain {
class Job;
}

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
// Every call returns at once and reports later, from the event loop, through
// the function it was given: a keyring that is locked, busy or hung must not
// hold up the recording, and nothing may wait for it in a loop of its own.
// The calls are carried out one at a time in the order they were made, so a
// later write of an entry always wins over an earlier one. Each is bounded in
// time from the moment it was asked for; one the secret storage did not
// answer in time counts as no secret storage. A function is not called once
// its `context` is gone.
class SecretStore : public QObject {
    Q_OBJECT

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
    using ReadDone = std::function<void(const ReadResult&)>;
    using WriteDone = std::function<void(const WriteResult&)>;
    using RemoveDone = std::function<void(bool removed)>;

    static constexpr auto DefaultTimeout = std::chrono::seconds(30);

    explicit SecretStore(QString service = QStringLiteral("Tavrel"),
                         std::chrono::milliseconds timeout = DefaultTimeout);
    ~SecretStore() override;

    // The entry of `section`/`key` for the settings file at `settingsFile`.
    // The file's folder is taken with its links resolved, so that one folder
    // reached by two paths keeps one entry.
    static QString EntryKey(const QString& settingsFile, const QString& section,
                            const QString& key);
    // The name every folder shared before entries were per settings file.
    static QString SharedEntryKey(const QString& section, const QString& key);

    void Read(const QString& entry, QObject* context, ReadDone done);
    // An entry whose read found no secret storage, or has not answered yet,
    // is not overwritten with an empty secret: the storage may come up later
    // in the run, and an empty write would wipe a password this run never saw.
    void Write(const QString& entry, const QString& secret, QObject* context = nullptr,
               WriteDone done = {});
    // Deletes the entry: `removed` is true when it is gone (or never was there).
    void Remove(const QString& entry, QObject* context = nullptr, RemoveDone done = {});

    // Whether a call has not reported yet; idle() says when none is left.
    bool IsBusy() const;
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // The reason the secret storage was last found missing, handed out once
    // per run, so the user is told once and not at every save.
    std::optional<QString> TakeUnavailableNotice();

signals:
    void idle();

private:
    struct Outcome;
    struct Call {
        std::function<QKeychain::Job*()> makeJob;
        std::function<void(const Outcome&)> finish;
        QDeadlineTimer deadline;
    };

    void enqueue(Call call);
    void startNext();
    void settle(const Outcome& outcome);
    // Runs `report` later from the event loop, for an answer known at once.
    void answerLater(std::function<void()> report);
    void noteUnavailable(const QString& reason);
    static QString reasonOf(const Outcome& outcome);

    QString service_;
    std::chrono::milliseconds timeout_;
    std::optional<QString> unavailableReason_;
    bool noticeGiven_ = false;
    QSet<QString> unreadEntries_;
    std::deque<Call> calls_;
    std::optional<Call> running_;
    quint64 runningNumber_ = 0; // which call a late answer or time-out belongs to
    int answersDue_ = 0;        // answers known at once, not reported yet
};
