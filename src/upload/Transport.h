#pragma once

#include "FtpTransport.h"

#include <QObject>
#include <QString>
#include <exception>

// What a transport needs of an account to open a session: where, as whom,
// and what earlier sessions learned about the server.
struct TransportLogin {
    QString server; // as the Server field holds it, "sftp://" and all
    QString user;
    QString password;
    QString keyFile; // over SFTP: tried before the password
    FtpTransportMemory memory;
};

// One upload's conversation with a server, whatever protocol carries it: log
// in, go to the upload directory, store the file (and rename or remove files
// there, or ask a file's size), say goodbye. The worker and the account test
// speak only this, so that another protocol is one more implementation (and
// one entry in TransportRegistry.h) and no change to the pipeline.
//
// Every operation returns at once and ends later with exactly one of the
// *Finished signals, whose failure is null on success and otherwise holds
// the failure (rethrow it where it is handled). Each operation has a deadline
// that nothing the server sends can extend.
class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the session showed of itself beyond its status lines, for the
    // account test to tell the user.
    struct Facts {
        bool encrypted = false;    // the session open now is encrypted
        bool passiveStore = false; // the latest store's data connection was passive (FTP)
        QString hostKey;           // the fingerprint of the host key met at the open (SFTP)
    };

    // Connects to the server and logs in with the user and password (or key),
    // starting from what earlier uploads learned about that server.
    virtual void open(const TransportLogin& login) = 0;
    // A profile of the settings (TFtpSession, a layer above this one) opens
    // with its server, account and what it learned.
    template <typename Profile> void open(const Profile& profile) {
        open(TransportLogin{profile.Server, profile.UserName, profile.Password, profile.KeyFile,
                            profile.Transport});
    }
    virtual void changeDir(const QString& path) = 0;
    // Stores the local file under its own name in the current directory.
    virtual void put(const QString& localPath) = 0;
    // Renames `from` to `to` in the current directory, replacing `to` where
    // the server allows it (a server that refuses leaves both as they were).
    virtual void rename(const QString& from, const QString& to) = 0;
    // Removes a file from the current directory.
    virtual void remove(const QString& name) = 0;
    // The size of a file in the current directory, -1 where there is none.
    // A server that cannot tell (it has no way to, or the name is a
    // directory) ends it with an FtpSizeUnknownError, the session still open.
    virtual void sizeOf(const QString& name) = 0;
    // Says goodbye and closes; harmless when nothing is open.
    virtual void close() = 0;

    // The session is open (it may not be logged in yet).
    virtual bool isOpen() const = 0;
    // An operation is under way.
    virtual bool isBusy() const = 0;
    virtual Facts facts() const = 0;

signals:
    void openFinished(std::exception_ptr failure);
    void changeDirFinished(std::exception_ptr failure);
    void putFinished(std::exception_ptr failure);
    void renameFinished(std::exception_ptr failure);
    void removeFinished(std::exception_ptr failure);
    // `bytes` is -1 with a failure too: look at the failure first.
    void sizeFinished(qint64 bytes, std::exception_ptr failure);
    void closeFinished(std::exception_ptr failure);

    // What the user may see of the conversation ("Connecting to ...").
    void status(const QString& text);
    // Progress of a store, in bytes of the local file.
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();
    // The transport learned something about the server that the account
    // keeps for the next upload (what it may keep: TransportKind::trust).
    void learned(const FtpTransportMemory& memory);
};
