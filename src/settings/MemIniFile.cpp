#include "MemIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Blanks and control characters, as the settings file trims them.
bool isBlankOrControl(QChar c) {
    return c.unicode() <= u' ';
}

QString trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// One line stays one line: a line break inside a text would otherwise become a
// new key or section in the file.
QString oneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether a stored line is "key=..." for this key; a line without "=" holds none.
bool holdsKey(const QString& line, const QString& key) {
    const qsizetype equals = line.indexOf(u'=');
    return equals >= 0 && QStringView(line).left(equals).compare(key, Qt::CaseInsensitive) == 0;
}

int digitValue(QChar c, int base) {
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c.unicode() - u'A' + 10;
    return value < base ? value : -1;
}

const QByteArray utf8Bom("\xEF\xBB\xBF");

} // namespace

MemIniFile::MemIniFile(const QString& path)
    : fileName_(path) {
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    const auto fail = [&](const QString& reason) {
        throw SettingsFileFailure(
            QStringLiteral("Cannot read the settings file \"%1\": %2").arg(path, reason));
    };
    if (!file.open(QIODevice::ReadOnly))
        fail(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
    parse(bytes);
}

MemIniFile MemIniFile::FromBytes(const QByteArray& bytes) {
    MemIniFile ini;
    ini.parse(bytes);
    return ini;
}

void MemIniFile::parse(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith(utf8Bom))
        view = view.sliced(utf8Bom.size());
    const QString text = QString::fromLocal8Bit(view);

    Section* current = nullptr;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QString line = trimmed(QStringView(text).sliced(pos, end - pos));
        // CR LF ends one line, not two.
        pos = end + 1;
        if (end < size && text[end] == u'\r' && pos < size && text[pos] == u'\n')
            ++pos;

        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']') && line.size() >= 2) {
            sections_.push_back({trimmed(QStringView(line).sliced(1, line.size() - 2)), {}});
            current = &sections_.back();
            continue;
        }
        if (!current)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            current->lines.append(line);
        else
            current->lines.append(trimmed(QStringView(line).left(equals)) + u'=' +
                                  trimmed(QStringView(line).sliced(equals + 1)));
    }
}

MemIniFile::Section* MemIniFile::findSection(const QString& name) {
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it)
        if (sameName(it->name, name))
            return &*it;
    return nullptr;
}

const MemIniFile::Section* MemIniFile::findSection(const QString& name) const {
    return const_cast<MemIniFile*>(this)->findSection(name);
}

qsizetype MemIniFile::findKeyLine(const Section& section, const QString& key) {
    for (qsizetype i = section.lines.size() - 1; i >= 0; --i) {
        if (holdsKey(section.lines[i], key))
            return i;
    }
    return -1;
}

QString MemIniFile::ReadString(const QString& section, const QString& key,
                               const QString& def) const {
    const Section* found = findSection(section);
    if (!found)
        return def;
    const qsizetype index = findKeyLine(*found, key);
    if (index < 0)
        return def;
    const QString& line = found->lines[index];
    return line.mid(line.indexOf(u'=') + 1);
}

void MemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString line = oneLine(key) + u'=' + oneLine(value);
    Section* found = findSection(section);
    if (!found) {
        sections_.push_back({oneLine(section), {}});
        found = &sections_.back();
    }
    const qsizetype index = findKeyLine(*found, key);
    if (index < 0)
        found->lines.append(line);
    else
        found->lines[index] = line;
}

std::optional<qint32> MemIniFile::ParseInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < size && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return std::nullopt;
    constexpr qint64 limit = qint64(1) << 31;
    qint64 magnitude = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value >= limit)
        return std::nullopt;
    return qint32(value);
}

qint32 MemIniFile::ReadInteger(const QString& section, const QString& key, qint32 def) const {
    if (!ValueExists(section, key))
        return def;
    return ParseInteger(ReadString(section, key, QString())).value_or(def);
}

void MemIniFile::WriteInteger(const QString& section, const QString& key, qint32 value) {
    WriteString(section, key, QString::number(value));
}

bool MemIniFile::ValueExists(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    return found && findKeyLine(*found, key) >= 0;
}

void MemIniFile::DeleteKey(const QString& section, const QString& key) {
    for (Section& s : sections_) {
        if (!sameName(s.name, section))
            continue;
        s.lines.removeIf([&](const QString& line) { return holdsKey(line, key); });
    }
}

QStringList MemIniFile::SectionNames() const {
    QStringList names;
    for (const Section& s : sections_)
        names.append(s.name);
    return names;
}

QByteArray MemIniFile::ToBytes() const {
    QString text;
    for (const Section& s : sections_) {
        const QLatin1StringView lineEnd("\r\n");
        text += u'[' + s.name + u']' + lineEnd;
        for (const QString& line : s.lines)
            text += line + lineEnd;
        text += lineEnd;
    }
    return text.toLocal8Bit();
}

void MemIniFile::UpdateFile() const {
    const auto fail = [&](const QString& reason) {
        throw SettingsFileFailure(
            QStringLiteral("Cannot write the settings file \"%1\": %2").arg(fileName_, reason));
    };
    if (fileName_.isEmpty())
        fail(QStringLiteral("No file name"));

    // The new file replaces the old one by renaming, which a read-only file
    // would not stop; the user's "read-only" must still hold, so ask first.
    if (QFileInfo::exists(fileName_)) {
        QFile existing(fileName_);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append))
            fail(existing.errorString());
    }

    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    const QByteArray bytes = ToBytes();
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    if (!file.commit())
        fail(file.errorString());
}
