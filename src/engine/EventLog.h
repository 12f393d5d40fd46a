#pragma once

#include "Notice.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// One line of the log, as the log view shows it: each field VisibleText, so
// that no name or server's words in it hold a line break or a tab of their own.
struct LogLine {
    QDateTime at;
    QString kind; // NoticeKindWord, or "command" for what the user's command printed
    QString programme;
    QString message;

    // The line as a user copies it: time, kind, programme, message.
    QString text() const;
};

// The log a user can read: every notice, one line each, in a file of the
// program folder. The file is kept under a size cap: when a line would pass
// it, the file becomes "<name>.1" (the older ones move up, the oldest goes),
// so that months of recordings never fill the disk. A service also writes
// each notice that no box showed to the journal (standard error), where the
// boxes already go.
class EventLog : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultKeptFiles = 3;

    EventLog(QString path, std::function<QDateTime()> now, QObject* parent = nullptr);

    void setLimits(qint64 maxBytes, int keptFiles);
    void setJournal(bool on) { journal_ = on; }
    const QString& path() const { return path_; }

    void hear(const Notice& notice);
    void write(const QString& kind, const QString& programme, const QString& message);

    // Every line the file and its older copies hold, newest first.
    QList<LogLine> read() const;
    static QList<LogLine> read(const QString& path, int keptFiles = kDefaultKeptFiles);

signals:
    void appended(const LogLine& line);

private:
    void rotate();

    QString path_;
    std::function<QDateTime()> now_;
    qint64 maxBytes_ = kDefaultMaxBytes;
    int keptFiles_ = kDefaultKeptFiles;
    bool journal_ = false;
    bool writeFailureSaid_ = false;
};
