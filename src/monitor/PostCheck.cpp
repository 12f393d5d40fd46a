/*
 * Tests the four texts of a post row against the limits the schedule works within, and words each
 * failure as a sentence for the user. Each checker returns either nothing or one sentence; a
 * single helper runs them in row order and pairs each sentence with its settings key. Both public
 * lists are built from that helper, so they cannot disagree about a field. No state is kept
 * between calls.
 */
#include "PostCheck.h"

#include "IntegerText.h"
#include "SettingText.h"

#include <QDate>

namespace {

// Only the digits 0 to 9: the schedule reads no others.
bool AllDigits(const QString& text, qsizetype length) {
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Gives 0 for text that is no number, so callers run AllDigits first; at most four digits arrive
// here, which cannot overflow.
int Number(const QString& digits) {
    return digits.toInt();
}

std::optional<QString> StartTimeProblem(const QString& text) {
    if (!AllDigits(text, 4))
        return HoldsText(QStringLiteral("From"), text) +
               QStringLiteral("; it takes four digits HHMM, such as 0600.");
    // "2360" splits into 23 and 60 and is refused for its minutes; ParseDateTimeText would reject
    // it too, leaving NextWindowStart at 0.
    if (Number(text.left(2)) > 23 || Number(text.mid(2)) > 59)
        return HoldsText(QStringLiteral("From"), text) +
               QStringLiteral(", which is no time of day; it takes HHMM from 0000 to 2359.");
    return std::nullopt;
}

// The length is read with the program's one integer grammar, as the
// schedule reads it: what it takes, this takes.
std::optional<QString> LengthProblem(const QString& field, const QString& text, int most,
                                     const QString& unit) {
    const std::optional<qint32> value = ParseInt32(text);
    // The same bounds as in NextWindowEnd, which returns 0 outside them. Each field is judged
    // alone, so 0 hours with 0 minutes passes.
    if (value && *value >= 0 && *value <= most)
        return std::nullopt;
    // The arg calls bind to the literal only, so a "%1" typed into the field is left as it is.
    return HoldsText(field, text) +
           QStringLiteral("; it takes whole %1 from 0 to %2.").arg(unit).arg(most);
}

std::optional<QString> StartDateProblem(const QString& text) {
    if (!AllDigits(text, 8))
        return HoldsText(QStringLiteral("Start Date"), text) +
               QStringLiteral("; it takes eight digits YYYYMMDD, such as 20071223.");
    const int year = Number(text.left(4));
    // "20070229" is refused, "20080229" passes.
    if (year < 1 || !QDate(year, Number(text.mid(4, 2)), Number(text.mid(6))).isValid())
        return HoldsText(QStringLiteral("Start Date"), text) +
               QStringLiteral(", which is no day of the calendar; it takes YYYYMMDD, such as "
                              "20071223.");
    return std::nullopt;
}

} // namespace

namespace {

// Each field's problem with the field's key, in the row's order.
QList<std::pair<QString, QString>> FieldProblems(const PostTexts& post) {
    // Building the array runs every checker, so one wrong field does not hide another.
    const std::pair<QString, std::optional<QString>> fields[] = {
        {QStringLiteral("startTime"), StartTimeProblem(post.startTime)},
        {QStringLiteral("lengthHour"),
         LengthProblem(QStringLiteral("Len hours"), post.lengthHour, 23, QStringLiteral("hours"))},
        {QStringLiteral("lengthMin"), LengthProblem(QStringLiteral("Len minutes"), post.lengthMin,
                                                    59, QStringLiteral("minutes"))},
        {QStringLiteral("startDate"), StartDateProblem(post.startDate)},
    };
    QList<std::pair<QString, QString>> problems;
    for (const auto& [key, problem] : fields)
        if (problem)
            problems.append({key, *problem});
    return problems;
}

} // namespace

QStringList PostProblems(const PostTexts& post) {
    QStringList problems;
    for (const auto& [key, sentence] : FieldProblems(post))
        problems << sentence;
    return problems;
}

QString PostProblem::rowText() const {
    return QStringLiteral("Row %1: %2").arg(row).arg(sentence);
}

QList<PostProblem> MonitoredPostProblems(const PostTexts& first,
                                         const std::optional<PostTexts>& second) {
    QList<PostProblem> problems;
    for (const auto& [key, sentence] : FieldProblems(first))
        problems.append({1, key, sentence});
    if (second)
        for (const auto& [key, sentence] : FieldProblems(*second))
            problems.append({2, key, sentence});
    return problems;
}
