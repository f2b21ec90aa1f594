#pragma once
// The dialogs through which the windows ask the user something or tell him something: message
// boxes, the file save and open dialogs, and windows shown modally (the password prompt, the
// set-password dialog, the about box, the update window). The main window receives them at
// construction; the program passes QtUserDialogs, tests answer without a person.

#include "controls/MessageBoxes.h"

#include <QDialog>
#include <QPointer>

#include <string>

enum class TMsgDlgType { mtError, mtInformation, mtConfirmation };

// A file dialog's settings, kept between two uses as the window's dialog component keeps them.
struct TFileDialog {
    std::string InitialDir;
    // Set before the dialog opens; the chosen file's full path after a confirmed choice.
    std::string FileName;
    // Added to a name typed without one, with its dot (".txt").
    std::string DefaultExt;
    // Pairs of description and pattern, separated by '|': "Text files (*.txt)|*.txt".
    std::string Filter;
    // The save dialog asks before it names a file that exists.
    bool OverwritePrompt = false;
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A modal message box with the icon of its type; "\r" starts a new line. Error and
    // information boxes have an OK button and return true; a confirmation has Yes and No and
    // returns true for Yes.
    virtual bool MessageDlg(const std::string& text, TMsgDlgType type) = 0;
    // The file save and open dialogs: true when the user chose a file (dialog.FileName).
    virtual bool ExecuteSave(TFileDialog& dialog) = 0;
    virtual bool ExecuteOpen(TFileDialog& dialog) = 0;
    // Shows the window modally and returns when it has been closed.
    virtual void ShowModal(QDialog& window) = 0;
};

// The toolkit's own message boxes and file dialogs, titled with the program's name and centred
// over the window that asks: the modal window open at the moment, else the owner (the main
// window) while it is shown, else the screen.
class QtUserDialogs final : public UserDialogs {
public:
    QPointer<QWidget> Owner;

    bool MessageDlg(const std::string& text, TMsgDlgType type) override;
    bool ExecuteSave(TFileDialog& dialog) override;
    bool ExecuteOpen(TFileDialog& dialog) override;
    void ShowModal(QDialog& window) override;

private:
    QWidget* AskingWindow() const;
};

// The filter's pairs as the toolkit's name filters: "Text files (*.txt)".
QStringList NameFilters(const std::string& filter);
