#pragma once
// The message boxes of every window: titled with the program's name, their text shown as it
// stands (never as markup; a carriage return starts a new line), and centred over the window
// that asks. TSaveDialog is the file save dialog whose question before it names a file that
// exists is such a box. CentreOnShow centres the program's dialogs over their windows.

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <string>

// Centres the window over its parent's window each time it is shown (over the screen while
// the parent is hidden or there is none), unless the program has placed it. The toolkit's own
// placing guesses the size of window frames from other windows, which puts a dialog off
// centre where no window manager draws frames.
void CentreOnShow(QWidget& window);

// A message text for display: carriage returns become line breaks.
QString MessageText(const std::string& text);

// A message box over owner (nullptr: centred on the screen); not yet shown. Owned by owner.
QMessageBox* NewMessageBox(QMessageBox::Icon icon, const std::string& text,
                           QMessageBox::StandardButtons buttons, QWidget* owner);

// The save dialog. With OverwritePrompt, choosing a file that exists asks whether to replace
// it; No returns to the dialog.
class TSaveDialog final : public QFileDialog {
public:
    explicit TSaveDialog(QWidget* owner);

    bool OverwritePrompt = true;

    // The question before a file that exists is replaced.
    static std::string OverwriteQuestion(const QString& path);

    void accept() override;
};
