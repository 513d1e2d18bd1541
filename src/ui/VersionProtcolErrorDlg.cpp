/*
 * Builds the protocol-version error dialog with a link to the support page. A click on the link
 * goes to OpenSupportPage. That hands the address to the replaceable opener, by default the
 * desktop's handler through QDesktopServices, and traces whether the page opened.
 */
#include "ui/VersionProtcolErrorDlg.h"

#include "resources/StringTable.h"
#include "shell/Trace.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

CVersionProtcolErrorDlg::CVersionProtcolErrorDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::LoadString(57344));
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(9));
    // The default opener; SetOpener can replace it later, for example in tests.
    m_opener = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::Picture(ui::IDI_APPLICATION_ICON, QSize(32, 32)));
    auto* text = new QLabel(res::LoadString(6128), this);
    auto* label = new QLabel(res::LoadString(6129), this);
    // The address and the link text are both HTML-escaped, so the label's rich text keeps them as
    // plain text.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(SupportAddress().toHtmlEscaped(), res::LoadString(6130).toHtmlEscaped()),
                            this);
    link->setObjectName(QStringLiteral("link10005"));
    // The href the signal passes is ignored; the address always comes from SupportAddress, through
    // whichever opener is set.
    connect(link, &QLabel::linkActivated, this, [this] { OpenSupportPage(); });
    auto* ok = new QPushButton(res::LoadString(6131), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(label);
    layout->addWidget(link);
    layout->addLayout(buttons);
}

QString CVersionProtcolErrorDlg::SupportAddress()
{
    return QStringLiteral("https://support.quillmark.example/feliora/smartphone/");
}

void CVersionProtcolErrorDlg::OpenSupportPage()
{
    // An empty opener counts as a failure and is traced as 0.
    const bool opened = m_opener && m_opener(SupportAddress());
    LTRACE("CVersionProtcolErrorDlg::OpenSupportPage = %d\n", opened ? 1 : 0);
}
