/*
 * Stores, renames, removes and measures files on an SFTP server through libssh's blocking calls,
 * with one session per object. The order is fixed: connectAndCheckHostKey() makes the session and
 * compares the host key, logIn() authenticates and opens the SFTP channel, and the file operations
 * refuse to run without that channel. When the server or the connection fails, failFile() and
 * failSession() turn a status code or libssh's error text into a typed exception. abort() touches
 * just aborted_ and socket_, which is how another thread can break a blocked call; free() tears
 * the session down and may run repeatedly.
 */
#include "SftpConnection.h"

#include "FileNames.h"
#include "FtpFailureText.h"
#include "SftpFailures.h"
#include "SftpKeyFile.h"
#include "SftpWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/socket.h>

namespace {

// The text belongs to the session, so it has to be fetched before free() releases that session;
// the returned QString is a copy.
QString lastError(ssh_session session) {
    return QString::fromUtf8(ssh_get_error(session));
}

// Keeps a name inside the directory it is joined to: "../a.jpg" and "sub/a.jpg" are refused for
// their slash. A NUL is refused because libssh takes C strings, and "a", NUL, "b" would reach it
// as "a".
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// libssh takes the deadline as whole seconds plus microseconds, each read through a pointer to
// long. 1500 ms becomes 1 second and 500 * 1000 = 500000 microseconds.
void setTimeout(ssh_session session, std::chrono::milliseconds timeout) {
    long seconds = long(timeout.count() / 1000);
    long micro = long(timeout.count() % 1000) * 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micro);
}

} // namespace

SftpConnection::SftpConnection() = default;

SftpConnection::~SftpConnection() {
    free();
}

// The result depends on the name alone, so a repeated put() of the same file meets the part an
// earlier attempt left and truncates it.
QString SftpConnection::temporaryName(const QString& name) {
    // Hidden, so that a web listing of the directory does not offer it; the
    // name shortened where the file's own is as long as a name may be.
    return FitFileName(QLatin1Char('.') + name, QStringLiteral(".part"));
}

// A SHA-256 hash of 32 bytes gives 43 base64 characters without padding, 50 with the prefix. The
// host key check compares this text exactly, so a change of form here would make each stored
// fingerprint look like a changed key.
QString SftpConnection::fingerprintOf(const QByteArray& sha256) {
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(sha256.toBase64(QByteArray::Base64Encoding |
                                               QByteArray::OmitTrailingEquals));
}

// The flag is set before the socket is shut: the blocked call then returns with an error, and the
// failure path finds aborted_ set and reports an ended connection instead of a broken one. Nothing
// in this class clears the flag, so a new connection needs a new object.
void SftpConnection::abort() {
    aborted_ = true;
    shutSocket();
}

// Shuts the descriptor down without closing it, because libssh still owns it and closes it later.
// The lock keeps free() from giving the number up between the test and the shutdown.
void SftpConnection::shutSocket() {
    const std::lock_guard lock(socketMutex_);
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void SftpConnection::throwIfAborted() const {
    if (aborted_)
        throw FtpConnectionError(QStringLiteral("The connection to %1 was ended.").arg(host_));
}

// Runs from the destructor, from close(), before a new connection and on a refused host key or
// login. Each pointer is nulled once released, so a second run finds nothing to do.
void SftpConnection::free() {
    {
        // The descriptor is closed below; abort() must not shut a later one
        // that happens to get its number.
        const std::lock_guard lock(socketMutex_);
        socket_ = -1;
    }
    // The SFTP channel lives on the SSH session and has to go before it.
    if (sftp_) {
        sftp_free(sftp_);
        sftp_ = nullptr;
    }
    if (session_) {
        if (ssh_is_connected(session_))
            ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
}

void SftpConnection::close() {
    free();
}

// Aborting comes first, since a socket shut on purpose also leaves an error text behind. The kind
// of exception is then chosen from libssh's words, so a timeout is told with the idle limit and
// the rest as a broken connection.
void SftpConnection::failSession(const QString& what) {
    throwIfAborted();
    const QString error = session_ ? lastError(session_) : QString();
    if (error.contains(QLatin1String("imeout"), Qt::CaseInsensitive))
        throw FtpTimeoutError(QStringLiteral("%1 did not answer within %2 seconds during %3.")
                                  .arg(host_, SecondsText(idle_), what));
    throw FtpConnectionError(
        QStringLiteral("The connection to %1 broke during %2: %3.").arg(host_, what, error));
}

// A refusal by the server names what a user would look for; a broken
// connection is told as such.
void SftpConnection::failFile(const QString& what, const QString& path, int code,
                              bool writing) {
    throwIfAborted();
    // Without an SFTP channel there is no status to ask for, and the failure counts as a lost
    // connection.
    if (code < 0)
        code = sftp_ ? sftp_get_error(sftp_) : SSH_FX_CONNECTION_LOST;
    // SSH_FX_OK here means that a call failed though the server reported no error, so the fault
    // lies with the session and not with the file. session_ is tested first because it may be
    // null.
    if (!session_ || !ssh_is_connected(session_) || code == SSH_FX_CONNECTION_LOST ||
        code == SSH_FX_NO_CONNECTION || code == SSH_FX_OK)
        failSession(what);
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        throw SftpFileError(QStringLiteral("The server %1 has no \"%2\" (%3).").arg(host_, path, what));
    case SSH_FX_PERMISSION_DENIED:
    case SSH_FX_WRITE_PROTECT:
        throw SftpFileError(QStringLiteral("The server %1 does not let %2 write \"%3\" (%4): "
                                           "the directory is not writable for this account.")
                                .arg(host_, user_, path, what));
    // The same status is worded by its context: a failed close in put() passes writing and gets
    // the hint at a full disk, while a failed removal gets the plain text.
    case SSH_FX_FAILURE:
        // SFTP has no word of its own for a full disk: OpenSSH says "failure".
        if (writing)
            throw SftpFileError(
                QStringLiteral("The server %1 failed at %2 of \"%3\": its disk may be full or "
                               "the account's quota used up.")
                    .arg(host_, what, path));
        throw SftpFileError(
            QStringLiteral("The server %1 failed at %2 of \"%3\".").arg(host_, what, path));
    default:
        throw SftpFileError(QStringLiteral("The server %1 refused %2 of \"%3\": %4.")
                                .arg(host_, what, path, lastError(session_)));
    }
}

// "/www" and "/www/" both give "/www/a.jpg" for a.jpg, and "/" gives "/a.jpg". An empty directory
// gives the bare "a.jpg", which the server resolves from the login directory.
QByteArray SftpConnection::remotePath(const QString& dir, const QString& name) const {
    if (dir.isEmpty())
        return name.toUtf8();
    return (dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name).toUtf8();
}

// Leaves a session that is connected but not logged in, and returns the fingerprint met so that
// the caller can keep it. host_, user_ and idle_ are stored first because the later error texts
// are built from them.
QString SftpConnection::connectAndCheckHostKey(const Target& t) {
    free();
    host_ = t.host;
    user_ = t.user;
    idle_ = t.idleTimeout;
    throwIfAborted();
    // libssh reads "user@host" from the host option; a host is a name or an
    // address, never a login.
    if (t.host.isEmpty() || t.host.contains(QLatin1Char('@')) ||
        t.host.contains(QLatin1Char(' ')))
        throw FtpRequestError(QStringLiteral("\"%1\" is no host name or address.").arg(t.host));
    session_ = ssh_new();
    if (!session_)
        throw FtpConnectionError(QStringLiteral("No SSH session could be made."));
    const QByteArray host = t.host.toUtf8();
    const QByteArray user = t.user.toUtf8();
    // libssh reads the port through a pointer to unsigned int, so the 16-bit value is widened
    // first; a pointer to t.port itself would make it read beyond the field.
    unsigned int port = t.port;
    // Nothing of the user's own SSH set-up applies: no config file may send
    // the upload elsewhere, and the trust is the profile's, not known_hosts'.
    bool processConfig = false;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(session_, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // The connect limit covers ssh_connect(), key exchange included; the idle limit replaces it
    // once the connection stands.
    setTimeout(session_, t.connectTimeout);

    if (ssh_connect(session_) != SSH_OK) {
        // An abort during the connect is told as such, before the error text is searched for a
        // cause.
        throwIfAborted();
        const QString error = lastError(session_);
        if (error.contains(QLatin1String("resolve"), Qt::CaseInsensitive))
            throw FtpConnectionError(
                QStringLiteral("The host %1 was not found: %2.").arg(t.host, error));
        if (error.contains(QLatin1String("refused"), Qt::CaseInsensitive))
            throw FtpConnectionError(
                QStringLiteral("%1 refused the connection on port %2: no SSH server listens there.")
                    .arg(t.host)
                    .arg(t.port));
        if (error.contains(QLatin1String("imeout"), Qt::CaseInsensitive))
            throw FtpTimeoutError(QStringLiteral("%1 port %2 did not answer within %3 seconds.")
                                      .arg(t.host)
                                      .arg(t.port)
                                      .arg(SecondsText(t.connectTimeout)));
        throw FtpConnectionError(
            QStringLiteral("No SSH connection to %1 port %2: %3.").arg(t.host).arg(t.port).arg(error));
    }
    {
        // Until this point socket_ is -1, so an abort() during ssh_connect() leaves only its flag.
        // The check right after this block picks that up; from here on abort() can shut the socket
        // itself.
        const std::lock_guard lock(socketMutex_);
        socket_ = ssh_get_fd(session_);
    }
    throwIfAborted();
    setTimeout(session_, t.idleTimeout);

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK)
        failSession(QStringLiteral("the key exchange"));
    unsigned char* hash = nullptr;
    size_t length = 0;
    const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
    // Released before the result is looked at, so the key is freed on the failing path as well.
    ssh_key_free(key);
    if (hashed != SSH_OK)
        throw FtpConnectionError(
            QStringLiteral("The host key of %1 could not be read.").arg(t.host));
    const QString met = fingerprintOf(QByteArray(reinterpret_cast<const char*>(hash), qsizetype(length)));
    // fingerprintOf() worked on a copy of these bytes, so libssh's buffer can go now.
    ssh_clean_pubkey_hash(&hash);

    // Checked before the user name, a key or a password goes out.
    const QString trusted = t.trustedHostKey.trimmed();
    // With first use allowed and no trusted key, neither this test nor the next applies and the
    // new key is accepted. A stored value of mere spaces counts as none, because it was trimmed.
    if (trusted.isEmpty() && !t.trustOnFirstUse) {
        free();
        throw SftpHostKeyError(
            QStringLiteral("The server %1 shows the host key %2, which this profile does not "
                           "trust yet. Nothing of the account was sent.")
                .arg(t.host, met),
            met, QString());
    }
    // An exact, case-sensitive comparison: the stored text needs the "SHA256:" prefix and no
    // trailing "=". The session is freed before the throw, so no login can follow on it.
    if (!trusted.isEmpty() && trusted != met) {
        free();
        throw SftpHostKeyError(
            QStringLiteral("The host key of %1 has changed: the server shows %2, but this profile "
                           "trusts %3. Nothing of the account was sent. "
                           "If your provider confirms the new key, trust it in Setup (Test, then "
                           "Trust), or write trustedHostKey=%2 in the programme's section of the "
                           "settings file.")
                .arg(t.host, met, trusted),
            met, trusted);
    }
    return met;
}

// Needs the session from connectAndCheckHostKey(). A key that is missing, unreadable or refused is
// only noted, so that the password still gets its turn; an error of the connection ends the login
// at once.
void SftpConnection::logIn(const Target& t) {
    throwIfAborted();
    const QByteArray password = t.password.toUtf8();
    QString keyProblem;
    if (!t.keyFile.isEmpty()) {
        // Qt does not expand "~/", so the path is resolved before it is tested and opened.
        const QString path = SftpKeyFilePath(t.keyFile);
        ssh_key key = nullptr;
        if (!QFileInfo(path).isFile()) {
            keyProblem = QStringLiteral("the key file \"%1\" is not there").arg(path);
        } else if (ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                               password.isEmpty() ? nullptr : password.constData(),
                                               nullptr, nullptr, &key) != SSH_OK) {
            keyProblem = QStringLiteral("the key file \"%1\" could not be opened (no private key "
                                        "in OpenSSH's form, or the password does not open it)")
                             .arg(path);
        } else {
            const int rc = ssh_userauth_publickey(session_, nullptr, key);
            ssh_key_free(key);
            // SSH_AUTH_ERROR is a failure of the exchange itself, not a verdict on the key. Other
            // results short of success, a partial one included, count as a refusal and lead on to
            // the password.
            if (rc == SSH_AUTH_ERROR)
                failSession(QStringLiteral("the login"));
            if (rc == SSH_AUTH_SUCCESS)
                return openSftp();
            keyProblem = QStringLiteral("it refused the key \"%1\"").arg(path);
        }
    }
    QString passwordProblem;
    if (!password.isEmpty()) {
        const int rc = ssh_userauth_password(session_, nullptr, password.constData());
        if (rc == SSH_AUTH_ERROR)
            failSession(QStringLiteral("the login"));
        if (rc == SSH_AUTH_SUCCESS)
            return openSftp();
        passwordProblem = rc == SSH_AUTH_PARTIAL
                              ? QStringLiteral("it asks for a further login step after the "
                                               "password, which Tavrel cannot give")
                              : QStringLiteral("it refused the password");
    } else if (t.keyFile.isEmpty()) {
        passwordProblem = QStringLiteral("no password is set");
    }
    // The session goes before the throw, so a new attempt starts from connectAndCheckHostKey().
    // The texts below come from local strings and the target, not from the session.
    free();
    QStringList why;
    if (!keyProblem.isEmpty())
        why << keyProblem;
    if (!passwordProblem.isEmpty())
        why << passwordProblem;
    throw SftpAuthenticationError(QStringLiteral("The server %1 refused the login of %2: %3.")
                                      .arg(t.host, t.user, why.join(QStringLiteral(", and "))));
}

// Sets sftp_, which is what isOpen() and the guards of the file operations look at.
void SftpConnection::openSftp() {
    sftp_ = sftp_new(session_);
    if (!sftp_)
        failSession(QStringLiteral("the start of SFTP"));
    if (sftp_init(sftp_) != SSH_OK) {
        // Nulled at once, so that isOpen() stays false and free() does not release the channel a
        // second time. The session remains, as failSession() still reads its error.
        sftp_free(sftp_);
        sftp_ = nullptr;
        failSession(QStringLiteral("the start of SFTP (does the server offer it?)"));
    }
}

// Only looks: the directory is not remembered, and each later operation is given its own.
void SftpConnection::checkDirectory(const QString& dir) {
    throwIfAborted();
    if (!sftp_)
        throw FtpRequestError(QStringLiteral("Not connected."));
    // SFTP paths are relative to the login directory, which "." names when the user typed nothing.
    const QByteArray path = dir.isEmpty() ? QByteArray(".") : dir.toUtf8();
    // sftp_stat() follows links, so a link to a directory passes as one.
    sftp_attributes attributes = sftp_stat(sftp_, path.constData());
    if (!attributes) {
        const int code = sftp_get_error(sftp_);
        if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH)
            throw SftpFileError(
                QStringLiteral("The directory \"%1\" does not exist on %2.").arg(dir, host_));
        failFile(QStringLiteral("the change to the directory"), dir);
    }
    const bool isDirectory = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attributes);
    if (!isDirectory)
        throw SftpFileError(
            QStringLiteral("\"%1\" on %2 is no directory.").arg(dir, host_));
}

void SftpConnection::put(const QString& dir, const QString& localPath,
                         const std::function<void(qint64)>& progress) {
    // The sequence is open, write, close, rename, and the final name is touched only after the
    // close succeeded. A failure at a later step than the open goes through the catch block, which
    // clears the temporary file away and passes the exception on.
    throwIfAborted();
    if (!sftp_)
        throw FtpRequestError(QStringLiteral("Not connected."));
    const QString name = QFileInfo(localPath).fileName();
    // Opened before anything is created remotely, so an unreadable local file leaves no trace on
    // the server.
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly))
        throw FtpLocalFileError(QStringLiteral("The file %1 could not be opened: %2.")
                                    .arg(QDir::toNativeSeparators(localPath), local.errorString()));
    const QString temporary = temporaryName(name);
    const QByteArray temporaryPath = remotePath(dir, temporary);
    // O_TRUNC drops what an earlier, broken attempt left under this name; without it a shorter
    // file would keep the old tail.
    sftp_file file = sftp_open(sftp_, temporaryPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) {
        const int code = sftp_get_error(sftp_);
        if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH)
            throw SftpFileError(
                QStringLiteral("The directory \"%1\" does not exist on %2.").arg(dir, host_));
        failFile(QStringLiteral("the creation"), QString::fromUtf8(temporaryPath), -1, true);
    }
    try {
        const SftpWriteOutcome outcome = WriteInFlight(file, local, progress);
        if (outcome.kind != SftpWriteOutcome::Written)
            failWrite(outcome, QString::fromUtf8(temporaryPath), localPath);
        // The server reports some write failures only when the file is closed.
        sftp_file closing = std::exchange(file, nullptr);
        // sftp_close() frees the handle even when it fails. It was therefore taken out of file
        // beforehand, or the catch block would close it again.
        if (sftp_close(closing) != SSH_NO_ERROR)
            failFile(QStringLiteral("the write"), QString::fromUtf8(temporaryPath), -1, true);
        renameReplacing(temporaryPath, remotePath(dir, name), temporary, name);
    } catch (...) {
        // The part written so far must not stay behind; a broken connection
        // leaves it to the next attempt, which writes it again from the start.
        if (file)
            sftp_close(file);
        // After an abort or a lost connection the removal could not get through. Its result is
        // ignored, so the caller sees the failure that started the clean-up.
        if (!aborted_ && sftp_ && ssh_is_connected(session_))
            sftp_unlink(sftp_, temporaryPath.constData());
        throw;
    }
}

// A store that did not get through: the failure of the write, told as the
// other file operations tell theirs.
void SftpConnection::failWrite(const SftpWriteOutcome& outcome, const QString& remote,
                               const QString& localPath) {
    switch (outcome.kind) {
    case SftpWriteOutcome::Refused:
        // Only statuses that failFile() words by their meaning are handed on. Another one,
        // SSH_FX_CONNECTION_LOST for instance, would be taken there for a broken session although
        // the server did answer, so it is reported by its number.
        switch (outcome.status) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH:
        case SSH_FX_PERMISSION_DENIED:
        case SSH_FX_WRITE_PROTECT:
        case SSH_FX_FAILURE:
            // failFile() does not return, so control cannot run on into the default case.
            failFile(QStringLiteral("the write"), remote, outcome.status, true);
        default:
            throw SftpFileError(
                QStringLiteral("The server %1 refused the write of \"%2\" (SFTP status %3).")
                    .arg(host_, remote)
                    .arg(outcome.status));
        }
    case SftpWriteOutcome::LocalFailed:
        throw FtpLocalFileError(QStringLiteral("The file %1 could not be read: %2.")
                                    .arg(QDir::toNativeSeparators(localPath), outcome.text));
    case SftpWriteOutcome::Written:
        break;
    case SftpWriteOutcome::Broken:
    case SftpWriteOutcome::TimedOut:
    case SftpWriteOutcome::Garbled:
        // Answers may still be owed on the channel: the session cannot go
        // on, and what the store's clean-up asks of it fails at once.
        throwIfAborted();
        // Comes after the abort check and before the throws, so that put()'s catch block already
        // finds the socket shut and does not wait for answers.
        shutSocket();
        if (outcome.kind == SftpWriteOutcome::TimedOut)
            throw FtpTimeoutError(
                QStringLiteral("%1 did not answer within %2 seconds during the write.")
                    .arg(host_, SecondsText(idle_)));
        if (outcome.kind == SftpWriteOutcome::Garbled)
            throw FtpConnectionError(
                QStringLiteral("%1 answered a write with something that is no SFTP status.")
                    .arg(host_));
        break;
    }
    // A broken channel ends here: the status makes failFile() pass it on to failSession(), which
    // picks a timeout or a broken connection from libssh's text.
    failFile(QStringLiteral("the write"), remote, SSH_FX_CONNECTION_LOST, true);
}

// The file appears under its final name whole or not at all. SFTP's own
// rename refuses an existing target (OpenSSH links, then unlinks), so a file
// already there is removed first.
void SftpConnection::renameReplacing(const QByteArray& from, const QByteArray& to,
                                     const QString& shownFrom, const QString& shownTo) {
    if (sftp_rename(sftp_, from.constData(), to.constData()) == SSH_OK)
        return;
    // Kept now, because the two lookups below overwrite the latest status.
    const int renameError = sftp_get_error(sftp_);
    // Only a target in the way is removed, never one whose replacement is
    // not there.
    sftp_attributes source = sftp_lstat(sftp_, from.constData());
    // sftp_lstat() looks at the names themselves, so a dangling link at the target still counts as
    // being in the way.
    sftp_attributes target = source ? sftp_lstat(sftp_, to.constData()) : nullptr;
    if (source)
        sftp_attributes_free(source);
    // Null either when the source is missing or when nothing occupies the target. In both cases a
    // removal would not help, and the status of the first rename is reported.
    if (!target)
        failFile(QStringLiteral("the rename to \"%1\"").arg(shownTo), shownFrom, renameError);
    sftp_attributes_free(target);
    // The second rename is tried only if the removal worked. No status is passed on, so failFile()
    // asks for the latest, that of the step that failed.
    if (sftp_unlink(sftp_, to.constData()) != SSH_OK ||
        sftp_rename(sftp_, from.constData(), to.constData()) != SSH_OK)
        failFile(QStringLiteral("the replacement"), shownTo);
}

void SftpConnection::rename(const QString& dir, const QString& from, const QString& to) {
    throwIfAborted();
    if (!sftp_)
        throw FtpRequestError(QStringLiteral("Not connected."));
    // Both names have to stay within dir, since remotePath() joins them without looking at them.
    if (!isPlainName(from) || !isPlainName(to))
        throw FtpRequestError(
            QStringLiteral("\"%1\" or \"%2\" is no plain file name.").arg(from, to));
    renameReplacing(remotePath(dir, from), remotePath(dir, to), from, to);
}

void SftpConnection::remove(const QString& dir, const QString& name) {
    throwIfAborted();
    if (!sftp_)
        throw FtpRequestError(QStringLiteral("Not connected."));
    if (!isPlainName(name))
        throw FtpRequestError(QStringLiteral("\"%1\" is no plain file name.").arg(name));
    if (sftp_unlink(sftp_, remotePath(dir, name).constData()) != SSH_OK)
        failFile(QStringLiteral("the removal"), name);
}

// -1 stands for a missing file alone: other failures throw, and a size that would turn negative is
// refused below.
qint64 SftpConnection::sizeOf(const QString& dir, const QString& name) {
    throwIfAborted();
    if (!sftp_)
        throw FtpRequestError(QStringLiteral("Not connected."));
    if (!isPlainName(name))
        throw FtpRequestError(QStringLiteral("\"%1\" is no plain file name.").arg(name));
    // libssh sets the status only when the server sends one: a "no such file"
    // left from an earlier call must not stand for a broken connection.
    sftp_->errnum = SSH_FX_OK;
    sftp_attributes attributes = sftp_stat(sftp_, remotePath(dir, name).constData());
    // If the connection broke, the status is still the SSH_FX_OK set above; it matches neither
    // test here, and failFile() then reports the session.
    if (!attributes) {
        const int code = sftp_get_error(sftp_);
        if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH)
            return -1;
        if (code == SSH_FX_PERMISSION_DENIED)
            throw SftpFileError(
                QStringLiteral("The server %1 does not let %2 see \"%3\": the directory is not "
                               "readable for this account.")
                    .arg(host_, user_, name));
        failFile(QStringLiteral("the size query"), name);
    }
    // The fields are copied out because the attributes are freed before the checks, each of which
    // may throw.
    const quint8 type = attributes->type;
    const bool sized = attributes->flags & SSH_FILEXFER_ATTR_SIZE;
    // Past qint64 the value wraps to a negative number.
    const qint64 size = qint64(attributes->size);
    sftp_attributes_free(attributes);
    if (type == SSH_FILEXFER_TYPE_DIRECTORY)
        throw FtpSizeUnknownError(
            QStringLiteral("\"%1\" on %2 is a directory, where a file was expected.")
                .arg(name, host_));
    // The size field means something only when its flag is set; without this test an unset one
    // could pass for a real size.
    if (type != SSH_FILEXFER_TYPE_REGULAR || !sized)
        throw FtpSizeUnknownError(
            QStringLiteral("The server %1 does not tell the size of \"%2\": it is no plain file, "
                           "or the server gives no size.")
                .arg(host_, name));
    // 9223372036854775808 bytes, one past the largest qint64, wraps to a negative number, and
    // 18446744073709551615 would become -1 and read as "no such file". The cast back to quint64
    // shows the number the server sent.
    if (size < 0)
        throw FtpConnectionError(
            QStringLiteral("The server %1 gave a size for \"%2\" that no file has: %3 bytes.")
                .arg(host_, name)
                .arg(quint64(size)));
    return size;
}
