#pragma once

#include <QString>
#include <optional>

// The public web address under which a programme's upload directory is
// served, as the user typed it: where podcast apps fetch its feed and MP3s.

// Why `text` (not empty) is no address a feed can be made for, as one
// sentence in the words of Setup's field: "Web holds "ftp://x/"; it takes
// ...". Nothing when it is one: http or https, a host, no user name, query
// or fragment. Setup and the settings as the engine reads them both ask this.
std::optional<QString> WebAddressProblem(const QString& text);
// An address a feed can be made for: not empty, and no problem above.
bool IsWebAddress(const QString& text);
// The folder served at `webAddress`, percent-encoded, with a trailing slash.
QString WebFolder(const QString& webAddress);
// The address of `fileName` in that folder: the name percent-encoded as one
// path segment, so that a blank, "#" or "?" in it stays part of the name.
QString WebAddressOf(const QString& webAddress, const QString& fileName);
