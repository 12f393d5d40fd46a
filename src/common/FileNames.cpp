/*
 * Makes single file names out of user text and checks names read back. Replacement swaps one
 * UTF-16 unit for one "_", so a name keeps its length there; only FitFileName shortens.
 * UnusedFilePath fits the stem anew for each candidate, so the counter and extension stay whole.
 */
#include "FileNames.h"

#include <QFileInfo>

#include <string_view>

QString FileNameSafe(const QString& text) {
    QString safe = text;
    for (QChar& c : safe) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    return safe;
}

QString RecordingNamePart(const QString& programmeName) {
    static constexpr char16_t kSpecial[] = u"\"%!^&|<>:?*$`";
    QString part = FileNameSafe(programmeName);
    for (QChar& c : part) {
        if (std::u16string_view(kSpecial).find(c.unicode()) != std::u16string_view::npos ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = u'_';
    }
    // Blanks at the ends are overwritten, not removed: " a.b. " becomes "_a.b__". A name of dots
    // alone is used up by the first loop, and the second then stops at once.
    const auto trimmed = [](QChar c) { return c == u'.' || c.isSpace(); };
    for (qsizetype i = 0; i < part.size() && trimmed(part[i]); ++i)
        part[i] = u'_';
    for (qsizetype i = part.size() - 1; i >= 0 && trimmed(part[i]); --i)
        part[i] = u'_';
    return part;
}

QString FitFileName(const QString& stem, const QString& suffix) {
    // One pass over the stem, counting each character's UTF-8 bytes: a stem
    // from a hand-edited file may be megabytes long.
    const qsizetype room = MaxFileNameBytes - suffix.toUtf8().size();
    qsizetype used = 0, end = 0;
    while (end < stem.size()) {
        const char16_t unit = stem[end].unicode();
        const bool pair =
            QChar::isHighSurrogate(unit) && end + 1 < stem.size() && stem[end + 1].isLowSurrogate();
        // A lone surrogate counts as 3 because Qt encodes it as U+FFFD, which takes 3 bytes.
        const qsizetype bytes = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (used + bytes > room)
            break;
        used += bytes;
        end += pair ? 2 : 1;
    }
    return stem.left(end) + suffix;
}

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && name == FileNameSafe(name) &&
           name.toUtf8().size() <= MaxFileNameBytes;
}

QString UnusedFilePath(const QString& dir, const QString& stem, const QString& extension) {
    QString path = dir + FitFileName(stem, extension);
    // ".mp3" leaves the stem 251 bytes, "-2.mp3" leaves 249.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir + FitFileName(stem, QStringLiteral("-%1").arg(n) + extension);
    return path;
}
