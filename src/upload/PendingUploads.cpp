/*
 * Reads the JSON list of uploads still waiting and words the status line about them. The
 * constructor does all the reading: a sound list fills items_, while one that does not parse as an
 * array goes to salvage(), which fills salvaged_ from the raw text instead. Problems are kept as
 * text in loadError_ rather than thrown.
 */
#include "PendingUploads.h"

#include "FileNames.h"
#include "ShownText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

PendingUploads::PendingUploads(const QString& listPath) {
    QFile file(listPath);
    // A missing list is the normal case of nothing pending: no error is set and the list does not
    // count as damaged.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = QStringLiteral("Cannot read the list of pending uploads \"%1\": %2")
                         .arg(listPath, file.errorString());
        damaged_ = true;
        return;
    }
    QJsonParseError error{};
    const QByteArray text = file.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" is damaged: %2")
                         .arg(listPath, error.errorString());
        damaged_ = true;
        salvage(text);
        return;
    }
    QStringList dropped;
    for (const QJsonValue& value : doc.array()) {
        // A value that is no object, or lacks a field, yields empty strings and 0 here instead of
        // an error.
        const QJsonObject o = value.toObject();
        Item item{o.value("mp3").toString(), o.value("failures").toInt(),
                  QDateTime::fromString(o.value("nextTry").toString(), Qt::ISODate),
                  o.value("lastError").toString()};
        if (!IsPlainFileName(item.mp3Name)) {
            dropped << item.mp3Name;
            continue;
        }
        // A missing or unreadable time becomes 1970, a valid moment long past, so no item carries
        // an invalid time.
        if (!item.nextTry.isValid())
            item.nextTry = QDateTime::fromSecsSinceEpoch(0);
        const bool listed = std::any_of(items_.begin(), items_.end(), [&](const Item& known) {
            return known.mp3Name == item.mp3Name;
        });
        // Of several entries for one file the first is kept, with its failures and time.
        if (!listed)
            items_.append(item);
    }
    if (!dropped.isEmpty())
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" names files outside the "
                                    "program directory; they are not uploaded: %2")
                         .arg(listPath, ShownText(dropped.join(QStringLiteral(", "))));
}

// Each JSON string whole in the text is read as JSON would read it (its
// escapes undone); a string cut off by the damage is not a name.
void PendingUploads::salvage(const QByteArray& text) {
    // A backslash is matched together with the character after it, so an escaped quote does not
    // end the string.
    static const QRegularExpression string(QStringLiteral(R"("(?:[^"\\\x00-\x1f]|\\.)*")"));
    static const QRegularExpression ours(
        QStringLiteral(R"(^(\d{2})(\d{2})(\d{2})-(\d{2})(\d{2})-.+\.mp3$)"));
    const QString decoded = QString::fromUtf8(text);
    for (auto it = string.globalMatch(decoded); it.hasNext();) {
        const QByteArray literal = it.next().captured(0).toUtf8();
        // QJsonDocument holds an array or an object, not a bare string, so the literal is wrapped
        // as an array of one.
        const QJsonDocument one = QJsonDocument::fromJson("[" + literal + "]");
        if (!one.isArray() || one.array().isEmpty())
            continue;
        const QString name = one.array().first().toString();
        const QRegularExpressionMatch at = ours.match(name);
        if (!at.hasMatch() || !IsPlainFileName(name) || salvaged_.contains(name))
            continue;
        // The pattern checks only digits, so the date and time are checked too:
        // "240229-1530-x.mp3" is 29 February 2024, 15:30, and is kept; "230229-1530-x.mp3" names
        // no real day and is passed over.
        const QDate date(2000 + at.captured(1).toInt(), at.captured(2).toInt(),
                         at.captured(3).toInt());
        const QTime time(at.captured(4).toInt(), at.captured(5).toInt());
        if (date.isValid() && time.isValid())
            salvaged_ << name;
    }
}

QString PendingUploadsText(qsizetype count, const QDateTime& nextTry, const QDateTime& now,
                           const QLocale& locale) {
    // The calendar day decides, not the distance: at 23:50 a try due at 00:10 is shown with its
    // day and month.
    const QString when =
        locale.toString(nextTry, nextTry.date() == now.date() ? QStringLiteral("HH:mm")
                                                              : QStringLiteral("d MMM HH:mm"));
    return QStringLiteral("%1 pending, next try %2").arg(count).arg(when);
}
