#pragma once

#include "WebAddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

// A programme's podcast feed: RSS 2.0 with the iTunes namespace, which every
// podcast app reads. It lists the episodes that are on the server; a phone
// subscribes once to the feed's address and fetches each new MP3 beside it.

struct FeedChannel {
    QString title;      // the programme's name
    QString webAddress; // where the upload directory is served (IsWebAddress)
    QString description;
    QString author;
    QString language; // "de-DE"; none when empty
};

struct FeedEpisode {
    QString guid; // the recording's id: the same for as long as the episode lives
    QString title;
    QString fileName; // the MP3's name in the upload directory
    qint64 bytes = 0;
    QDateTime published;
    qint64 seconds = 0; // how long it plays
};

// The feed as its file holds it, the episodes in the order given (newest
// first), dates in `zone`. The text is escaped wherever it goes, so a name
// with markup in it gives a feed that parses all the same.
QByteArray WritePodcastFeed(const FeedChannel& channel, const QList<FeedEpisode>& episodes,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

// The feed's file name on the server: the programme's safe file name with
// ".xml".
QString FeedFileName(const QString& programmeName);
// The name it is uploaded under first, to be renamed over the feed once it
// is whole there.
QString FeedUploadName(const QString& programmeName);

// RFC 822 as RSS wants it: "Thu, 17 Dec 2026 07:00:00 +0100".
QString Rfc822Date(const QDateTime& when, const QTimeZone& zone);
// "1:02:03", or "2:03" under an hour.
QString ItunesDuration(qint64 seconds);
