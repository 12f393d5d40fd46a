/*
 * Builds a programme's RSS feed in memory and derives the two server file names used to publish
 * it. WritePodcastFeed streams the channel, then each episode in the order given, passing free
 * text through XmlText and leaving the date and length to Rfc822Date and ItunesDuration.
 * FeedFileName and FeedUploadName share FeedStem, so the temporary and the final name come from
 * the same stem. Nothing here keeps state or touches the network or disk.
 */
#include "PodcastFeed.h"

#include "FileNames.h"
#include "WebAddress.h"

#include <QLocale>
#include <QXmlStreamWriter>
#include <algorithm>

namespace {
const QString kItunes = QStringLiteral("http://www.itunes.com/dtds/podcast-1.0.dtd");

// XML 1.0 has no way to write most control characters, escaped or not, nor
// a lone surrogate; a name from a hand-edited settings file may hold them.
QString XmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Each unit that cannot be written becomes one space, so the text keeps its length: "a",
    // U+0007, "b" gives "a b". A carriage return counts among these; tab and line feed stay.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A valid pair is copied whole and the index moves past its low half; a high surrogate at
        // the very end fails the bounds check and becomes a space.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[++i];
        } else if ((c >= 0x20 && !QChar::isSurrogate(c) && c != 0xFFFE && c != 0xFFFF) ||
                   c == u'\t' || c == u'\n') {
            out += text[i];
        } else {
            out += u' ';
        }
    }
    return out;
}
} // namespace

QString Rfc822Date(const QDateTime& when, const QTimeZone& zone) {
    const QDateTime there = when.toTimeZone(zone);
    const int offset = there.offsetFromUtc();
    // The sign is taken off before dividing, so that hours and minutes both come out positive:
    // -12600 s gives 210 minutes, written "-0330".
    const int minutes = std::abs(offset) / 60;
    // English day and month names whatever the user's language: feeds are read by machines.
    return QLocale::c().toString(there, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) +
           QStringLiteral("%1%2%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString ItunesDuration(qint64 seconds) {
    // An end before the start, as after a clock set back, counts as zero.
    seconds = std::max<qint64>(seconds, 0);
    // 3723 s gives h 1, m 2, s 3, hence "1:02:03"; 59 s gives "0:59".
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

namespace {
// A name that leaves nothing usable for a file name still needs a stem, so it falls back to
// "feed".
QString FeedStem(const QString& programmeName) {
    const QString stem = RecordingNamePart(programmeName);
    return stem.isEmpty() ? QStringLiteral("feed") : stem;
}
} // namespace

QString FeedFileName(const QString& programmeName) {
    return FitFileName(FeedStem(programmeName), QStringLiteral(".xml"));
}

QString FeedUploadName(const QString& programmeName) {
    return FitFileName(FeedStem(programmeName), QStringLiteral(".xml.new"));
}

QByteArray WritePodcastFeed(const FeedChannel& channel, const QList<FeedEpisode>& episodes,
                            const QTimeZone& zone) {
    // No time of writing goes into the bytes: startDuePublication compares their hash with the
    // last published one, and a build date would make every feed look new.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    // Declared while the rss start tag is still open, so the elements written with kItunes below
    // take the itunes prefix.
    xml.writeNamespace(kItunes, QStringLiteral("itunes"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), XmlText(channel.title));
    xml.writeTextElement(QStringLiteral("link"), WebFolder(channel.webAddress));
    xml.writeTextElement(QStringLiteral("description"), XmlText(channel.description));
    if (!channel.language.isEmpty())
        xml.writeTextElement(QStringLiteral("language"), channel.language);
    xml.writeTextElement(kItunes, QStringLiteral("author"), XmlText(channel.author));
    xml.writeTextElement(kItunes, QStringLiteral("summary"), XmlText(channel.description));
    for (const FeedEpisode& e : episodes) {
        xml.writeStartElement(QStringLiteral("item"));
        xml.writeTextElement(QStringLiteral("title"), XmlText(e.title));
        // The writer keeps this tag open for the three attributes that follow; they must come
        // before any other element or text.
        xml.writeEmptyElement(QStringLiteral("enclosure"));
        xml.writeAttribute(QStringLiteral("url"), WebAddressOf(channel.webAddress, e.fileName));
        xml.writeAttribute(QStringLiteral("length"), QString::number(e.bytes));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("audio/mpeg"));
        xml.writeStartElement(QStringLiteral("guid"));
        // RSS takes a guid for a web address unless told otherwise, and this one is a record's id.
        xml.writeAttribute(QStringLiteral("isPermaLink"), QStringLiteral("false"));
        xml.writeCharacters(XmlText(e.guid));
        xml.writeEndElement();
        // In the zone of that moment where the record kept it; a date or a
        // length not known is left out rather than written as nonsense.
        if (e.published.isValid())
            xml.writeTextElement(QStringLiteral("pubDate"),
                                 Rfc822Date(e.published, e.published.timeSpec() == Qt::OffsetFromUTC
                                                             ? e.published.timeZone()
                                                             : zone));
        if (e.seconds > 0)
            xml.writeTextElement(kItunes, QStringLiteral("duration"), ItunesDuration(e.seconds));
        xml.writeEndElement();
    }
    xml.writeEndElement(); // channel
    xml.writeEndElement(); // rss
    xml.writeEndDocument();
    return bytes;
}
