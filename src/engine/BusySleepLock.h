#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <optional>

class EventLog;
class ProgrammeRunner;
class SleepInhibitor;

// The login manager's sleep lock, held while a recording is on its way, with
// the names of the active programmes as the reason it gives.
class BusySleepLock : public QObject {
    Q_OBJECT

public:
    using Programmes = std::map<int, ProgrammeRunner*>;
    BusySleepLock(const QString& logindBus, const Programmes& programmes, EventLog& eventLog,
                  QObject* parent = nullptr);

    // Takes the lock when `busy`, else lets it go: what every tick says.
    void holdWhile(bool busy);
    // A programme came, went, was switched on or off or renamed.
    void programmesChanged() { reason_.reset(); }
    bool isHeld() const;

private:
    const QString& reason();

    SleepInhibitor* lock_ = nullptr;
    const Programmes& programmes_;
    // Worked out again only when the programmes change, not each busy tick.
    std::optional<QString> reason_;
};
