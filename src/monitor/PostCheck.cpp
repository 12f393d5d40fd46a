#include "PostCheck.h"

#include "IntegerText.h"
#include "ShownText.h"

#include <QDate>

namespace {

// The field's text as it can safely stand in a sentence: control characters
// (a pasted tab or line break) as their visible pictures, characters that
// would break or reorder the line as U+FFFD, and a long paste cut short.
QString Quoted(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            shown += QChar(0x2400 + u); // the Control Pictures block: U+2409 for a tab
        else if (u == 0x7f)
            shown += QChar(0x2421);
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            shown += QChar(QChar::ReplacementCharacter);
        else
            shown += c;
    }
    return u'"' + ShownText(shown) + u'"';
}

// "From holds "06:00"" or "From is empty".
QString Holds(const QString& field, const QString& text) {
    return text.isEmpty() ? field + QStringLiteral(" is empty")
                          : field + QStringLiteral(" holds ") + Quoted(text);
}

// Only the digits 0 to 9: the schedule reads no others.
bool AllDigits(const QString& text, qsizetype length) {
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

int Number(const QString& digits) {
    return digits.toInt();
}

std::optional<QString> StartTimeProblem(const QString& text) {
    if (!AllDigits(text, 4))
        return Holds(QStringLiteral("From"), text) +
               QStringLiteral("; it takes four digits HHMM, such as 0600.");
    if (Number(text.left(2)) > 23 || Number(text.mid(2)) > 59)
        return Holds(QStringLiteral("From"), text) +
               QStringLiteral(", which is no time of day; it takes HHMM from 0000 to 2359.");
    return std::nullopt;
}

// The length is read with the program's one integer grammar, as the
// schedule reads it: what it takes, this takes.
std::optional<QString> LengthProblem(const QString& field, const QString& text, int most,
                                     const QString& unit) {
    const std::optional<qint32> value = ParseInt32(text);
    if (value && *value >= 0 && *value <= most)
        return std::nullopt;
    return Holds(field, text) +
           QStringLiteral("; it takes whole %1 from 0 to %2.").arg(unit).arg(most);
}

std::optional<QString> StartDateProblem(const QString& text) {
    if (!AllDigits(text, 8))
        return Holds(QStringLiteral("Start Date"), text) +
               QStringLiteral("; it takes eight digits YYYYMMDD, such as 20071223.");
    const int year = Number(text.left(4));
    if (year < 1 || !QDate(year, Number(text.mid(4, 2)), Number(text.mid(6))).isValid())
        return Holds(QStringLiteral("Start Date"), text) +
               QStringLiteral(", which is no day of the calendar; it takes YYYYMMDD, such as "
                              "20071223.");
    return std::nullopt;
}

} // namespace

namespace {

// Each field's problem with the field's key, in the row's order.
QList<std::pair<QString, QString>> FieldProblems(const PostTexts& post) {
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
