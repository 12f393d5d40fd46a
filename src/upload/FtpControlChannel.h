#pragma once

#include "FtpReply.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>

class QSslSocket;

// The control connection's conversation: one command out, its reply in, cut
// from the byte stream however the server sends it, each reply within its
// time and the whole operation within its deadline. It knows nothing of what
// the commands mean; FtpClient decides that, and hears from here what the
// socket and the timers report.
class FtpControlChannel : public QObject {
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const FtpReply&)>;

    explicit FtpControlChannel(QObject* parent = nullptr);

    // How long each reply, and each TLS handshake, may take.
    void setReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }

    // Opens a new socket to the server; connected() or errorOccurred() follows.
    void open(const QHostAddress& address, quint16 port);
    // Closes the socket at once and forgets the reply awaited.
    void drop();
    // The socket while the connection stands, else null.
    QSslSocket* socket() const { return socket_; }
    bool isConnected() const;

    void send(const QString& command, ReplyHandler onReply);
    // The next reply goes to `onReply`; untimed, it may take as long as the
    // operation's deadline allows.
    void expectReply(ReplyHandler onReply, bool timed = true);
    // QUIT, with whatever comes back first, if it comes within `wait`.
    void quit(ReplyHandler onReply, std::chrono::milliseconds wait);
    // The awaited reply may be a 1xx one.
    void acceptPreliminary() { wantsPreliminary_ = true; }
    bool awaitsReply() const { return bool(onReply_); }
    void forgetReply() { onReply_ = nullptr; }
    void startReplyTimer() { replyTimer_.start(replyTimeout_); }
    void stopReplyTimer() { replyTimer_.stop(); }

    // The longest the current operation may take in all.
    void startDeadline(std::chrono::milliseconds budget);
    void stopDeadline() { deadlineTimer_.stop(); }
    std::chrono::milliseconds deadlineBudget() const { return deadlineBudget_; }

signals:
    void connected();
    void encrypted();
    void errorOccurred();
    void sslErrors(const QList<QSslError>& errors);
    void replyTimedOut();
    void deadlinePassed();
    // The server sent something that is no FTP reply; the failure says what.
    void unreadable(std::exception_ptr failure);

private:
    void onReadyRead();

    QSslSocket* socket_ = nullptr;
    FtpReplyReader replies_;
    ReplyHandler onReply_;
    bool wantsPreliminary_ = false;
    std::chrono::milliseconds replyTimeout_{60000};
    QTimer replyTimer_;
    // Ends the current operation however the server keeps it alive.
    QTimer deadlineTimer_;
    std::chrono::milliseconds deadlineBudget_{0};
};
