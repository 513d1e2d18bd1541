// Message boxes of a desktop session, shown with Qt's standard dialog.
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace plat {

namespace {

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
