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
constexpr uchar kUrgencyNormal = 1;
// A word that all is well again goes by itself.
constexpr int kGoneAfterMs = 15000;
constexpr qint64 kOneNoticeAnHourSeconds = 60 * 60;

} // namespace

DesktopNotices::DesktopNotices(QString busAddress, QObject* parent)
    : QObject(parent)
    , busAddress_(std::move(busAddress))
    , now_([] { return QDateTime::currentDateTime(); }) {}

DesktopNotices::~DesktopNotices() {
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopNotices::hear(const Notice& notice) {
    const QString name = notice.programme.isEmpty() ? QStringLiteral("Tavrel") : notice.programme;
    switch (notice.kind) {
    case Notice::Kind::Uploaded:
        return uploaded(notice);
    case Notice::Kind::Missed:
        return send(QStringLiteral("%1 was not recorded").arg(name), notice.message, {});
    case Notice::Kind::Failed:
        break;
    case Notice::Kind::Warning:
        if (notice.stage == QStringLiteral("setup"))
            send(QStringLiteral("%1 is not set up yet").arg(name), notice.message, {});
        return;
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
    // The first failure of an upload is worth a word at once, with what to
    // check and when it is tried again; a server down for days raises no
    // more than one notice an hour.
    const QDateTime at = now_();
    if (summed.sentAt.isValid() && summed.sentAt.secsTo(at) < kOneNoticeAnHourSeconds)
        return;
    summed.sentAt = at;
    QString reason = notice.reason.isEmpty() ? notice.message : notice.reason;
    if (reason.endsWith(u'.'))
        reason.chop(1);
    QString body = QStringLiteral("%1: %2. Check the server's address, the user name and the "
                                  "password (Setup) and the network")
                       .arg(name, reason);
    if (notice.nextTry.isValid())
        body += QStringLiteral("; the next try is at %1, or at once with \"Upload now\" in the "
                               "report row's menu")
                    .arg(notice.nextTry.toString(QStringLiteral("HH:mm")));
    if (summed.failures > 1)
        body += QStringLiteral(" (tried %1 times)").arg(summed.failures);
    send(QStringLiteral("The upload of %1 failed").arg(QFileInfo(notice.file).fileName()), body,
         key);
}

// The failure notice goes, and where the user saw one, a word that it is
// well now, which leaves by itself.
void DesktopNotices::uploaded(const Notice& notice) {
    const auto it = failures_.find(QStringLiteral("upload\n") + notice.file);
    if (it == failures_.end())
        return;
    const uint shown = it->second.id;
    const bool told = it->second.sentAt.isValid();
    failures_.erase(it);
    if (!told)
        return;
    if (shown != 0)
        call(QStringLiteral("CloseNotification"), {QVariant::fromValue(shown)}, {});
    send(QStringLiteral("%1 is on the server now").arg(QFileInfo(notice.file).fileName()),
         notice.message, {}, kUrgencyNormal, kGoneAfterMs);
}

void DesktopNotices::send(const QString& summary, const QString& body, const QString& key,
                          uchar urgency, int timeoutMs) {
    const uint replaces = key.isEmpty() ? 0 : failures_[key].id;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavrel"));
    // A name or a server's words with a line break or an override would
    // show as lines or text of their own.
    call(QStringLiteral("Notify"),
         {QStringLiteral("Tavrel"), QVariant::fromValue(replaces), QString(), VisibleText(summary),
          VisibleText(body), QStringList(), hints, timeoutMs},
         key);
}

void DesktopNotices::call(const QString& method, const QVariantList& arguments,
                          const QString& key) {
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
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs), this);
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key, method] {
        watcher->deleteLater();
        --pending_;
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            unavailable(reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
                            ? QStringLiteral("no notification service runs on the session bus")
                            : reply.errorMessage());
            return;
        }
        if (!key.isEmpty() && method == QStringLiteral("Notify") && !reply.arguments().isEmpty())
            if (const auto it = failures_.find(key); it != failures_.end())
                it->second.id = reply.arguments().first().toUInt();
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
