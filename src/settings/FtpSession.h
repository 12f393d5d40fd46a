#pragma once

#include "FtpTransport.h"

#include <QString>

// The finished recording, in the program directory until its MP3 is on the
// server: the profile's WavFileName.
inline constexpr char RecordingWavFileName[] = "_record.wav";

// The server profile: the one record that carries the programme name, the FTP
// account and the names of the current recording files between the settings,
// the dialog, the recording, the conversion and the upload.
class TFtpSession {
public:
    QString Name;
    QString UserName;
    QString Password;
    QString Server;
    QString UploadPath;
    QString Mp3FileName;
    QString WavFileName;
    // What uploads learned about the server: it speaks TLS, the certificate
    // the user trusted, the data connection that works.
    FtpTransportMemory Transport;
};
