// The setup wizard's first two pages: the introduction (100) and the choice
// of the phone from the Bluetooth device search (101).
#include "ui/WizPages.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "shell/UserManual.h"
#include "store/DataBase.h"
#include "ui/LumatraInitDlg.h"
#include "ui/Pictures.h"
#include "ui/WizPage020DiscoverDlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Device names are cut to this many characters by AddName.
constexpr int kMaxDeviceName = 64;
// The mark after the address of a phone that already has a profile.
constexpr int kPairedMark = 6134;

bool HoldsLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}
} // namespace

// ---------------------------------------------------------------- shared

CWizPageBase::CWizPageBase(int dialogId, const QString& caption, CLumatraInitDlg* wizard)
    : CBasePage(dialogId, caption, PAGE_KIND_WIZARD), m_pWizard(wizard)
{
}

const CWizardServices& CWizPageBase::Services() const
{
    return m_pWizard->Services();
}

// A stringId of 0 skips the message box; the cancel press happens either way.
void CWizPageBase::FailWith(int stringId)
{
    if (stringId != 0) {
        shell::ShowAppMessageBoxId(stringId);
    }
    PressButton(WIZBUTTON_CANCEL);
}

// ---------------------------------------------------------------- page 100

CWizPage010Start::CWizPage010Start(CLumatraInitDlg* wizard)
    : CWizPageBase(100, res::LoadString(6100), wizard)
{
    auto* header = new QLabel(res::LoadString(6110), this);
    MakeHeader(header);
    // The explanation keeps room (four ideographic spaces) for the icon.
    QString text = res::LoadString(510);
    const QString placeholder = res::LoadString(511);
    // The position is looked up before the replacement, because text no longer holds the
    // placeholder afterwards; before stays empty when it is missing.
    const qsizetype at = text.indexOf(placeholder);
    const QString before = at >= 0 ? text.left(at) : QString();
    text.replace(placeholder, res::LoadString(512));
    m_pExplain = new QLabel(text, this);
    m_pExplain->setTextFormat(Qt::PlainText);
    m_pIcon = new QLabel(m_pExplain);
    const int side = QFontMetrics(font()).height();
    m_pIcon->setPixmap(ui::Picture(ui::IDI_APPLICATION_ICON, QSize(side, side)));
    m_pIcon->setFixedSize(side, side);
    if (at >= 0) {
        // The icon goes where the placeholder was: after the text before it
        // on its line, plus one ideographic space.
        const QFontMetrics metrics(font());
        // Only the last line of before sets x, and the count of lines sets y: for before "ab\ncd",
        // x is the advance of "cd" plus U+3000 and y is one line spacing.
        const QStringList lines = before.split(QLatin1Char('\n'));
        const int x = metrics.horizontalAdvance(lines.last() + QChar(0x3000));
        const int y = static_cast<int>(lines.size() - 1) * metrics.lineSpacing();
        m_pIcon->move(x, y);
    } else {
        // With no placeholder the icon is hidden, and IconPosition then reports (-1, -1).
        m_pIcon->hide();
    }
    auto* help = new QLabel(QStringLiteral("<a href=\"help\">%1</a>").arg(res::LoadString(6111).toHtmlEscaped()), this);
    connect(help, &QLabel::linkActivated, this, [this] { OpenHelp(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addSpacing(12);
    layout->addWidget(m_pExplain);
    layout->addStretch(1);
    layout->addWidget(help);
}

QPoint CWizPage010Start::IconPosition() const
{
    return m_pIcon->isHidden() ? QPoint(-1, -1) : m_pIcon->pos();
}

void CWizPage010Start::OnSetActive()
{
    // When no isElevationReady service is supplied, the page counts as ready and offers the plain
    // Next button.
    const bool ready = !Services().isElevationReady || Services().isElevationReady();
    SetButtons(ready ? WIZBUTTONS_NEXT : WIZBUTTONS_NEXT_ELEVATE);
    // Each activation calls CreateProfileUUID, rebuilds the link folder name as "LUMATRA_"
    // followed by the new profile UUID and sets the password attempts to 5.
    if (CDataBase* store = CDataBase::Instance()) {
        store->CreateProfileUUID();
        store->GetLinkData().m_strFolderName.Set(QStringLiteral("LUMATRA_") +
                                                 store->GetAppData().m_strNewProfileUUID.Get());
        store->GetAppData().m_byPasswordAttempts.Set(5);
    }
    Register();
}

void CWizPage010Start::OnWizardNext()
{
    if (QueryBusy() != 0) {
        shell::ShowAppMessageBoxId(5047);
        return;
    }
    // A missing startShareServer service is treated as ELEVATION_FAILED, which none of the
    // branches below shows a message for, so the page stays silently.
    const ResultCode started = Services().startShareServer ? Services().startShareServer(GetSafeHwnd())
                                                           : CTRLWND_RESULT_ERROR_ELEVATION_FAILED;
    LTRACE("CWizPage010Start::OnWizardNext StartServer = 0x%08X\n", static_cast<unsigned>(started));
    // Only 0 moves on to page 101; the three elevation errors listed get their own messages, and
    // any other code leaves the page without one.
    if (started == 0) {
        SetNextPage(101, false);
        GoNext();
    } else if (started == CTRLWND_RESULT_ERROR_ELEVATION_POLICY) {
        shell::ShowAppMessageBoxId(5011);
    } else if (started == CTRLWND_RESULT_ERROR_ELEVATION_ACCESS) {
        shell::ShowAppMessageBoxId(5012);
    } else if (started == CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT) {
        shell::ShowAppMessageBoxId(5104);
    }
}

void CWizPage010Start::OpenHelp()
{
    shell::OpenManualPage(Services().programDir ? Services().programDir() : QString(),
                          shell::ManualPage::BeforeYouStart, Services().openDocument);
}

// ---------------------------------------------------------------- page 101

CWizPage020Explain::CWizPage020Explain(CLumatraInitDlg* wizard)
    : CWizPageBase(101, res::LoadString(6101), wizard)
{
    auto* header = new QLabel(res::LoadString(6112), this);
    MakeHeader(header);
    m_pList = new QTreeWidget(this);
    m_pList->setAccessibleName(res::LoadString(6112));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setColumnCount(2);
    m_pList->setHeaderLabels({res::LoadString(513), res::LoadString(514)});
    m_pList->header()->setSectionsClickable(true);
    m_pList->setMinimumSize(420, 160);
    // The name column takes a third of the viewport width less 30, but at least 120: a 600-pixel
    // viewport gives 170, a 420-pixel one gives 120.
    const int third = m_pList->viewport()->width() / 3;
    m_pList->setColumnWidth(0, std::max(third - 30, 120));
    connect(m_pList->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    // The selection is remembered by address, not by row, so Redraw can find the same device again
    // after a resort or new rows move it.
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] {
        const int index = SelectedIndex();
        m_bHasSelection = index >= 0;
        if (m_bHasSelection) {
            m_selectedAddress = m_rows[static_cast<size_t>(index)].address;
        }
        UpdateButtons();
    });
    m_pRefresh = new QPushButton(res::LoadString(6113), this);
    connect(m_pRefresh, &QPushButton::clicked, this, [this] { StartSearch(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pRefresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
}

void CWizPage020Explain::OnSetActive()
{
    // Set on every activation, so a search that finds nothing is repeated until a device appears
    // (see SEARCH_END).
    m_bAutoSearch = true;
    SetButtons(WIZBUTTONS_NEXT_DISABLED);
    Register();
    StartSearch();
}

void CWizPage020Explain::StartSearch()
{
    if (QueryBusy() != 0) {
        shell::ShowAppMessageBoxId(5047);
        return;
    }
    SetButtons(WIZBUTTONS_NEXT_DISABLED);
    m_pRefresh->setEnabled(false);
    // The indicator is created only once and kept across refreshes until EndSearchDisplay deletes
    // it.
    if (m_pSearching == nullptr) {
        m_pSearching = new CWizPage020DiscoverDlg(m_pList);
    }
    // Rows and selection are dropped before the request, so the results of the new search fill an
    // empty list.
    m_rows.clear();
    m_bHasSelection = false;
    Redraw();
    // OnNotify posts this same request 1 again when an automatic search ends with no rows.
    PostWizardRequest(1);
}

void CWizPage020Explain::EndSearchDisplay()
{
    m_pRefresh->setEnabled(true);
    // Deleting removes the overlay and resetting the pointer makes IsSearching false; a second
    // call deletes a null pointer, which does nothing.
    delete m_pSearching;
    m_pSearching = nullptr;
}

bool CWizPage020Explain::IsSearching() const
{
    return m_pSearching != nullptr;
}

void CWizPage020Explain::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg)
{
    // wParam names the notification; for the start and end notifications a nonzero lParam means
    // failure.
    switch (wParam) {
    case CTRLWND_NOTIFY_SEARCH_START:
        if (lParam != 0) {
            shell::ShowAppMessageBoxId(5018);
            EndSearchDisplay();
        }
        return;
    case CTRLWND_NOTIFY_SEARCH_LIST:
        // The list payload holds hexadecimal address texts; a message without a QStringList
        // payload is ignored.
        if (const QStringList* addresses = msg.PayloadAs<QStringList>()) {
            AddAddresses(*addresses);
        }
        return;
    case CTRLWND_NOTIFY_SEARCH_DEVICE:
        // The device payload must be exactly [name, address text]; any other size is ignored.
        if (const QStringList* pair = msg.PayloadAs<QStringList>(); pair && pair->size() == 2) {
            AddName(pair->at(0), pair->at(1));
        }
        return;
    case CTRLWND_NOTIFY_SEARCH_END:
        // A failed end shows message 5018 and removes the indicator, but leaves m_bAutoSearch as
        // it was.
        if (lParam != 0) {
            shell::ShowAppMessageBoxId(5018);
        } else if (m_bAutoSearch && m_rows.empty()) {
            // Nothing found yet: search again until a device shows up.
            PostWizardRequest(1);
            return;
        } else {
            // Once any search ends with rows, automatic repeats stop, so a later refresh that
            // finds nothing ends normally.
            m_bAutoSearch = false;
        }
        EndSearchDisplay();
        return;
    default:
        return;
    }
}

void CWizPage020Explain::AddAddresses(const QStringList& addresses)
{
    CDataBase* store = CDataBase::Instance();
    for (const QString& text : addresses) {
        bool ok = false;
        // Addresses are parsed as hexadecimal, so "001122334455" gives 0x001122334455; unparsable
        // text and addresses already listed are skipped, so repeated list notifications add no
        // duplicates.
        const uint64_t address = text.toULongLong(&ok, 16);
        if (!ok || std::any_of(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.address == address; })) {
            continue;
        }
        Row row;
        row.address = address;
        if (store != nullptr) {
            // The lock is held for the whole scan over the stored profiles; a row is marked
            // registered when any profile's phone address equals it.
            std::lock_guard guard(store->GetLock());
            for (int i = 0; i < store->GetProfileCount(); ++i) {
                if (store->GetProfile(i)->SP_BluetoothMacAddr.Get() == address) {
                    row.registered = true;
                }
            }
        }
        m_rows.push_back(row);
    }
    Resort();
}

void CWizPage020Explain::AddName(const QString& name, const QString& addressText)
{
    bool ok = false;
    const uint64_t address = addressText.toULongLong(&ok, 16);
    // A name that would break the stored profile is not taken: the row keeps
    // an empty name and cannot be chosen.
    if (!ok || HoldsLineBreakOrNul(name)) {
        return;
    }
    // A name for an address not yet listed is dropped; it is not kept for a later list.
    for (Row& row : m_rows) {
        if (row.address == address) {
            row.name = name.left(kMaxDeviceName);
        }
    }
    Resort();
}

QString CWizPage020Explain::AddressText(uint64_t address)
{
    QStringList bytes;
    for (int i = 0; i < 6; ++i) {
        // Byte i is taken from bits 8i to 8i+7, so 0x001122334455 shows as "55:44:33:22:11:00";
        // bits above 48 never show.
        bytes << QStringLiteral("%1").arg((address >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
    return bytes.join(QLatin1Char(':'));
}

bool CWizPage020Explain::NameLess(const Row& a, const Row& b)
{
    const int order = a.name.compare(b.name, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : AddressLess(a, b);
}

bool CWizPage020Explain::AddressLess(const Row& a, const Row& b)
{
    // Bytes are compared lowest first, the order the displayed text reads, so 0x0200 sorts before
    // 0x0101 although it is larger: their lowest bytes are 0x00 and 0x01.
    for (int i = 0; i < 6; ++i) {
        const auto x = (a.address >> (8 * i)) & 0xFF;
        const auto y = (b.address >> (8 * i)) & 0xFF;
        if (x != y) {
            return x < y;
        }
    }
    return false;
}

void CWizPage020Explain::SortBy(int column)
{
    // Clicking the sorted column again flips the direction; a new column always starts ascending.
    if (column == m_nSortColumn) {
        m_bAscending = !m_bAscending;
    } else {
        m_nSortColumn = column;
        m_bAscending = true;
    }
    Resort();
}

void CWizPage020Explain::Resort()
{
    if (m_nSortColumn == 0) {
        // Ties on the name stay in ascending address order either way.
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) {
            const int order = a.name.compare(b.name, Qt::CaseInsensitive);
            if (order != 0) {
                return m_bAscending ? order < 0 : order > 0;
            }
            return AddressLess(a, b);
        });
    } else {
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) {
            // Descending swaps the arguments instead of negating, so equal addresses still compare
            // false.
            return m_bAscending ? AddressLess(a, b) : AddressLess(b, a);
        });
    }
    Redraw();
}

void CWizPage020Explain::Redraw()
{
    // Signals are blocked so that clear and setCurrentItem do not run the selection handler, which
    // would overwrite the remembered address.
    const QSignalBlocker quiet(m_pList);
    m_pList->clear();
    for (const Row& row : m_rows) {
        QString address = AddressText(row.address);
        if (row.registered) {
            address += QLatin1Char(' ') + res::LoadString(kPairedMark);
        }
        auto* item = new QTreeWidgetItem(m_pList, {row.name, address});
        if (m_bHasSelection && row.address == m_selectedAddress) {
            m_pList->setCurrentItem(item);
        }
    }
    // If the remembered device is no longer among the rows, nothing was selected above and the
    // remembered selection is dropped.
    if (m_bHasSelection && SelectedIndex() < 0) {
        m_bHasSelection = false;
    }
    UpdateButtons();
}

void CWizPage020Explain::SelectRow(int index)
{
    // Indices outside the rows are ignored; a valid one goes through the selection handler, since
    // signals are not blocked here.
    if (index >= 0 && index < static_cast<int>(m_rows.size())) {
        m_pList->setCurrentItem(m_pList->topLevelItem(index));
    }
}

int CWizPage020Explain::SelectedIndex() const
{
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    // The item's top-level index equals its row index because Redraw adds the items in m_rows
    // order.
    return selected.isEmpty() ? -1 : m_pList->indexOfTopLevelItem(selected.first());
}

void CWizPage020Explain::UpdateButtons()
{
    // Only the page on show changes the sheet's buttons, so redraws while another page is current
    // leave them alone.
    if (Sheet() == nullptr || Sheet()->CurrentPage() != this) {
        return;
    }
    const int index = SelectedIndex();
    // A row whose name never arrived or was refused cannot be chosen.
    const bool named = index >= 0 && !m_rows[static_cast<size_t>(index)].name.isEmpty();
    SetButtons(named ? WIZBUTTONS_NEXT : WIZBUTTONS_NEXT_DISABLED);
}

void CWizPage020Explain::OnWizardNext()
{
    if (QueryBusy() != 0) {
        shell::ShowAppMessageBoxId(5047);
        return;
    }
    const int index = SelectedIndex();
    // Without a selected row that has a name, Next does nothing.
    if (index < 0 || m_rows[static_cast<size_t>(index)].name.isEmpty()) {
        return;
    }
    // Copied because m_rows is cleared before the page moves on.
    const Row row = m_rows[static_cast<size_t>(index)];
    if (row.registered &&
        shell::ShowAppMessageBoxId(5045, plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) != plat::IDYES) {
        return;
    }
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetAppData().m_strPhoneName.Set(row.name);
        store->GetAppData().m_qwPhoneAddress.Set(row.address);
    }
    m_rows.clear();
    m_bHasSelection = false;
    Redraw();
    EndSearchDisplay();
    SetNextPage(102, false);
    GoNext();
}

void CWizPage020Explain::OnQueryCancel()
{
    CWizPageBase::OnQueryCancel();
    PostWizardRequest(0x8001);
}
