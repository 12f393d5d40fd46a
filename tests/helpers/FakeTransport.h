#pragma once

#include "Failure.h"
#include "Transport.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <memory>

// A server in memory behind the Transport interface, for tests of what drives
// a transport: every operation ends a turn of the event loop later, as a real
// one does, and is written to the log ("open", "cd /", "put x.mp3", ...).
// An operation named in failNext fails once with its text.
struct FakeServer {
    QMap<QString, QByteArray> files; // by name, in the one directory there is
    QStringList log;
    QMap<QString, QString> failNext; // operation ("open", "cd", "put", ...) -> failure text
    int transports = 0;              // made so far
};

class FakeTransport final : public Transport {
public:
    explicit FakeTransport(std::shared_ptr<FakeServer> server)
        : server_(std::move(server)) {
        ++server_->transports;
    }

    void open(const TransportLogin& account) override {
        open_ = true;
        end("open", account.server, [this](std::exception_ptr f) { emit openFinished(f); });
    }
    void changeDir(const QString& path) override {
        end("cd", path, [this](std::exception_ptr f) { emit changeDirFinished(f); });
    }
    void put(const QString& localPath) override {
        const QString name = QFileInfo(localPath).fileName();
        end("put", name, [this, localPath, name](std::exception_ptr f) {
            if (!f) {
                QFile file(localPath);
                const QByteArray bytes =
                    file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                emit workBegin(bytes.size());
                emit work(bytes.size());
                emit workEnd();
                server_->files[name] = bytes;
            }
            emit putFinished(f);
        });
    }
    void rename(const QString& from, const QString& to) override {
        end("rename", from + QStringLiteral(" ") + to, [this, from, to](std::exception_ptr f) {
            if (!f)
                server_->files[to] = server_->files.take(from);
            emit renameFinished(f);
        });
    }
    void remove(const QString& name) override {
        end("remove", name, [this, name](std::exception_ptr f) {
            if (!f && !server_->files.remove(name))
                f = std::make_exception_ptr(Failure(QStringLiteral("No such file")));
            emit removeFinished(f);
        });
    }
    void sizeOf(const QString& name) override {
        end("size", name, [this, name](std::exception_ptr f) {
            const qint64 bytes = server_->files.contains(name) ? server_->files[name].size() : -1;
            emit sizeFinished(f ? -1 : bytes, f);
        });
    }
    void close() override {
        end("close", {}, [this](std::exception_ptr f) {
            open_ = false;
            emit closeFinished(f);
        });
    }
    bool isOpen() const override { return open_; }
    bool isBusy() const override { return busy_; }
    Facts facts() const override { return {}; }

private:
    void end(const QString& op, const QString& what,
             std::function<void(std::exception_ptr)> finished) {
        server_->log << (what.isEmpty() ? op : op + u' ' + what);
        busy_ = true;
        std::exception_ptr failure;
        if (server_->failNext.contains(op))
            failure = std::make_exception_ptr(Failure(server_->failNext.take(op)));
        QTimer::singleShot(0, this, [this, failure, finished = std::move(finished)] {
            busy_ = false;
            finished(failure);
        });
    }

    std::shared_ptr<FakeServer> server_;
    bool open_ = false;
    bool busy_ = false;
};
