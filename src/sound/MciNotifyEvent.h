#pragma once

#include <QEvent>
#include <QString>

// The completion notification of a command sent with "notify", posted to the
// receiver that send() named. One per notifying command: a play that ends by
// itself is Successful, one ended by stop or close is Aborted, one replaced by
// a newer notifying play is Superseded, one that fails is Failure. A play
// whose device is replaced by a new open of its alias gets none: its receiver
// could not tell it from the new file's.
class MciNotifyEvent final : public QEvent {
public:
    enum Status { Successful, Superseded, Aborted, Failure };

    MciNotifyEvent(Status status, QString alias)
        : QEvent(eventType())
        , status_(status)
        , alias_(std::move(alias)) {}

    static QEvent::Type eventType() {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    Status status() const { return status_; }
    const QString& alias() const { return alias_; }

private:
    Status status_;
    QString alias_;
};
