// One programme's settings in one dialog: what the post's row, its days
// button, Setup and the hand edits of the settings file hold for it.
#include "ProgrammeEditor.h"

#include "EngineConfig.h"
#include "FileNames.h"
#include "FtpConnectionTest.h"
#include "FtpTransport.h"
#include "IntegerText.h"
#include "PodcastFeed.h"
#include "PostCheck.h"
#include "SettingText.h"
#include "SftpKeyFile.h"
#include "ShownText.h"
#include "WebAddress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Shows one programme's settings, and two settings shared by all programmes, as fields in a
// dialog, and turns what was typed into an edited copy once it passes the checks. The constructor
// fills the fields from the programme, connects them and then works out the derived ones: feed
// address, key file warning and visible rows. The list of sound inputs comes later from a worker
// thread and refills its box. The connection test runs on the typed account, and what it learns
// about the server goes into transport_, which belongs to the address in transportServer_. OK runs
// problems(), builds the copy, places it in the members and calls the save function, putting the
// old values back if that fails.
const char* const kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};

// The text goes in through the constructor, which leaves the field unmodified. accept() relies on
// this to tell a typed password from the one filled in.
QLineEdit* Edit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// A count typed into the dialog: empty, or a whole number of at least `least`.
std::optional<QString> CountProblem(const QString& field, const QString& text, int least,
                                    const QString& example) {
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // Trimmed the same way as in Count, so the number checked here is the number accept() stores.
    const std::optional<qint32> value = ParseInt32(text.trimmed());
    if (value && *value >= least)
        return std::nullopt;
    // The arg calls bind to the literal alone, before the + joins it, so a "%1" in the typed text
    // is not taken for a placeholder.
    return HoldsText(field, text) + QStringLiteral("; it takes a whole number from %1, such as "
                                                   "%2, or nothing for all.")
                                        .arg(least)
                                        .arg(example);
}

// Reads a field that CountProblem has let through. By then text that is no number has been turned
// away, so an empty result means the field was left empty, which stands for no limit.
std::optional<int> Count(const QString& text) {
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return ParseInt32(text.trimmed());
}

// A null character counts as a break as well, so it is refused in the notify command along with
// both line ends.
bool HasLineBreak(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

QString InputText(const SoundInput& input) {
    return input.monitor ? QStringLiteral("%1 (monitor of an output)").arg(input.description)
                         : input.description;
}

// Tells the two kinds of fingerprint apart by the prefix alone: "SHA256:abc" is a host key, and
// text without that prefix is taken for a certificate. The answer picks the wording of the offer
// and the field of the transport memory that trustClicked() writes.
bool IsHostKey(const QString& fingerprint) {
    return fingerprint.startsWith(QLatin1String("SHA256:"));
}

} // namespace

// transport_ and transportServer_ start as a pair taken from the same session and must change
// together, because transportForServer() judges by the second whether the first still applies.
ProgrammeEditor::ProgrammeEditor(const ProgrammeList& list, const ProgrammeRowSettings& programme,
                                 std::shared_ptr<CaptureBackend> sound, QWidget* parent)
    : QDialog(parent)
    , list_(list)
    , programme_(programme)
    , keepDays_(list.KeepDays)
    , notifyCommand_(list.NotifyCommand)
    , sound_(std::move(sound))
    , transport_(programme.Session.Transport)
    , transportServer_(programme.Session.Server) {
    setObjectName(QStringLiteral("ProgrammeEditor"));
    setWindowTitle(QStringLiteral("Programme %1").arg(programme.Number));
    const TFtpSession& session = programme.Session;
    const bool first = programme.Number == 1;

    // --- what and when ---
    auto* when = new QGroupBox(QStringLiteral("Programme %1").arg(programme.Number), this);
    auto* whenForm = new QFormLayout(when);
    NameEdit = Edit(when, "NameEdit", session.Name);
    whenForm->addRow(QStringLiteral("Name"), NameEdit);
    ActiveCheckBox = new QCheckBox(QStringLiteral("Recorded (on)"), when);
    ActiveCheckBox->setObjectName(QStringLiteral("ActiveCheckBox"));
    // Programme 1 is ticked whatever was stored and its box is disabled. accept() applies the same
    // rule again when it sets Active.
    ActiveCheckBox->setChecked(first || programme.Active);
    ActiveCheckBox->setEnabled(!first);
    if (first)
        ActiveCheckBox->setToolTip(QStringLiteral("Programme 1 is always on."));
    whenForm->addRow(QString(), ActiveCheckBox);
    StartDateEdit = Edit(when, "StartDateEdit", programme.StartDate);
    StartDateEdit->setPlaceholderText(QStringLiteral("YYYYMMDD"));
    whenForm->addRow(QStringLiteral("Start Date"), StartDateEdit);
    StartTimeEdit = Edit(when, "StartTimeEdit", programme.StartTime);
    StartTimeEdit->setPlaceholderText(QStringLiteral("HHMM"));
    whenForm->addRow(QStringLiteral("From"), StartTimeEdit);
    auto* length = new QHBoxLayout;
    LenHourEdit = Edit(when, "LenHourEdit", programme.LengthHour);
    LenMinEdit = Edit(when, "LenMinEdit", programme.LengthMin);
    length->addWidget(LenHourEdit);
    length->addWidget(new QLabel(QStringLiteral("h"), when));
    length->addWidget(LenMinEdit);
    length->addWidget(new QLabel(QStringLiteral("min"), when));
    whenForm->addRow(QStringLiteral("Len (h m)"), length);
    auto* days = new QGridLayout;
    const Weekdays stored = WeekdaysFromStored(programme.Weekdays);
    for (int day = 1; day <= 7; ++day) {
        auto* box = new QCheckBox(QString::fromLatin1(kDayNames[day - 1]), when);
        box->setObjectName(QStringLiteral("Day%1").arg(day));
        box->setChecked(stored.has(day));
        // Four boxes to a row: Thursday is day 4, so 3 / 4 = 0 and 3 % 4 = 3 put it last in the
        // first row, while Friday is day 5 and starts the second row at column 0.
        days->addWidget(box, (day - 1) / 4, (day - 1) % 4);
        DayBoxes[size_t(day - 1)] = box;
    }
    whenForm->addRow(QStringLiteral("Days"), days);
    // Each entry shows a description and carries the input's name as its data. Only the data is
    // saved, so the shown wording can change without touching the setting.
    InputBox = new QComboBox(when);
    InputBox->setObjectName(QStringLiteral("InputBox"));
    whenForm->addRow(QStringLiteral("Sound input"), InputBox);

    // --- where it goes ---
    auto* where = new QGroupBox(QStringLiteral("Server"), this);
    // Kept as a member because showServerKind() hides and shows single rows of this form after
    // construction.
    whereForm_ = new QFormLayout(where);
    QFormLayout* whereForm = whereForm_;
    ServerEdit = Edit(where, "ServerEdit", session.Server);
    ServerEdit->setToolTip(QStringLiteral("host, host:port, [IPv6]:port, or sftp://host"));
    ServerEdit->setMinimumWidth(260); // a long address shows whole
    whereForm->addRow(QStringLiteral("Server"), ServerEdit);
    UserNameEdit = Edit(where, "UserNameEdit", session.UserName);
    whereForm->addRow(QStringLiteral("User"), UserNameEdit);
    PassWordEdit = Edit(where, "PassWordEdit", session.Password);
    PassWordEdit->setEchoMode(QLineEdit::Password);
    whereForm->addRow(QStringLiteral("Password"), PassWordEdit);
    UploadPathEdit = Edit(where, "UploadPathEdit", session.UploadPath);
    whereForm->addRow(QStringLiteral("Path"), UploadPathEdit);
    // The field and its button share one widget, so hiding a single form row takes both away
    // together with their label.
    KeyFileRow = new QWidget(where);
    auto* keyRow = new QHBoxLayout(KeyFileRow);
    keyRow->setContentsMargins(0, 0, 0, 0);
    KeyFileEdit = Edit(KeyFileRow, "KeyFileEdit", session.KeyFile);
    KeyFileEdit->setPlaceholderText(
        QStringLiteral("~/.ssh/id_ed25519 (tried before the password)"));
    KeyFileButton = new QPushButton(QStringLiteral("Choose…"), KeyFileRow);
    KeyFileButton->setObjectName(QStringLiteral("KeyFileButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field could
    // then press this one instead of OK. The Test and Trust buttons are set the same way.
    KeyFileButton->setAutoDefault(false);
    keyRow->addWidget(KeyFileEdit, 1);
    keyRow->addWidget(KeyFileButton);
    whereForm->addRow(QStringLiteral("Key file"), KeyFileRow);
    KeyFileWarning = new QLabel(where);
    KeyFileWarning->setObjectName(QStringLiteral("KeyFileWarning"));
    // A QLabel guesses whether its text is markup. Plain text is forced so that a path quoted in
    // the warning shows as written.
    KeyFileWarning->setTextFormat(Qt::PlainText);
    KeyFileWarning->setWordWrap(true);
    whereForm->addRow(QString(), KeyFileWarning);
    TestButton = new QPushButton(QStringLiteral("Test"), where);
    TestButton->setObjectName(QStringLiteral("TestButton"));
    TestButton->setAutoDefault(false);
    whereForm->addRow(QString(), TestButton);
    TestLog = new QPlainTextEdit(where);
    TestLog->setObjectName(QStringLiteral("TestLog"));
    TestLog->setReadOnly(true);
    TestLog->setMinimumHeight(80);
    TestLog->hide();
    whereForm->addRow(TestLog);
    TrustButton = new QPushButton(where);
    TrustButton->setObjectName(QStringLiteral("TrustButton"));
    TrustButton->setAutoDefault(false);
    TrustButton->hide();
    whereForm->addRow(TrustButton);

    // --- publishing ---
    auto* publishing = new QGroupBox(QStringLiteral("Feed and what the server keeps"), this);
    auto* publishingForm = new QFormLayout(publishing);
    WebAddressEdit = Edit(publishing, "WebAddressEdit", session.WebAddress);
    WebAddressEdit->setPlaceholderText(QStringLiteral("https://… where Path is served"));
    publishingForm->addRow(QStringLiteral("Web"), WebAddressEdit);
    // Read-only because it is derived: showFeedAddress() rewrites it whenever the name or the web
    // address changes, and accept() does not read it.
    FeedAddressEdit = Edit(publishing, "FeedAddressEdit", QString());
    FeedAddressEdit->setReadOnly(true);
    publishingForm->addRow(QStringLiteral("Feed"), FeedAddressEdit);
    // A stored count below 1 shows as an empty field, meaning all. CountProblem would refuse a 0
    // here, so showing it would block OK on a value the user never typed.
    KeepOnServerEdit = Edit(publishing, "KeepOnServerEdit",
                            session.KeepOnServer && *session.KeepOnServer >= 1
                                ? QString::number(*session.KeepOnServer)
                                : QString());
    KeepOnServerEdit->setPlaceholderText(QStringLiteral("all"));
    publishingForm->addRow(QStringLiteral("Episodes kept on the server"), KeepOnServerEdit);

    // --- every programme ---
    auto* general = new QGroupBox(QStringLiteral("For all programmes"), this);
    auto* generalForm = new QFormLayout(general);
    // Unlike the count of episodes, a stored 0 is shown as "0", since problems() accepts 0 days.
    // Only a missing value leaves the field empty.
    KeepDaysEdit =
        Edit(general, "KeepDaysEdit", list.KeepDays ? QString::number(*list.KeepDays) : QString());
    KeepDaysEdit->setPlaceholderText(QStringLiteral("all kept"));
    KeepDaysEdit->setToolTip(QStringLiteral("Local MP3 files that reached the server are deleted "
                                            "after that many days; empty: all are kept."));
    generalForm->addRow(QStringLiteral("Days local MP3s are kept"), KeepDaysEdit);
    NotifyCommandEdit = Edit(general, "NotifyCommandEdit", list.NotifyCommand);
    NotifyCommandEdit->setToolTip(QStringLiteral("A program and its arguments, run for each "
                                                 "recording's event (no shell)."));
    generalForm->addRow(QStringLiteral("Notify command"), NotifyCommandEdit);

    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    // The problems quote what was typed, so the label must not read them as markup.
    ProblemLabel->setTextFormat(Qt::PlainText);
    ProblemLabel->setWordWrap(true);
    ProblemLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    ProblemLabel->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ProgrammeEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProgrammeEditor::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(when, 0, 0);
    // The server group spans both rows of the right column, beside the programme and publishing
    // groups; the settings for all programmes run across the full width below.
    grid->addWidget(where, 0, 1, 2, 1);
    grid->addWidget(publishing, 1, 0);
    grid->addWidget(general, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    // The dialog grows with the test's log and the problems rather than squeeze the fields.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addLayout(grid);
    layout->addWidget(ProblemLabel);
    layout->addWidget(buttons);

    test_ = new FtpConnectionTest(this);
    connect(TestButton, &QPushButton::clicked, this, &ProgrammeEditor::testClicked);
    connect(TrustButton, &QPushButton::clicked, this, &ProgrammeEditor::trustClicked);
    connect(KeyFileButton, &QPushButton::clicked, this, &ProgrammeEditor::chooseKeyFile);
    // Each step of the test is added to the log as it is reported, ahead of the summary that the
    // finished handler appends.
    connect(test_, &FtpConnectionTest::step, TestLog, &QPlainTextEdit::appendPlainText);
    // What the test learns about the server is kept in transport_ only. It reaches the programme
    // when accept() copies it, so Cancel drops it.
    connect(test_, &FtpConnectionTest::transportMemoryChanged, this,
            [this](const FtpTransportMemory& memory) { transportForServer() = memory; });
    connect(test_, &FtpConnectionTest::finished, this,
            [this](bool, const QString& summary, const QString& certificate) {
                TestLog->appendPlainText(summary);
                // Counterpart of the disabling in testClicked(): the button stays off from the
                // start of a test until this signal.
                TestButton->setEnabled(true);
                if (!certificate.isEmpty())
                    offer(certificate);
            });
    // Connected after the fields were filled, so the filling triggered none of these slots. That
    // is why each display is brought up to date once by hand just below.
    connect(ServerEdit, &QLineEdit::textChanged, this, &ProgrammeEditor::showServerKind);
    connect(KeyFileEdit, &QLineEdit::textChanged, this, &ProgrammeEditor::showKeyFileWarning);
    connect(NameEdit, &QLineEdit::textChanged, this, &ProgrammeEditor::showFeedAddress);
    connect(WebAddressEdit, &QLineEdit::textChanged, this, &ProgrammeEditor::showFeedAddress);
    showServerKind();
    showKeyFileWarning();
    showFeedAddress();
    // Fills the box before the sound backend has answered, so it is usable at once. It also means
    // the later call finds a selection in the box and keeps what the user picked in the meantime.
    fillInputs(std::nullopt);
    askForInputs();
    // What the last upload refused is offered here, as Setup offers it.
    for (const QString& refused :
         {session.Transport.refusedCertificate, session.Transport.refusedHostKey})
        if (!refused.isEmpty()) {
            TestLog->show();
            TestLog->appendPlainText(QStringLiteral("The last upload refused the %1 of %2.")
                                         .arg(IsHostKey(refused) ? QStringLiteral("host key")
                                                                 : QStringLiteral("certificate"),
                                              session.Server));
            // Only one fingerprint can be on offer, as offered_ holds a single value. The loop
            // therefore stops at the first refusal it finds, the certificate before the host key.
            offer(refused);
            break;
        }
}

// Puts a fingerprint up for trust without trusting it: it is remembered in offered_ and shown in
// the log, and nothing enters the transport memory until the user presses the button and
// trustClicked() runs.
void ProgrammeEditor::offer(const QString& fingerprint) {
    offered_ = fingerprint;
    TrustButton->setText(IsHostKey(fingerprint) ? QStringLiteral("Trust this host key")
                                                : QStringLiteral("Trust this certificate"));
    TestLog->appendPlainText(QStringLiteral("If you know that %1 is your server's, trust it: "
                                            "only this one is accepted for this server.")
                                 .arg(fingerprint));
    TrustButton->show();
}

ProgrammeEditor::~ProgrammeEditor() = default;

// Asks the backend on a pool thread so that a slow answer does not hold up the dialog. Without a
// backend the box keeps the default input and the programme's own.
void ProgrammeEditor::askForInputs() {
    if (!sound_)
        return;
    // Owned by the dialog: if the dialog is destroyed first, the watcher goes with it and the
    // handler is not called on a dead object.
    auto* watcher = new QFutureWatcher<std::optional<QList<SoundInput>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // deleteLater() only takes effect back in the event loop, so the result can still be read
        // on the next line.
        watcher->deleteLater();
        fillInputs(watcher->result());
    });
    // The task holds its own shared pointer to the backend, which keeps it alive until inputs()
    // returns even when the dialog has gone. The handler is connected before the future is set, so
    // a quick answer is not missed.
    watcher->setFuture(QtConcurrent::run([backend = sound_] { return backend->inputs(); }));
}

// As the post's days button lists them: the default input, the inputs, and
// the programme's own input marked when the sound server does not offer it.
void ProgrammeEditor::fillInputs(const std::optional<QList<SoundInput>>& inputs) {
    // Must be read before clear(). The first call finds the box empty and takes the stored input;
    // later calls take the current selection, which may differ from the stored one.
    const QString chosen =
        InputBox->count() > 0 ? InputBox->currentData().toString() : programme_.Input;
    InputBox->clear();
    InputBox->addItem(QStringLiteral("Default input"), QString());
    bool chosenIsThere = chosen.isEmpty();
    if (inputs)
        for (const SoundInput& input : *inputs) {
            // The description comes from the sound system and goes through VisibleText for
            // display, while the name is stored unaltered so that it still matches on the next
            // comparison.
            InputBox->addItem(VisibleText(InputText(input)), input.name);
            chosenIsThere = chosenIsThere || input.name == chosen;
        }
    // Keeps a chosen input that the list lacks as an entry of its own with its name as data.
    // Without it the selection would fall back to the default, and OK would overwrite the setting.
    if (!chosenIsThere)
        InputBox->addItem(QStringLiteral("%1 (not there now)").arg(VisibleText(chosen)), chosen);
    // findData() gives -1 when nothing matches; the max turns that into 0, the default input.
    InputBox->setCurrentIndex(std::max(0, InputBox->findData(chosen)));
}

// The key file row follows the kind of server, and the warning row needs a warning text as well,
// so no blank row is left when there is nothing to say.
void ProgrammeEditor::showServerKind() {
    const bool sftp = IsSftpServer(ServerEdit->text());
    whereForm_->setRowVisible(KeyFileRow, sftp);
    whereForm_->setRowVisible(KeyFileWarning, sftp && !KeyFileWarning->text().isEmpty());
}

// An empty field is not looked up and clears the warning. The rows are updated last, because the
// warning's visibility depends on the text just set.
void ProgrammeEditor::showKeyFileWarning() {
    const QString keyFile = KeyFileEdit->text().trimmed();
    const std::optional<QString> exposed =
        keyFile.isEmpty() ? std::nullopt : SftpKeyFileExposure(keyFile);
    KeyFileWarning->setText(exposed ? *exposed : QString());
    showServerKind();
}

void ProgrammeEditor::showFeedAddress() {
    FeedAddressEdit->setText(feedAddress());
}

// Built from the typed name and web address, not the stored ones, so it previews what saving would
// give. An address that fails the check gives an empty text.
QString ProgrammeEditor::feedAddress() const {
    const QString web = WebAddressEdit->text().trimmed();
    if (!IsWebAddress(web))
        return {};
    return WebAddressOf(web, FeedFileName(NameEdit->text()));
}

// open() returns at once and the chooser deletes itself when closed. A chosen file arrives through
// setText, whose textChanged signal also refreshes the key file warning.
void ProgrammeEditor::chooseKeyFile() {
    auto* chooser = new QFileDialog(this, QStringLiteral("The private key file"),
                                    QDir::homePath() + QStringLiteral("/.ssh"));
    chooser->setObjectName(QStringLiteral("KeyFileChooser"));
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, KeyFileEdit, &QLineEdit::setText);
    chooser->open();
}

// The address is compared only when the memory is asked for, not at each keystroke, so typing
// another server and changing it back loses nothing. A call made while the other address stands
// empties the memory, and retyping the first address does not bring it back. The returned
// reference is to the member itself, so writes through it last.
FtpTransportMemory& ProgrammeEditor::transportForServer() {
    if (ServerEdit->text() != transportServer_) {
        transport_ = {};
        transportServer_ = ServerEdit->text();
    }
    return transport_;
}

void ProgrammeEditor::testClicked() {
    if (test_->isRunning())
        return;
    TestLog->clear();
    TestLog->show();
    TrustButton->hide();
    // An offer from an earlier run is withdrawn before the new one starts, so the Trust button
    // cannot act on an outdated fingerprint.
    offered_.clear();
    const QString keyFile = KeyFileEdit->text().trimmed();
    const bool sftp = IsSftpServer(ServerEdit->text());
    // SFTP with neither a password nor a key file is answered here without starting a test. This
    // must come before the button is disabled, because without a run there is no finished signal
    // to enable it again.
    if (sftp && PassWordEdit->text().isEmpty() && keyFile.isEmpty()) {
        TestLog->appendPlainText(QStringLiteral(
            "No password is set and no key file is chosen: type the password, or choose the "
            "private key file under Key file."));
        return;
    }
    TestButton->setEnabled(false);
    // Tests the account as typed, saved or not. The key file is passed on only for an SFTP server,
    // though the hidden field may still hold one.
    test_->start({ServerEdit->text(), UserNameEdit->text(), PassWordEdit->text(),
                  UploadPathEdit->text(), sftp ? keyFile : QString()},
                 transportForServer());
}

void ProgrammeEditor::trustClicked() {
    if (offered_.isEmpty() || test_->isRunning())
        return;
    // The trust is recorded before the test is repeated, since testClicked() hands this same
    // memory to the run. The matching refusal is cleared with it.
    FtpTransportMemory& memory = transportForServer();
    if (IsHostKey(offered_)) {
        memory.trustedHostKey = offered_;
        memory.refusedHostKey.clear();
    } else {
        memory.trustedCertificate = offered_;
        memory.refusedCertificate.clear();
    }
    // Copied because testClicked() empties offered_. The message is likewise appended after the
    // call, which clears the log.
    const QString trusted = offered_;
    testClicked();
    TestLog->appendPlainText(
        QStringLiteral("Trusting %1; it is kept with the programme when you press OK.")
            .arg(trusted));
}

PostTexts ProgrammeEditor::post() const {
    return {StartDateEdit->text(), StartTimeEdit->text(), LenHourEdit->text(), LenMinEdit->text()};
}

// Gathers every problem instead of stopping at the first, so the user sees them all at once. It
// reads the widgets and changes nothing.
QStringList ProgrammeEditor::problems() const {
    QStringList problems;
    // The post's own check: a programme that is on must start when it says.
    if (ActiveCheckBox->isChecked())
        problems << PostProblems(post());
    // Checked even for a programme that is switched off, unlike the start and length above.
    if (std::none_of(DayBoxes.begin(), DayBoxes.end(),
                     [](const QCheckBox* box) { return box->isChecked(); }))
        problems << QStringLiteral("No day is ticked; a programme is recorded on one day at "
                                   "least.");
    // Two programmes of one name would share their MP3 files and their feed.
    const QString ownName = RecordingNamePart(NameEdit->text());
    for (const ProgrammeRowSettings& other : list_.Programmes)
        if (other.Number != programme_.Number && RecordingNamePart(other.Session.Name) == ownName)
            problems << QStringLiteral("Programme %1 is named %2 already; each programme needs a "
                                       "name of its own, which its files and its feed carry.")
                            .arg(other.Number)
                            .arg(QuotedSettingText(other.Session.Name));
    // Only an address recognised as SFTP is parsed here; other forms of server text bring up no
    // problem at this point.
    if (IsSftpServer(ServerEdit->text()) && !ParseSftpServer(ServerEdit->text()))
        problems << HoldsText(QStringLiteral("Server"), ServerEdit->text()) +
                        QStringLiteral("; it takes sftp://host or sftp://host:port, with a port "
                                       "from 1 to 65535.");
    const QString web = WebAddressEdit->text().trimmed();
    if (const auto problem = web.isEmpty() ? std::nullopt : WebAddressProblem(web))
        problems << *problem;
    // The smallest number allowed differs between the two counts: "0" is refused for episodes on
    // the server but passes for days, and an empty field passes for both.
    if (const auto problem = CountProblem(QStringLiteral("Episodes kept on the server"),
                                          KeepOnServerEdit->text(), 1, QStringLiteral("10")))
        problems << *problem;
    if (const auto problem = CountProblem(QStringLiteral("Days local MP3s are kept"),
                                          KeepDaysEdit->text(), 0, QStringLiteral("30")))
        problems << *problem;
    if (HasLineBreak(NotifyCommandEdit->text()))
        problems << HoldsText(QStringLiteral("Notify command"), NotifyCommandEdit->text()) +
                        QStringLiteral("; a command is one line.");
    return problems;
}

// Leaves the dialog open and the stored values untouched as long as problems() reports anything.
// The label is set either way, so messages from an earlier attempt disappear once they are dealt
// with.
void ProgrammeEditor::accept() {
    const QStringList found = problems();
    ProblemLabel->setText(found.join(u'\n'));
    ProblemLabel->setVisible(!found.isEmpty());
    if (!found.isEmpty())
        return;

    // Starts from a copy of the programme, so whatever has no field here, such as its number, is
    // carried over unchanged.
    ProgrammeRowSettings edited = programme_;
    TFtpSession& session = edited.Session;
    // Taken as typed, as Setup takes them.
    session.Name = NameEdit->text();
    session.Server = ServerEdit->text();
    session.UserName = UserNameEdit->text();
    // A password the user did not touch stays as the programme had it, so
    // one still on its way from the secret storage is not overwritten.
    if (PassWordEdit->isModified()) {
        session.Password = PassWordEdit->text();
        // The source is switched together with the password, and only when the user typed one;
        // otherwise both stay as they were.
        edited.PasswordFrom = PasswordSource::SecretStore;
    }
    session.UploadPath = UploadPathEdit->text();
    // A key file typed for an SFTP server is dropped if the address was later changed to another
    // kind, even though the hidden field still holds it.
    session.KeyFile = IsSftpServer(session.Server) ? KeyFileEdit->text().trimmed() : QString();
    session.WebAddress = WebAddressEdit->text().trimmed();
    session.KeepOnServer = Count(KeepOnServerEdit->text());
    if (transportServer_ != programme_.Session.Server ||
        transport_ != programme_.Session.Transport) {
        session.Transport = transportForServer();
        // With the refusals cleared, the constructor has nothing to offer again from them when the
        // dialog is next opened on the saved programme.
        session.Transport.refusedCertificate.clear();
        session.Transport.refusedHostKey.clear();
    }
    edited.Active = programme_.Number == 1 || ActiveCheckBox->isChecked();
    edited.StartDate = StartDateEdit->text();
    edited.StartTime = StartTimeEdit->text();
    edited.LengthHour = LenHourEdit->text();
    edited.LengthMin = LenMinEdit->text();
    // Bit 0 is Monday and bit 6 Sunday: Monday and Wednesday give 1 + 4 = 5, and all seven days
    // give 127, which fits the eight bits. problems() has already ruled out 0.
    quint8 bits = 0;
    for (int day = 1; day <= 7; ++day)
        if (DayBoxes[size_t(day - 1)]->isChecked())
            bits |= quint8(1u << (day - 1));
    edited.Weekdays = Weekdays::fromBits(bits).text();
    edited.Input = InputBox->currentData().toString();

    // The save function takes no arguments and reads the result through programme(), keepDays()
    // and notifyCommand(), so the members must hold the new values before it runs. The old ones
    // are kept to undo this.
    const ProgrammeRowSettings before = programme_;
    const std::optional<int> keepDaysBefore = keepDays_;
    const QString notifyBefore = notifyCommand_;
    programme_ = edited;
    keepDays_ = Count(KeepDaysEdit->text());
    notifyCommand_ = NotifyCommandEdit->text();
    // Without a save function OK simply succeeds. When saving fails the three members go back, so
    // the getters do not report unsaved values, while the fields keep the typing for another try.
    if (save_ && !save_()) {
        programme_ = before;
        keepDays_ = keepDaysBefore;
        notifyCommand_ = notifyBefore;
        return;
    }
    QDialog::accept();
}
