#include "PendingUploads.h"

#include "Failure.h"
#include "FileNames.h"
#include "ShownText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

qint64 PendingUploads::RetryDelaySeconds(int failures) {
    if (failures <= 1)
        return 5 * 60;
    if (failures == 2)
        return 15 * 60;
    return 60 * 60;
}

PendingUploads::PendingUploads(QString listPath)
    : path_(std::move(listPath)) {
    QFile file(path_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = QStringLiteral("Cannot read the list of pending uploads \"%1\": %2")
                         .arg(path_, file.errorString());
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" is damaged: %2")
                         .arg(path_, error.errorString());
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
        if (!item.nextTry.isValid())
            item.nextTry = QDateTime::fromSecsSinceEpoch(0);
        if (!contains(item.mp3Name))
            items_.append(item);
    }
    if (!dropped.isEmpty())
        loadError_ = QStringLiteral("The list of pending uploads \"%1\" names files outside the "
                                    "program directory; they are not uploaded: %2")
                         .arg(path_, ShownText(dropped.join(QStringLiteral(", "))));
}

bool PendingUploads::contains(const QString& mp3Name) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const Item& item) { return item.mp3Name == mp3Name; });
}

void PendingUploads::failed(const QString& mp3Name, const QDateTime& now, const QString& error) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& item) { return item.mp3Name == mp3Name; });
    if (it == items_.end()) {
        items_.append(Item{mp3Name, 0, {}, {}});
        it = items_.end() - 1;
    }
    it->failures += 1;
    it->nextTry = now.addSecs(RetryDelaySeconds(it->failures));
    it->lastError = error;
    save();
}

void PendingUploads::enqueue(const QString& mp3Name, const QDateTime& when) {
    if (contains(mp3Name))
        return;
    items_.append(Item{mp3Name, 0, when, {}});
    save();
}

void PendingUploads::succeeded(const QString& mp3Name) {
    const auto before = items_.size();
    items_.removeIf([&](const Item& item) { return item.mp3Name == mp3Name; });
    if (items_.size() != before)
        save();
}

std::optional<PendingUploads::Item> PendingUploads::due(const QDateTime& now) const {
    std::optional<Item> first;
    for (const Item& item : items_)
        if (item.nextTry <= now && (!first || item.nextTry < first->nextTry))
            first = item;
    return first;
}

std::optional<QDateTime> PendingUploads::nextTry() const {
    std::optional<QDateTime> first;
    for (const Item& item : items_)
        if (!first || item.nextTry < *first)
            first = item.nextTry;
    return first;
}

void PendingUploads::save() const {
    QJsonArray array;
    for (const Item& item : items_)
        array.append(QJsonObject{{"mp3", item.mp3Name},
                                 {"failures", item.failures},
                                 {"nextTry", item.nextTry.toString(Qt::ISODate)},
                                 {"lastError", item.lastError}});
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson()) < 0 ||
        !file.commit())
        throw Failure(QStringLiteral("Cannot write the list of pending uploads \"%1\": %2")
                          .arg(path_, file.errorString()));
}

QString PendingUploadsText(qsizetype count, const QDateTime& nextTry, const QDateTime& now,
                           const QLocale& locale) {
    const QString when =
        locale.toString(nextTry, nextTry.date() == now.date() ? QStringLiteral("HH:mm")
                                                              : QStringLiteral("d MMM HH:mm"));
    return QStringLiteral("%1 pending, next try %2").arg(count).arg(when);
}
