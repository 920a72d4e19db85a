// Page classes of pages still to come.
#include "VXWizard/WizardPages.h"

#include <QLabel>
#include <QVBoxLayout>

TFrPendingPage::TFrPendingPage(QWidget* owner, const char* className, const QString& caption)
    : TVXCustomFrame(owner), FClassName(className), FStep(new TImpPendingPage(this, caption))
{
    // The object name drops the first character, so "TFrRemoveShareStep1" becomes
    // "FrRemoveShareStep1".
    setObjectName(QString::fromUtf8(className).mid(1));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("This page is not part of this version of Lintwell yet.\n"
                                "The command line (lintwell-cli) offers the same work."),
                             this);
    label->setObjectName(QStringLiteral("LabelPending"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

// Both class infos build the same placeholder page and differ only in the name and caption they
// pass to it.
const TFrameClassInfo FrAddSharedFileStep1Class{
    "TFrAddSharedFileStep1", [](QWidget* owner) {
        return new TFrPendingPage(owner, "TFrAddSharedFileStep1", QObject::tr("Please, select the addition mode"));
    }};
const TFrameClassInfo FrRemoveShareStep1Class{
    "TFrRemoveShareStep1", [](QWidget* owner) {
        return new TFrPendingPage(owner, "TFrRemoveShareStep1", QObject::tr("Detaching file from linked files list"));
    }};
