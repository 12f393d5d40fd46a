#pragma once

#include <QDateTime>
#include <QObject>
#include <functional>

struct CycleServices;
class DesktopNotices;
class EventLog;
class Notifier;
class NotifyCommand;

// Who hears what the engine says: the log in the program folder, the desktop
// notices and the user's own command, each wired to the notifier at birth.
class NoticeListeners : public QObject {
    Q_OBJECT
public:
    // `now`: the engine's clock, for the log's times and the notices'.
    NoticeListeners(Notifier& notifier, const CycleServices& services,
                    std::function<QDateTime()> now, QObject* parent = nullptr);

    EventLog& eventLog() const { return *eventLog_; }
    // The user's command that hears each notice; empty: none.
    void setNotifyCommand(const QString& command);

private:
    EventLog* eventLog_ = nullptr;
    DesktopNotices* desktopNotices_ = nullptr;
    NotifyCommand* notifyCommand_ = nullptr;
};
