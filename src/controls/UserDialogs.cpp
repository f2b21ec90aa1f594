// The toolkit's message boxes and file dialogs.
#include "controls/UserDialogs.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QMessageBox>

#include <memory>

QStringList NameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // The toolkit takes the patterns from the parentheses at the end of the description.
        if (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
            filters << description;
        else
            filters << description + QLatin1String(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

namespace {

// The box of a message type: its icon and buttons.
QMessageBox* MessageBoxOfType(TMsgDlgType type, const std::string& text, QWidget* owner) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (type == TMsgDlgType::mtInformation) {
        icon = QMessageBox::Information;
    } else if (type == TMsgDlgType::mtConfirmation) {
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
    }
    return NewMessageBox(icon, text, buttons, owner);
}

// The dialog set up as the settings say.
void SetUp(const TFileDialog& dialog, QFileDialog& box) {
    if (dialog.ClearHistory)
        box.setHistory({});
    if (!dialog.InitialDir.empty())
        box.setDirectory(QString::fromStdString(dialog.InitialDir));
    const QStringList filters = NameFilters(dialog.Filter);
    if (!filters.isEmpty())
        box.setNameFilters(filters);
    QString extension = QString::fromStdString(dialog.DefaultExt);
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    box.setDefaultSuffix(extension);
    // A name with wildcards ("*.CSV") only repeats the filter.
    const QString name = QString::fromStdString(dialog.FileName);
    if (!name.isEmpty() && !name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')))
        box.selectFile(name);
}

bool ExecuteFileDialog(TFileDialog& dialog, QFileDialog& box) {
    SetUp(dialog, box);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    dialog.FileName = box.selectedFiles().constFirst().toStdString();
    return true;
}

} // namespace

QWidget* QtUserDialogs::AskingWindow() const {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    return Owner && Owner->isVisible() ? Owner.data() : nullptr;
}

bool QtUserDialogs::MessageDlg(const std::string& text, TMsgDlgType type) {
    const std::unique_ptr<QMessageBox> box(MessageBoxOfType(type, text, AskingWindow()));
    return box->exec() != QMessageBox::No;
}

bool QtUserDialogs::ExecuteSave(TFileDialog& dialog) {
    TSaveDialog box(AskingWindow());
    box.OverwritePrompt = dialog.OverwritePrompt;
    return ExecuteFileDialog(dialog, box);
}

bool QtUserDialogs::ExecuteOpen(TFileDialog& dialog) {
    QFileDialog box(AskingWindow());
    CentreOnShow(box);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::ExistingFile);
    return ExecuteFileDialog(dialog, box);
}

void QtUserDialogs::ShowModal(QDialog& window) {
    window.exec();
}

// The boxes and dialogs a coroutine awaits are deleted once their answer has been read: the
// awaited signal reaches the coroutine through the event loop, and a box deleted on closing
// would be gone by then.

QCoro::Task<bool> QtUserDialogs::Confirm(std::string question) {
    const QPointer<QMessageBox> box =
        MessageBoxOfType(TMsgDlgType::mtConfirmation, question, AskingWindow());
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
    box->deleteLater();
    co_return yes;
}

QCoro::Task<std::optional<std::string>> QtUserDialogs::ChooseSavePath(TFileDialog dialog) {
    const QPointer<TSaveDialog> box = new TSaveDialog(AskingWindow());
    box->OverwritePrompt = dialog.OverwritePrompt;
    SetUp(dialog, *box);
    box->open();
    const int result = co_await qCoro(box.data(), &QDialog::finished);
    const QStringList files = box->selectedFiles();
    box->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst().toStdString();
}

void QtUserDialogs::ShowMessage(const std::string& text, TMsgDlgType type) {
    QMessageBox* box = MessageBoxOfType(type, text, AskingWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
