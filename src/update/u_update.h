#pragma once
// The "Internet Update" window: a progress bar, the message list and a "Close" button. When it
// has been shown ("Check for Update") and then becomes active while no check runs, it runs the
// update check (UpdateCheck) and shows its steps; any other activation (after one of the
// check's dialogs, or from another program) starts none. It keeps its place and size in
// "InternetUpdate.ini" of the program folder, held within the screen; its border is fixed.
//
// The program creates it once and shows it modally from "Check for Update"; closing only
// hides it. The update server is the built-in host on port 4995, or the server named by
// KELVOR_UPDATE_SERVER (host or host:port; a value that names none ends every check in the
// error box); Check().Server changes it and the waits.

#include "controls/Qor_grbutton.h"
#include "controls/Qor_memo.h"
#include "controls/Qor_progressbar.h"
#include "platform/Clock.h"
#include "update/UpdateCheck.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

class TF_Update final : public QDialog, public UpdateOwner {
public:
    // Reads the own build, the update key of the settings file and the saved place and size.
    explicit TF_Update(const Clock& clock, QWidget* parent = nullptr);
    // Writes the place and size to "InternetUpdate.ini".
    ~TF_Update() override;

    TQor_progressbar* const Qor_progressbar1;
    TQor_memo* const Qor_memo1;
    TQor_grbutton* const Qor_grbutton1;
    // The dialogs of a running check while they are open.
    QPointer<QFileDialog> SaveDialog1;
    QPointer<QMessageBox> MessageBox1;

    UpdateCheck& Check() { return FCheck; }
    bool Busy() const { return FCheck.Busy(); }
    // The folder of "InternetUpdate.ini" (the program folder).
    const std::string& SettingsFolder() const { return FSettingsFolder; }

    // The owner's part: the message list, the bar, the dialogs.
    void ClearMessages() override;
    void AddMessage(const std::string& text) override;
    void SetBarCaption(const std::string& caption) override;
    void SetBarPosition(double position) override;
    void SetBarMax(double max) override;
    QCoro::Task<std::optional<std::string>> ChooseSavePath(std::string proposedPath) override;
    QCoro::Task<bool> Confirm(std::string question) override;
    void ShowError(const std::string& message) override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormActivate();
    // The bar and the list fill the width; "Close" keeps to the lower right corner.
    void LayOut();

    const Clock& FClock;
    UpdateCheck FCheck;
    std::string FSettingsFolder;
    // Shown since the last check began: the next activation checks.
    bool FCheckOnActivation = false;
};
