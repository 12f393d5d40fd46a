#include "TransportRegistry.h"

#include "FtpUpload.h"
#include "SftpUpload.h"

namespace {

std::unique_ptr<Transport> MakeFtp(const TransportOptions& options) {
    auto transport = std::make_unique<FtpUpload>(options.ftpPort, options.timeouts);
    transport->client().setTrustOnFirstUse(options.trustOnFirstUse);
    return transport;
}

// SFTP has FTP's deadlines for the connect and for a transfer.
std::unique_ptr<Transport> MakeSftp(const TransportOptions& options) {
    std::optional<SftpClient::Timeouts> timeouts;
    if (options.timeouts)
        timeouts = SftpClient::Timeouts{options.timeouts->connect, options.timeouts->data};
    auto transport = std::make_unique<SftpUpload>(timeouts);
    transport->client().setTrustOnFirstUse(options.trustOnFirstUse);
    return transport;
}

// Said once, where the user looks: the certificate is kept from now on, and
// only the user can tell whether it really is their server's.
TrustNotice CertificateTrustedOnFirstUse(const QString& server, const QString& fingerprint) {
    const std::optional<FtpServerAddress> address = ParseFtpServer(server);
    const QString host = address ? address->host : server.trimmed();
    const QString port =
        address && address->port ? QString::number(*address->port) : QStringLiteral("21");
    return {
        QStringLiteral("The certificate of %1 is trusted on first use (SHA-256 %2)")
            .arg(host, fingerprint),
        QStringLiteral(
            "The FTP server %1 offers TLS with a certificate that no authority vouches for "
            "(self-signed). This profile had never spoken TLS, so Tavrel trusts that certificate "
            "from now on, as ssh does with a new host, and uploads over TLS. Its SHA-256 "
            "fingerprint is %2. Check it with your provider, or on a network you trust with "
            "\"openssl s_client -starttls ftp -connect %1:%3 | openssl x509 -noout -fingerprint "
            "-sha256\". Any other certificate will be refused.")
            .arg(host, fingerprint, port)};
}

TrustNotice HostKeyTrustedOnFirstUse(const QString& server, const QString& fingerprint) {
    const std::optional<FtpServerAddress> address = ParseSftpServer(server);
    const QString host = address ? address->host : server.trimmed();
    const QString port =
        address && address->port ? QString::number(*address->port) : QStringLiteral("22");
    return {
        QStringLiteral("The host key of %1 is trusted on first use (%2)").arg(host, fingerprint),
        QStringLiteral(
            "This profile had never met the SFTP server %1, so Tavrel trusts its host key from "
            "now on and refuses any other. Its fingerprint is %2. Check it with your provider, "
            "or on the server with \"ssh-keygen -l -E sha256 -f <host key>.pub\", or from a "
            "network you trust with \"ssh-keyscan -p %3 %1 | ssh-keygen -l -E sha256 -f -\".")
            .arg(host, fingerprint, port)};
}

// Everything FTP learned is kept (TLS spoken, the data mode that works, a
// refused certificate), but a trusted certificate only on first use: by a
// profile that never spoke TLS nor trusted one.
TrustDecision TrustOverFtp(const QString& server, const FtpTransportMemory& kept,
                           const FtpTransportMemory& learned) {
    const bool firstUse = !kept.tlsSeen && kept.trustedCertificate.trimmed().isEmpty() &&
                          !learned.trustedCertificate.isEmpty();
    TrustDecision decision{learned, std::nullopt};
    decision.keep.trustedCertificate =
        firstUse ? learned.trustedCertificate : kept.trustedCertificate;
    if (firstUse)
        decision.tell = CertificateTrustedOnFirstUse(server, learned.trustedCertificate);
    return decision;
}

// Over SFTP the transport may keep a first host key only: a profile that
// trusts one keeps it, whatever the transport met.
TrustDecision TrustOverSftp(const QString& server, const FtpTransportMemory& kept,
                            const FtpTransportMemory& learned) {
    const bool firstUse =
        kept.trustedHostKey.trimmed().isEmpty() && !learned.trustedHostKey.isEmpty();
    TrustDecision decision{kept, std::nullopt};
    decision.keep.trustedHostKey = firstUse ? learned.trustedHostKey : kept.trustedHostKey;
    decision.keep.refusedHostKey = learned.refusedHostKey;
    if (firstUse)
        decision.tell = HostKeyTrustedOnFirstUse(server, learned.trustedHostKey);
    return decision;
}

// FTP first: it is also the kind of a server that names no scheme.
constexpr TransportKind kKinds[] = {
    {QLatin1String("ftp"), QLatin1String("FTP"), MakeFtp, TrustOverFtp},
    {QLatin1String("sftp"), QLatin1String("SFTP"), MakeSftp, TrustOverSftp},
};

} // namespace

const TransportKind& TransportFor(const QString& server) {
    const QString text = server.trimmed();
    const qsizetype end = text.indexOf(QLatin1String("://"));
    if (end > 0) {
        const QStringView scheme = QStringView(text).left(end);
        for (const TransportKind& kind : kKinds)
            if (scheme.compare(kind.scheme, Qt::CaseInsensitive) == 0)
                return kind;
    }
    return kKinds[0];
}
