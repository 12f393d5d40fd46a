#pragma once

#include "Notice.h"

#include <QObject>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <functional>
#include <map>

// Word on the desktop (org.freedesktop.Notifications on the session bus)
// when something needs the user and they may not be looking: a recording
// that failed or was missed, an upload that failed for the last time before
// a long wait. One notice per event: further failures of the same stage of
// the same recording (an upload, an input that comes and goes) replace its
// notice with one that counts them, so that a server down for a week leaves
// one notice, not a pile. The calls never wait: the bus answers
// when it can. No bus, or no notification service on it, is said in the log
// once; the notices are then left out.
class DesktopNotices : public QObject {
    Q_OBJECT
public:
    // `busAddress`: the bus to use; empty: the session bus.
    explicit DesktopNotices(QString busAddress = {}, QObject* parent = nullptr);
    ~DesktopNotices() override;

    void hear(const Notice& notice);
    // The clock that spaces an upload's notices an hour apart.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    // Calls sent that have not been answered yet.
    int pending() const { return pending_; }

signals:
    // A line for the log (the bus or the service is missing).
    void said(const QString& text);

private:
    struct Summed {
        uint id = 0; // the service's id of the notice shown, 0 until it answers
        int failures = 0;
        QDateTime sentAt; // an upload's: when its notice was last sent
    };
    static constexpr uchar kUrgencyCritical = 2;
    // The service's own time-out for the notice: it stays until the user sees it.
    static constexpr int kStaysUntilClosed = 0;
    // `key`: the failure the notice is about, whose earlier notice it replaces.
    void send(const QString& summary, const QString& body, const QString& key,
              uchar urgency = kUrgencyCritical, int timeoutMs = kStaysUntilClosed);
    void uploaded(const Notice& notice);
    void call(const QString& method, const QVariantList& arguments, const QString& key);
    void unavailable(const QString& why);

    QString busAddress_;
    QString connectionName_;
    std::map<QString, Summed> failures_; // by stage and recording
    int pending_ = 0;
    std::function<QDateTime()> now_;
    bool unavailableSaid_ = false;
};
