#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

struct ssh_session_struct;
struct sftp_session_struct;
struct SftpWriteOutcome;

// One SSH session with its SFTP channel, on libssh's blocking calls. Every
// call but abort() may take as long as its deadline allows, so all of them
// run on a thread of their own (SftpClient), one at a time. Each failure is
// thrown as one of SftpFailures.h's kinds, with a text the user can act on.
class SftpConnection {
public:
    struct Target {
        QString host;
        quint16 port = 22;
        QString user;
        QString password; // also the passphrase of the key file
        QString keyFile;  // empty: password login only
        // The fingerprint the profile trusts; empty: none yet.
        QString trustedHostKey;
        // With no trusted key, the first one met is accepted (and reported);
        // otherwise a first key is refused like a changed one.
        bool trustOnFirstUse = true;
        std::chrono::milliseconds connectTimeout{60000};
        // The longest wait for the server during any one call.
        std::chrono::milliseconds idleTimeout{60000};
    };

    SftpConnection();
    ~SftpConnection();
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    // Connects and checks the server's host key against the trusted one,
    // before anything of the account is sent; returns the key's fingerprint.
    QString connectAndCheckHostKey(const Target& target);
    // Logs in (the key first, where there is one, then the password) and
    // opens the SFTP channel.
    void logIn(const Target& target);
    // The directory exists and is one; `dir` is as the user typed it,
    // relative to the login directory unless it starts with '/'.
    void checkDirectory(const QString& dir);
    // Stores the local file as `dir`/its name: written under a temporary
    // name first, then renamed over the final one, so that a file under its
    // final name is always whole. A failed store removes the temporary file
    // where the connection still allows it. `progress` gets the bytes sent.
    void put(const QString& dir, const QString& localPath,
             const std::function<void(qint64)>& progress);
    // Renames `from` to `to` in `dir`, replacing `to`.
    void rename(const QString& dir, const QString& from, const QString& to);
    void remove(const QString& dir, const QString& name);
    // The size of the file `name` in `dir`, -1 where there is no such file;
    // FtpSizeUnknownError for a directory or anything else but a file.
    qint64 sizeOf(const QString& dir, const QString& name);
    // Says goodbye and closes; harmless when nothing is open.
    void close();
    bool isOpen() const { return sftp_ != nullptr; }

    // From any thread: ends the call under way at once by shutting the
    // socket; every later call fails.
    void abort();

    // The name a file is written under until it is whole.
    static QString temporaryName(const QString& name);
    // "SHA256:" and the unpadded base64 of the key's SHA-256 hash, as
    // ssh-keygen -l -E sha256 prints it.
    static QString fingerprintOf(const QByteArray& sha256);

private:
    [[noreturn]] void failSession(const QString& what);
    // `code`: the SFTP status to report; the latest one when negative.
    // `writing`: a write, where a failure most likely means a full disk.
    [[noreturn]] void failFile(const QString& what, const QString& path, int code = -1,
                               bool writing = false);
    [[noreturn]] void failWrite(const SftpWriteOutcome& outcome, const QString& remote,
                                const QString& localPath);
    void throwIfAborted() const;
    // Every later call on the session fails at once.
    void shutSocket();
    QByteArray remotePath(const QString& dir, const QString& name) const;
    void openSftp();
    void renameReplacing(const QByteArray& from, const QByteArray& to, const QString& shownFrom,
                         const QString& shownTo);
    void free();

    ssh_session_struct* session_ = nullptr;
    sftp_session_struct* sftp_ = nullptr;
    QString host_;
    QString user_;
    std::chrono::milliseconds idle_{60000};
    std::atomic<bool> aborted_{false};
    std::mutex socketMutex_; // guards socket_ between abort() and free()
    int socket_ = -1;
};
