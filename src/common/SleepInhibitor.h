#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Keeps the computer from going to sleep while a recording runs: a "sleep"
// inhibitor lock of the login manager (systemd-logind), taken over D-Bus. The
// lock is a file descriptor that logind hands out; it holds for as long as
// this object keeps the descriptor open.
//
// acquire() asks without waiting; held() follows when logind agreed. When
// logind refuses or cannot be reached, unavailable() says why, once for the
// life of the object: a machine without logind (a container, another init)
// would otherwise repeat the same news every day. The recording goes on
// either way.
class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // busAddress: the D-Bus bus where logind is; empty is the system bus.
    explicit SleepInhibitor(QString busAddress = {}, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the lock, with `why` shown by tools such as
    // `systemd-inhibit --list`; nothing when it is held or asked for already.
    void acquire(const QString& why);
    // Closes the lock (or drops it when it arrives), so that sleep may come.
    void release();

    bool isHeld() const;
    bool isAsking() const; // an answer is awaited
    // The descriptor of the lock held, -1 when none; for tests.
    int descriptor() const;

signals:
    void held();
    void unavailable(const QString& reason);

private:
    struct State;
    void refused(const QString& reason);
    std::unique_ptr<State> state_;
};
