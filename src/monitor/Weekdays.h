#pragma once

#include <QDate>
#include <QString>
#include <optional>

// The days of the week a programme is recorded on, as the settings file
// writes them: ISO digits, 1 for Monday to 7 for Sunday ("12345" for the
// working week). Every day unless set otherwise.
class Weekdays {
public:
    Weekdays() = default; // every day
    // The set a text names; nothing when it is not a set of those digits
    // (empty, or anything but 1 to 7).
    static std::optional<Weekdays> fromText(const QString& text);
    // A set from Monday (bit 0) to Sunday (bit 6).
    static Weekdays fromBits(quint8 bits) { return Weekdays(quint8(bits & kAll)); }

    bool isEveryDay() const { return bits_ == kAll; }
    bool isEmpty() const { return bits_ == 0; }
    // `isoDay` is 1 for Monday to 7 for Sunday.
    bool has(int isoDay) const { return isoDay >= 1 && isoDay <= 7 && (bits_ >> (isoDay - 1)) & 1; }
    bool has(const QDate& date) const { return has(date.dayOfWeek()); }
    quint8 bits() const { return bits_; }
    // The digits in order, "12345"; empty for every day (the key is then left out).
    QString text() const;
    // For a person: "Mon–Fri", "Sat Sun", "Mon Wed Fri", "every day".
    QString shortText() const;

    bool operator==(const Weekdays&) const = default;

private:
    static constexpr quint8 kAll = 0x7f;
    explicit Weekdays(quint8 bits)
        : bits_(bits) {}
    quint8 bits_ = kAll;
};
