// What the FTP client learns about the server (it speaks TLS, the certificate
// the user trusted, which data connection works) belongs to the profile:
// every connect starts from it, and every lesson goes back into it at once,
// for the window or the service to save.
#include "CycleEngine.h"

void CycleEngine::keepTransportMemory(FtpClient* client) {
    connect(client, &FtpClient::transportMemoryChanged, this,
            [this](const FtpTransportMemory& memory) {
                // The user's trust is the profile's to give, not the client's.
                const QString trusted = MainSession->Transport.trustedCertificate;
                MainSession->Transport = memory;
                MainSession->Transport.trustedCertificate = trusted;
                emit transportMemoryChanged();
            });
}

void CycleEngine::connectToProfileServer(FtpClient* client) {
    client->setTransportMemory(MainSession->Transport);
    client->connectToHost(MainSession->Server, MainSession->UserName, MainSession->Password);
}
