/*
 * Decides which server certificate an FTP connection may go on with, and words the refusal when it
 * may not. One control connection's state runs from reset() through accept() to isAccepted(),
 * which holds each data connection's certificate against the recorded fingerprint. The static
 * functions keep no state and work on the certificates, errors and texts handed to them.
 * Certificates are compared through the text that fingerprint() makes, so its format must stay the
 * same for fingerprints already stored to match.
 */
#include "FtpTls.h"

#include <QSslSocket>

QSslConfiguration FtpTls::configuration() const {
    QSslConfiguration configuration = ssl_;
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The data connections resume this session; servers demand it (vsftpd
    // does by default), so none can be slipped in by anyone else.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return configuration;
}

// The settings in ssl_ stay, so they need to be given only once. Until the next accept() the empty
// accepted_ makes isAccepted() refuse every certificate.
void FtpTls::reset() {
    on_ = false;
    accepted_.clear();
}

void FtpTls::accept(const QSslCertificate& certificate) {
    on_ = true;
    accepted_ = fingerprint(certificate);
}

bool FtpTls::isAccepted(const QSslCertificate& certificate) const {
    // A null certificate has an empty fingerprint; without the first test it would equal an
    // accepted_ that is still empty.
    return !accepted_.isEmpty() && fingerprint(certificate) == accepted_;
}

QString FtpTls::fingerprint(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool FtpTls::isTrusted(const QString& seen, const QString& trusted) {
    // Case and outer blanks do not matter, but the colons do: "ab:cd " matches "AB:CD", while
    // "ABCD" does not.
    return !seen.isEmpty() && !trusted.isEmpty() &&
           seen.compare(trusted.trimmed(), Qt::CaseInsensitive) == 0;
}

bool FtpTls::lacksOnlyATrustedIssuer(const QSslCertificate& certificate,
                                     const QList<QSslError>& errors) {
    // With no errors the loop below would fall through to true, so an empty list has to be
    // answered here.
    if (certificate.isNull() || errors.isEmpty())
        return false;
    // Each error must be one of those listed; a single other one decides. Self-signed and expired
    // together give false through the default case.
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            break;
        case QSslError::HostNameMismatch:
            // Nobody vouches for a self-signed certificate's names anyway;
            // an authority's certificate for another host is someone else's.
            if (!certificate.isSelfSigned())
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

FtpCertificateError FtpTls::refused(const QString& host, const QList<QSslError>& errors,
                                    const QString& seen, const QString& trusted) {
    QStringList reasons;
    // Several certificates of a chain can fail for the same reason, so repeats are dropped, and
    // the text stops at three reasons.
    for (const QSslError& error : errors)
        if (!reasons.contains(error.errorString()) && reasons.size() < 3)
            reasons << error.errorString();
    QString text = QStringLiteral("The certificate of the FTP server %1 did not pass the check "
                                  "(%2).")
                       .arg(host, reasons.join(QStringLiteral("; ")));
    if (!seen.isEmpty()) {
        if (!trusted.isEmpty())
            text += QStringLiteral(" It is not the certificate trusted before (SHA-256 %1); "
                                   "nothing was sent after AUTH TLS.")
                        .arg(trusted.toUpper());
        // The one argument fills both places marked %1, the sentence and the command line.
        text += QStringLiteral(" Its SHA-256 fingerprint is %1. If you know it is your server's, "
                               "trust it: in the window Setup, Test, \"Trust this "
                               "certificate\" and Save; without a window tavrel --headless "
                               "--test-upload --trust-certificate %1.")
                    .arg(seen);
    }
    return FtpCertificateError(text, seen);
}

FtpCertificateError FtpTls::otherDataCertificate(const QString& host,
                                                 const QSslCertificate& certificate) {
    return FtpCertificateError(
        QStringLiteral("The data connection to the FTP server %1 showed another certificate than "
                       "its control connection (SHA-256 %2); nothing was sent.")
            .arg(host, fingerprint(certificate)),
        fingerprint(certificate));
}
