// The message dialog, the sentence for a caught exception and the
// application's error display.
#include "VXCommon/Windows/VXMessage.h"

#include "ui_VXMessage.h"

#include "Common/LiteTools.h"
#include "Common/SysUtils.h"
#include "VXCommon/Windows/UVXHelp.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>

#include <atomic>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace {

std::atomic<bool> GMessageDialogOpen{false};

// Design sizes the layout rules work from.
constexpr int DesignFormWidth = 954;
constexpr int ButtonAndSplitterWidth = 85;

struct TButtonInfo {
    int Bit;
    int Result;
    QPushButton* Ui::TfmMessageDlg::*Button;
};

const TButtonInfo Buttons[] = {
    {mbYes, mrYes, &Ui::TfmMessageDlg::sbYes},
    {mbNo, mrNo, &Ui::TfmMessageDlg::sbNo},
    {mbOK, mrOk, &Ui::TfmMessageDlg::sbOk},
    {mbCancel, mrCancel, &Ui::TfmMessageDlg::sbCancel},
    {mbAbort, mrAbort, &Ui::TfmMessageDlg::sbAbort},
    {mbRetry, mrRetry, &Ui::TfmMessageDlg::sbRetry},
    {mbIgnore, mrIgnore, &Ui::TfmMessageDlg::sbIgnore},
    {mbAll, mrAll, &Ui::TfmMessageDlg::sbAll},
    {mbNoToAll, mrNoToAll, &Ui::TfmMessageDlg::sbNoToAll},
    {mbYesToAll, mrYesToAll, &Ui::TfmMessageDlg::sbYesToAll},
    {mbHelp, mrNone, &Ui::TfmMessageDlg::sbHelp},
};

class TMessageDialogFlag {
public:
    TMessageDialogFlag() : FWas(GMessageDialogOpen.exchange(true)) {}
    ~TMessageDialogFlag() { GMessageDialogOpen = FWas; }

private:
    bool FWas;
};

QString TypeName(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString result = status == 0 && name ? QString::fromUtf8(name) : QString::fromUtf8(type.name());
    std::free(name);
    return result;
}

}   // namespace

TfmMessageDlg::TfmMessageDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfmMessageDlg>())
{
    ui->setupUi(this);
    // Above the main form as its child; above every window only without a
    // shown one (a program in the tray). Staying on top of all would also
    // cover the help its Help opens.
    if (!parent || !parent->window()->isVisible()) setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QStyle* st = style();
    ui->ImageInfo->setPixmap(st->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    ui->ImageExclamation->setPixmap(st->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    ui->ImageQuestion->setPixmap(st->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
    for (const TButtonInfo& b : Buttons) {
        QPushButton* button = (*ui).*(b.Button);
        if (b.Bit == mbHelp) connect(button, &QPushButton::clicked, this, &TfmMessageDlg::HelpClicked);
        else connect(button, &QPushButton::clicked, this, [this, result = b.Result] { ButtonClicked(result); });
    }
}

TfmMessageDlg::~TfmMessageDlg() = default;

void TfmMessageDlg::Layout(int kind, int buttons, const QString& helpTopic, const QString& caption, const QString& text)
{
    bool noButtons = (buttons & ~mbHelp) == 0;
    if (noButtons) buttons |= mbOK;
    if (helpTopic.isEmpty()) buttons &= ~mbHelp;
    else buttons |= mbHelp;

    // Picture by kind, placed where the first picture stands.
    QLabel* picture = nullptr;
    if (kind == mtWarning || kind == mtError) picture = ui->ImageExclamation;
    if (kind == mtInformation) picture = ui->ImageInfo;
    if (kind == mtConfirmation) picture = ui->ImageQuestion;
    QRect first = ui->ImageInfo->geometry();
    for (QLabel* image : {ui->ImageInfo, ui->ImageExclamation, ui->ImageQuestion}) image->setVisible(image == picture);
    int imagesWidth = ui->PanelRight->maximumWidth();
    if (picture) {
        picture->setGeometry(first.left(), first.top(), first.width(), first.height());
        imagesWidth = first.left() * 2 + first.width();
    }
    ui->PanelImages->setFixedWidth(imagesWidth);

    int widthLeft = DesignFormWidth;
    for (const TButtonInfo& b : Buttons) {
        bool shown = (buttons & b.Bit) != 0;
        ((*ui).*(b.Button))->setVisible(shown);
        if (!shown) widthLeft -= ButtonAndSplitterWidth;
    }
    if (noButtons) ui->sbOk->setText(tr("Close"));

    setWindowTitle(caption.isEmpty() ? QStringLiteral("Lintwell") : caption);
    ui->LabelCaption->setText(text);
    ui->sbHelp->setProperty(AttrHelpLinkName, helpTopic);

    // Width: the buttons' share of the design width, at least room for the
    // picture and 200 pixels of text; never less than the buttons need.
    int rightWidth = ui->PanelRight->maximumWidth();
    layout()->activate();
    int formWidth = std::max({imagesWidth + rightWidth + 200, widthLeft, minimumSizeHint().width()});
    // A text of many lines at that width reads like a narrow column: the
    // dialog widens, up to the design width, until it needs at most eight.
    QFontMetrics textMetrics(ui->LabelCaption->font());
    int textWidth = textMetrics.horizontalAdvance(text);
    int wideEnough = imagesWidth + rightWidth + textWidth / 8 + textMetrics.averageCharWidth() * 4;
    if (textWidth / std::max(1, formWidth - imagesWidth - rightWidth) > 8)
        formWidth = std::max(formWidth, std::min(DesignFormWidth * 2 / 3, wideEnough));
    // Height: as many text lines as the text needs at the label's width
    // (word wrap may need more than its length alone), then the button bar
    // and the picture with its margins.
    int labelWidth = formWidth - imagesWidth - rightWidth;
    QFontMetrics fm(ui->LabelCaption->font());
    int lines = fm.horizontalAdvance(text) / std::max(1, labelWidth) + 1;
    int textHeight = std::max(lines * fm.height(), ui->LabelCaption->heightForWidth(labelWidth));
    int formHeight = textHeight + ui->PanelBottom->maximumHeight() + first.height() + 2 * first.top();
    setFixedSize(formWidth, formHeight);
}

void TfmMessageDlg::ButtonClicked(int result)
{
    done(result);
}

void TfmMessageDlg::HelpClicked()
{
    QObject* owner = ui->sbHelp->property(AttrWinHandleName).value<QObject*>();
    ProgramHelp().ShowTopic(qobject_cast<QWidget*>(owner), ui->sbHelp->property(AttrHelpLinkName).toString());
}

void TfmMessageDlg::reject()
{
    done(mrCancel);
}

bool MessageDialogOpen()
{
    return GMessageDialogOpen;
}

int ShowMessageDialog(QWidget* owner, int kind, int buttons, const QString& helpTopic, const QString& caption,
                      const QString& text)
{
    TMessageDialogFlag flag;
    QWidget* parent = owner ? owner->window() : QApplication::activeWindow();
    TfmMessageDlg dialog(parent);
    dialog.Layout(kind, buttons, helpTopic, caption, text);
    if (!helpTopic.isEmpty()) {
        QPushButton* help = dialog.findChild<QPushButton*>(QStringLiteral("sbHelp"));
        help->setProperty(AttrWinHandleName, QVariant::fromValue<QObject*>(owner));
    }
    return dialog.exec();
}

QString DescribeException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EUserMessage& e) {
        return QStr(e.Message());
    } catch (const EAbort& e) {
        return QStringLiteral("Aborted: \"%1\"").arg(QStr(e.Message()));
    } catch (const Exception& e) {
        return QStringLiteral("Error type \"%1\" with message \"%2\"")
            .arg(QString::fromUtf8(e.ClassName()), QStr(e.Message()));
    } catch (const std::exception& e) {
        return QStringLiteral("Error type \"%1\" with message \"%2\"")
            .arg(TypeName(typeid(e)), QString::fromUtf8(e.what()));
    } catch (...) {
        // Not an exception object of this program or the library: the
        // nearest thing to a hardware fault that reaches a handler here.
        return QStringLiteral("Serious error occurred");
    }
}

QString DescribeCurrentException()
{
    return DescribeException(std::current_exception());
}

int ShowErrorDialog(QWidget* owner, const QString& helpTopic)
{
    return ShowMessageDialog(owner, mtError, 0, helpTopic, QString(), DescribeCurrentException());
}

void ApplicationShowException(QWidget* owner, const std::exception_ptr& error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = DescribeException(error);
    }
    ShowMessageDialog(owner, mtError, mbOK, QString(), QStringLiteral("Lintwell"), text);
}

bool TVXApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ApplicationShowException(activeWindow(), std::current_exception());
        return false;
    }
}
