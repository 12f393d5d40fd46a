// What the FTP client learns about the server (it speaks TLS, the certificate
// the user trusted, which data connection works) belongs to the profile of
// the programme it uploads for: every connect starts from it, and every
// lesson goes back into it at once, for the window or the service to save.
#include "CycleEngine.h"

namespace {
// The programme a client's connection was made for, kept on the client.
constexpr char kProgrammeProperty[] = "tavrelProgramme";
} // namespace

void CycleEngine::keepTransportMemory(FtpClient* client) {
    connect(client, &FtpClient::transportMemoryChanged, this,
            [this, client](const FtpTransportMemory& memory) {
                const int number = client->property(kProgrammeProperty).toInt();
                TFtpSession& profile = session(number == 2 ? 2 : 1);
                // The user's trust is the profile's to give, not the client's.
                const QString trusted = profile.Transport.trustedCertificate;
                profile.Transport = memory;
                profile.Transport.trustedCertificate = trusted;
                emit transportMemoryChanged(number == 2 ? 2 : 1);
            });
}

void CycleEngine::connectToProfileServer(FtpClient* client, const Programme& p) {
    client->setProperty(kProgrammeProperty, p.number);
    client->setTransportMemory(p.session->Transport);
    client->connectToHost(p.session->Server, p.session->UserName, p.session->Password);
}
