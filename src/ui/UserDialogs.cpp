// The toolkit's message boxes and file dialogs.
#include "ui/UserDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <memory>

// Splits on '|' and takes the parts in pairs of description and patterns, so an odd last part
// without patterns is dropped and an empty filter gives no filters. Patterns separated by ';'
// become space-separated. Example: "CSV|*.csv;*.txt" gives "CSV (*.csv *.txt)", while "Text files
// (*.txt)|*.txt" stays "Text files (*.txt)" because its description already ends with the
// patterns.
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

// mtError and any other type keep the critical icon and a single OK button.
bool QtUserDialogs::MessageDlg(const std::string& text, TMsgDlgType type) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (type == TMsgDlgType::mtInformation) {
        icon = QMessageBox::Information;
    } else if (type == TMsgDlgType::mtConfirmation) {
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
    }
    const std::unique_ptr<QMessageBox> box(NewMessageBox(icon, text, buttons, AskingWindow()));
    // Only a No answer gives false, so an OK box always returns true.
    return box->exec() != QMessageBox::No;
}

// Prefers the visible modal window of the moment, then Owner while it is visible. The QPointer
// reads null once the owner has been deleted. Otherwise it returns null, and the box has no
// parent.
QWidget* QtUserDialogs::AskingWindow() const {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    return Owner && Owner->isVisible() ? Owner.data() : nullptr;
}

namespace {

// Applies the settings to the box: an empty InitialDir or Filter leaves the box's own choice. On
// cancel, or with nothing selected, dialog is left unchanged and the result is false.
bool ExecuteFileDialog(TFileDialog& dialog, QFileDialog& box) {
    if (!dialog.InitialDir.empty())
        box.setDirectory(QString::fromStdString(dialog.InitialDir));
    const QStringList filters = NameFilters(dialog.Filter);
    if (!filters.isEmpty())
        box.setNameFilters(filters);
    // The box wants the suffix without its dot, so ".txt" becomes "txt". An empty DefaultExt sets
    // an empty suffix.
    QString extension = QString::fromStdString(dialog.DefaultExt);
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    box.setDefaultSuffix(extension);
    // A name with wildcards ("*.CSV") only repeats the filter.
    const QString name = QString::fromStdString(dialog.FileName);
    if (!name.isEmpty() && !name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')))
        box.selectFile(name);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    // Only the first selected path is kept.
    dialog.FileName = box.selectedFiles().constFirst().toStdString();
    return true;
}

} // namespace

bool QtUserDialogs::ExecuteSave(TFileDialog& dialog) {
    TSaveDialog box(AskingWindow());
    // Only OverwritePrompt is copied here; the other settings are applied by ExecuteFileDialog.
    box.OverwritePrompt = dialog.OverwritePrompt;
    return ExecuteFileDialog(dialog, box);
}

bool QtUserDialogs::ExecuteOpen(TFileDialog& dialog) {
    QFileDialog box(AskingWindow());
    CentreOnShow(box);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile limits the choice to one file that already exists.
    box.setFileMode(QFileDialog::ExistingFile);
    return ExecuteFileDialog(dialog, box);
}

void QtUserDialogs::ShowModal(QDialog& window) {
    // The dialog's result code is discarded; callers read what they need from the window itself.
    window.exec();
}
