#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// The list of MP3 files whose upload failed, as earlier versions kept it in a
// small file of the program directory. It is only read now, once, so that
// the queue of recordings can take its entries over.
class PendingUploads {
public:
    struct Item {
        QString mp3Name;   // bare file name in the program directory
        int failures = 0;  // tries that failed so far
        QDateTime nextTry; // local time
        QString lastError; // what the last try said
    };

    // Reads the list file if there is one. A list that cannot be read is
    // empty; `loadError` then says why, for the user, and isDamaged() whether
    // the file itself is beyond reading. So does an entry whose name is not
    // a plain file name of the program directory (a hand-edited "../x"): it
    // is dropped, never uploaded.
    explicit PendingUploads(const QString& listPath);
    const QString& loadError() const { return loadError_; }
    bool isDamaged() const { return damaged_; }
    const QList<Item>& items() const { return items_; }
    // From a damaged list: every string in its text that is named as Tavrel
    // names an MP3 ("yymmdd-hhnn-<name>.mp3", a plain file name), in the
    // order found, each once. What the list said of them is lost; that they
    // waited for an upload is not.
    const QStringList& salvagedNames() const { return salvaged_; }

private:
    void salvage(const QByteArray& text);

    QString loadError_;
    bool damaged_ = false;
    QStringList salvaged_;
    QList<Item> items_;
};

// The status line's words for the pending uploads: how many, and when the
// next try is (24-hour clock, with day and month unless it is today). Short,
// so that the time, the part the user looks for, is never cut off.
QString PendingUploadsText(qsizetype count, const QDateTime& nextTry, const QDateTime& now,
                           const QLocale& locale);
