/*
 * Hands out the Tahoma font, first registering Wine's font files with Qt when the font database
 * lacks that family.
 */
#include "ProgramFont.h"

#include <QFile>
#include <QFontDatabase>

QFont Tahoma() {
    static const bool loaded = [] {
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            return true;
        bool any = false;
        for (const char* file : {"tahoma.ttf", "tahomabd.ttf"}) {
            const QString path = QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(file);
            // Unlike ||, |= still evaluates its right side, so the second file loads too.
            any |= QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
        }
        return any;
    }();
    Q_UNUSED(loaded);
    return QFont(QStringLiteral("Tahoma"));
}
