#pragma once

#include <QFont>

// The windows' font is Tahoma. Debian ships a clone with Wine's fonts, in a
// folder fontconfig does not search; it is loaded once, and without it Qt
// quietly picks a similar face.
QFont Tahoma();
