/*
 * Turns the stored program settings into the configuration the engine runs on, and words the
 * notices for stored values that cannot be used as they stand. EngineConfigFrom does the
 * conversion and reports nothing: unusable values fall back to defaults there. WeekdaysNotices and
 * SettingsNotices read the same settings separately and only return their findings, so a caller
 * wanting both must call them as well.
 */
#include "EngineConfig.h"

#include "FtpTransport.h"
#include "SftpKeyFile.h"
#include "WebAddress.h"

// Any value other than 1 or 2 gets {2, 44100}, so an unknown quality still yields a usable format.
RecordingFormat RecordingFormatOf(quint8 recQuality) {
    switch (recQuality) {
    case 1:
        return {2, 22050};
    case 2:
        return {1, 11025};
    default:
        return {2, 44100};
    }
}

// Text that does not parse becomes a default Weekdays without a word; WeekdaysNotices makes the
// same parse to report it.
Weekdays WeekdaysFromStored(const QString& text) {
    return Weekdays::fromText(text).value_or(Weekdays());
}

QStringList WeekdaysNotices(const ProgramSettings& stored) {
    QStringList notices;
    const auto check = [&](int programme, const QString& text) {
        // Empty text counts as not set and gives no notice.
        if (!text.isEmpty() && !Weekdays::fromText(text))
            notices << QStringLiteral("The settings file's weekdays=%1 in [program%2] names no "
                                      "days (it takes the digits 1 for Monday to 7 for Sunday, "
                                      "such as 12345): the programme is recorded every day.")
                           .arg(text)
                           .arg(programme);
    };
    for (const ProgrammeRowSettings& row : stored.Programmes)
        check(row.Number, row.Weekdays);
    return notices;
}

QList<Notice> SettingsNotices(const ProgramSettings& stored, const QString& settingsPath) {
    QList<Notice> notices;
    // All four texts go in with one arg call, so a "%1" inside the path or the words is not taken
    // for a placeholder.
    const auto line = [&](int programme, const char* key, const QString& words) {
        return QStringLiteral("The settings file \"%1\", [program%2] %3: %4")
            .arg(settingsPath, QString::number(programme), QLatin1String(key), words);
    };
    const auto check = [&](int programme, const TFtpSession& session) {
        const QString name =
            session.Name.isEmpty() ? QStringLiteral("programme %1").arg(programme) : session.Name;
        // Both checks below fill this one notice and append a copy, so a programme can give two.
        // Each must set message and shown afresh.
        Notice notice;
        notice.kind = Notice::Kind::Warning;
        notice.programme = session.Name;
        if (!session.WebAddress.trimmed().isEmpty()) {
            if (const auto problem = WebAddressProblem(session.WebAddress)) {
                notice.message = line(programme, "webAddress", *problem) +
                                 QStringLiteral(" No feed of %1 is published until it is put "
                                                "right, in Setup or in the file; its recordings "
                                                "are uploaded as before.")
                                     .arg(name);
                notice.shown = Notice::Shown::ErrorBox;
                notices << notice;
            }
        }
        if (IsSftpServer(session.Server))
            if (const auto exposed = SftpKeyFileExposure(session.KeyFile)) {
                notice.message = line(programme, "keyFile", *exposed);
                notice.shown = Notice::Shown::MessageBox;
                notices << notice;
            }
    };
    for (const ProgrammeRowSettings& row : stored.Programmes)
        check(row.Number, row.Session);
    return notices;
}

EngineConfig EngineConfigFrom(const ProgramSettings& stored) {
    EngineConfig config;
    // A RecMode without a matching quality becomes 0, which RecordingFormatOf turns into {2,
    // 44100}.
    config.format = RecordingFormatOf(recQualityFromRecMode(stored.RecMode).value_or(0));
    config.keepDays = stored.KeepDays;
    config.notifyCommand = stored.NotifyCommand;
    config.rows.clear();
    for (const ProgrammeRowSettings& programme : stored.Programmes) {
        EngineConfig::Row& row = config.rows.emplace_back();
        row.number = programme.Number;
        row.post = {programme.StartDate, programme.StartTime, programme.LengthHour,
                    programme.LengthMin};
        row.account = programme.Session;
        // Programme 1 is active whatever its stored flag says; the others follow theirs.
        row.active = programme.Number == 1 || programme.Active;
        row.weekdays = WeekdaysFromStored(programme.Weekdays);
        row.input = programme.Input;
    }
    return config;
}
