#include "Mp3FileName.h"

QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName) {
    return FitFileName(when.toString(QStringLiteral("yyMMdd-HHmm")) + u'-' +
                           RecordingNamePart(programmeName),
                       QStringLiteral(".mp3"));
}
