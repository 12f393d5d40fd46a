// A programme's podcast feed and what stays: the feed as podcast apps read
// it, which episodes stay on the server and which local copies may go, the
// feed replaced whole on a real FTP server (also one that will not rename
// over a file), and the engine doing it all from its records, again after a
// run that ended half way.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "FileNames.h"
#include "FtpTestSupport.h"
#include "FtpUpload.h"
#include "PodcastFeed.h"
#include "ProgramDir.h"
#include "RecordingStore.h"
#include "RecordsOnDisk.h"
#include "Retention.h"
#include "WebAddress.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// What a podcast app takes from a feed; `error` when it is not well-formed.
struct ParsedFeed {
    QString error;
    QString title, link, language;
    struct Item {
        QString title, url, length, type, guid, permaLink, pubDate, duration;
    };
    QList<Item> items;
};

ParsedFeed Parse(const QByteArray& bytes) {
    ParsedFeed feed;
    QXmlStreamReader xml(bytes);
    const QString itunes = QStringLiteral("http://www.itunes.com/dtds/podcast-1.0.dtd");
    ParsedFeed::Item* item = nullptr;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"item") {
            feed.items.append(ParsedFeed::Item());
            item = &feed.items.last();
        } else if (name == u"enclosure" && item) {
            item->url = xml.attributes().value("url").toString();
            item->length = xml.attributes().value("length").toString();
            item->type = xml.attributes().value("type").toString();
        } else if (name == u"guid" && item) {
            item->permaLink = xml.attributes().value("isPermaLink").toString();
            item->guid = xml.readElementText();
        } else if (name == u"title") {
            (item ? item->title : feed.title) = xml.readElementText();
        } else if (name == u"link" && !item) {
            feed.link = xml.readElementText();
        } else if (name == u"language") {
            feed.language = xml.readElementText();
        } else if (name == u"pubDate" && item) {
            item->pubDate = xml.readElementText();
        } else if (name == u"duration" && xml.namespaceUri() == itunes && item) {
            item->duration = xml.readElementText();
        }
    }
    if (xml.hasError())
        feed.error = xml.errorString();
    return feed;
}

// An uploaded recording of `programme`, `daysAgo` before `now`, named as the
// program names its files.
RecordingRecord Uploaded(const QDateTime& now, int daysAgo,
                         const QString& name = QStringLiteral("Talk"), int programme = 1) {
    RecordingRecord r;
    const QDateTime start = now.addDays(-daysAgo);
    r.id =
        start.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("-p%1").arg(programme);
    r.programme = programme;
    r.name = name;
    r.plannedStart = start.addSecs(-10);
    r.plannedEnd = start.addSecs(70);
    r.startedAt = start.addSecs(-10);
    r.endedAt = start.addSecs(70);
    const QString stem = start.toString(QStringLiteral("yyMMdd-HHmm-")) + RecordingNamePart(name);
    r.wavName = stem + QStringLiteral(".wav");
    r.mp3Name = stem + QStringLiteral(".mp3");
    r.stage = RecordingRecord::Stage::Uploaded;
    r.recordText = r.uploadText = QStringLiteral("done");
    r.stored = ServerCopy{QStringLiteral("ftp.example.org"), QStringLiteral("radio"),
                          QStringLiteral("/talk"), r.mp3Name};
    return r;
}

// The same, stored where the engine's tests upload: the test FTP server's root.
RecordingRecord UploadedHere(const QDateTime& now, int daysAgo) {
    RecordingRecord r = Uploaded(now, daysAgo);
    r.stored = ServerCopy{QStringLiteral("127.0.0.1"), FtpTestServer::user, QStringLiteral("/"),
                          r.mp3Name};
    return r;
}

// Points an account at the test FTP server's root, as programme `name`.
void PointAtTheTestServer(TFtpSession& s, const QString& name = QStringLiteral("Talk")) {
    s.Name = name;
    s.Server = QStringLiteral("127.0.0.1");
    s.UserName = FtpTestServer::user;
    s.Password = FtpTestServer::password;
    s.UploadPath = QStringLiteral("/");
}

// One tick at each second after `t`, moving `t`, until `done` (at most
// `waitMs` of the test's time for the server's answers).
bool TickUntil(EngineFixture& f, QDateTime& t, const std::function<bool()>& done,
               int waitMs = 20000) {
    return QTest::qWaitFor(
        [&] {
            f.tickAt(qPrintable(
                (t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
            return done();
        },
        waitMs);
}
void TickFor(EngineFixture& f, QDateTime& t, int seconds) {
    for (int i = 0; i < seconds; ++i)
        f.tickAt(
            qPrintable((t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
}

// The history newest first, as the engine hands it over.
NewestFirst FromList(const QList<RecordingRecord>& newestFirst) {
    return [list = newestFirst, i = 0]() mutable {
        return i < list.size() ? std::optional<RecordingRecord>(list.at(i++)) : std::nullopt;
    };
}

} // namespace

class TestPublishing : public QObject {
    Q_OBJECT

private slots:
    // --- the feed ------------------------------------------------------------

    void feed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("pubDate");

        const auto utc = [](const char* text) {
            return QDateTime::fromString(QLatin1String(text), Qt::ISODate);
        };
        QTest::newRow("markup, winter")
            << QStringLiteral("Rock & Roll <Live> \"Q\"") << "https://example.org/radio/"
            << QByteArray("Europe/Berlin") << utc("2026-12-17T06:00:00Z")
            << "261217-0700-Rock _ Roll _Live_ _Q_.mp3"
            << "Rock & Roll <Live> \"Q\""
            << "https://example.org/radio/"
               "261217-0700-Rock%20_%20Roll%20_Live_%20_Q_.mp3"
            << "Thu, 17 Dec 2026 07:00:00 +0100";
        QTest::newRow("non-ASCII, summer, no slash")
            << QStringLiteral("Радио Ünï 日本 🎵") << "https://example.org/radio"
            << QByteArray("Europe/Berlin") << utc("2026-07-01T05:00:00Z")
            << QStringLiteral("260701-0700-Радио Ünï 日本 🎵.mp3")
            << QStringLiteral("Радио Ünï 日本 🎵")
            << "https://example.org/radio/"
               "260701-0700-%D0%A0%D0%B0%D0%B4%D0%B8%D0%BE%20%C3%9Cn%C3%AF%20"
               "%E6%97%A5%E6%9C%AC%20%F0%9F%8E%B5.mp3"
            << "Wed, 01 Jul 2026 07:00:00 +0200";
        QTest::newRow("the hour the clocks go back, first time")
            << "Nachtprogramm"
            << "http://radio.example/" << QByteArray("Europe/Berlin") << utc("2026-10-25T00:30:00Z")
            << "261025-0230-Nachtprogramm.mp3"
            << "Nachtprogramm"
            << "http://radio.example/261025-0230-Nachtprogramm.mp3"
            << "Sun, 25 Oct 2026 02:30:00 +0200";
        QTest::newRow("the hour the clocks go back, second time")
            << "Nachtprogramm"
            << "http://radio.example/" << QByteArray("Europe/Berlin") << utc("2026-10-25T01:30:00Z")
            << "261025-0230-Nachtprogramm-2.mp3"
            << "Nachtprogramm"
            << "http://radio.example/261025-0230-Nachtprogramm-2.mp3"
            << "Sun, 25 Oct 2026 02:30:00 +0100";
        QTest::newRow("west of Greenwich")
            << "Morning"
            << "https://example.org/a%20b/" << QByteArray("America/New_York")
            << utc("2026-01-15T12:00:00Z") << "260115-0700-Morning.mp3"
            << "Morning"
            << "https://example.org/a%20b/260115-0700-Morning.mp3"
            << "Thu, 15 Jan 2026 07:00:00 -0500";
        QTest::newRow("half an hour off") << "Raga"
                                          << "https://example.org/" << QByteArray("Asia/Kolkata")
                                          << utc("2026-03-01T01:30:00Z") << "260301-0700-Raga.mp3"
                                          << "Raga"
                                          << "https://example.org/260301-0700-Raga.mp3"
                                          << "Sun, 01 Mar 2026 07:00:00 +0530";
        QTest::newRow("control characters")
            << QStringLiteral("Bell\a and\x01 tab\t") << "https://example.org/" << QByteArray("UTC")
            << utc("2026-03-01T07:00:00Z") << "260301-0700-Bell_ and_ tab_.mp3"
            << QStringLiteral("Bell  and  tab\t")
            << "https://example.org/260301-0700-Bell_%20and_%20tab_.mp3"
            << "Sun, 01 Mar 2026 07:00:00 +0000";
    }
    void feed() {
        QFETCH(QString, name);
        QFETCH(QString, web);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, when);
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(QString, pubDate);
        const QTimeZone tz(zone);
        QVERIFY(tz.isValid());
        const FeedEpisode newer{QStringLiteral("20261217-065950-p1"),
                                name + QStringLiteral(", day"),
                                fileName,
                                1234567,
                                when,
                                3725};
        const FeedEpisode older{QStringLiteral("20261216-065950-p1"),
                                name,
                                QStringLiteral("old.mp3"),
                                5,
                                when.addDays(-1),
                                59};
        const ParsedFeed feed = Parse(WritePodcastFeed(
            {name, web, QStringLiteral("About ") + name, name, QStringLiteral("de-DE")},
            {newer, older}, tz));
        QVERIFY2(feed.error.isEmpty(), qPrintable(feed.error));
        QCOMPARE(feed.title, title);
        QCOMPARE(feed.link, WebFolder(web));
        QCOMPARE(feed.language, QStringLiteral("de-DE"));
        QCOMPARE(feed.items.size(), 2);
        const ParsedFeed::Item& item = feed.items.first();
        QCOMPARE(item.title, title + QStringLiteral(", day"));
        QCOMPARE(item.url, url);
        QCOMPARE(item.length, QStringLiteral("1234567"));
        QCOMPARE(item.type, QStringLiteral("audio/mpeg"));
        QCOMPARE(item.guid, newer.guid);
        QCOMPARE(item.permaLink, QStringLiteral("false"));
        QCOMPARE(item.pubDate, pubDate);
        QCOMPARE(item.duration, QStringLiteral("1:02:05"));
        QCOMPARE(feed.items.last().duration, QStringLiteral("0:59"));
        QCOMPARE(feed.items.last().guid, older.guid);
    }

    void feedFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("feed");
        QTest::newRow("plain") << "Talk"
                               << "Talk.xml";
        QTest::newRow("markup") << "Rock & Roll <Live> \"Q\""
                                << "Rock _ Roll _Live_ _Q_.xml";
        QTest::newRow("a path") << "../../etc/passwd"
                                << "___.._etc_passwd.xml";
        QTest::newRow("no name") << ""
                                 << "feed.xml";
        QTest::newRow("too long") << QString(300, u'é')
                                  << QString(125, u'é') + QStringLiteral(".xml");
    }
    void feedFileNames() {
        QFETCH(QString, name);
        QFETCH(QString, feed);
        QCOMPARE(FeedFileName(name), feed);
        QVERIFY(IsPlainFileName(FeedUploadName(name)));
        QVERIFY(FeedUploadName(name).endsWith(QStringLiteral(".xml.new")));
        QVERIFY(FeedUploadName(name) != feed);
    }

    // One check for Setup and for the settings file's line: an http or https
    // folder with a host; nothing a podcast app could not fetch the episodes
    // under, and nothing a public feed should not show.
    void webAddresses_data() {
        QTest::addColumn<QString>("text");
        // What the refusal says after "Web holds ..."; empty: the text is taken.
        QTest::addColumn<QString>("says");
        const QString noWebAddress = "; it takes an http or https address with a host, such as "
                                     "https://example.org/radio/.";
        const QString query = ", with a query or a fragment";
        QTest::newRow("https") << "https://example.org/radio/"
                               << "";
        QTest::newRow("http, port") << "http://192.0.2.1:8080/r"
                                    << "";
        QTest::newRow("IPv6") << "http://[2001:db8::1]:8080/r/"
                              << "";
        QTest::newRow("blanks around") << "  https://example.org/  "
                                       << "";
        QTest::newRow("a blank in the path") << "http://host/my radio/"
                                             << "";
        QTest::newRow("capitals") << "HTTPS://Example.ORG/Radio/"
                                  << "";
        QTest::newRow("empty") << ""
                               << "Web is empty" + noWebAddress;
        QTest::newRow("ftp") << "ftp://example.org/" << noWebAddress;
        QTest::newRow("no scheme") << "example.org/radio" << noWebAddress;
        QTest::newRow("no host") << "https:///radio" << noWebAddress;
        QTest::newRow("script") << "javascript:alert(1)//" << noWebAddress;
        QTest::newRow("file") << "file:///home/radio" << noWebAddress;
        QTest::newRow("no such port") << "https://example.org:99999/" << noWebAddress;
        QTest::newRow("a query") << "https://example.org/r/?a=1" << query;
        QTest::newRow("an empty query") << "https://example.org/r/?" << query;
        QTest::newRow("a fragment") << "https://example.org/r/#top" << query;
        QTest::newRow("a query and a fragment") << "http://host/my radio/?a=1#frag" << query;
        QTest::newRow("a user") << "https://ann@example.org/r/"
                                << ", with a user name before the host";
        QTest::newRow("a user and a password")
            << "https://ann:pa55word@example.org/r/"
            << " (and a password, not shown here), with a user name before the host";
        // Whatever else is wrong, the password is not repeated.
        QTest::newRow("a password and a query")
            << "https://ann:pa55word@example.org/r/?a=1"
            << "\"https://ann@example.org/r/?a=1\" (and a password, not shown here)" + query;
        QTest::newRow("ftp with a password")
            << "ftp://ann:pa55word@example.org/"
            << " (and a password, not shown here)" + noWebAddress;
    }
    void webAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, says);
        QCOMPARE(IsWebAddress(text), says.isEmpty());
        const std::optional<QString> problem = WebAddressProblem(text);
        QCOMPARE(problem.has_value(), !says.isEmpty());
        if (!problem)
            return;
        QVERIFY2(problem->startsWith(u"Web "), qPrintable(*problem));
        QVERIFY2(problem->contains(says), qPrintable(*problem));
        QVERIFY2(!problem->contains(u"pa55word"), qPrintable(*problem));
        if (!text.contains(u'@'))
            QVERIFY2(text.isEmpty() || problem->contains(u'"' + text + u'"'), qPrintable(*problem));
    }

    // The feed's link is the folder, and each episode's address is the folder
    // and the MP3's name as one path segment, all percent-encoded.
    void episodeAddresses_data() {
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("url");
        QTest::newRow("no trailing slash") << "https://example.org/radio"
                                           << "270104-0600-Talk.mp3"
                                           << "https://example.org/radio/"
                                           << "https://example.org/radio/270104-0600-Talk.mp3";
        QTest::newRow("a blank in the folder") << "http://host/my radio/"
                                               << "270104-0600-Talk.mp3"
                                               << "http://host/my%20radio/"
                                               << "http://host/my%20radio/270104-0600-Talk.mp3";
        QTest::newRow("encoded already") << "https://example.org/a%20b/"
                                         << "x.mp3"
                                         << "https://example.org/a%20b/"
                                         << "https://example.org/a%20b/x.mp3";
        QTest::newRow("# and ? in the name")
            << "https://example.org/"
            << "270104-0600-No #1 ?.mp3"
            << "https://example.org/"
            << "https://example.org/270104-0600-No%20%231%20%3F.mp3";
        QTest::newRow("a slash and a percent in the name")
            << "https://example.org/r/"
            << "a/b 100%.mp3"
            << "https://example.org/r/"
            << "https://example.org/r/a%2Fb%20100%25.mp3";
        QTest::newRow("capitals, a port, no path") << " HTTPS://Example.ORG:8443 "
                                                   << "x.mp3"
                                                   << "https://example.org:8443/"
                                                   << "https://example.org:8443/x.mp3";
        QTest::newRow("not ASCII")
            << QStringLiteral("https://bücher.example/Радио/") << QStringLiteral("é.mp3")
            << "https://xn--bcher-kva.example/%D0%A0%D0%B0%D0%B4%D0%B8%D0%BE/"
            << "https://xn--bcher-kva.example/%D0%A0%D0%B0%D0%B4%D0%B8%D0%BE/%C3%A9.mp3";
    }
    void episodeAddresses() {
        QFETCH(QString, web);
        QFETCH(QString, fileName);
        QFETCH(QString, link);
        QFETCH(QString, url);
        QVERIFY(IsWebAddress(web));
        const ParsedFeed feed = Parse(WritePodcastFeed(
            {QStringLiteral("Talk"), web, QStringLiteral("Talk"), QStringLiteral("Talk"), {}},
            {{QStringLiteral("20270104-055950-p1"), QStringLiteral("Talk"), fileName, 1,
              At("2027-01-04 06:00:00.000"), 60}}));
        QVERIFY2(feed.error.isEmpty(), qPrintable(feed.error));
        QCOMPARE(feed.link, link);
        QCOMPARE(feed.items.size(), 1);
        QCOMPARE(feed.items[0].url, url);
        QVERIFY(QUrl(url, QUrl::StrictMode).isValid());
    }

    // --- what stays ----------------------------------------------------------

    // History newest first: "u" uploaded, "c" converted (not yet on the
    // server), "2" uploaded for the other programme, "f" uploaded under a
    // name the program did not make, "r" uploaded and deleted already, "o"
    // uploaded by an older version that kept no place, "d" uploaded into
    // another directory, "s" into the same one written otherwise, "n"
    // deleted already as an older version kept it (by name).
    void server_data() {
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QString>("episodes");
        QTest::addColumn<QString>("removed");
        QTest::newRow("all kept") << "uuuu" << -1 << "0123"
                                  << "";
        QTest::newRow("two of four") << "uuuu" << 2 << "01"
                                     << "23";
        QTest::newRow("not on the server yet") << "cuuu" << 2 << "12"
                                               << "3";
        QTest::newRow("the other programme's") << "u2u2u" << 2 << "02"
                                               << "4";
        QTest::newRow("deleted already") << "uuurr" << 1 << "0"
                                         << "12";
        QTest::newRow("not the program's name") << "uuf" << 1 << "0"
                                                << "1";
        QTest::newRow("more than there are") << "uu" << 5 << "01"
                                             << "";
        QTest::newRow("none yet") << "" << 2 << ""
                                  << "";
        QTest::newRow("place not known: listed, never deleted") << "uuoo" << 1 << "0"
                                                                 << "1";
        QTest::newRow("another directory: neither") << "udud" << 1 << "0"
                                                    << "2";
        QTest::newRow("the same directory written otherwise") << "uss" << 1 << "0"
                                                              << "12";
        QTest::newRow("deleted by name in an older version") << "uunn" << 1 << "0"
                                                             << "1";
    }
    void server() {
        QFETCH(QString, history);
        QFETCH(int, keep);
        QFETCH(QString, episodes);
        QFETCH(QString, removed);
        const QDateTime now = At("2026-12-17 07:00:00.000");
        QList<RecordingRecord> records;
        QSet<QString> removedAlready;
        for (int i = 0; i < history.size(); ++i) {
            const QChar kind = history[i];
            RecordingRecord r = Uploaded(now, i, QStringLiteral("Talk"), kind == u'2' ? 2 : 1);
            if (kind == u'c')
                r.stage = RecordingRecord::Stage::Converted;
            if (kind == u'f')
                r.mp3Name = QStringLiteral("my notes.mp3");
            if (kind == u'r')
                removedAlready.insert(r.id);
            if (kind == u'o' || kind == u'n')
                r.stored.reset();
            if (kind == u'n')
                removedAlready.insert(r.mp3Name);
            if (kind == u'd')
                r.stored->directory = QStringLiteral("/talk/old");
            if (kind == u's') {
                r.stored->directory = QStringLiteral(" /talk/");
                r.stored->server = QStringLiteral("FTP.example.org");
            }
            records.append(r);
        }
        const ServerCopy here{QStringLiteral("ftp.example.org"), QStringLiteral("radio"),
                              QStringLiteral("/talk"), {}};
        const ServerPlan plan =
            PlanServer(FromList(records), 1, keep < 0 ? std::nullopt : std::optional<int>(keep),
                       here, removedAlready);
        QString listed, gone;
        for (const RecordingRecord& r : plan.episodes)
            for (int i = 0; i < records.size(); ++i)
                if (records[i].id == r.id)
                    listed += QString::number(i);
        for (int i = 0; i < records.size(); ++i)
            for (const ServerRemoval& removal : plan.toRemove)
                if (removal.id == records[i].id && removal.name == records[i].mp3Name)
                    gone += QString::number(i);
        QCOMPARE(listed, episodes);
        QCOMPARE(gone, removed);
    }

    void localCopies_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<bool>("mayGo");
        QTest::newRow("older than kept") << "uploaded" << 31 << 30 << true;
        QTest::newRow("younger") << "uploaded" << 29 << 30 << false;
        QTest::newRow("kept none") << "uploaded" << 0 << 0 << true;
        QTest::newRow("not uploaded") << "converted" << 400 << 30 << false;
        QTest::newRow("captured only") << "captured" << 400 << 30 << false;
        QTest::newRow("a WAV's name") << "wav" << 400 << 30 << false;
        QTest::newRow("the user's file") << "foreign" << 400 << 30 << false;
        QTest::newRow("another programme's name") << "renamed" << 400 << 30 << false;
        QTest::newRow("no time known") << "timeless" << 400 << 30 << false;
    }
    void localCopies() {
        QFETCH(QString, kind);
        QFETCH(int, daysAgo);
        QFETCH(int, keepDays);
        QFETCH(bool, mayGo);
        const QDateTime now = At("2026-12-17 07:00:00.000");
        RecordingRecord r = Uploaded(now, daysAgo);
        r.startedAt = r.plannedStart = now.addDays(-daysAgo);
        if (kind == u"converted")
            r.stage = RecordingRecord::Stage::Converted;
        if (kind == u"captured")
            r.stage = RecordingRecord::Stage::Captured;
        if (kind == u"wav")
            r.mp3Name = r.wavName;
        if (kind == u"foreign")
            r.mp3Name = QStringLiteral("holiday.mp3");
        if (kind == u"renamed")
            r.name = QStringLiteral("Other");
        if (kind == u"timeless")
            r.startedAt = r.plannedStart = QDateTime();
        QCOMPARE(MayRemoveLocalCopy(r, now, keepDays), mayGo);
    }

    void spaceForADay() {
        // An hour in high quality: the WAV, its MP3 at 128 kbit/s, a tenth more.
        QCOMPARE(SpaceForRecordings({3600}, 2, 44100), qint64(3600) * (176400 + 16000) * 11 / 10);
        QCOMPARE(SpaceForRecordings({600, 1200}, 1, 11025), SpaceForRecordings({1800}, 1, 11025));
        QCOMPARE(SpaceForRecordings({}, 2, 44100), 0);
    }

    void publishedStateSurvivesARun() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("published.state"));
        QVERIFY(ReadPublishedStates(path).empty());
        PublishedStates states;
        states[1].feedHash = QByteArray::fromHex("00ff10");
        states[1].removed = {QStringLiteral("a.mp3"), QStringLiteral("20271223-092950-p1")};
        states[1].addFeedSize(QStringLiteral("ftp.example.org\nradio\n/talk"), 1234);
        states[2] = {};
        QCOMPARE(WritePublishedStates(path, states), QString());
        const PublishedStates read = ReadPublishedStates(path);
        QCOMPARE(read.size(), size_t(2));
        QCOMPARE(read.at(1).feedHash, states[1].feedHash);
        QCOMPARE(read.at(1).removed, states[1].removed);
        QCOMPARE(read.at(1).feeds, states[1].feeds);
        WriteBytes(path, "{ not json");
        QVERIFY(ReadPublishedStates(path).empty());
    }

    // --- the feed replaced whole on a real server ------------------------------

    void feedReplacedWhole_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("deletesFirst");
        QTest::newRow("renamed over the old feed") << QStringList() << false;
        QTest::newRow("a server that will not rename over a file")
            << QStringList{QStringLiteral("--no-rename-over")} << true;
    }
    void feedReplacedWhole() {
        QFETCH(QStringList, faults);
        QFETCH(bool, deletesFirst);
        FtpTestServer server(faults);
        QVERIFY(server.port() != 0);
        const QString root = server.root() + u'/';
        WriteBytes(root + QStringLiteral("Talk.xml"), "<rss>the old feed</rss>");
        WriteBytes(root + QStringLiteral("old1.mp3"), "mp3");
        Worker worker([&](int) { return new FtpUpload(server.port(), std::nullopt); });
        QSignalSpy published(&worker, &Worker::published);
        QSignalSpy failed(&worker, &Worker::publishFailed);
        TFtpSession account;
        account.Server = QStringLiteral("127.0.0.1");
        account.UserName = FtpTestServer::user;
        account.Password = FtpTestServer::password;
        account.UploadPath = QStringLiteral("/");
        const QByteArray feed(200000, 'x'); // several data packets
        // The old feed is one this folder wrote: its size says so.
        worker.publish({1,
                        account,
                        QStringLiteral("Talk.xml"),
                        QStringLiteral("Talk.xml.new"),
                        feed,
                        {QStringLiteral("old1.mp3"), QStringLiteral("gone.mp3")},
                        true,
                        {qint64(qstrlen("<rss>the old feed</rss>"))}});
        QVERIFY(QTest::qWaitFor([&] { return !published.isEmpty() || !failed.isEmpty(); }, 20000));
        QVERIFY2(failed.isEmpty(),
                 failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
        QCOMPARE(published.first().at(1).toStringList(), QStringList{QStringLiteral("old1.mp3")});
        QCOMPARE(published.first().at(2).toStringList(), QStringList{QStringLiteral("gone.mp3")});
        QCOMPARE(Bytes(root + QStringLiteral("Talk.xml")), feed);
        QVERIFY(!QFile::exists(root + QStringLiteral("Talk.xml.new")));
        QVERIFY(!QFile::exists(root + QStringLiteral("old1.mp3")));
        // The feed went up under its own name first; the episodes went after it.
        const QStringList log = server.log();
        const auto at = [&](const QString& line) { return log.indexOf(line); };
        QVERIFY(at(QStringLiteral("STOR Talk.xml.new")) >= 0);
        QVERIFY(at(QStringLiteral("RNFR Talk.xml.new")) > at(QStringLiteral("STOR Talk.xml.new")));
        QCOMPARE(at(QStringLiteral("DELE Talk.xml")) >= 0, deletesFirst);
        QVERIFY(log.lastIndexOf(QStringLiteral("RNTO Talk.xml")) <
                at(QStringLiteral("DELE old1.mp3")));
        QVERIFY(!worker.isBusy());
    }

    // Only a feed this folder wrote is replaced: one of another size (a
    // second computer's, live) is left as it is, and said; the old episodes
    // that the records call this folder's still go.
    void aFeedOfAnothersIsLeft_data() {
        QTest::addColumn<QByteArray>("there"); // empty: no feed there
        QTest::addColumn<QList<qint64>>("ownSizes");
        QTest::addColumn<QString>("left"); // a part of why; empty: replaced
        QTest::newRow("no feed there") << QByteArray() << QList<qint64>() << QString();
        QTest::newRow("ours") << QByteArray("<rss>ours</rss>") << QList<qint64>{3, 15}
                              << QString();
        QTest::newRow("another's, nothing published here yet")
            << QByteArray("<rss>theirs</rss>") << QList<qint64>() << "that this folder did not write";
        QTest::newRow("another's over ours")
            << QByteArray("<rss>theirs</rss>") << QList<qint64>{15}
            << "not the one this folder last wrote (it has 17 bytes)";
    }
    void aFeedOfAnothersIsLeft() {
        QFETCH(QByteArray, there);
        QFETCH(QList<qint64>, ownSizes);
        QFETCH(QString, left);
        FtpTestServer server;
        const QString root = server.root() + u'/';
        if (!there.isEmpty())
            WriteBytes(root + QStringLiteral("Talk.xml"), there);
        WriteBytes(root + QStringLiteral("old1.mp3"), "mp3");
        Worker worker([&](int) { return new FtpUpload(server.port(), std::nullopt); });
        QSignalSpy published(&worker, &Worker::published);
        TFtpSession account;
        account.Server = QStringLiteral("127.0.0.1");
        account.UserName = FtpTestServer::user;
        account.Password = FtpTestServer::password;
        account.UploadPath = QStringLiteral("/");
        const QByteArray feed = "<rss>the new feed</rss>";
        worker.publish({1, account, QStringLiteral("Talk.xml"), QStringLiteral("Talk.xml.new"),
                        feed, {QStringLiteral("old1.mp3")}, true,
                        QSet<qint64>(ownSizes.begin(), ownSizes.end())});
        QVERIFY(QTest::qWaitFor([&] { return !published.isEmpty(); }, 20000));
        const QString why = published.first().at(3).toString();
        if (left.isEmpty()) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QCOMPARE(Bytes(root + QStringLiteral("Talk.xml")), feed);
        } else {
            QVERIFY2(why.contains(left), qPrintable(why));
            QCOMPARE(Bytes(root + QStringLiteral("Talk.xml")), there);
            for (const QString& line : server.log())
                QVERIFY2(!line.startsWith(QStringLiteral("STOR")), qPrintable(line));
        }
        QVERIFY(!QFile::exists(root + QStringLiteral("old1.mp3")));
    }

    // --- the engine, from its records ------------------------------------------

    // A fresh folder whose programme has a feed from its first start (as a
    // folder set up from another's tavrel.ini has): every file of its records
    // is written, the record while it records, the archive, the latest time
    // and what reached the server, and a restart uploads nothing again.
    void aFreshFolderWritesEveryFileOfItsRecords() {
        FtpTestServer server;
        EngineFixture f("2007-12-23 09:00:00.000", server.port());
        QFile::link("/usr/bin/ffmpeg", f.dir.filePath("ffmpeg.exe"));
        const QString records = f.dir.filePath("_recordings/");
        QVERIFY(QFileInfo(records).isDir()); // made at the start, before any write
        TFtpSession s = f.engine->account(1);
        PointAtTheTestServer(s, QStringLiteral("KBS1"));
        s.WebAddress = QStringLiteral("https://example.org/radio/");
        s.KeepOnServer = 5;
        EngineConfig config;
        config.rows[0] = {{"20070101", "0930", "0", "00"}, s, true};
        f.engine->configure(config);
        f.engine->StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(f.engine->state(), Recording);
        QTRY_COMPARE(QDir(records).entryList({"*.json"}).size(), 1); // on disk while it records
        f.tickAt("2007-12-23 09:30:10.001");
        QDateTime t = f.clock->now();
        QVERIFY(TickUntil(f, t, [&] { return f.ftpStatus.startsWith(QStringLiteral("Published")); }, 60000));
        QTRY_VERIFY(QFile::exists(records + "published.state"));
        QVERIFY(f.boxes->errors.isEmpty());
        // The next run starts: the finished recording moves to the archive.
        f.restart();
        for (const char* name : {"finished.log", "finished.idx", "finished.latest"})
            QTRY_VERIFY2(QFile::exists(records + name), name);
        TickFor(f, t, 20);
        QCOMPARE(QDir(server.root()).entryList({"*.mp3"}),
                 QStringList{QStringLiteral("071223-0930-KBS1.mp3")});
        QVERIFY2(f.boxes->messages.filter("none of its records").isEmpty(),
                 qPrintable(f.boxes->messages.join(u'|')));
    }

    // Four recordings on the server, two to stay, and local copies of which
    // only the old uploaded ones may go. A second run finds nothing to do.
    void theEnginePublishesFromItsRecords() {
        FtpTestServer server;
        EngineFixture f("2026-12-17 09:00:00.000", server.port());
        const QString root = server.root() + u'/';
        const QDateTime now = f.clock->now();
        QList<RecordingRecord> records;
        for (int daysAgo : {40, 35, 2, 1}) {
            const RecordingRecord r = UploadedHere(now.addSecs(-2 * 3600), daysAgo);
            WriteRecordOnDisk(r);
            WriteBytes(root + r.mp3Name, QByteArray(1000 + daysAgo, 'm'));
            WriteBytes(Mp3Dir() + r.mp3Name, QByteArray(1000 + daysAgo, 'm'));
            records.prepend(r); // newest first
        }
        WriteBytes(root + QStringLiteral("mine.mp3"), "the user's");
        WriteBytes(Mp3Dir() + QStringLiteral("mine.mp3"), "the user's");
        f.restart(); // which finds the records
        // After the start, which would take an uploaded recording's WAV for
        // one whose removal a run cut short.
        WriteBytes(Mp3Dir() + records.last().wavName, "a WAV");

        TFtpSession s = f.engine->account(1);
        PointAtTheTestServer(s);
        s.WebAddress = QStringLiteral("https://example.org/talk");
        s.KeepOnServer = 2;
        EngineConfig config;
        config.rows[0] = {f.engine->post(), s, true};
        config.keepDays = 30;
        f.engine->configure(config);

        QDateTime t = now;
        QVERIFY(TickUntil(f, t, [&] { return f.ftpStatus.startsWith(QStringLiteral("Published")); }));
        const ParsedFeed feed = Parse(Bytes(root + QStringLiteral("Talk.xml")));
        QVERIFY2(feed.error.isEmpty(), qPrintable(feed.error));
        QCOMPARE(feed.items.size(), 2);
        QCOMPARE(feed.items[0].guid, records[0].id);
        QCOMPARE(feed.items[1].guid, records[1].id);
        QCOMPARE(feed.items[0].length,
                 QString::number(QFileInfo(root + records[0].mp3Name).size()));
        QCOMPARE(feed.items[0].url,
                 QStringLiteral("https://example.org/talk/") + records[0].mp3Name);
        QCOMPARE(feed.items[0].duration, QStringLiteral("1:20"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QFile::exists(root + records[i].mp3Name), i < 2);
        QVERIFY(QFile::exists(root + QStringLiteral("mine.mp3")));
        // Locally: the two older than 30 days went; the user's file and the WAV stay.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QFile::exists(Mp3Dir() + records[i].mp3Name), i < 2);
        QVERIFY(QFile::exists(Mp3Dir() + QStringLiteral("mine.mp3")));
        QVERIFY(QFile::exists(Mp3Dir() + records.last().wavName));
        QVERIFY(f.boxes->errors.isEmpty());

        // The next run: the server has it all, so nothing is sent.
        const qsizetype commands = server.log().size();
        f.restart(); // the same profile; `s` was the ended run's
        t = f.clock->now();
        for (int i = 0; i < 5; ++i)
            f.tickAt(
                qPrintable((t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        QTest::qWait(300);
        QCOMPARE(server.log().size(), commands);
    }

    // A fresh folder set up with the feed of a live programme (a second
    // computer, the service beside the window) has recorded nothing yet: it
    // leaves the feed on the server as it is.
    void aNewFolderPublishesNoEmptyFeed() {
        FtpTestServer server;
        const QByteArray live = "<rss>the listeners' feed</rss>";
        WriteBytes(server.root() + QStringLiteral("/Talk.xml"), live);
        EngineFixture f("2026-12-17 09:00:00.000", server.port());
        TFtpSession s = f.engine->account(1);
        PointAtTheTestServer(s);
        s.WebAddress = QStringLiteral("https://example.org/");
        EngineConfig config;
        config.rows[0] = {f.engine->post(), s, true};
        f.engine->configure(config);
        QDateTime t = f.clock->now();
        TickFor(f, t, 30);
        for (const QString& status : f.ftpStatuses)
            QVERIFY2(!status.startsWith(QStringLiteral("Publishing")), qPrintable(status));
        QCOMPARE(Bytes(server.root() + QStringLiteral("/Talk.xml")), live);
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // The upload directory changed from /a to /b, one episode kept: the copies
    // in /a stay (and are named once), and a file of someone else's in /b that
    // bears an old recording's name is never deleted.
    void aChangedDirectoryDeletesNothingItDidNotUpload() {
        FtpTestServer server;
        EngineFixture f("2026-12-17 09:00:00.000", server.port());
        const QString root = server.root() + u'/';
        QVERIFY(QDir(root).mkpath("a") && QDir(root).mkpath("b"));
        for (int daysAgo : {3, 2, 1}) {
            RecordingRecord r = UploadedHere(f.clock->now().addSecs(-3600), daysAgo);
            r.stored->directory = QStringLiteral("/a");
            WriteRecordOnDisk(r);
            WriteBytes(root + "a/" + r.mp3Name, "ours");
            WriteBytes(root + "b/" + r.mp3Name, "someone else's");
        }
        // A new recording landed in /b.
        RecordingRecord latest = UploadedHere(f.clock->now().addSecs(-60), 0);
        latest.stored->directory = QStringLiteral("/b/");
        WriteRecordOnDisk(latest);
        WriteBytes(root + "b/" + latest.mp3Name, "ours, new");
        f.restart(); // which finds the records
        TFtpSession s = f.engine->account(1);
        s.Name = QStringLiteral("Talk");
        s.Server = QStringLiteral("127.0.0.1");
        s.UserName = FtpTestServer::user;
        s.Password = FtpTestServer::password;
        s.UploadPath = QStringLiteral("/b");
        s.KeepOnServer = 1;
        EngineConfig config;
        config.rows[0] = {f.engine->post(), s, true};
        f.engine->configure(config);
        QDateTime t = f.clock->now();
        QVERIFY(TickUntil(f, t, [&] { return f.ftpStatus.contains(QStringLiteral("remove them by hand")); }, 5000));
        TickFor(f, t, 30);
        for (const QString& line : server.log())
            QVERIFY2(!line.startsWith(QStringLiteral("DELE")), qPrintable(line));
        QCOMPARE(QDir(root + "a").entryList(QDir::Files).size(), 3);
        QCOMPARE(QDir(root + "b").entryList(QDir::Files).size(), 4);
    }

    // A web address no feed can be made for (a hand edit, read as it
    // stands) publishes no feed, and nothing else stops: the recording
    // waiting to go up goes, and the episodes past keepOnServer leave.
    void aRefusedAddressPublishesNoFeed_data() {
        QTest::addColumn<QString>("web");
        QTest::addColumn<int>("keep");
        QTest::newRow("a script, one kept") << "javascript:alert(1)//" << 1;
        QTest::newRow("a query and a fragment, all kept") << "http://host/my radio/?a=1#frag" << -1;
    }
    void aRefusedAddressPublishesNoFeed() {
        QFETCH(QString, web);
        QFETCH(int, keep);
        FtpTestServer server;
        EngineFixture f("2026-12-17 09:00:00.000", server.port());
        const QString root = server.root() + u'/';
        const QDateTime now = f.clock->now();
        const RecordingRecord old = UploadedHere(now.addSecs(-2 * 3600), 2);
        WriteBytes(root + old.mp3Name, "old");
        WriteRecordOnDisk(old);
        RecordingRecord waiting = Uploaded(now.addSecs(-2 * 3600), 1);
        waiting.stage = RecordingRecord::Stage::Converted;
        waiting.stored.reset();
        waiting.uploadText = QStringLiteral("failed");
        WriteBytes(Mp3Dir() + waiting.mp3Name, "new");
        WriteRecordOnDisk(waiting);
        f.restart(); // which finds the upload left to do

        TFtpSession s;
        PointAtTheTestServer(s);
        s.WebAddress = web;
        if (keep > 0)
            s.KeepOnServer = keep;
        EngineConfig config;
        config.rows[0] = {f.engine->post(), s, true};
        f.engine->configure(config);

        QDateTime t = now;
        const auto tick = [&] {
            f.tickAt(
                qPrintable((t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return QFile::exists(root + waiting.mp3Name) &&
                       QFile::exists(root + old.mp3Name) == (keep < 0) && !f.engine->isWorking();
            },
            20000));
        for (int i = 0; i < 5; ++i)
            tick();
        QTest::qWait(300); // a feed would be on its way by now
        QCOMPARE(Bytes(root + waiting.mp3Name), QByteArray("new"));
        QVERIFY(!QFile::exists(root + QStringLiteral("Talk.xml")));
        for (const QString& line : server.log())
            QVERIFY2(!line.contains(QStringLiteral(".xml")), qPrintable(line));
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // The run ended while the new feed waited for its rename: the server
    // still has the old feed whole, and the next run publishes the new one.
    void aFeedCutShortIsPublishedByTheNextRun() {
        auto server = std::make_unique<FtpTestServer>(
            QStringList{QStringLiteral("--silent"), QStringLiteral("RNTO")});
        EngineFixture f("2026-12-17 09:00:00.000", server->port());
        const QDateTime now = f.clock->now();
        const RecordingRecord r = UploadedHere(now.addSecs(-3600), 0);
        WriteRecordOnDisk(r);
        WriteBytes(Mp3Dir() + r.mp3Name, "mp3");
        f.restart(); // which finds the record
        const QByteArray old = "<rss>yesterday's feed</rss>";
        WriteBytes(server->root() + QStringLiteral("/Talk.xml"), old);
        // Yesterday's feed is this folder's: its state says it wrote that size there.
        PublishedStates states;
        states[1].addFeedSize(
            ServerCopy{QStringLiteral("127.0.0.1"), FtpTestServer::user, QStringLiteral("/"), {}}
                .placeKey(),
            old.size());
        QCOMPARE(WritePublishedStates(f.dir.filePath("_recordings/published.state"), states),
                 QString());
        TFtpSession s;
        PointAtTheTestServer(s);
        s.WebAddress = QStringLiteral("https://example.org/");
        f.engine->setAccount(1, s);
        QDateTime t = now;
        const auto tick = [&] {
            f.tickAt(
                qPrintable((t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return server->log().contains(QStringLiteral("RNTO Talk.xml"));
            },
            20000));
        f.stop();
        QCOMPARE(Bytes(server->root() + QStringLiteral("/Talk.xml")), old);

        const QString root = server->root();
        auto next = std::make_unique<FtpTestServer>();
        for (const QString& name : QDir(root).entryList(QDir::Files))
            QVERIFY(QFile::copy(root + u'/' + name, next->root() + u'/' + name));
        server.reset();
        f.ftpPort = next->port();
        f.start(t);
        f.engine->setAccount(1, s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return f.ftpStatus.startsWith(QStringLiteral("Published"));
            },
            20000));
        const ParsedFeed feed = Parse(Bytes(next->root() + QStringLiteral("/Talk.xml")));
        QVERIFY2(feed.error.isEmpty(), qPrintable(feed.error));
        QCOMPARE(feed.items.size(), 1);
        QCOMPARE(feed.items[0].guid, r.id);
    }

    // A feed the server did not take is tried again later, as an MP3 is.
    void aFailedFeedIsTriedAgain() {
        FtpTestServer server({QStringLiteral("--reply-once"), QStringLiteral("STOR=452 No room.")});
        EngineFixture f("2026-12-17 09:00:00.000", server.port());
        const RecordingRecord r = UploadedHere(f.clock->now().addSecs(-3600), 0);
        WriteRecordOnDisk(r);
        f.restart(); // which finds the record
        TFtpSession s = f.engine->account(1);
        PointAtTheTestServer(s);
        s.WebAddress = QStringLiteral("https://example.org/");
        f.engine->setAccount(1, s);
        QDateTime t = f.clock->now();
        const auto tickUntil = [&](const QString& status) {
            return QTest::qWaitFor(
                [&] {
                    f.tickAt(qPrintable(
                        (t = t.addSecs(1)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
                    return f.ftpStatus.startsWith(status);
                },
                20000);
        };
        QVERIFY(tickUntil(QStringLiteral("Publishing the feed of Talk failed")));
        QVERIFY2(f.ftpStatus.contains(QStringLiteral("No room")), qPrintable(f.ftpStatus));
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/Talk.xml")));
        QTest::qWait(300); // the failed session's goodbye
        // Nothing more until its time; then it goes up.
        const qsizetype commands = server.log().size();
        t = t.addSecs(4 * 60);
        f.tickAt(qPrintable(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        QTest::qWait(200);
        QCOMPARE(server.log().size(), commands);
        t = t.addSecs(60);
        QVERIFY(tickUntil(QStringLiteral("Published")));
        QVERIFY(Parse(Bytes(server.root() + QStringLiteral("/Talk.xml"))).error.isEmpty());
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // --- the disk a day ahead ----------------------------------------------

    void diskSpaceADayAhead_data() {
        QTest::addColumn<qint64>("freeMB");
        QTest::addColumn<QString>("lengthHour");
        QTest::addColumn<QString>("weekdays");
        QTest::addColumn<bool>("warned");
        // Two hours and the margins in high quality need about 1,529 MB.
        QTest::newRow("too little") << qint64(1000) << "2" << "" << true;
        QTest::newRow("enough") << qint64(2000) << "2" << "" << false;
        QTest::newRow("unknown") << qint64(-1) << "2" << "" << false;
        // The day is a Thursday: a programme of the weekend needs no room yet.
        QTest::newRow("not within the day") << qint64(1000) << "2" << "67" << false;
        QTest::newRow("today") << qint64(1000) << "2" << "4" << true;
    }
    void diskSpaceADayAhead() {
        QFETCH(qint64, freeMB);
        QFETCH(QString, lengthHour);
        QFETCH(QString, weekdays);
        QFETCH(bool, warned);
        EngineFixture f("2026-12-17 09:00:00.000");
        f.freeSpace = [freeMB](const QString&) { return freeMB < 0 ? -1 : freeMB * 1000 * 1000; };
        f.restart();
        f.engine->setPost({"20260101", "2000", lengthHour, "00"});
        ChangeAccount(*f.engine, 1, [&](TFtpSession& a) { a.Name = QStringLiteral("Evening"); });
        f.engine->setWeekdays(1, WeekdaysFromStored(weekdays));
        f.tickAt("2026-12-17 09:00:01.000");
        QCOMPARE(f.boxes->errors.size(), warned ? 1 : 0);
        if (warned) {
            const QString& text = f.boxes->errors.first();
            QVERIFY2(text.contains(QStringLiteral("has 1000 MB free")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("(Evening) need about 1529 MB")),
                     qPrintable(text));
        }
        f.tickAt("2026-12-17 09:00:02.000");
        QCOMPARE(f.boxes->errors.size(), warned ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestPublishing)
#include "tst_publishing.moc"
