#include "DesktopNotices.h"

#include "ShownText.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUuid>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 10000;
// The service's own time-out for the notice: it stays until the user sees it.
constexpr int kStaysUntilClosed = 0;
constexpr uchar kUrgencyCritical = 2;

} // namespace

DesktopNotices::DesktopNotices(QString busAddress, QObject* parent)
    : QObject(parent)
    , busAddress_(std::move(busAddress)) {}

DesktopNotices::~DesktopNotices() {
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopNotices::hear(const Notice& notice) {
    const QString name = notice.programme.isEmpty() ? QStringLiteral("Tavrel") : notice.programme;
    switch (notice.kind) {
    case Notice::Kind::Uploaded:
        failures_.erase(QStringLiteral("upload\n") + notice.file); // its failures are over
        return;
    case Notice::Kind::Missed:
        return send(QStringLiteral("%1 was not recorded").arg(name), notice.message, {});
    case Notice::Kind::Failed:
        break;
    default:
        return;
    }
    // Each failure of the same stage of the same recording updates one notice.
    const QString key =
        notice.stage + u'\n' + (notice.file.isEmpty() ? notice.programme : notice.file);
    Summed& summed = failures_[key];
    summed.failures = std::max(summed.failures + 1, notice.tries);
    if (notice.stage != QStringLiteral("upload"))
        return send(
            QStringLiteral("The recording of %1 failed").arg(name),
            summed.failures == 1
                ? notice.message
                : QStringLiteral("%1 (failed %2 times)").arg(notice.message).arg(summed.failures),
            key);
    // An upload is tried again a few minutes later; only the failure before
    // a long wait needs the user.
    if (!notice.longWaitNext)
        return;
    send(QStringLiteral("The upload of %1 failed").arg(QFileInfo(notice.file).fileName()),
         QStringLiteral("%1 (tried %2 times; Tavrel keeps trying)")
             .arg(notice.message)
             .arg(summed.failures),
         key);
}

void DesktopNotices::send(const QString& summary, const QString& body, const QString& key) {
    // The session bus by its address only: without one, D-Bus would try to
    // launch a bus of its own for a display, which a service must never do.
    QString address = busAddress_;
    if (address.isEmpty())
        address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo::exists(socket))
            return unavailable(QStringLiteral("there is no session bus"));
        address = QStringLiteral("unix:path=") + socket;
    }
    if (connectionName_.isEmpty())
        connectionName_ = QStringLiteral("tavrel-notices-") + QUuid::createUuid().toString();
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        QDBusConnection::disconnectFromBus(connectionName_); // tried afresh next time
        connectionName_.clear();
        return unavailable(QStringLiteral("there is no session bus (%1)").arg(why));
    }
    const uint replaces = key.isEmpty() ? 0 : failures_[key].id;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavrel"));
    // A name or a server's words with a line break or an override would
    // show as lines or text of their own.
    call << QStringLiteral("Tavrel") << replaces << QString() << VisibleText(summary)
         << VisibleText(body) << QStringList() << hints << kStaysUntilClosed;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        --pending_;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            unavailable(error.type() == QDBusError::ServiceUnknown
                            ? QStringLiteral("no notification service runs on the session bus")
                            : error.message());
            return;
        }
        if (!key.isEmpty())
            failures_[key].id = reply.value();
    });
}

void DesktopNotices::unavailable(const QString& why) {
    if (unavailableSaid_)
        return;
    unavailableSaid_ = true;
    emit said(QStringLiteral("Desktop notifications cannot be shown: %1. What they would say is "
                             "in this log.")
                  .arg(why));
}
