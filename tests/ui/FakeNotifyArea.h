#pragma once
// A notification area in memory: it records every add, modify and delete, takes the icon only
// while a tray "exists" (TrayWindow not 0), and lets the test send the icon's messages and
// place the pointer.

#include "ui/NotifyArea.h"

#include <string>
#include <vector>

class FakeNotifyArea final : public NotifyArea {
public:
    bool Add(const NotifyIconData& data) override {
        Record("add");
        if (TrayWindow == 0)
            return false;
        Shown = data;
        Present = true;
        return true;
    }
    bool Modify(const NotifyIconData& data) override {
        Record("modify");
        if (!Present)
            return false;
        Shown = data;
        return true;
    }
    bool Delete() override {
        Record("delete");
        if (!Present || RefuseDelete)
            return false;
        Present = false;
        return true;
    }
    std::intptr_t FindTrayWindow() override { return TrayWindow; }
    QPoint CursorPos() const override { return Cursor; }
    bool ReportsPointerMoves() const override { return PointerMoves; }
    bool ReportsTrayChanges() const override { return TrayChanges; }
    Qt::KeyboardModifiers KeyState() const override { return Keys; }

    // The platform says that the notification area changed.
    void ChangeTray(std::intptr_t window) {
        TrayWindow = window;
        SendTrayChanged();
    }

    // The icon's callback message with a mouse message.
    void Mouse(unsigned mouseMessage) { Send(WM_TRAYCALLBACK, 0, mouseMessage); }
    std::intptr_t Message(unsigned msg, std::intptr_t wParam) {
        TMessage message{msg, wParam, 0, 0};
        WndProc(message);
        return message.Result;
    }

    std::intptr_t TrayWindow = 1;
    // What the area reports; read when the component is made.
    bool PointerMoves = true;
    bool TrayChanges = false;
    bool RefuseDelete = false;
    bool Present = false;
    NotifyIconData Shown;
    QPoint Cursor{100, 100};
    Qt::KeyboardModifiers Keys = Qt::NoModifier;
    std::vector<std::string> Calls;
    // Where the calls are also recorded, to be read after the component and this are gone.
    std::vector<std::string>* Journal = nullptr;

private:
    void Record(const char* call) {
        Calls.push_back(call);
        if (Journal)
            Journal->push_back(call);
    }
};
