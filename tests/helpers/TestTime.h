#pragma once

#include <QDateTime>

// A local date-time written as "yyyy-MM-dd HH:mm:ss.zzz", for the clocks the
// tests set.
inline QDateTime At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), u"yyyy-MM-dd HH:mm:ss.zzz");
}
