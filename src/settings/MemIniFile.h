#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The settings file could not be read or written. The text names the file and
// the system's reason, so the user can act on it.
class SettingsFileFailure : public Failure {
public:
    using Failure::Failure;
};

// The settings content: an in-memory copy of the settings file. All reads and
// writes go to this copy; only UpdateFile touches the disk.
//
// File format (system code page, no byte-order mark written):
// - lines end at LF or CR LF when read, and with CR LF when written; a lone
//   CR ends a line only in a file that has no LF at all (old Mac files), so
//   that a CR typed into a value never splits it into another value and a
//   stray line;
// - each line is trimmed of blanks and control characters; empty lines and
//   ";" comments are dropped, and so are lines before the first section;
// - "[name]" opens a section; "key=value" is split at the first "=" and both
//   sides trimmed; a line without "=" is kept but holds no key;
// - sections and keys compare without regard to letter case; where one occurs
//   twice, the later one is read and written and the earlier one kept as it is;
// - UpdateFile writes each section as "[name]", its lines, one empty line.
//
// A value is always one line: line breaks in a written text become blanks, so
// no text can add a key or a section to the file.
//
// The content is held as the file's bytes. A line the program does not change
// (unknown sections and keys, and a key written with the text it already has)
// is written back byte for byte, even where a hand edit left bytes that are no
// valid text in the system code page.
class MemIniFile {
public:
    // Empty content that belongs to no file (UpdateFile then needs a path).
    MemIniFile() = default;
    // Reads `path` if it exists, else starts empty. A file that exists but
    // cannot be read throws SettingsFileFailure and leaves the content empty.
    explicit MemIniFile(const QString& path);

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& path) { fileName_ = path; }

    // The value, or `def` when the section or the key is missing. A key that
    // is present with an empty value gives the empty text.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // A missing section is appended after all others, a missing key at the end
    // of its section; an existing key's line is replaced in place, with the key
    // spelled as given here.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // The value as ParseInt32 (IntegerText.h) reads it; anything that is no
    // integer gives `def`.
    qint32 ReadInteger(const QString& section, const QString& key, qint32 def) const;
    void WriteInteger(const QString& section, const QString& key, qint32 value);
    bool ValueExists(const QString& section, const QString& key) const;
    // The value from the latest section of that name that holds the key,
    // earlier duplicate sections included; nothing when none holds it.
    std::optional<QString> ReadFromAnyCopy(const QString& section, const QString& key) const;
    // Removes the key from every section of that name, earlier duplicates
    // included: a deleted key must not come back through an older copy.
    void DeleteKey(const QString& section, const QString& key);
    // Removes the section with all its lines, every copy of that name: a
    // section deleted must not come back through an older copy.
    void EraseSection(const QString& section);
    QStringList SectionNames() const;

    // Writes the whole content to FileName(), replacing the file in one step so
    // that no half-written file is ever left. Throws SettingsFileFailure; the
    // in-memory content is kept, so a later call can still succeed.
    void UpdateFile() const;

    // The file text as UpdateFile writes it, and the content read from such a
    // text (used by the reader itself, by tests and by the fuzzer).
    QByteArray ToBytes() const;
    static MemIniFile FromBytes(const QByteArray& bytes);

    // The lines whose value holds a line break (a lone CR) or a NUL: no
    // setting holds one, so such a value is a hand edit gone wrong. It is
    // read as it stands, never as another value, and refused where it is
    // used (the FTP client sends no such text); each entry names the line,
    // for the user.
    const QStringList& BrokenValues() const { return brokenValues_; }

private:
    struct Section {
        QByteArray name;               // as read, trimmed
        std::vector<QByteArray> lines; // "key=value" lines, or lines without a key
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    static qsizetype findKeyLine(const Section& section, const QString& key);
    static QString valueOf(const QByteArray& line);
    void parse(const QByteArray& bytes);

    QString fileName_;
    std::vector<Section> sections_;
    QStringList brokenValues_;
};
