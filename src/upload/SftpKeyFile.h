#pragma once

#include <QString>
#include <optional>

// The private key file an SFTP login offers (keyFile=), as the settings
// name it: "~/" stands for the home folder.
QString SftpKeyFilePath(const QString& keyFile);

// What OpenSSH warns of as an unprotected private key: one sentence when
// the group or others may read or write the key file, naming its
// permissions; nothing when only its owner may, or when it is not there
// (the login says so). OpenSSH then ignores the key; an unattended recorder
// uses it all the same, so that its uploads go on, and says so.
std::optional<QString> SftpKeyFileExposure(const QString& keyFile);
