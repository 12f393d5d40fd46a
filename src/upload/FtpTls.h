#pragma once

#include "FtpFailures.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

// The TLS side of one FTP connection: the settings every socket of it starts
// from, and which certificate it accepted. Kept apart from the conversation
// so that the control and the data connection judge a certificate by the
// same rules: the system's check, or the one certificate the profile trusts,
// and on the data connection nothing but what the control connection showed.
class FtpTls {
public:
    // The settings every connection starts from: the system's by default.
    void setConfiguration(const QSslConfiguration& configuration) { ssl_ = configuration; }
    // What a control or data socket is given before its handshake.
    QSslConfiguration configuration() const;

    // A new control connection starts unencrypted and trusting nothing yet.
    void reset();
    // The control connection is encrypted with this certificate.
    void accept(const QSslCertificate& certificate);
    bool isOn() const { return on_; }
    // The data connection shows the certificate the control connection
    // accepted.
    bool isAccepted(const QSslCertificate& certificate) const;

    // "AB:CD:..." of a certificate's SHA-256 digest, as the user compares it.
    static QString fingerprint(const QSslCertificate& certificate);
    // `seen` is the one certificate the profile trusts although it fails the
    // check (`trusted`, as the user typed or pasted it).
    static bool isTrusted(const QString& seen, const QString& trusted);
    // The certificate failed the check only because no authority the system
    // knows vouches for it: self-signed, or from an unknown authority (a
    // self-signed one may name another host too). Expired, not yet valid,
    // revoked, or an authority's certificate for another host fail for more.
    static bool lacksOnlyATrustedIssuer(const QSslCertificate& certificate,
                                        const QList<QSslError>& errors);
    // Why a certificate that failed the check ends the connection, with the
    // fingerprint the user may choose to trust; `trusted` is the one the
    // profile trusts, if any.
    static FtpCertificateError refused(const QString& host, const QList<QSslError>& errors,
                                       const QString& seen, const QString& trusted);
    // A data connection that shows another certificate than its control
    // connection.
    static FtpCertificateError otherDataCertificate(const QString& host,
                                                    const QSslCertificate& certificate);

private:
    QSslConfiguration ssl_ = QSslConfiguration::defaultConfiguration();
    bool on_ = false;
    QString accepted_; // the certificate this connection accepted
};
