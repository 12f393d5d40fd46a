#include "FileNames.h"

#include <QFileInfo>

QString FileNameSafe(const QString& text) {
    QString safe = text;
    for (QChar& c : safe) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    return safe;
}

QString FitFileName(const QString& stem, const QString& suffix) {
    const qsizetype room = MaxFileNameBytes - suffix.toUtf8().size();
    QString fitted = stem;
    while (!fitted.isEmpty() && fitted.toUtf8().size() > room) {
        fitted.chop(1);
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
            fitted.chop(1);
    }
    return fitted + suffix;
}

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && name == FileNameSafe(name) &&
           name.toUtf8().size() <= MaxFileNameBytes;
}

QString UnusedFilePath(const QString& dir, const QString& stem, const QString& extension) {
    QString path = dir + FitFileName(stem, extension);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir + FitFileName(stem, QStringLiteral("-%1").arg(n) + extension);
    return path;
}
