// The message boxes and the save dialog every window uses.
#include "controls/MessageBoxes.h"

#include "common/Defaults.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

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
    // The toolkit centres a box over its owner's window, or on the screen without one.
    return box;
}

TSaveDialog::TSaveDialog(QWidget* owner) : QFileDialog(owner) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The dialog's own question would carry the dialog's title: this one asks instead.
    setOption(QFileDialog::DontConfirmOverwrite);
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
