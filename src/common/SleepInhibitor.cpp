/*
 * Holds logind's sleep lock as an open file descriptor, asked for over D-Bus without waiting for
 * the reply. acquire() has at most one call under way; the handler of its reply stores the
 * descriptor and emits held(), or goes through refused() to unavailable(). release() may come
 * while the call is still out, so `wanted` carries the latest wish to that handler. After a
 * refusal the next acquire() asks again, but the user is not told twice.
 */
#include "SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// logind answers at once; a hung bus must not hold a recording's start.
constexpr int kCallTimeoutMs = 5000;

QString Because(const QString& reason) {
    return QStringLiteral("Tavrel cannot keep the computer from sleeping while it records: %1")
        .arg(reason);
}

} // namespace

struct SleepInhibitor::State {
    QString busAddress;
    QString connectionName;
    QDBusUnixFileDescriptor lock;
    // Set from the call until its reply is handled; while set, acquire() sends no second call.
    QDBusPendingCallWatcher* pending = nullptr;
    bool wanted = false;
    bool told = false;

    // A bus given by address is connected at the first call and found again by name afterwards.
    // The UUID keeps two objects from sharing one connection, which the destructor of either would
    // close.
    QDBusConnection bus() {
        if (busAddress.isEmpty())
            return QDBusConnection::systemBus();
        if (connectionName.isEmpty()) {
            connectionName = QStringLiteral("tavrel-sleep-") + QUuid::createUuid().toString();
            return QDBusConnection::connectToBus(busAddress, connectionName);
        }
        return QDBusConnection(connectionName);
    }
};

SleepInhibitor::SleepInhibitor(QString busAddress, QObject* parent)
    : QObject(parent)
    , state_(std::make_unique<State>()) {
    state_->busAddress = std::move(busAddress);
}

SleepInhibitor::~SleepInhibitor() {
    // As a child the watcher would otherwise outlive state_, which its handler uses.
    delete state_->pending;
    if (!state_->connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(state_->connectionName);
}

void SleepInhibitor::acquire(const QString& why) {
    state_->wanted = true;
    // After acquire(), release(), acquire() during one call, the last only sets `wanted` again:
    // the reply to the first call serves it, with the first `why`.
    if (isHeld() || state_->pending)
        return;
    QDBusConnection bus = state_->bus();
    if (!bus.isConnected()) {
        // This refusal is emitted before acquire() returns, so a listener must be connected
        // beforehand.
        refused(QStringLiteral("there is no system bus (%1)").arg(bus.lastError().message()));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    // What, who, why, mode: block sleep (suspend and hibernation) outright.
    call << QStringLiteral("sleep") << QStringLiteral("Tavrel") << why << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    state_->pending = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before either signal goes out, so a slot sees isAsking() as false and may call
        // acquire() again.
        state_->pending = nullptr;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            if (error.type() == QDBusError::ServiceUnknown)
                refused(QStringLiteral("the login manager (systemd-logind) is not running"));
            else
                refused(QStringLiteral("the login manager refused (%1)").arg(error.message()));
            return;
        }
        if (!reply.value().isValid()) {
            refused(QStringLiteral("the login manager gave no lock"));
            return;
        }
        if (!state_->wanted)
            return; // released while asked for: the lock closes with the reply
        // A copy of our own: the reply's goes with the watcher, and release()
        // then closes the last one at once.
        state_->lock.setFileDescriptor(reply.value().fileDescriptor());
        emit held();
    });
}

void SleepInhibitor::release() {
    state_->wanted = false;
    state_->lock = QDBusUnixFileDescriptor(); // closes our copy of the lock
}

bool SleepInhibitor::isHeld() const {
    return state_->lock.isValid();
}

bool SleepInhibitor::isAsking() const {
    return state_->pending != nullptr;
}

int SleepInhibitor::descriptor() const {
    return state_->lock.isValid() ? state_->lock.fileDescriptor() : -1;
}

void SleepInhibitor::refused(const QString& reason) {
    if (state_->told)
        return;
    // Set before the signal: a slot that calls acquire() and is refused at once ends here instead
    // of recursing.
    state_->told = true;
    emit unavailable(Because(reason));
}
