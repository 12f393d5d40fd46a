#pragma once

#include "CycleEngine.h"
#include "LevelMeter.h"
#include "MemIniFile.h"
#include "ProgramSettings.h"
#include "SecretStore.h"
#include "ServerSetting.h"

#include <QMainWindow>
#include <array>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QActionGroup;
class QCheckBox;
class QFileSystemWatcher;
class QDialog;
class QMenu;
class QToolButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTimer;
class ProgrammesHost;
class ProgrammesWindow;

// What the main window is built with. Tests pass their own clock, boxes and
// program location; an empty member means the real one.
struct MainFormServices {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<MessageBoxes> boxes;
    QString executablePath;              // moves the program directory and the settings file
    std::unique_ptr<MciInterpreter> mci; // the sound layer; the system's when empty
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    std::unique_ptr<SecretStore> secrets; // the desktop's secret service when empty
};

// The main window: it builds the controls, loads and saves the settings,
// hands the post and the profile to the cycle engine, forwards the user's
// clicks to it and shows what it reports. The cycle itself lives in
// CycleEngine, which needs no window.
class TForm1 : public QMainWindow, public ServerSettingHost {
    Q_OBJECT

public:
    explicit TForm1(MainFormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    CycleEngine& engine() const { return *engine_; }

    // --- state of the window ---
    quint8 RecQuality = 0;
    quint8 ActionMode = 0;
    std::unique_ptr<MemIniFile> SettingsFile;
    // The server setting dialog, made hidden at start-up right after this window.
    std::unique_ptr<TForm2> Form2;

    // --- start-up and shutdown ---
    void FormCreate();
    void FormDestroy();
    void CreateServerSettingDialog();
    void ExitClick();
    // Closes the window at a shutdown or logout (SIGTERM, SIGHUP), when no one
    // is there to read a box: what goes wrong at the end goes to stderr, and
    // the next start resumes monitoring if it was on.
    void CloseAtShutdown();

    // --- recording and action menus ---
    void SelectQualityHigh();
    void SelectQualityMiddle();
    void SelectQualityLow();
    void SelectActionRecOnly();
    void SelectActionRecEnc();
    void SelectActionRecEncUpload();

    // --- the user's clicks, forwarded to the cycle ---
    void MonitorStartButtonClick();
    void MonitorStopButtonClick();
    void File1PlayButtonClick();
    void File2PlayButtonClick();
    void PlayStopButtonClick();

    // --- settings ---
    // Reads the file at once; each row's password follows from the secret
    // storage (PasswordArrived), its uploads held until then.
    void LoadSettings();
    // Writes the file at once; the passwords follow into the secret storage.
    void SaveSettings() override;
    void PasswordArrived(int programme, const StoredPassword& password);
    // The settings as the window holds them: every programme of the file,
    // rows 1 and 2 of the post among them, as last saved or edited.
    const ProgramSettings& settings() const;
    // Takes every programme and the general keepDays= and notifyCommand= as
    // edited elsewhere (the window's modes stay the window's): rows 1 and 2
    // of the post show them, the engine runs them, and the file and the
    // passwords are saved as at every save. A programme the window held
    // that `edited` no longer has is removed: its section and its password
    // entry go, its recordings stay. A save that fails is shown in the
    // general error box.
    void applySettings(const ProgramSettings& edited);
    // Whether the secret storage still has a read or a write of ours to answer.
    bool SecretsBusy() const { return secrets_ && secrets_->IsBusy(); }
    // Writes what an upload learned about the server (the profile's
    // transport memory) at once; the rest waits for the next save.
    void SaveLearnedTransport(int programme = 1);
    void setPostServer(const QString& server) override;
    void setPostName(const QString& name) override;
    void ShowReportsCaption();
    void P1NameEditChange();
    void P1ServerEditChange();
    void P1PostEditChange();
    void P2SelectButtonClick();
    void P1SelectButtonClick();
    // The second row: a programme of its own, recorded while its box is ticked.
    void P2ActiveCheckBoxClick();
    void P2NameEditChange();
    void P2ServerEditChange();
    void P2PostEditChange();

    MessageBoxes& boxes() const { return engine_->boxes(); }
    // Runs one handler: a failure it lets go is shown in the general error box
    // and the program goes on.
    void RunHandler(const std::function<void()>& handler);

    // --- controls (named as the program names them) ---
    QPushButton* MonitorStartButton = nullptr;
    QPushButton* MonitorStopButton = nullptr;
    QLabel* AppStateLabel = nullptr;
    QLabel* CurrentTimeLabel = nullptr;
    QLabel* NextActionTimeLabel = nullptr;
    // The input's level while recording, beside the three lines: whoever sets
    // Tavrel up sees at once whether the right input is live.
    LevelMeter* InputLevelMeter = nullptr;
    QGroupBox* MonitorListGroupBox = nullptr;
    QCheckBox* P1ActiveCheckBox = nullptr;
    QLineEdit* P1StartTimeEdit = nullptr;
    QLineEdit* P1LenHourEdit = nullptr;
    QLineEdit* P1LenMinEdit = nullptr;
    QLineEdit* P1StartDateEdit = nullptr;
    QLineEdit* P1NameEdit = nullptr;
    QLineEdit* P1TimerIdEdit = nullptr;
    QLineEdit* P1ServerEdit = nullptr;
    QPushButton* P1SelectButton = nullptr;
    QCheckBox* P2ActiveCheckBox = nullptr;
    QLineEdit* P2StartTimeEdit = nullptr;
    QLineEdit* P2LenHourEdit = nullptr;
    QLineEdit* P2LenMinEdit = nullptr;
    QLineEdit* P2StartDateEdit = nullptr;
    QLineEdit* P2NameEdit = nullptr;
    QLineEdit* P2TimerIdEdit = nullptr;
    QLineEdit* P2ServerEdit = nullptr;
    QPushButton* P2SelectButton = nullptr;
    // Each row's days and sound input, in one small menu button that shows
    // the days (see MainFormRowChoices.cpp).
    QToolButton* P1ChoicesButton = nullptr;
    QToolButton* P2ChoicesButton = nullptr;
    QGroupBox* DetailGroupBox = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* File1DateEdit = nullptr;
    QLineEdit* File1RecordEdit = nullptr;
    QLineEdit* File1UploadEdit = nullptr;
    QLineEdit* File1EncodedEdit = nullptr;
    QPushButton* File1PlayButton = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QPushButton* File2PlayButton = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* ActionModeText = nullptr;
    QProgressBar* FtpWorkProgressBar = nullptr;
    QLabel* FtpStatusLabel = nullptr;
    QPushButton* PlayStopButton = nullptr;
    QLabel* StaticText1 = nullptr;

    QAction* Exit1 = nullptr;
    QAction* RecordingHighItem = nullptr;
    QAction* RecordingMiddleItem = nullptr;
    QAction* RecordingLowItem = nullptr;
    QAction* RecOnlyItem = nullptr;
    QAction* RecEncItem = nullptr;
    QAction* RecEncUploadItem = nullptr;
    QAction* LogItem = nullptr; // opens the log (see ShowLog)

    // Opens the list of programmes, the Programmes window, which is made
    // when first asked for (ProgrammesOfMainForm.cpp).
    QAction* ProgrammesItem = nullptr;
    ProgrammesWindow* ShowProgrammes();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // --- each row's days and input (MainFormRowChoices.cpp) ---
    struct RowChoices {
        QString weekdays; // as the settings file has it; empty: every day
        QString input;    // a source name; empty: the default input
        QString inputDescription; // for the tooltip, once the server named it
        QToolButton* button = nullptr;
        std::array<QAction*, 7> days{};
        QMenu* inputMenu = nullptr;
        QActionGroup* inputGroup = nullptr;
    };
    // The post's rows, by the number of the programme each shows (1 and 2);
    // the Programmes window has every programme.
    std::map<int, RowChoices> rowChoices_{{1, {}}, {2, {}}};
    RowChoices& rowChoices(int programme) { return rowChoices_.at(programme); }
    const RowChoices& rowChoices(int programme) const { return rowChoices_.at(programme); }
    QToolButton* buildRowChoices(QWidget* post, int programme, const QRect& geometry);
    // The row's days and input as loaded from the settings file.
    void loadRowChoices(int programme, const QString& weekdays, const QString& input);
    void dayToggled(int programme, QAction* toggled);
    void inputPicked(int programme, const QString& input, const QString& description);
    void askForInputs(int programme);
    // `inputs`: what the sound server answered; nothing when it did not
    // answer, or (`asked` false) before it was asked.
    void fillInputMenu(int programme, const std::optional<QList<SoundInput>>& inputs,
                       bool asked = true);
    void showRowChoices(int programme);

    void buildControls();
    void buildMenu();
    void showEngine();
    PostTexts postTexts(int programme = 1) const;
    // What is wrong with the rows that are to be monitored, each line naming
    // its row; empty when monitoring may start.
    QString postProblems() const;
    // The user changed something of the second row: it is saved from now on.
    void row2Touched();
    void awaitPassword(int programme, PasswordSource from);
    // The programme's settings: the model's, or for the second row before
    // it is set up, the row the window keeps aside (null for a programme the
    // settings do not have).
    ProgrammeRowSettings* programmeRow(int programme);
    // Hands the programme's account, as the window holds it, to the engine.
    void accountChanged(int programme);
    // The post's rows, as on screen, and the window's modes into the model.
    void takePostRows() const;
    // Rows 1 and 2 of the post show the model; the second row's fields are
    // emptied when `secondRemoved`, else left as they are without a row 2.
    void showPostRows(bool secondRemoved);
    void openSetup(int programme);
    // The programme whose account copy the Setup dialog edits; 0 for none.
    int setupProgramme() const;
    // That copy, as the dialog committed it, into the model and the engine.
    int takeSetupAccount();
    // The end of the run at the first close; true when the window may go now,
    // false when it goes once the secret storage has taken the passwords.
    bool endTheRun();

    // --- the report rows: the history of recordings at the scroll bar ---
    void rebuildHistory();
    void readShownPage();
    void showReportRows();
    void showLiveReport();
    bool applyReport();
    bool lookingAtAnOlderRow() const;
    void playRow(int shownRow);
    // The recording a report row shows (0 the upper, 1 the lower), if any.
    const CycleEngine::HistoryRow* shownRecording(int shownRow) const;
public:
    // The report row's menu: "Upload now" or "Convert now" for a recording
    // whose work waits for a later try. Null when the row has nothing to offer.
    QMenu* reportRowMenu(int shownRow);
    // "Test input" in a row's days and input menu: the window it opens.
    QDialog* testInput(int programme);
private:

    std::unique_ptr<SecretStore> secrets_;
    // The capture side of the sound layer the engine records with, for the
    // inputs it offers (see askForInputs).
    std::shared_ptr<CaptureBackend> captureBackend_;
    std::unique_ptr<CycleEngine> engine_;
    bool closedAtShutdown_ = false;
    bool runEnded_ = false; // the run was ended and the settings saved at the close
    bool mayClose_ = false; // the passwords are written, or their time is up
    bool monitoring_ = false;
    // The recordings the two rows show, at the scroll bar's place in the
    // history, as the engine last gave them.
    QList<CycleEngine::HistoryRow> history_;
    QTimer* historyRead_ = nullptr; // a read of the history that is due
    qint64 shownHistorySize_ = -1;  // how many recordings the bar last reached over
    QDateTime historyScrolledAt_;   // when the user last moved the bar
    static constexpr qint64 kLookingBackMs = 2 * 60 * 1000;
    // The folder of the MP3s, for a row's MP3 that goes while it is on show.
    QFileSystemWatcher* mp3Folder_ = nullptr;
    // The settings as loaded and edited since (see settings()); the post's
    // fields and choices are read into it whenever it is handed out.
    mutable ProgramSettings settings_;
    // The second row goes into the settings file when the file had it or
    // the user touched it, so a user of one programme keeps the file as it
    // was; until then it is kept here.
    ProgrammeRowSettings unsetSecondRow_ = UnsetSecondRow();
    static ProgrammeRowSettings UnsetSecondRow() {
        ProgrammeRowSettings row;
        row.Number = 2;
        return row;
    }
    // What the Setup dialog edits: a copy of each programme's account, which
    // its commit hands back (see setPostServer).
    std::map<int, TFtpSession> setupAccounts_;

    // --- the log ---
    void ShowLog();

    // --- the list of programmes, over settings() and applySettings() ---
    friend class MainFormProgrammes;
    std::unique_ptr<ProgrammesHost> programmesHost_;
    ProgrammesWindow* programmesWindow_ = nullptr;
};
