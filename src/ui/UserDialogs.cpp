// The toolkit's message boxes and file dialogs.
#include "ui/UserDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

QString MessageText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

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

bool QtUserDialogs::MessageDlg(const std::string& text, TMsgDlgType type) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (type == TMsgDlgType::mtInformation) {
        icon = QMessageBox::Information;
    } else if (type == TMsgDlgType::mtConfirmation) {
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
    }
    QMessageBox box(icon, QApplication::applicationName(), MessageText(text), buttons,
                    QApplication::activeWindow());
    return box.exec() != QMessageBox::No;
}

namespace {

bool ExecuteFileDialog(TFileDialog& dialog, QFileDialog::AcceptMode mode) {
    QFileDialog box(QApplication::activeWindow());
    box.setAcceptMode(mode);
    box.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                    : QFileDialog::ExistingFile);
    if (!dialog.OverwritePrompt)
        box.setOption(QFileDialog::DontConfirmOverwrite);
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
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    dialog.FileName = box.selectedFiles().constFirst().toStdString();
    return true;
}

} // namespace

bool QtUserDialogs::ExecuteSave(TFileDialog& dialog) {
    return ExecuteFileDialog(dialog, QFileDialog::AcceptSave);
}

bool QtUserDialogs::ExecuteOpen(TFileDialog& dialog) {
    return ExecuteFileDialog(dialog, QFileDialog::AcceptOpen);
}

void QtUserDialogs::ShowModal(QDialog& window) {
    window.exec();
}
