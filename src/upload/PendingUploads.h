#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

// MP3 files whose upload failed, kept in a small file in the program directory
// so that they survive a restart, each with the time of its next try. A failed
// upload is tried again until it succeeds; the spacing grows so that a server
// that is down for days is not hammered, but never beyond an hour.
class PendingUploads {
public:
    struct Item {
        QString mp3Name;   // bare file name in the program directory
        int failures = 0;  // tries that failed so far
        QDateTime nextTry; // local time
        QString lastError; // what the last try said
    };

    // The wait after the n-th failure: 5 min, 15 min, then an hour.
    static qint64 RetryDelaySeconds(int failures);

    // Reads the list file if there is one. A list that cannot be read starts
    // empty; `loadError` then says why, for the user. So does an entry whose
    // name is not a plain file name of the program directory (a hand-edited
    // "../x"): it is dropped, never uploaded.
    explicit PendingUploads(QString listPath);
    const QString& loadError() const { return loadError_; }

    const QList<Item>& items() const { return items_; }
    bool isEmpty() const { return items_.isEmpty(); }
    bool contains(const QString& mp3Name) const;

    // Adds an upload to make at `when` (no try has failed yet).
    void enqueue(const QString& mp3Name, const QDateTime& when);
    // Records a failed try of `mp3Name` (new or already pending) at `now`.
    // Throws Failure when the list cannot be written.
    void failed(const QString& mp3Name, const QDateTime& now, const QString& error);
    // Removes a file whose upload has succeeded.
    void succeeded(const QString& mp3Name);
    // The pending upload whose time has come first, if any.
    std::optional<Item> due(const QDateTime& now) const;
    // The earliest next try, for the window to show.
    std::optional<QDateTime> nextTry() const;

private:
    void save() const;

    QString path_;
    QString loadError_;
    QList<Item> items_;
};

// The status line's words for the pending uploads: how many, and when the
// next try is (24-hour clock, with day and month unless it is today). Short,
// so that the time, the part the user looks for, is never cut off.
QString PendingUploadsText(qsizetype count, const QDateTime& nextTry, const QDateTime& now,
                           const QLocale& locale);
