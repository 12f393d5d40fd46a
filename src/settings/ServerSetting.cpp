#include "ServerSetting.h"

#include "ProgramFont.h"

#include "Failure.h"
#include "FtpConnectionTest.h"
#include "MessageBoxes.h"
#include "WebAddress.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Sized in pixels like the dialog's fixed geometry, so the text keeps its proportion to the fields
// whatever the screen's point size works out to.
QFont tahoma11px() {
    QFont font = Tahoma();
    font.setPixelSize(11);
    return font;
}

} // namespace

TForm2::TForm2(ServerSettingHost& host, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , host_(host)
    , boxes_(boxes) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("ServerSetting"));
    setFont(tahoma11px());
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    setFixedSize(284, kTestTop + 1);
    move(0, 0);

    const auto label = [this](const QString& text, int left, int top, int width) {
        auto* l = new QLabel(text, this);
        l->setGeometry(left, top, width, 13);
    };
    const auto edit = [this](const char* name, int top) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(80, top, 187, 21);
        return e;
    };
    const auto button = [this](const char* name, const QString& text, int left) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(left, kButtonTop, 83, 33);
        return b;
    };

    label(QStringLiteral("ItemName"), 16, 14, 49);
    ItemNameEdit = edit("ItemNameEdit", 11);
    label(QStringLiteral("Server"), 16, 54, 32);
    ServerEdit = edit("ServerEdit", 51);
    label(QStringLiteral("UserName"), 16, 91, 49);
    UserNameEdit = edit("UserNameEdit", 91);
    label(QStringLiteral("PassWord"), 17, 134, 48);
    PassWordEdit = edit("PassWordEdit", 131);
    PassWordEdit->setEchoMode(QLineEdit::Password);
    // The style's own mask (often a bullet) would differ from desktop to
    // desktop; the dialog shows every character of the password as "*".
    PassWordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(int(u'*')));
    label(QStringLiteral("Path"), 17, 176, 22);
    UploadPathEdit = edit("UploadPathEdit", 173);
    // Publishing: where the upload directory is served on the web, for the
    // programme's podcast feed; empty publishes no feed. Below the path,
    // with the other fields.
    label(QStringLiteral("Web"), 17, kWebTop + 3, 40);
    WebAddressEdit = edit("WebAddressEdit", kWebTop);
    WebAddressEdit->setPlaceholderText(QStringLiteral("https://example.org/radio/"));
    WebAddressEdit->setToolTip(
        QStringLiteral("The public web address of the upload directory; Tavrel then keeps a "
                       "podcast feed of the programme there"));
    SaveButton = button("SaveButton", QStringLiteral("Save"), 80);
    CloseButton = button("CloseButton", QStringLiteral("Close"), 184);

    // Name, server, user, password, then Close, Save and last the path.
    setTabOrder(ItemNameEdit, ServerEdit);
    setTabOrder(ServerEdit, UserNameEdit);
    setTabOrder(UserNameEdit, PassWordEdit);
    setTabOrder(PassWordEdit, CloseButton);
    setTabOrder(CloseButton, SaveButton);
    setTabOrder(SaveButton, UploadPathEdit);
    setTabOrder(UploadPathEdit, WebAddressEdit);

    connect(SaveButton, &QPushButton::clicked, this, &TForm2::SaveButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TForm2::CloseButtonClick);

    // The test: a button in the free space left of Save; its log and the
    // offer to trust a certificate open below, growing the dialog, so the
    // dialog looks as it always did until the test is used.
    TestButton = button("TestButton", QStringLiteral("Test"), 16);
    TestButton->setGeometry(16, kButtonTop, 57, 33);
    TestLog = new QPlainTextEdit(this);
    TestLog->setObjectName(QStringLiteral("TestLog"));
    TestLog->setReadOnly(true);
    // A fingerprint or a server's reply is something to compare and paste:
    // selectable with the mouse and the keyboard, and copied with Ctrl+C.
    TestLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TestLog->setGeometry(16, kTestTop, 251, 112);
    TestLog->hide();
    TrustButton = new QPushButton(QStringLiteral("Trust this certificate"), this);
    TrustButton->setObjectName(QStringLiteral("TrustButton"));
    TrustButton->setGeometry(16, kTestTop + 118, 251, 25);
    TrustButton->hide();
    setTabOrder(WebAddressEdit, TestButton);
    setTabOrder(TestButton, TrustButton);

    test_ = new FtpConnectionTest(this);
    connect(TestButton, &QPushButton::clicked, this, &TForm2::TestButtonClick);
    connect(TrustButton, &QPushButton::clicked, this, &TForm2::TrustButtonClick);
    connect(test_, &FtpConnectionTest::step, this, &TForm2::appendTestLine);
    connect(test_, &FtpConnectionTest::transportMemoryChanged, this,
            [this](const FtpTransportMemory& memory) {
                // Learned for another profile than the one now shown: that
                // profile's commit is past, and this one's memory is its own.
                if (testedSession_ != EditedSession_)
                    return;
                const QString trusted = transport_.trustedCertificate;
                const QString trustedHostKey = transport_.trustedHostKey;
                transport_ = memory;
                transport_.trustedCertificate = trusted;
                transport_.refusedCertificate.clear();
                transport_.trustedHostKey = trustedHostKey;
                transport_.refusedHostKey.clear();
                transportTouched_ = true;
            });
    connect(test_, &FtpConnectionTest::finished, this,
            [this](bool, const QString& summary, const QString& certificate) {
                appendTestLine(summary);
                TestButton->setEnabled(true);
                if (certificate.isEmpty())
                    return;
                if (testedSession_ == EditedSession_)
                    offerCertificate(certificate);
                else
                    appendTestLine(offerText(certificate));
            });
}

// A line of the test under way: in the log on show, or in the kept log of
// the profile it tests while the dialog shows another.
void TForm2::appendTestLine(const QString& text) {
    if (testedSession_ == EditedSession_) {
        TestLog->appendPlainText(text);
        return;
    }
    QString& log = keptLogs_[testedSession_];
    if (!log.isEmpty())
        log += u'\n';
    log += text;
}

// The dialog as it opens, without the test area.
void TForm2::hideTestArea() {
    TestLog->hide();
    TrustButton->hide();
    setFixedSize(284, kTestTop + 1);
    testAreaOpened_ = false;
}

// The log opens below the buttons, wide enough for a fingerprint on one or
// two lines; from then on the dialog can be made larger, and the log grows
// with it.
void TForm2::showTestArea() {
    TestLog->show();
    const int bottom = TrustButton->isVisible() ? kTrustRowHeight : kMargin;
    const QSize least(284, kTestTop + 112 + bottom);
    setMinimumSize(least);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (!testAreaOpened_) {
        testAreaOpened_ = true;
        resize(kTestAreaSize.expandedTo(least));
    } else {
        resize(size().expandedTo(least));
    }
    layOutTestArea();
}

void TForm2::layOutTestArea() {
    const bool trust = TrustButton->isVisible();
    const int logBottom = height() - (trust ? kTrustRowHeight : kMargin);
    TestLog->setGeometry(16, kTestTop, width() - 2 * 16, logBottom - kTestTop);
    TrustButton->setGeometry(16, logBottom + 6, 251, 25);
}

void TForm2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (TestLog && TestLog->isVisible())
        layOutTestArea();
}

namespace {
// An SFTP host key's fingerprint, as against a TLS certificate's.
bool isHostKey(const QString& fingerprint) {
    return fingerprint.startsWith(QLatin1String("SHA256:"));
}
} // namespace

QString TForm2::offerText(const QString& fingerprint) {
    if (isHostKey(fingerprint))
        return QStringLiteral(
                   "If you know that the host key %1 is your server's (ask your provider, "
                   "or run \"ssh-keygen -l -E sha256 -f\" on its public host key), trust "
                   "it: only this one key is accepted for this server.")
            .arg(fingerprint);
    return QStringLiteral(
               "If you know that the certificate with the SHA-256 fingerprint %1 is your "
               "server's (ask your provider, or compare it where you can see it), trust "
               "it: only this one certificate is accepted for this server.")
        .arg(fingerprint);
}

void TForm2::offerCertificate(const QString& fingerprint) {
    offered_ = fingerprint;
    TestLog->appendPlainText(offerText(fingerprint));
    TrustButton->setText(isHostKey(fingerprint) ? QStringLiteral("Trust this host key")
                                                : QStringLiteral("Trust this certificate"));
    TrustButton->show();
    showTestArea();
}

// Returns a reference to the working copy, after replacing it with an empty one if the server text
// differs from the server it was learned for. For example, trust given to "alpha" is gone once
// this runs with "beta" in the edit, and typing "alpha" again does not bring it back. Marking it
// touched makes the next commit store the fresh memory.
FtpTransportMemory& TForm2::transportForEditedServer() {
    if (ServerEdit->text() != transportServer_) {
        transport_ = {};
        transportServer_ = ServerEdit->text();
        transportTouched_ = true;
    }
    return transport_;
}

void TForm2::TestButtonClick() {
    if (test_->isRunning())
        return;
    TestLog->clear();
    TrustButton->hide();
    offered_.clear();
    showTestArea();
    TestButton->setEnabled(false);
    testedSession_ = EditedSession_;
    FtpTransportMemory memory = transportForEditedServer();
    test_->start({ServerEdit->text(), UserNameEdit->text(), PassWordEdit->text(),
                  UploadPathEdit->text(), EditedSession_ ? EditedSession_->KeyFile : QString()},
                 memory);
}

void TForm2::TrustButtonClick() {
    if (offered_.isEmpty() || test_->isRunning())
        return;
    FtpTransportMemory& memory = transportForEditedServer();
    if (isHostKey(offered_)) {
        memory.trustedHostKey = offered_;
        memory.refusedHostKey.clear();
        transportTouched_ = true;
        TestButtonClick();
        TestLog->appendPlainText(
            QStringLiteral("Trusting %1; it is kept with the profile when you press Save or Close.")
                .arg(memory.trustedHostKey));
        return;
    }
    memory.trustedCertificate = offered_;
    memory.refusedCertificate.clear();
    transportTouched_ = true;
    TestButtonClick();
    TestLog->appendPlainText(
        QStringLiteral("Trusting %1; it is kept with the profile when you press Save or Close.")
            .arg(memory.trustedCertificate));
}

void TForm2::SetFtpSession(TFtpSession* session) {
    // Each profile shows its own test log: the one on show is kept for its
    // profile, and another profile's comes back, or none.
    const bool another = session != EditedSession_;
    if (another && EditedSession_ && !TestLog->isHidden())
        keptLogs_[EditedSession_] = TestLog->toPlainText();
    EditedSession_ = session;
    if (another) {
        const auto kept = keptLogs_.find(session);
        TestLog->clear();
        if (kept != keptLogs_.end()) {
            TestLog->setPlainText(kept->second);
            keptLogs_.erase(kept);
            TrustButton->hide();
            showTestArea();
        } else {
            hideTestArea();
        }
    }
    if (!session)
        return;
    ItemNameEdit->setText(session->Name);
    ServerEdit->setText(session->Server);
    UserNameEdit->setText(session->UserName);
    PassWordEdit->setText(session->Password);
    UploadPathEdit->setText(session->UploadPath);
    WebAddressEdit->setText(session->WebAddress);
    transport_ = session->Transport;
    transportServer_ = session->Server;
    transportTouched_ = false;
    offered_.clear();
    TrustButton->hide();
    // A certificate the last upload refused is offered here.
    if (!session->Transport.refusedCertificate.isEmpty() && !test_->isRunning()) {
        TestLog->clear();
        TestLog->appendPlainText(
            QStringLiteral("The last upload refused the certificate of %1.").arg(session->Server));
        offerCertificate(session->Transport.refusedCertificate);
    } else if (!session->Transport.refusedHostKey.isEmpty() && !test_->isRunning()) {
        TestLog->clear();
        TestLog->appendPlainText(
            QStringLiteral("The last upload refused the host key of %1.").arg(session->Server));
        offerCertificate(session->Transport.refusedHostKey);
    }
}

void TForm2::CommitFtpSession() {
    if (!EditedSession_)
        return;
    // A podcast app fetches only http and https: anything else would give a
    // feed whose every episode fails to download. The settings file's line
    // is read with the same check.
    const QString web = WebAddressEdit->text().trimmed();
    if (const auto problem = web.isEmpty() ? std::nullopt : WebAddressProblem(web))
        throw Failure(*problem + QStringLiteral(" Nothing was saved"));
    EditedSession_->WebAddress = web;
    // Taken exactly as typed: not trimmed, not checked.
    EditedSession_->Name = ItemNameEdit->text();
    EditedSession_->Server = ServerEdit->text();
    EditedSession_->UserName = UserNameEdit->text();
    EditedSession_->Password = PassWordEdit->text();
    EditedSession_->UploadPath = UploadPathEdit->text();
    // What the tests learned, or a fresh memory for a server never tested.
    if (transportTouched_ || transportServer_ != EditedSession_->Server) {
        EditedSession_->Transport = transportForEditedServer();
        EditedSession_->Transport.refusedCertificate.clear();
        EditedSession_->Transport.refusedHostKey.clear();
        transportTouched_ = false;
    }
    host_.setPostServer(EditedSession_->Server);
    host_.setPostName(EditedSession_->Name);
    host_.SaveSettings();
}

// Only Failure is turned into a message box; another exception passes through to the caller.
bool TForm2::commitReportingFailure() {
    try {
        CommitFtpSession();
        return true;
    } catch (const Failure& failure) {
        boxes_.showError(ErrorBoxText(failure.text()));
        return false;
    }
}

void TForm2::SaveButtonClick() {
    // The result is not needed, as Save leaves the dialog open either way.
    commitReportingFailure();
}

void TForm2::CloseButtonClick() {
    // A failed save keeps the dialog open, so the typing is not lost from view.
    if (commitReportingFailure())
        hide();
}
