// The message boxes and the save dialog every window uses.
#include "controls/MessageBoxes.h"

#include "common/Defaults.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QScreen>

#include <memory>

namespace {

class Centring final : public QObject {
public:
    explicit Centring(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || event->spontaneous())
            return false;
        // Placed by the program, or moved by the user since it was centred: it stays there.
        if (window->testAttribute(Qt::WA_Moved) && window->pos() != FPlaced)
            return false;
        const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        QRect over;
        if (owner && owner->isVisible() && !owner->isMinimized())
            over = owner->geometry();
        else if (const QScreen* screen = window->screen())
            over = screen->availableGeometry();
        if (over.isEmpty())
            return false;
        QRect place(QPoint(), window->size());
        place.moveCenter(over.center());
        // Moved by the program: the toolkit's own placing (in the dialog's show event, after
        // this) leaves it there.
        window->move(place.topLeft());
        FPlaced = place.topLeft();
        return false;
    }

private:
    QPoint FPlaced{-1, -1};
};

} // namespace

void CentreOnShow(QWidget& window) {
    new Centring(window);
}

QString MessageText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QMessageBox* NewMessageBox(QMessageBox::Icon icon, const std::string& text,
                           QMessageBox::StandardButtons buttons, QWidget* owner) {
    const QString title = QString::fromUtf8(kProgramTitle.data(), kProgramTitle.size());
    auto* box = new QMessageBox(icon, title, MessageText(text), buttons, owner);
    box->setTextFormat(Qt::PlainText);
    CentreOnShow(*box);
    return box;
}

TSaveDialog::TSaveDialog(QWidget* owner) : QFileDialog(owner) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The dialog's own question would carry the dialog's title: this one asks instead.
    setOption(QFileDialog::DontConfirmOverwrite);
    CentreOnShow(*this);
}

std::string TSaveDialog::OverwriteQuestion(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString() +
           " already exists.\rDo you want to replace it?";
}

void TSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (OverwritePrompt && !files.isEmpty() && QFileInfo(files.constFirst()).isFile()) {
        const std::unique_ptr<QMessageBox> box(
            NewMessageBox(QMessageBox::Warning, OverwriteQuestion(files.constFirst()),
                          QMessageBox::Yes | QMessageBox::No, this));
        box->setDefaultButton(QMessageBox::No);
        if (box->exec() != QMessageBox::Yes)
            return;
    }
    QFileDialog::accept();
}
