#pragma once

#include <QString>

// The public web address under which a programme's upload directory is
// served, as the user typed it: where podcast apps fetch its feed and MP3s.

// An absolute http or https address with a host.
bool IsWebAddress(const QString& text);
// `webAddress` with a trailing slash.
QString WebFolder(const QString& webAddress);
// The address of `fileName` in the directory served at `webAddress`, with or
// without its trailing slash; the name is percent-encoded.
QString WebAddressOf(const QString& webAddress, const QString& fileName);
