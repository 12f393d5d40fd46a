#include "MainForm.h"

#include "Failure.h"
#include "LevelMeter.h"
#include "PlainToolTip.h"
#include "PostCheck.h"
#include "ProgramDir.h"
#include "ProgramFont.h"
#include "ProgrammesWindow.h"
#include "QtMessageBoxes.h"
#include "ShownText.h"
#include "TavrelVersion.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The meter shows the top 60 dB; anything quieter is at its bottom.
constexpr int kMeterFloorDbfs = -60;

QFont TahomaPoints(int points) {
    QFont font = Tahoma();
    font.setPointSize(points);
    return font;
}

} // namespace

TForm1::TForm1(MainFormServices services, QWidget* parent)
    : QMainWindow(parent)
    , secrets_(std::move(services.secrets)) {
    UseExecutablePath(services.executablePath);
    CycleServices cycle;
    cycle.clock = std::move(services.clock);
    cycle.boxes =
        services.boxes ? std::move(services.boxes) : std::make_unique<QtMessageBoxes>(this);
    cycle.mci = services.mci ? std::move(services.mci) : MakeSystemMci();
    captureBackend_ = cycle.mci->captureBackend();
    cycle.ftpPort = services.ftpPort;
    cycle.ftpTimeouts = services.ftpTimeouts;
    engine_ = std::make_unique<CycleEngine>(std::move(cycle));
    // Reading the history costs time in proportion to its length, and one
    // step of the cycle may change it several times: it is read once, when
    // the step is over.
    historyRead_ = new QTimer(this);
    historyRead_->setSingleShot(true);
    historyRead_->setInterval(0);
    connect(historyRead_, &QTimer::timeout, this, &TForm1::rebuildHistory);

    setFont(TahomaPoints(8));
    setWindowTitle(QStringLiteral("Tavrel"));
    buildControls();
    buildMenu();
    showEngine();
    move(0, 0);

    // A failure while the window is made is shown, and start-up goes on.
    RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    RunHandler([this] { FormDestroy(); });
}

// The failure reaches the user as the engine's own do, through its notifier.
void TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception&) {
        engine_->notifier().failure(FailureText(std::current_exception()));
    }
}

void TForm1::FormCreate() {
    setWindowTitle(QStringLiteral("Tavrel Ver.%1 (071223)").arg(QLatin1String(TavrelVersion)));
    const bool resume = engine_->wasMonitoringWhenLastEnded();
    LoadSettings();
    MonitorStopButton->setEnabled(false);
    ShowReportsCaption();
    switch (RecQuality) {
    case 0:
        SelectQualityHigh();
        break;
    case 1:
        SelectQualityMiddle();
        break;
    case 2:
        SelectQualityLow();
        break;
    default:
        break;
    }
    engine_->setPost(postTexts());
    engine_->setPost(postTexts(2), 2);
    engine_->setProgrammeActive(2, P2ActiveCheckBox->isChecked());
    // The tick starts only now, with the post and the profile in place. A
    // password the secret storage has not given yet does not hold it up:
    // that row records on time, and its uploads wait for the password.
    engine_->Start();
    // Start-up may add many records one by one (work left from earlier runs);
    // the rows are read once it is done.
    connect(engine_.get(), &CycleEngine::historyChanged, historyRead_, qOverload<>(&QTimer::start),
            Qt::UniqueConnection);
    // An MP3 on show may go without a word from the engine (keepDays=, or
    // by hand): the rows are read again, so that its Play is not offered.
    mp3Folder_ = new QFileSystemWatcher(QStringList{Mp3Dir()}, this);
    connect(mp3Folder_, &QFileSystemWatcher::directoryChanged, historyRead_,
            qOverload<>(&QTimer::start));
    rebuildHistory();
    if (resume) {
        engine_->ResumeMonitoring();
        boxes().showMessage(QStringLiteral("Tavrel was monitoring when it last ended without "
                                           "being told to, and monitors again."));
    }
}

void TForm1::FormDestroy() {
    if (std::exchange(runEnded_, true))
        return; // the close of the window did it
    engine_->Shutdown();
    try {
        SaveSettings();
    } catch (const std::exception&) {
        // The window is going: a box that does not wait would never be seen.
        // At a shutdown nobody is there to answer one, so the journal gets it.
        const QString text = FailureText(std::current_exception());
        if (closedAtShutdown_)
            std::fprintf(stderr, "tavrel: %s\n", qPrintable(VisibleText(ErrorBoxText(text))));
        else
            boxes().showErrorAndWait(text);
    }
}

void TForm1::ExitClick() {
    close();
}

void TForm1::CloseAtShutdown() {
    closedAtShutdown_ = true;
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!mayClose_ && !endTheRun()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TForm1::endTheRun() {
    if (!runEnded_) {
        // The user's own Exit or close box ends monitoring for good; a
        // shutdown or logout leaves it to be resumed by the next start.
        if (!closedAtShutdown_) {
            try {
                engine_->userEndedTheRun();
            } catch (const std::exception&) {
                // The window is going: a box that does not wait would never be seen.
                boxes().showErrorAndWait(FailureText(std::current_exception()));
            }
        }
        // The program ends with this window, even while the server setting
        // dialog, a window of its own, is open.
        if (Form2)
            Form2->hide();
        FormDestroy();
    }
    if (!SecretsBusy())
        return true;
    // A password saved just now is still on its way to the secret storage:
    // the program ends once it has landed, or once the storage's time is up,
    // and nothing more can be clicked meanwhile.
    if (isEnabled()) {
        setEnabled(false);
        const auto closeNow = [this] {
            if (std::exchange(mayClose_, true))
                return;
            close();
        };
        connect(secrets_.get(), &SecretStore::idle, this, closeNow);
        QTimer::singleShot(secrets_->Timeout() + std::chrono::seconds(1), this, closeNow);
    }
    return false;
}

void TForm1::MonitorStartButtonClick() {
    // A field the schedule cannot read would silently become midnight or 0
    // and record at a time nobody chose: nothing starts until it is right.
    if (const QString problems = postProblems(); !problems.isEmpty()) {
        boxes().showError(problems);
        return;
    }
    // What is on screen is what a restart after a crash monitors.
    RunHandler([this] { SaveSettings(); });
    engine_->StartMonitoring();
}

QString TForm1::postProblems() const {
    QStringList lines;
    const QList<PostProblem> problems = MonitoredPostProblems(
        postTexts(1), engine_->programmeActive(2) ? std::optional(postTexts(2)) : std::nullopt);
    for (const PostProblem& problem : problems)
        lines << problem.rowText();
    // The programmes beyond the post's two rows record as the settings hold them.
    for (const ProgrammeRowSettings& row : settings_.Programmes) {
        if (row.Number <= 2 || !row.Active)
            continue;
        for (PostProblem problem : MonitoredPostProblems(
                 {row.StartDate, row.StartTime, row.LengthHour, row.LengthMin}, std::nullopt)) {
            problem.row = row.Number;
            lines << problem.rowText();
        }
    }
    return lines.join(u'\n');
}

void TForm1::MonitorStopButtonClick() {
    engine_->StopMonitoring();
}

void TForm1::File1PlayButtonClick() {
    playRow(0);
}

void TForm1::File2PlayButtonClick() {
    playRow(1);
}

void TForm1::playRow(int shownRow) {
    const CycleEngine::HistoryRow* row = shownRecording(shownRow);
    if (!row || !row->hasMp3)
        return;
    const QString mp3Name = row->report.mp3Name;
    if (QFileInfo(Mp3Dir() + mp3Name).isFile())
        return engine_->play(mp3Name);
    // Gone since the rows were read; they are read again, without its Play.
    rebuildHistory();
    boxes().showMessage(QStringLiteral("There is nothing to play: the MP3 file \"%1\" is no "
                                       "longer in the program folder. It was deleted since, by "
                                       "hand or, once uploaded, by keepDays= in the settings "
                                       "file.")
                            .arg(mp3Name));
}

void TForm1::PlayStopButtonClick() {
    engine_->stopPlaying();
}

PostTexts TForm1::postTexts(int programme) const {
    if (programme == 2)
        return {P2StartDateEdit->text(), P2StartTimeEdit->text(), P2LenHourEdit->text(),
                P2LenMinEdit->text()};
    return {P1StartDateEdit->text(), P1StartTimeEdit->text(), P1LenHourEdit->text(),
            P1LenMinEdit->text()};
}

void TForm1::P1PostEditChange() {
    engine_->setPost(postTexts());
}

void TForm1::P2PostEditChange() {
    engine_->setPost(postTexts(2), 2);
}

void TForm1::P2ActiveCheckBoxClick() {
    engine_->setProgrammeActive(2, P2ActiveCheckBox->isChecked());
}

void TForm1::row2Touched() {
    if (!settings_.programme(2))
        settings_.addProgramme(2) = unsetSecondRow_;
}

const CycleEngine::HistoryRow* TForm1::shownRecording(int shownRow) const {
    return shownRow < history_.size() ? &history_[shownRow] : nullptr;
}

QMenu* TForm1::reportRowMenu(int shownRow) {
    const CycleEngine::HistoryRow* row = shownRecording(shownRow);
    if (!row || !row->waits)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* now =
        menu->addAction(row->converting ? QStringLiteral("Convert now") : QStringLiteral("Upload now"));
    connect(now, &QAction::triggered, this,
            [this, id = row->id] { RunHandler([&] { engine_->retryNow(id); }); });
    return menu;
}

void TForm1::rebuildHistory() {
    historyRead_->stop(); // read now: a read still due would only repeat it
    // Two rows show at a time; the bar reaches back to the oldest recording.
    const qint64 size = engine_->historySize();
    const qint64 added = shownHistorySize_ >= 0 ? size - shownHistorySize_ : 0;
    shownHistorySize_ = size;
    const int hidden = int(std::clamp<qint64>(size - 2, 0, std::numeric_limits<int>::max()));
    // New recordings come in at the top. A user who looked back a while ago
    // is shown the newest; one who is looking at an older row right now keeps
    // the same recordings in view.
    int position = ScrollBar1->value();
    if (added > 0 && position > 0)
        position = lookingAtAnOlderRow() ? int(std::min<qint64>(position + added, hidden)) : 0;
    {
        const QSignalBlocker quiet(ScrollBar1); // one redraw, below
        ScrollBar1->setRange(0, hidden);
        ScrollBar1->setEnabled(hidden > 0);
        ScrollBar1->setValue(position);
    }
    readShownPage();
    showReportRows();
}

// The user chose an older row: moved the bar to it in the last two minutes,
// or plays one.
bool TForm1::lookingAtAnOlderRow() const {
    if (engine_->state() == Playing)
        return true;
    const QDateTime now = engine_->now();
    return historyScrolledAt_.isValid() && historyScrolledAt_ <= now &&
           historyScrolledAt_.msecsTo(now) < kLookingBackMs;
}

// Only the two rows on show are read: years of recordings cost nothing.
void TForm1::readShownPage() {
    history_ = engine_->historyPage(ScrollBar1->value(), 2);
    applyReport();
}

// The recording of the cycle's report shows the report's texts, as the
// report row always showed them: they say what the cycle last did with it
// (a failed conversion, say) before its record does. False when the rows do
// not hold that recording.
bool TForm1::applyReport() {
    const CycleEngine::Report& report = engine_->report();
    if (report.mp3Name.isEmpty())
        return true;
    const auto row =
        std::find_if(history_.begin(), history_.end(), [&](const CycleEngine::HistoryRow& r) {
            return r.report.mp3Name == report.mp3Name;
        });
    if (row == history_.end())
        return false;
    row->report = report;
    return true;
}

// The report changed: shown at once. A recording the rows do not hold yet
// (one that just began) makes them read the history now.
void TForm1::showLiveReport() {
    if (!applyReport())
        return rebuildHistory();
    showReportRows();
}

void TForm1::showReportRows() {
    struct Row {
        QLineEdit* date;
        QLineEdit* record;
        QLineEdit* upload;
        QLineEdit* mp3;
        QPushButton* play;
    };
    const Row rows[] = {
        {File1DateEdit, File1RecordEdit, File1UploadEdit, File1EncodedEdit, File1PlayButton},
        {Edit11, Edit12, Edit13, Edit14, File2PlayButton},
    };
    // A recording plays only while nothing else uses the sound and the
    // cycle cannot need it.
    const bool mayPlay = !monitoring_ && engine_->state() == Idle;
    for (int i = 0; i < 2; ++i) {
        const CycleEngine::HistoryRow* recording = shownRecording(i);
        const CycleEngine::Report shown = recording ? recording->report : CycleEngine::Report{};
        rows[i].date->setText(shown.date);
        rows[i].record->setText(shown.record);
        rows[i].upload->setText(shown.upload);
        rows[i].mp3->setText(VisibleText(shown.mp3Name));
        // "failed" or "gaps" always comes with why, a pointer's rest away:
        // the server's or the converter's words, kept in the record.
        const QString notes = recording ? recording->notes : QString();
        rows[i].record->setToolTip(PlainToolTip(notes));
        rows[i].upload->setToolTip(PlainToolTip(notes));
        rows[i].play->setEnabled(mayPlay && recording && recording->hasMp3);
    }
}

// Shows what the cycle reports, each in the control the program has always
// shown it in.
void TForm1::showEngine() {
    CycleEngine* cycle = engine_.get();
    connect(cycle, &CycleEngine::stateChanged, this, [this](TAppState state, const QString& text) {
        AppStateLabel->setText(text);
        if (state != Recording)
            InputLevelMeter->setValue(kMeterFloorDbfs); // still when not recording
        showReportRows();
    });
    connect(cycle, &CycleEngine::inputLevelChanged, this, [this](double dbfs) {
        if (engine_->state() == Recording)
            InputLevelMeter->setValue(std::clamp(int(std::lround(dbfs)), kMeterFloorDbfs, 0));
    });
    cycle->reportInputLevels();
    connect(cycle, &CycleEngine::clockChanged, CurrentTimeLabel, &QLabel::setText);
    connect(cycle, &CycleEngine::nextActionChanged, NextActionTimeLabel, &QLabel::setText);
    connect(cycle, &CycleEngine::ftpStatusChanged, FtpStatusLabel, &QLabel::setText);
    connect(cycle, &CycleEngine::monitoringChanged, this, [this](bool monitoring) {
        MonitorListGroupBox->setEnabled(!monitoring);
        MonitorListGroupBox->setTitle(monitoring ? QStringLiteral("Monitoring Post (running)")
                                                 : QStringLiteral("Monitoring Post (editable)"));
        MonitorStartButton->setEnabled(!monitoring);
        MonitorStopButton->setEnabled(monitoring);
        monitoring_ = monitoring;
        showReportRows();
    });
    // The history itself is followed from the end of start-up (FormCreate).
    connect(cycle, &CycleEngine::reportChanged, this, &TForm1::showLiveReport);
    connect(cycle, &CycleEngine::playingChanged, PlayStopButton, &QPushButton::setEnabled);
    connect(cycle, &CycleEngine::progressChanged, this, [this](int maximum, int value) {
        FtpWorkProgressBar->setMaximum(maximum);
        FtpWorkProgressBar->setValue(value);
    });
}

void TForm1::buildControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(518, 436);
    setCentralWidget(client);

    auto button = [](QWidget* parent, const char* text, QRect geometry) {
        auto* b = new QPushButton(QString::fromUtf8(text), parent);
        b->setGeometry(geometry);
        return b;
    };
    auto label = [](QWidget* parent, const QString& text, QPoint at) {
        auto* l = new QLabel(text, parent);
        l->setTextFormat(Qt::PlainText); // server and file texts are shown as written
        l->move(at);
        l->adjustSize();
        return l;
    };
    auto edit = [](QWidget* parent, const char* text, QRect geometry, bool enabled) {
        auto* e = new QLineEdit(QString::fromUtf8(text), parent);
        e->setGeometry(geometry);
        e->setEnabled(enabled);
        return e;
    };
    auto check = [](QWidget* parent, const char* text, bool checked, QRect geometry) {
        auto* c = new QCheckBox(QString::fromUtf8(text), parent);
        c->setChecked(checked);
        c->setGeometry(geometry);
        c->setEnabled(false);
        return c;
    };

    // Top strip: the two big buttons, then the state, clock and next-action lines.
    MonitorStartButton = button(client, "Monitor Start", {8, 8, 105, 41});
    MonitorStopButton = button(client, "Monitor Stop", {118, 8, 105, 41});
    for (QPushButton* big : {MonitorStartButton, MonitorStopButton})
        big->setFont(TahomaPoints(10));
    AppStateLabel = label(client, QStringLiteral("AppStateLabel"), {236, 8});
    CurrentTimeLabel = label(client, QStringLiteral("CurrentTimeLabel"), {236, 22});
    NextActionTimeLabel = label(client, QStringLiteral("NextActionTimeLabel"), {236, 36});
    for (QLabel* line : {AppStateLabel, CurrentTimeLabel, NextActionTimeLabel})
        line->setMinimumWidth(256);
    InputLevelMeter = new LevelMeter(client);
    InputLevelMeter->setObjectName(QStringLiteral("InputLevelMeter"));
    InputLevelMeter->setGeometry(498, 8, 12, 41);
    InputLevelMeter->setRange(kMeterFloorDbfs, 0);
    InputLevelMeter->setValue(kMeterFloorDbfs);
    InputLevelMeter->setToolTip(QStringLiteral("Input level while recording"));

    // The monitoring post: captions above the first row, two rows of fields.
    MonitorListGroupBox = new QGroupBox(QStringLiteral("Monitoring Post"), client);
    MonitorListGroupBox->setGeometry(8, 56, 502, 104);
    QWidget* post = MonitorListGroupBox;
    label(post, QStringLiteral("From"), {40, 18});
    label(post, QStringLiteral("Len (h m)"), {86, 18});
    label(post, QStringLiteral("Start Date"), {146, 18});
    label(post, QStringLiteral("Name"), {216, 18});
    label(post, QStringLiteral("Timer"), {300, 18});
    label(post, QStringLiteral("Server"), {336, 18});
    const int row1 = 36, row2 = 68;
    P1ActiveCheckBox = check(post, "1", true, {8, row1, 30, 21});
    P1StartTimeEdit = edit(post, "0000", {40, row1, 42, 21}, true);
    P1LenHourEdit = edit(post, "0", {86, row1, 26, 21}, true);
    P1LenMinEdit = edit(post, "10", {114, row1, 28, 21}, true);
    P1StartDateEdit = edit(post, "20070101", {146, row1, 66, 21}, true);
    P1NameEdit = edit(post, "KBS1", {216, row1, 80, 21}, true);
    P1TimerIdEdit = edit(post, "1", {300, row1, 32, 21}, false);
    P1ServerEdit = edit(post, "server", {336, row1, 48, 21}, false);
    P1ChoicesButton = buildRowChoices(post, 1, {386, row1, 48, 21});
    P1SelectButton = button(post, "Setup", {438, row1 - 2, 56, 25});
    // The second row is a programme of its own, edited as the first; its
    // server, like the first's, is set in its Setup.
    P2ActiveCheckBox = check(post, "2", false, {8, row2, 30, 21});
    P2ActiveCheckBox->setEnabled(true);
    P2StartTimeEdit = edit(post, "0000", {40, row2, 42, 21}, true);
    P2LenHourEdit = edit(post, "0", {86, row2, 26, 21}, true);
    P2LenMinEdit = edit(post, "00", {114, row2, 28, 21}, true);
    P2StartDateEdit = edit(post, "", {146, row2, 66, 21}, true);
    P2NameEdit = edit(post, "", {216, row2, 80, 21}, true);
    P2TimerIdEdit = edit(post, "2", {300, row2, 32, 21}, false);
    P2ServerEdit = edit(post, "", {336, row2, 48, 21}, false);
    P2ChoicesButton = buildRowChoices(post, 2, {386, row2, 48, 21});
    P2SelectButton = button(post, "Setup", {438, row2 - 2, 56, 25});

    // The reports: headings, two report rows, the scroll bar, then the
    // development note, the action text, the upload progress and PlayStop.
    DetailGroupBox = new QGroupBox(QStringLiteral("Reports :"), client);
    DetailGroupBox->setGeometry(8, 166, 502, 262);
    DetailGroupBox->setFont(TahomaPoints(9));
    QWidget* reports = DetailGroupBox;
    StaticText1 = label(reports, QStringLiteral("StaticText1"), {8, -40}); // never seen
    Label1 = label(reports, QStringLiteral("Monitored on"), {8, 20});
    Label4 = label(reports, QStringLiteral("Record"), {84, 20});
    Label2 = label(reports, QStringLiteral("Upload"), {136, 20});
    Label3 = label(reports, QStringLiteral("MP3 File"), {188, 20});
    const int file1 = 40, file2 = 68;
    File1DateEdit = edit(reports, "", {8, file1, 72, 22}, false);
    File1RecordEdit = edit(reports, "", {84, file1, 48, 22}, false);
    File1UploadEdit = edit(reports, "", {136, file1, 48, 22}, false);
    File1EncodedEdit = edit(reports, "", {188, file1, 210, 22}, false);
    File1PlayButton = button(reports, "Play", {402, file1 - 1, 60, 25});
    File1PlayButton->setEnabled(false);
    Edit11 = edit(reports, "", {8, file2, 72, 22}, false);
    Edit12 = edit(reports, "", {84, file2, 48, 22}, false);
    Edit13 = edit(reports, "", {136, file2, 48, 22}, false);
    Edit14 = edit(reports, "", {188, file2, 210, 22}, false);
    File2PlayButton = button(reports, "Play", {402, file2 - 1, 60, 25});
    File2PlayButton->setEnabled(false);
    ScrollBar1 = new QScrollBar(Qt::Vertical, reports);
    ScrollBar1->setGeometry(474, 38, 17, 56);
    ScrollBar1->setRange(0, 0);
    ScrollBar1->setPageStep(2); // the two rows
    ScrollBar1->setEnabled(false);
    Label5 = label(reports, QString::fromUtf8("\u2193\u958b\u767a\u4e2d"), {8, 108});
    ActionModeText = label(reports, QStringLiteral("Action: Recording Only"), {8, 128});
    ActionModeText->setMinimumWidth(300);
    ActionModeText->setFrameStyle(QFrame::NoFrame);
    FtpWorkProgressBar = new QProgressBar(reports);
    FtpWorkProgressBar->setGeometry(8, 160, 240, 17);
    FtpWorkProgressBar->setRange(0, 100);
    FtpWorkProgressBar->setValue(0);
    FtpWorkProgressBar->setTextVisible(false);
    FtpStatusLabel = label(reports, QStringLiteral("Ftp Status"), {256, 161});
    FtpStatusLabel->setMinimumWidth(236);
    PlayStopButton = button(reports, "PlayStop", {8, 194, 90, 27});
    PlayStopButton->setEnabled(false);

    connect(MonitorStartButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { MonitorStartButtonClick(); }); });
    connect(MonitorStopButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { MonitorStopButtonClick(); }); });
    connect(P1SelectButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { P1SelectButtonClick(); }); });
    connect(P2SelectButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { P2SelectButtonClick(); }); });
    connect(File1PlayButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { File1PlayButtonClick(); }); });
    connect(File2PlayButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { File2PlayButtonClick(); }); });
    // The rows' edits are disabled, so a right click on one reaches the box.
    DetailGroupBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DetailGroupBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int shownRow = File1DateEdit->geometry().united(File1PlayButton->geometry()).contains(at)
                                 ? 0
                             : Edit11->geometry().united(File2PlayButton->geometry()).contains(at)
                                 ? 1
                                 : -1;
        if (QMenu* menu = shownRow >= 0 ? reportRowMenu(shownRow) : nullptr)
            menu->popup(DetailGroupBox->mapToGlobal(at));
    });
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] {
        readShownPage();
        showReportRows();
    });
    // Only the user's own moves of the bar, not the window's.
    connect(ScrollBar1, &QScrollBar::actionTriggered, this,
            [this] { historyScrolledAt_ = engine_->now(); });
    connect(PlayStopButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { PlayStopButtonClick(); }); });
    for (QLineEdit* postField : {P1StartDateEdit, P1StartTimeEdit, P1LenHourEdit, P1LenMinEdit})
        connect(postField, &QLineEdit::textChanged, this,
                [this] { RunHandler([this] { P1PostEditChange(); }); });
    // Both edits feed the programme name, as they always have.
    for (QLineEdit* nameSource : {P1NameEdit, P1TimerIdEdit})
        connect(nameSource, &QLineEdit::textChanged, this,
                [this] { RunHandler([this] { P1NameEditChange(); }); });
    connect(P1ServerEdit, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { P1ServerEditChange(); }); });

    for (QLineEdit* postField : {P2StartDateEdit, P2StartTimeEdit, P2LenHourEdit, P2LenMinEdit})
        connect(postField, &QLineEdit::textChanged, this,
                [this] { RunHandler([this] { P2PostEditChange(); }); });
    connect(P2NameEdit, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { P2NameEditChange(); }); });
    connect(P2ServerEdit, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { P2ServerEditChange(); }); });
    connect(P2ActiveCheckBox, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { P2ActiveCheckBoxClick(); }); });
    // Only the user's own ticking and typing make the second row worth
    // keeping in the settings file; what loading sets does not.
    connect(P2ActiveCheckBox, &QCheckBox::clicked, this, &TForm1::row2Touched);
    for (QLineEdit* field :
         {P2StartDateEdit, P2StartTimeEdit, P2LenHourEdit, P2LenMinEdit, P2NameEdit})
        connect(field, &QLineEdit::textEdited, this, &TForm1::row2Touched);
}

void TForm1::buildMenu() {
    enum class Kind { Command, Choice };
    auto item = [this](QMenu* menu, const char* caption, Kind kind, bool checked,
                       void (TForm1::*operation)()) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setCheckable(kind == Kind::Choice);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this,
                [this, operation] { RunHandler([this, operation] { (this->*operation)(); }); });
        return action;
    };
    QMenu* tavrel = menuBar()->addMenu(QStringLiteral("Tavrel"));
    Exit1 = item(tavrel, "Exit", Kind::Command, false, &TForm1::ExitClick);
    QMenu* recording = menuBar()->addMenu(QStringLiteral("Recording"));
    RecordingHighItem =
        item(recording, "High (44.1K stereo)", Kind::Choice, true, &TForm1::SelectQualityHigh);
    RecordingMiddleItem =
        item(recording, "Middle (22.1K stereo)", Kind::Choice, false, &TForm1::SelectQualityMiddle);
    RecordingLowItem =
        item(recording, "Low (11K mono)", Kind::Choice, false, &TForm1::SelectQualityLow);
    QMenu* action = menuBar()->addMenu(QStringLiteral("Action"));
    RecOnlyItem = item(action, "Recording Only", Kind::Choice, true, &TForm1::SelectActionRecOnly);
    RecEncItem =
        item(action, "Recording and Encoding", Kind::Choice, false, &TForm1::SelectActionRecEnc);
    RecEncUploadItem = item(action, "Recording Encoding and Upload", Kind::Choice, false,
                            &TForm1::SelectActionRecEncUpload);
    LogItem = menuBar()->addAction(QStringLiteral("Log"));
    connect(LogItem, &QAction::triggered, this, [this] { RunHandler([this] { ShowLog(); }); });
    ProgrammesItem = menuBar()->addAction(QStringLiteral("Programmes"));
    connect(ProgrammesItem, &QAction::triggered, this,
            [this] { RunHandler([this] { ShowProgrammes(); }); });
}
