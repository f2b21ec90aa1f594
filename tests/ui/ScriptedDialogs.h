#pragma once
// Dialogs answered by the test: every message box is recorded with its type and answered from
// a queue (Yes when the queue is empty), file dialogs record how they were set up and return
// the file the test names (or are cancelled), and modal windows are shown and handed to a
// script that acts as the user would, then closed if the script left them open.

#include "controls/UserDialogs.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ScriptedDialogs final : public UserDialogs {
public:
    struct Message {
        std::string text;
        TMsgDlgType type;
        bool operator==(const Message&) const = default;
    };

    bool MessageDlg(const std::string& text, TMsgDlgType type) override {
        Messages.push_back({text, type});
        if (Answers.empty())
            return true;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    bool ExecuteSave(TFileDialog& dialog) override { return Execute(dialog, "save"); }
    bool ExecuteOpen(TFileDialog& dialog) override { return Execute(dialog, "open"); }
    void ShowModal(QDialog& window) override {
        Shown.push_back(window.windowTitle().toStdString());
        window.show();
        if (Modal)
            Modal(window);
        if (window.isVisible())
            window.close();
    }
    QCoro::Task<bool> Confirm(std::string question) override {
        co_return MessageDlg(question, TMsgDlgType::mtConfirmation);
    }
    QCoro::Task<std::optional<std::string>> ChooseSavePath(TFileDialog dialog) override {
        if (!Execute(dialog, "save"))
            co_return std::nullopt;
        co_return dialog.FileName;
    }
    void ShowMessage(const std::string& text, TMsgDlgType type) override { MessageDlg(text, type); }

    std::vector<Message> Messages;
    std::deque<bool> Answers;
    // The next file dialog's choice; nothing cancels it.
    std::optional<std::string> Choice;
    // The file dialogs as they were set up when they opened: "save" or "open", then the dialog.
    std::vector<std::pair<std::string, TFileDialog>> FileDialogs;
    std::function<void(QDialog&)> Modal;
    std::vector<std::string> Shown;

private:
    bool Execute(TFileDialog& dialog, const char* kind) {
        FileDialogs.emplace_back(kind, dialog);
        if (!Choice)
            return false;
        dialog.FileName = *Choice;
        return true;
    }
};

inline void PrintTo(const ScriptedDialogs::Message& m, std::ostream* os) {
    const char* types[] = {"error", "information", "confirmation"};
    *os << types[static_cast<int>(m.type)] << " \"" << m.text << "\"";
}
