/*
 * Builds the copy start window: the PC's name and folder on the left, the phone's on the right,
 * two direction arrows between them, and Start and Cancel below. Every control is found again by
 * its object name, which is the decimal form of its id. Every click is posted as a WM_COMMAND with
 * that id to m_hCtrlWnd, so the view keeps no copy state of its own. Fill sets the four texts from
 * a profile, and ShowDirection shows one arrow at a time.
 */
#include "ui/CopyStartView.h"

#include "resources/StringTable.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The part of the folder link's width the shortened path may take.
constexpr double kFolderShare = 0.7;
// This is the fixed window width, and Fill derives the room for the folder path from it.
constexpr int kWidth = 520;
// The names of the direction arrows, for screen readers.
constexpr int kToPcName = 6135;
constexpr int kToPhoneName = 6136;

} // namespace

CCopyStartView::CCopyStartView()
{
    setWindowTitle(res::LoadString(57344));
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(10));
    // Labels get only their object name here; Fill gives them their text.
    auto label = [this](int id) {
        auto* text = new QLabel(this);
        text->setObjectName(QString::number(id));
        return text;
    };
    auto arrow = [this](int id, const QString& glyph, int nameId) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::number(id));
        button->setText(glyph);
        button->setAccessibleName(res::LoadString(nameId));
        QFont big = button->font();
        big.setPixelSize(36);
        button->setFont(big);
        button->setFixedSize(72, 56);
        // A click posts the arrow's own id, not the direction the other arrow would mean.
        connect(button, &QToolButton::clicked, this, [this, id] { Post(id); });
        return button;
    };
    auto* grid = new QGridLayout;
    grid->addWidget(label(IDC_PC_NAME), 0, 0);
    m_pcFolder = label(IDC_PC_FOLDER);
    m_pcFolder->setTextFormat(Qt::RichText);
    // Any link in the folder label posts IDC_PC_FOLDER; the link's href is not looked at.
    connect(m_pcFolder, &QLabel::linkActivated, this, [this] { Post(IDC_PC_FOLDER); });
    grid->addWidget(m_pcFolder, 1, 0);
    auto* arrows = new QHBoxLayout;
    arrows->addWidget(arrow(IDC_DIRECTION_LEFT, QStringLiteral("←"), kToPcName));
    arrows->addWidget(arrow(IDC_DIRECTION_RIGHT, QStringLiteral("→"), kToPhoneName));
    // The arrows span both rows of the middle column, and the two side columns share all extra
    // width.
    grid->addLayout(arrows, 0, 1, 2, 1);
    grid->addWidget(label(IDC_PHONE_NAME), 0, 2);
    grid->addWidget(label(IDC_PHONE_FOLDER), 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    auto* start = new QPushButton(res::LoadString(IDC_START_COPY), this);
    start->setObjectName(QString::number(IDC_START_COPY));
    connect(start, &QPushButton::clicked, this, [this] { Post(IDC_START_COPY); });
    auto* cancel = new QPushButton(res::LoadString(543), this);
    cancel->setObjectName(QString::number(IDC_CANCEL));
    connect(cancel, &QPushButton::clicked, this, [this] { Post(IDC_CANCEL); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedWidth(kWidth);
}

QWidget* CCopyStartView::Control(int id) const
{
    // Returns null when no child has the object name for that id.
    return findChild<QWidget*>(QString::number(id));
}

void CCopyStartView::Post(int command)
{
    // The command id travels as the wParam of a WM_COMMAND.
    plat::PostMessage(m_hCtrlWnd, plat::WM_COMMAND, static_cast<plat::WPARAM>(command));
}

void CCopyStartView::Fill(const std::optional<shell::CShellProfile>& profile)
{
    for (int id : {IDC_PC_NAME, IDC_PC_FOLDER, IDC_PHONE_NAME, IDC_PHONE_FOLDER}) {
        // With no profile the four texts are hidden and the tooltip is cleared, so no earlier path
        // stays visible.
        Control(id)->setVisible(profile.has_value());
    }
    if (!profile) {
        m_pcFolder->setToolTip(QString());
        return;
    }
    qobject_cast<QLabel*>(Control(IDC_PC_NAME))->setText(res::FormatString(520, {profile->pcBluetoothId}));
    // The folder is shortened in the middle to fit; the tooltip holds it whole.
    const int room = static_cast<int>((kWidth / 2 - 60) * kFolderShare);
    // The path is HTML-escaped when it goes into the rich-text string, so characters such as & or
    // < in a folder name show as text.
    const QString shortened = QFontMetrics(m_pcFolder->font()).elidedText(profile->pcFolderPath, Qt::ElideMiddle, room);
    // The string's bare <a> becomes a link the label reports when clicked.
    m_pcFolder->setText(res::FormatString(519, {shortened.toHtmlEscaped()})
                            .replace(QStringLiteral("<a>"), QStringLiteral("<a href=\"folder\">")));
    m_pcFolder->setToolTip(profile->pcFolderPath);
    qobject_cast<QLabel*>(Control(IDC_PHONE_NAME))->setText(res::FormatString(521, {profile->spBluetoothId}));
    qobject_cast<QLabel*>(Control(IDC_PHONE_FOLDER))->setText(res::FormatString(518, {profile->spFolderPath}));
}

void CCopyStartView::Show()
{
    // Show raises the window without activating it; BringToFront also activates it.
    show();
    raise();
}

void CCopyStartView::BringToFront()
{
    raise();
    activateWindow();
}

void CCopyStartView::ShowDirection(int direction)
{
    // The arrow on show is the direction; pressing it turns it round.
    QWidget* left = Control(IDC_DIRECTION_LEFT);
    QWidget* right = Control(IDC_DIRECTION_RIGHT);
    // Direction 1 shows the left arrow, the one named as going to the PC; every other value shows
    // the right one.
    left->setVisible(direction == 1);
    right->setVisible(direction != 1);
    (direction == 1 ? left : right)->setFocus();
}

// The view does not close itself here. It only posts IDC_CANCEL and leaves the outcome to the
// control window.
void CCopyStartView::reject()
{
    // Escape and the window's Close are the view's Cancel.
    Post(IDC_CANCEL);
}
