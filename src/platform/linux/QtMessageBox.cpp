// Message boxes of a desktop session, shown with Qt's standard dialog.
#include "platform/MessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace plat {

namespace {

// The window a box belongs with: the program's modal window on screen, else
// its active window, else the last of its visible windows.
QWidget* OwnerWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    QWidget* last = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) {
            last = window;
        }
    }
    return last;
}

// Keeps an open box above the program's other windows: one that is shown or
// activated while the box waits for its answer (the copy start view coming
// back when the copy the box reports has ended) would otherwise cover the
// box, which the user could then reach only by clicking the blocked window.
class CKeepOnTop : public QObject {
public:
    explicit CKeepOnTop(QMessageBox* box) : m_box(box) { qApp->installEventFilter(this); }
    ~CKeepOnTop() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) && m_box &&
            m_box->isVisible()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget != m_box && !m_box->isAncestorOf(widget)) {
                QPointer<QMessageBox> box = m_box;
                QTimer::singleShot(0, m_box, [box] {
                    if (box && box->isVisible()) {
                        box->raise();
                        box->activateWindow();
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QMessageBox> m_box;
};

class CQtMessageBox : public IMessageBox {
public:
    int Show(const MessageBoxRequest& request) override
    {
        QMessageBox box;
        box.setWindowTitle(request.caption);
        box.setText(request.text);
        switch (request.style & MB_ICONMASK) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        const bool second = (request.style & MB_DEFMASK) == MB_DEFBUTTON2;
        switch (request.style & MB_TYPEMASK) {
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
            break;
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        if (request.style & (MB_TOPMOST | MB_SYSTEMMODAL)) {
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        }
        if (request.owner == 0 || (request.style & MB_SYSTEMMODAL)) {
            box.setWindowModality(Qt::ApplicationModal);
        }
        // Transient for the window it belongs with, so that the window
        // manager keeps it above that window (without being owned by it: the
        // window may go while the box is open).
        if (QWidget* owner = OwnerWindow(); owner && owner->windowHandle()) {
            box.winId();
            box.windowHandle()->setTransientParent(owner->windowHandle());
        }
        CKeepOnTop keepOnTop(&box);
        switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
};

} // namespace

std::unique_ptr<IMessageBox> CreateQtMessageBox()
{
    return std::make_unique<CQtMessageBox>();
}

} // namespace plat
