#pragma once

#include "FtpTestSupport.h"

#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>

// The certificates of tests/helpers/make-test-certs, made afresh for a run:
// "trusted" (signed by the test authority "ca"), "self" and "other" (each
// self-signed). All name localhost, 127.0.0.1 and ::1.
class TestCertificates {
public:
    TestCertificates() {
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("/bin/bash"),
                   {qEnvironmentVariable("TAVREL_SOURCE_DIR") + "/tests/helpers/make-test-certs",
                    dir_.path()});
        // waitForFinished is also false when bash could not be started or took longer than a
        // minute, so the exit code is looked at just for a script that ended.
        ok_ = make.waitForFinished(60000) && make.exitCode() == 0;
    }
    bool ok() const { return ok_; }
    QString pem(const QString& name) const { return dir_.filePath(name + ".pem"); }
    QString crt(const QString& name) const { return dir_.filePath(name + ".crt"); }
    QString key(const QString& name) const { return dir_.filePath(name + ".key"); }
    // The client's own fingerprint function is used, so the result has the same form as the
    // client's. A missing or unreadable certificate gives a null string.
    QString fingerprint(const QString& name) const {
        const auto certs = QSslCertificate::fromPath(crt(name));
        return certs.isEmpty() ? QString() : FtpClient::fingerprint(certs.first());
    }
    // The system's authorities and the test authority.
    QSslConfiguration trustingTestAuthority() const {
        // This is a copy of the process-wide default, so adding the test authority affects just
        // the sockets that are given the returned configuration.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(crt("ca"));
        return configuration;
    }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

inline quint16 freePort(const QHostAddress& on = QHostAddress::LocalHost) {
    // Listening without a port number makes the system pick an unused one. The probe lets go of it
    // on return and nothing reserves it, so ask for a port right before the server that needs it
    // is started. 0 means that the address could not be listened on.
    QTcpServer probe;
    return probe.listen(on) ? probe.serverPort() : 0;
}

// A vsftpd of a test's own for the user that with-vsftpd made (VSFTPD_*),
// stopped by its process id when the object goes. `certificate` empty: plain.
class VsftpdServer {
public:
    struct Options {
        QString certificate; // a .crt with its .key beside it; empty: no TLS
        QString key;
        QString listenAddress = QStringLiteral("127.0.0.1");
        quint16 port = 0; // 0: a free one
        bool passive = true;
        quint16 passiveLow = 0, passiveHigh = 0; // 0: any
        int connectTimeoutSeconds = 0;           // active mode's connect; 0: vsftpd's 60
        // TLS offered but not demanded, as on hosts that added it later.
        bool tlsOptional = false;
    };

    explicit VsftpdServer(const Options& options) {
        port_ = options.port ? options.port : freePort();
        QStringList config{
            "background=NO",
            "anonymous_enable=NO",
            "local_enable=YES",
            "write_enable=YES",
            "local_umask=022",
            "port_enable=YES",
            "connect_from_port_20=NO",
            "log_ftp_protocol=YES",
            "xferlog_enable=YES",
            "xferlog_std_format=NO",
            "seccomp_sandbox=NO",
            "vsftpd_log_file=" + logPath(),
            "pam_service_name=" + qEnvironmentVariable("VSFTPD_PAM_SERVICE"),
            "secure_chroot_dir=" + qEnvironmentVariable("VSFTPD_EMPTY"),
            QStringLiteral("listen_port=%1").arg(port_),
            QStringLiteral("pasv_enable=%1").arg(options.passive ? "YES" : "NO"),
        };
        if (options.listenAddress.contains(':'))
            config << "listen=NO"
                   << "listen_ipv6=YES"
                   << "listen_address6=" + options.listenAddress;
        else
            config << "listen=YES"
                   << "listen_ipv6=NO"
                   << "listen_address=" + options.listenAddress;
        if (options.passiveLow)
            config << QStringLiteral("pasv_min_port=%1").arg(options.passiveLow)
                   << QStringLiteral("pasv_max_port=%1").arg(options.passiveHigh);
        if (options.connectTimeoutSeconds)
            config << QStringLiteral("connect_timeout=%1").arg(options.connectTimeoutSeconds);
        if (!options.certificate.isEmpty())
            // What hosts that refuse plain logins run; session reuse on the
            // data connection (require_ssl_reuse) is vsftpd's default.
            config
                << "ssl_enable=YES"
                << "rsa_cert_file=" + options.certificate << "rsa_private_key_file=" + options.key
                << QStringLiteral("force_local_logins_ssl=%1")
                       .arg(options.tlsOptional ? "NO" : "YES")
                << QStringLiteral("force_local_data_ssl=%1").arg(options.tlsOptional ? "NO" : "YES")
                << "ssl_ciphers=HIGH";
        QFile file(dir_.filePath("vsftpd.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(config.join('\n').toUtf8() + '\n');
        file.close();
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral("/usr/sbin/vsftpd"), {file.fileName()});
        // QProcess calls itself Running only once it has seen the start. On a
        // busy machine vsftpd may already take connections before that, so
        // the start is waited for first: the state checked afterwards then
        // says whether vsftpd is still there, not whether we looked too soon.
        started_ = process_.waitForStarted(10000) &&
                   QTest::qWaitFor(
                       [&] {
                           if (process_.state() == QProcess::NotRunning)
                               return true;
                           QTcpSocket probe;
                           probe.connectToHost(options.listenAddress, port_);
                           return probe.waitForConnected(100);
                       },
                       10000) &&
                   process_.state() == QProcess::Running;
    }
    ~VsftpdServer() {
        process_.terminate();
        process_.waitForFinished(5000);
    }

    bool started() const { return started_; }
    quint16 port() const { return port_; }
    QString logPath() const { return dir_.filePath("vsftpd.log"); }
    // The commands vsftpd logged, in the order it received them.
    QStringList commands() const {
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression command("FTP command: Client \"[^\"]*\", \"(.*)\"$");
        QStringList out;
        // Lines of other kinds, such as replies and connects, do not match and are passed over.
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
            if (const auto match = command.match(line); match.hasMatch())
                out << match.captured(1);
        return out;
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    bool started_ = false;
};
