/*
 * Builds and runs the name-conflict dialog: a wrapped explanation, one command-link button per
 * policy taken from the string table, and a Cancel button. Clicking a choice turns its control id
 * into a policy number, stores that number in the link data and accepts the dialog. Cancel rejects
 * without storing anything. Enter is swallowed so that only a click or the button's own key
 * activation picks a policy. Choice finds a button again by its decimal id as the object name.
 */
#include "share/LumatraConfigDlg.h"

#include "resources/StringTable.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QCommandLinkButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The dialog's own texts in the string table: its explanation under the
// dialog's number, each choice under its control id ("title\ndescription").
constexpr int IDS_CONFIG_TEXT = 112;

} // namespace

CLumatraConfigDlg::CLumatraConfigDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::LoadString(57344));
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(9));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(res::LoadString(IDS_CONFIG_TEXT), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    for (int id : {IDC_REPLACE, IDC_KEEP, IDC_BOTH}) {
        // A text such as "Title\nLine A\nLine B" gives the title "Title" and the description "Line
        // A\nLine B". A text with no newline gives an empty description.
        const QStringList lines = res::LoadString(id).split(QLatin1Char('\n'));
        auto* choice = new QCommandLinkButton(lines.value(0), lines.mid(1).join(QLatin1Char('\n')), this);
        // Choice finds the button by this name, so the name must stay the decimal control id.
        choice->setObjectName(QString::number(id));
        // With auto-default off, a focused choice does not become the default button, which Enter
        // could otherwise press.
        choice->setAutoDefault(false);
        // The ids are consecutive, so IDC_REPLACE 13000 gives 0, IDC_KEEP 13001 gives 1 and
        // IDC_BOTH 13002 gives 2.
        const int policy = id - IDC_REPLACE;
        connect(choice, &QCommandLinkButton::clicked, this, [this, policy] { Choose(policy); });
        layout->addWidget(choice);
    }
    Choice(IDC_REPLACE)->setFocus();
    auto* cancel = new QPushButton(res::LoadString(543), this);
    cancel->setObjectName(QString::number(IDC_CANCEL));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setMinimumWidth(440);
}

QCommandLinkButton* CLumatraConfigDlg::Choice(int id) const
{
    return findChild<QCommandLinkButton*>(QString::number(id));
}

void CLumatraConfigDlg::Choose(int policy)
{
    LTRACE("CLumatraConfigDlg::Choose( %d )\n", policy);
    // Without a store instance nothing is recorded, but the dialog still ends with OK.
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetLinkData().m_byConflictPolicy.Set(policy);
    }
    accept();
}

void CLumatraConfigDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does nothing: a policy is chosen by its own button only.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
