#include "ServerSetting.h"

#include "ProgramFont.h"

#include "Failure.h"
#include "MessageBoxes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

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
    setFixedSize(284, 253);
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
        b->setGeometry(left, 208, 83, 33);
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
    SaveButton = button("SaveButton", QStringLiteral("Save"), 80);
    CloseButton = button("CloseButton", QStringLiteral("Close"), 184);

    // Name, server, user, password, then Close, Save and last the path.
    setTabOrder(ItemNameEdit, ServerEdit);
    setTabOrder(ServerEdit, UserNameEdit);
    setTabOrder(UserNameEdit, PassWordEdit);
    setTabOrder(PassWordEdit, CloseButton);
    setTabOrder(CloseButton, SaveButton);
    setTabOrder(SaveButton, UploadPathEdit);

    connect(SaveButton, &QPushButton::clicked, this, &TForm2::SaveButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TForm2::CloseButtonClick);
}

void TForm2::SetFtpSession(TFtpSession* session) {
    EditedSession_ = session;
    if (!session)
        return;
    ItemNameEdit->setText(session->Name);
    ServerEdit->setText(session->Server);
    UserNameEdit->setText(session->UserName);
    PassWordEdit->setText(session->Password);
    UploadPathEdit->setText(session->UploadPath);
}

void TForm2::CommitFtpSession() {
    if (!EditedSession_)
        return;
    // Taken exactly as typed: not trimmed, not checked.
    EditedSession_->Name = ItemNameEdit->text();
    EditedSession_->Server = ServerEdit->text();
    EditedSession_->UserName = UserNameEdit->text();
    EditedSession_->Password = PassWordEdit->text();
    EditedSession_->UploadPath = UploadPathEdit->text();
    host_.setPostServer(EditedSession_->Server);
    host_.setPostName(EditedSession_->Name);
    host_.SaveSettings();
}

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
    commitReportingFailure();
}

void TForm2::CloseButtonClick() {
    // A failed save keeps the dialog open, so the typing is not lost from view.
    if (commitReportingFailure())
        hide();
}
