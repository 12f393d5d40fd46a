#include "Mp3FileName.h"

namespace {
QString Stamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyMMdd-HHmm")) + u'-';
}
} // namespace

QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName) {
    QString name = FitFileName(Stamp(when) + RecordingNamePart(programmeName),
                               QStringLiteral(".mp3"));
    // Shortening may have cut the name just after a blank or a dot inside
    // it, which would then end the stem.
    for (qsizetype i = name.size() - 5; i >= 0 && (name[i] == u'.' || name[i].isSpace()); --i)
        name[i] = u'_';
    return name;
}

QString EarlierMp3FileNameFor(const QDateTime& when, const QString& programmeName) {
    return FitFileName(Stamp(when) + FileNameSafe(programmeName), QStringLiteral(".mp3"));
}
