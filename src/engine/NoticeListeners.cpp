// What the engine says goes to its listeners: the log in the program folder,
// the desktop notices and the user's own command. Each hears the notices as
// data (see Notice); none of them may hold up the tick.
#include "NoticeListeners.h"

#include "CycleServices.h"
#include "DesktopNotices.h"
#include "EventLog.h"
#include "Notifier.h"
#include "NotifyCommand.h"
#include "ProgramDir.h"

NoticeListeners::NoticeListeners(Notifier& notifier, const CycleServices& services,
                                 std::function<QDateTime()> now, QObject* parent)
    : QObject(parent) {
    eventLog_ = new EventLog(ProgramDir() + QStringLiteral("tavrel.log"), now, this);
    desktopNotices_ = new DesktopNotices(services.notificationsBus, this);
    desktopNotices_->setClock(now);
    notifyCommand_ = new NotifyCommand(this);
    if (services.notifyCommandTimeLimitMs)
        notifyCommand_->setTimeLimitMs(*services.notifyCommandTimeLimitMs);
    connect(&notifier, &Notifier::told, eventLog_, &EventLog::hear);
    connect(&notifier, &Notifier::told, desktopNotices_, &DesktopNotices::hear);
    connect(&notifier, &Notifier::told, notifyCommand_, &NotifyCommand::hear);
    // Their own words go to the log only: a listener is never fed its own.
    const auto say = [this](const QString& programme, const QString& text) {
        Notice notice;
        notice.programme = programme;
        notice.message = text;
        eventLog_->hear(notice);
    };
    connect(desktopNotices_, &DesktopNotices::said, this,
            [say](const QString& text) { say({}, text); });
    connect(notifyCommand_, &NotifyCommand::said, this, say);
}

void NoticeListeners::setNotifyCommand(const QString& command) {
    notifyCommand_->setCommand(command);
}
