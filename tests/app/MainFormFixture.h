#pragma once

#include "MainForm.h"
#include "RecordingBoxes.h"
#include "StoppedRecordings.h"
#include "TestSoundBackend.h"
#include "TestTime.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// A main window in a program directory of its own, with a clock that only
// moves when the test moves it and boxes that only record their texts.
struct Fixture {
    QTemporaryDir dir;
    ManualClock* clock = nullptr;
    std::shared_ptr<TestSoundBackend> sound;
    MciInterpreter* mci = nullptr; // the sound layer the window's engine was given
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    RecordingBoxes* boxes = nullptr;
    std::unique_ptr<TForm1> form;
    QDateTime startedAt;

    explicit Fixture(const char* now = "2007-12-23 08:00:00.000", quint16 ftp = 21) {
        ftpPort = ftp;
        start(At(now));
    }

    // Closes the window (which saves the settings) and starts a new one in the
    // same program directory, as the next run of the program would.
    void restart() {
        const QDateTime now = form ? clock->now() : startedAt;
        form.reset();
        start(now);
    }
    QString settingsPath() const { return dir.filePath("tavrel.ini"); }

    void start(const QDateTime& now) {
        auto ownClock = std::make_unique<ManualClock>(now);
        auto ownBoxes = std::make_unique<RecordingBoxes>();
        clock = ownClock.get();
        boxes = ownBoxes.get();
        // The test sound platform makes as much tone as the clock moves.
        sound = std::make_shared<TestSoundBackend>(clock, 2000);
        MainFormServices services;
        services.clock = std::move(ownClock);
        services.boxes = std::move(ownBoxes);
        services.executablePath = dir.filePath("tavrel");
        services.mci = std::make_unique<MciInterpreter>(sound, sound);
        mci = services.mci.get();
        services.ftpPort = ftpPort;
        services.ftpTimeouts = ftpTimeouts;
        form = std::make_unique<TForm1>(std::move(services));
        // The passwords follow the file from the secret storage; without a
        // secret service (most tests run without one) that is at once.
        if (!QTest::qWaitFor([this] { return !form->SecretsBusy(); }, 10000))
            qWarning("The secret store did not answer the start-up");
        // The window then says so once; that is not what the tests look at.
        boxes->messages.removeIf(
            [](const QString& m) { return m.startsWith(u"No secret storage"); });
        form->CreateServerSettingDialog();
    }
    void setPost(const char* date, const char* time, const char* hours, const char* minutes) {
        form->P1StartDateEdit->setText(date);
        form->P1StartTimeEdit->setText(time);
        form->P1LenHourEdit->setText(hours);
        form->P1LenMinEdit->setText(minutes);
    }
    void tickAt(const char* now) {
        clock->set(At(now));
        tick();
    }
    // A tick as the timer gives it: none while a stage has paused the timer.
    void tick() {
        if (form->engine().isTicking())
            form->engine().tick();
        QVERIFY(LetStoppedRecordingsFinish(form->engine()));
    }
};

// A report row as "date|record|upload|MP3|play", "play" when its Play is
// enabled, "-" when not; Upper and Lower are the window's two rows.
inline QString Shown(QLineEdit* date, QLineEdit* record, QLineEdit* upload, QLineEdit* mp3,
                     QPushButton* play) {
    return QStringList{date->text(), record->text(), upload->text(), mp3->text(),
                       play->isEnabled() ? QStringLiteral("play") : QStringLiteral("-")}
        .join(u'|');
}
inline QString Upper(TForm1& w) {
    return Shown(w.File1DateEdit, w.File1RecordEdit, w.File1UploadEdit, w.File1EncodedEdit,
                 w.File1PlayButton);
}
inline QString Lower(TForm1& w) {
    return Shown(w.Edit11, w.Edit12, w.Edit13, w.Edit14, w.File2PlayButton);
}
