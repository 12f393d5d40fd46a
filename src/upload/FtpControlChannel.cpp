#include "FtpControlChannel.h"

#include <QSslSocket>

namespace {

// The control connection is read in pieces of this size, with the event loop
// turning between them, so a flood of replies cannot hold the thread.
constexpr qint64 controlReadSize = 64 * 1024;

} // namespace

FtpControlChannel::FtpControlChannel(QObject* parent)
    : QObject(parent) {
    replyTimer_.setSingleShot(true);
    deadlineTimer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a deadline we name in a
    // failure text should not.
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&replyTimer_, &QTimer::timeout, this, &FtpControlChannel::replyTimedOut);
    connect(&deadlineTimer_, &QTimer::timeout, this, &FtpControlChannel::deadlinePassed);
}

void FtpControlChannel::open(const QHostAddress& address, quint16 port) {
    socket_ = new QSslSocket(this);
    socket_->setReadBufferSize(controlReadSize);
    connect(socket_, &QSslSocket::connected, this, &FtpControlChannel::connected);
    connect(socket_, &QSslSocket::readyRead, this, &FtpControlChannel::onReadyRead);
    connect(socket_, &QSslSocket::errorOccurred, this, &FtpControlChannel::errorOccurred);
    connect(socket_, &QSslSocket::sslErrors, this, &FtpControlChannel::sslErrors);
    connect(socket_, &QSslSocket::encrypted, this, &FtpControlChannel::encrypted);
    socket_->connectToHost(address, port);
}

void FtpControlChannel::drop() {
    replyTimer_.stop();
    onReply_ = nullptr;
    wantsPreliminary_ = false;
    replies_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
}

bool FtpControlChannel::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void FtpControlChannel::send(const QString& command, ReplyHandler onReply) {
    socket_->write(command.toUtf8() + "\r\n");
    expectReply(std::move(onReply));
}

void FtpControlChannel::expectReply(ReplyHandler onReply, bool timed) {
    onReply_ = std::move(onReply);
    wantsPreliminary_ = false;
    if (timed)
        replyTimer_.start(replyTimeout_);
    else
        replyTimer_.stop();
}

void FtpControlChannel::quit(ReplyHandler onReply, std::chrono::milliseconds wait) {
    replies_.clear();
    socket_->write("QUIT\r\n");
    wantsPreliminary_ = true;
    onReply_ = std::move(onReply);
    replyTimer_.start(wait);
}

void FtpControlChannel::startDeadline(std::chrono::milliseconds budget) {
    deadlineBudget_ = budget;
    deadlineTimer_.start(budget);
}

void FtpControlChannel::onReadyRead() {
    // The socket buffers at most controlReadSize, so this takes one bounded
    // piece and lets the event loop turn before the next.
    bool preliminaryOnly = false;
    try {
        while (socket_ && socket_->bytesAvailable() > 0) {
            replies_.append(socket_->read(controlReadSize));
            while (std::optional<FtpReply> reply = replies_.next()) {
                if (reply->isPreliminary() && !wantsPreliminary_) {
                    // A 1xx only says the real answer is coming; the
                    // operation's deadline still holds.
                    preliminaryOnly = true;
                    continue;
                }
                // A reply nobody asked for (a server's farewell while idle) is
                // dropped; the connection's closing is noticed on its own.
                if (!onReply_)
                    continue;
                preliminaryOnly = false;
                replyTimer_.stop();
                std::exchange(onReply_, nullptr)(*reply);
                if (!socket_)
                    return;
            }
        }
        if (preliminaryOnly && replyTimer_.isActive())
            replyTimer_.start();
    } catch (const FtpConnectionError&) {
        // The server is not speaking FTP: nothing more it says can be trusted.
        emit unreadable(std::current_exception());
    }
}
