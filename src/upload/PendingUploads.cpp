/*
 * Reads the list of failed uploads from a JSON array into memory, and words the status line for
 * uploads that still wait. All reading happens in the constructor, which keeps the usable entries
 * and leaves at most one text about what went wrong. The status text works from its arguments
 * alone, the current time included.
 */
#include "PendingUploads.h"

#include "FileNames.h"
#include "ShownText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

PendingUploads::PendingUploads(const QString& listPath) {
    QFile file(listPath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = QStringLiteral("Cannot read the list of pending uploads \"%1\": %2")
                         .arg(listPath, file.errorString());
        damaged_ = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" is damaged: %2")
                         .arg(listPath, error.errorString());
        damaged_ = true;
        return;
    }
    QStringList dropped;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject o = value.toObject();
        Item item{o.value("mp3").toString(), o.value("failures").toInt(),
                  QDateTime::fromString(o.value("nextTry").toString(), Qt::ISODate),
                  o.value("lastError").toString()};
        if (!IsPlainFileName(item.mp3Name)) {
            dropped << item.mp3Name;
            continue;
        }
        // An entry with a missing or unreadable time is kept, with a valid time long past.
        if (!item.nextTry.isValid())
            item.nextTry = QDateTime::fromSecsSinceEpoch(0);
        // The first entry of a name wins; a later one is skipped without a message.
        const bool listed = std::any_of(items_.begin(), items_.end(), [&](const Item& known) {
            return known.mp3Name == item.mp3Name;
        });
        if (!listed)
            items_.append(item);
    }
    // damaged_ stays false here: the other entries were read and remain in items_.
    if (!dropped.isEmpty())
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" names files outside the "
                                    "program directory; they are not uploaded: %2")
                         .arg(listPath, ShownText(dropped.join(QStringLiteral(", "))));
}

QString PendingUploadsText(qsizetype count, const QDateTime& nextTry, const QDateTime& now,
                           const QLocale& locale) {
    // With now at 23 December 08:00, 08:05 that day gives "08:05", and 09:35 the next day "24 Dec
    // 09:35" in English.
    const QString when =
        locale.toString(nextTry, nextTry.date() == now.date() ? QStringLiteral("HH:mm")
                                                              : QStringLiteral("d MMM HH:mm"));
    return QStringLiteral("%1 pending, next try %2").arg(count).arg(when);
}
