#include "MemIniFile.h"

#include "IntegerText.h"
#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Blanks and control characters, as the settings file trims them. In the
// system code page these are single bytes that no other character contains.
bool isBlankOrControl(char c) {
    // Without the cast, a signed char from 0x80 up would be negative and count as a blank, so
    // accented letters would be trimmed away.
    return static_cast<unsigned char>(c) <= ' ';
}

QByteArray trimmed(QByteArrayView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlankOrControl(line[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin).toByteArray();
}

QString decoded(QByteArrayView bytes) {
    return QString::fromLocal8Bit(bytes);
}

QByteArray encoded(const QString& text) {
    return text.toLocal8Bit();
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
bool holdsKey(const QByteArray& line, const QString& key) {
    // The first "=" ends the key, so "A=B=C" has the key "A" and the value "B=C".
    const qsizetype equals = line.indexOf('=');
    return equals >= 0 && sameName(decoded(QByteArrayView(line).first(equals)), key);
}

const QByteArray utf8Bom("\xEF\xBB\xBF");

} // namespace

// A file that does not exist gives an empty object; one that exists but cannot be read throws.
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
    // readAll can return part of the file on an error; accepting that would let a later UpdateFile
    // replace the full file with the part.
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
    parse(bytes);
}

MemIniFile MemIniFile::FromBytes(const QByteArray& bytes) {
    MemIniFile ini;
    ini.parse(bytes);
    return ini;
}

// Lines are split, trimmed and cut at "=" as bytes, and kept as bytes: a line
// the program does not change is written back exactly as it was read, even
// where its bytes are no valid text of the system code page.
void MemIniFile::parse(const QByteArray& bytes) {
    QByteArrayView text(bytes);
    if (text.startsWith(utf8Bom))
        text = text.sliced(utf8Bom.size());

    Section* current = nullptr;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    const bool loneCrEndsLines = !text.contains('\n');
    const auto endsLine = [&](qsizetype at) {
        return text[at] == '\n' ||
               (text[at] == '\r' && (loneCrEndsLines || (at + 1 < size && text[at + 1] == '\n')));
    };
    int lineNumber = 0;
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && !endsLine(end))
            ++end;
        const QByteArray line = trimmed(text.sliced(pos, end - pos));
        ++lineNumber;
        // CR LF ends one line, not two.
        pos = end + 1;
        if (end < size && text[end] == '\r' && pos < size && text[pos] == '\n')
            ++pos;
        if (line.contains('\r') || line.contains('\0')) {
            const qsizetype equals = line.indexOf('=');
            brokenValues_ << QStringLiteral("Line %1 of the settings file%2 holds a %3 inside %4; "
                                            "no setting holds one. The value is taken as it "
                                            "stands, never as another one, and refused where it "
                                            "is used: correct the line")
                                 .arg(lineNumber)
                                 .arg(fileName_.isEmpty()
                                          ? QString()
                                          : QStringLiteral(" \"%1\"").arg(fileName_))
                                 .arg(line.contains('\r') ? QStringLiteral("line break (CR)")
                                                          : QStringLiteral("NUL character"))
                                 .arg(equals < 0 ? QStringLiteral("it")
                                                 : QStringLiteral("the value of \"%1\"")
                                                       .arg(decoded(trimmed(
                                                           QByteArrayView(line).first(equals)))));
        }

        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']') && line.size() >= 2) {
            sections_.push_back({trimmed(QByteArrayView(line).sliced(1, line.size() - 2)), {}});
            current = &sections_.back();
            continue;
        }
        if (!current)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            current->lines.push_back(line);
        else
            current->lines.push_back(trimmed(QByteArrayView(line).first(equals)) + '=' +
                                     trimmed(QByteArrayView(line).sliced(equals + 1)));
    }
}

MemIniFile::Section* MemIniFile::findSection(const QString& name) {
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it)
        if (sameName(decoded(it->name), name))
            return &*it;
    return nullptr;
}

const MemIniFile::Section* MemIniFile::findSection(const QString& name) const {
    return const_cast<MemIniFile*>(this)->findSection(name);
}

// Returns the index of the last line with this key, or -1. The index is signed so that the
// countdown can pass 0 and end.
qsizetype MemIniFile::findKeyLine(const Section& section, const QString& key) {
    for (qsizetype i = qsizetype(section.lines.size()) - 1; i >= 0; --i) {
        if (holdsKey(section.lines[i], key))
            return i;
    }
    return -1;
}

// The default stands in only for an absent section or key; "Key=" gives an empty string.
QString MemIniFile::ReadString(const QString& section, const QString& key,
                               const QString& def) const {
    const Section* found = findSection(section);
    if (!found)
        return def;
    const qsizetype index = findKeyLine(*found, key);
    if (index < 0)
        return def;
    return valueOf(found->lines[index]);
}

QString MemIniFile::valueOf(const QByteArray& line) {
    return decoded(QByteArrayView(line).sliced(line.indexOf('=') + 1));
}

// ReadString looks only in the last copy of a section; this goes on to earlier ones. With [A] x=1
// followed by a second [A] y=2, ReadString gives the default for x, and this gives 1.
std::optional<QString> MemIniFile::ReadFromAnyCopy(const QString& section,
                                                   const QString& key) const {
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
        if (!sameName(decoded(it->name), section))
            continue;
        const qsizetype index = findKeyLine(*it, key);
        if (index >= 0)
            return valueOf(it->lines[index]);
    }
    return std::nullopt;
}

void MemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString line = oneLine(key) + u'=' + oneLine(value);
    Section* found = findSection(section);
    if (!found) {
        sections_.push_back({encoded(oneLine(section)), {}});
        found = &sections_.back();
    }
    const qsizetype index = findKeyLine(*found, key);
    if (index < 0)
        found->lines.push_back(encoded(line));
    // An unchanged line keeps its bytes; so does one whose value holds a
    // line break read from the file and written back as it was read, so
    // that a save never turns it into another value.
    else if (const QString stored = decoded(found->lines[index]);
             stored != line && stored != key + u'=' + value)
        found->lines[index] = encoded(line);
}

qint32 MemIniFile::ReadInteger(const QString& section, const QString& key, qint32 def) const {
    if (!ValueExists(section, key))
        return def;
    // Text that ParseInt32 rejects gives the default, just as an absent key does.
    return ParseInt32(ReadString(section, key, QString())).value_or(def);
}

void MemIniFile::WriteInteger(const QString& section, const QString& key, qint32 value) {
    WriteString(section, key, QString::number(value));
}

bool MemIniFile::ValueExists(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    return found && findKeyLine(*found, key) >= 0;
}

// Removes the key from every copy of the section; deleting only the last line would bring an older
// duplicate back into force. A section left without lines stays.
void MemIniFile::DeleteKey(const QString& section, const QString& key) {
    for (Section& s : sections_) {
        if (!sameName(decoded(s.name), section))
            continue;
        std::erase_if(s.lines, [&](const QByteArray& line) { return holdsKey(line, key); });
    }
}

void MemIniFile::EraseSection(const QString& section) {
    std::erase_if(sections_, [&](const Section& s) { return sameName(decoded(s.name), section); });
}

QStringList MemIniFile::SectionNames() const {
    QStringList names;
    for (const Section& s : sections_)
        names.append(decoded(s.name));
    return names;
}

QByteArray MemIniFile::ToBytes() const {
    const char* const lineEnd = "\r\n";
    QByteArray bytes;
    for (const Section& s : sections_) {
        bytes += '[' + s.name + ']' + lineEnd;
        for (const QByteArray& line : s.lines)
            bytes += line + lineEnd;
        // parse skips this blank line, so repeated loading and saving does not pile up more.
        bytes += lineEnd;
    }
    return bytes;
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

    // Whole or not at all: a full disk may take the open and refuse only the
    // bytes, and the old settings must then stay as they were. A settings
    // file that is a link (users make them on purpose) stays one: the file it
    // points at is replaced.
    const QFileInfo info(fileName_);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : fileName_;
    if (const QString why = WriteWholeFile(target, ToBytes()); !why.isEmpty())
        fail(why);
}
