/*
 * Builds the version window once and keeps it. done hides the window instead of closing it, and
 * losing activation hides it too. ShowVersion can then bring the same window back with its text
 * already set.
 */
#include "ui/VersionDlg.h"

#include "resources/StringTable.h"
#include "store/DataBase.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CVersionDlg::CVersionDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::LoadString(6126));
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(10));
    CDataBase* store = CDataBase::Instance();
    // Without the store the version is empty, and the line shows the name followed by a space.
    const QString version = store ? store->GetAppData().Get() : QString();

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::Picture(ui::IDI_APPLICATION_ICON, QSize(32, 32)));
    m_pVersion = new QLabel(res::LoadString(57344) + QLatin1Char(' ') + version, this);
    m_pVersion->setAlignment(Qt::AlignCenter);
    auto* second = new QLabel(res::LoadString(6127), this);
    second->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(res::LoadString(6131), this);
    ok->setDefault(true);
    // OK accepts, which goes through the overridden done and so only hides the window.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_pVersion);
    layout->addWidget(second);
    layout->addLayout(buttons);
}

void CVersionDlg::ShowVersion()
{
    show();
    raise();
    activateWindow();
}

QString CVersionDlg::VersionText() const
{
    return m_pVersion->text();
}

void CVersionDlg::done(int result)
{
    // The window is kept: every way of closing only hides it.
    setResult(result);
    hide();
}

void CVersionDlg::changeEvent(QEvent* event)
{
    // The window hides when it loses activation while shown, for example when another window is
    // clicked; the base handler still runs afterwards.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        hide();
    }
    QDialog::changeEvent(event);
}
