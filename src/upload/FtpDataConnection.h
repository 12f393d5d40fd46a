#pragma once

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

class FtpControlChannel;
class FtpTls;
class QSslSocket;
class QTcpServer;

// The data side of one store: the data connection, made by listening for
// the server (PORT, EPRT) or by connecting to it (EPSV, PASV), encrypted
// like the control connection and resuming its TLS session, and the file
// streamed over it with memory kept flat. Which commands go out, and what
// is done when a mode fails, stays with FtpClient; this reports what the
// connection and its timer do.
class FtpDataConnection : public QObject {
    Q_OBJECT
public:
    FtpDataConnection(const FtpControlChannel& control, const FtpTls& tls,
                      QObject* parent = nullptr);

    // How long the server has to connect, and then to take each byte.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // A new store of `file` (open for reading) to the server `host`.
    void start(std::unique_ptr<QFile> file, const QString& host);
    // One try at a data connection, in passive or active mode.
    void beginAttempt(bool passive);
    // Active mode: listens on `local` for the server. Null on success.
    std::exception_ptr listen(const QHostAddress& local);
    quint16 listeningPort() const;
    // Passive mode: connects to the server's data port; passiveConnected()
    // follows.
    void connectToServer(quint16 port);
    // Starts the data timer: the server has that long to connect, or to
    // answer while it connects.
    void watch();
    // The server accepted the STOR: the data may flow once the connection
    // is ready.
    void storeAccepted();
    // The server confirmed the store: its end of the connection has a moment
    // to close before ours goes.
    void awaitClose();
    // The store cannot go on; the first failure is the one kept.
    void fail(std::exception_ptr failure);
    // Drops the connection and the listener; the store's state stays.
    void close();
    // Forgets the store.
    void reset();

    bool isPassive() const { return passive_; }
    bool isConnected() const { return connected_; }
    bool hasBegun() const { return workBegun_; }
    // All the file went out and the close has begun.
    bool isDone() const { return done_; }
    // Nothing is left to close after a complete store.
    bool hasClosed() const { return closed_ || !socket_; }
    qint64 fileSize() const { return fileSize_; }
    qint64 sent() const { return sent_; }
    std::exception_ptr failure() const { return failure_; }
    // Connections to our data port from other addresses, closed unheard.
    int strangers() const { return strangers_; }
    const QStringList& strangerAddresses() const { return strangerAddresses_; }
    // What the store had got to, for a text that says why it ended.
    QString progress() const;

signals:
    // Progress of the store, in bytes of the local file.
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();
    void passiveConnected();
    // All the file went out; the close follows.
    void streamEnded();
    // The close after a complete store is over, or no longer awaited.
    void closeSettled();
    // The store cannot go on.
    void failed(std::exception_ptr failure);
    // No data connection in this mode; `inStep` when the conversation can go
    // on as it is.
    void modeFailed(std::exception_ptr failure, bool inStep);
    // The server keeps the store waiting past the data timeout.
    void timedOut(std::exception_ptr failure);

private:
    void onConnection();
    void onPassiveConnected();
    void prepareSocket();
    void onSslErrors();
    bool isReady() const;
    void startTransferWhenReady();
    QByteArray& freePieceBuffer(qint64 size);
    void sendMore();
    void reportSent();
    void endStream();
    void onBytesWritten(qint64 bytes);
    void onError();
    void onTimeout();
    void onClosed();

    const FtpControlChannel& control_;
    const FtpTls& tls_;
    std::chrono::milliseconds timeout_{60000};
    QString host_;

    std::unique_ptr<QFile> file_;
    QTcpServer* listener_ = nullptr;
    QPointer<QSslSocket> socket_;
    QTimer timer_;
    qint64 fileSize_ = 0;
    qint64 sent_ = 0;
    bool passive_ = false;
    bool connected_ = false;
    bool eof_ = false;
    bool storAccepted_ = false;
    bool done_ = false;
    bool closed_ = false;
    bool endCheckQueued_ = false;
    bool sending_ = false;    // inside sendMore's loop
    bool moreQueued_ = false; // sendMore asked for the next turn
    // The pieces read from the file, reused from one to the next.
    std::vector<QByteArray> pieceBuffers_;
    // The end of a TLS 1.3 data stream waits for the server's session ticket.
    bool ticketSeen_ = false;
    bool endWaitsForTicket_ = false;
    bool ticketWaitOver_ = false;
    bool workBegun_ = false;
    std::exception_ptr failure_;
    int strangers_ = 0;
    QStringList strangerAddresses_;
};
