#include "Mp3Player.h"

#include "MciInterpreter.h"
#include "MciNotifyEvent.h"

Mp3Player::Mp3Player(MciInterpreter& mci, QObject* parent)
    : QObject(parent), mci_(mci) {}

// A new open of the alias replaces a play under way, which then says nothing.
void Mp3Player::play(const QString& path) {
    playing_ = true;
    // The results are not examined: a play that fails notifies at once.
    mci_.send(QStringLiteral("open %1 type Mpegvideo alias mp3").arg(MciQuoted(path)), this);
    mci_.send(QStringLiteral("play mp3 notify"), this);
}

void Mp3Player::stop() {
    if (!playing_)
        return;
    playing_ = false;
    mci_.send(QStringLiteral("stop mp3"), this);
    mci_.send(QStringLiteral("close mp3"), this);
}

// The end of the file, or a play that failed. A play stopped by hand (or
// replaced) is no news: the notification comes after stop(), perhaps after
// the next play has begun.
bool Mp3Player::event(QEvent* event) {
    if (event->type() == MciNotifyEvent::eventType()) {
        const auto status = static_cast<MciNotifyEvent*>(event)->status();
        if (playing_ &&
            (status == MciNotifyEvent::Successful || status == MciNotifyEvent::Failure)) {
            stop();
            emit ended();
        }
        return true;
    }
    return QObject::event(event);
}
