#include "Mp3FileName.h"

QString FileNameSafe(const QString& text) {
    QString safe = text;
    for (QChar& c : safe) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    return safe;
}

QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName) {
    return when.toString(QStringLiteral("yyMMdd-HHmm")) + u'-' + FileNameSafe(programmeName) +
           QStringLiteral(".mp3");
}
