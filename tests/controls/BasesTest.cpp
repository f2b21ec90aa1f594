// What every control gets from the bases: its revision text and the pointer events.
#include "ControlTesting.h"

#include "controls/Qor_edit.h"
#include "controls/Qor_gradient.h"
#include "controls/Qor_grbutton.h"
#include "controls/Qor_label.h"
#include "controls/Qor_listbox.h"
#include "controls/Qor_memo.h"
#include "controls/Qor_progressbar.h"

#include <gtest/gtest.h>

// Checks two things each of these controls gets from the shared bases. The first is Version(),
// which is a revision tag, a slash and kMakerContact, and which SetVersion replaces verbatim. The
// second is the OnMouseEnter and OnMouseLeave handlers, which the toolkit's enter and leave events
// call with the control itself as sender. SendEnter and SendLeave from ControlTesting deliver
// those events.
TEST(Bases, VersionIsTheRevisionTagAndTheMakersContact) {
    const std::string contact(kMakerContact);
    TQor_grbutton button;
    TQor_gradient gradient;
    TQor_edit edit;
    TQor_label label;
    TQor_listbox list;
    TQor_progressbar bar;
    TQor_memo memo;
    EXPECT_EQ(button.Version(), "r1.10/" + contact);
    EXPECT_EQ(gradient.Version(), "r1.07/" + contact);
    EXPECT_EQ(edit.Version(), "r1.11/" + contact);
    EXPECT_EQ(label.Version(), "r1.03/" + contact);
    EXPECT_EQ(list.Version(), "r1.21/" + contact);
    EXPECT_EQ(bar.Version(), "r1.09/" + contact);
    EXPECT_EQ(memo.Version(), "r1.06/" + contact);
    // The bases store a written text as it stands.
    button.SetVersion("x");
    EXPECT_EQ(button.Version(), "x");
}

TEST(Bases, PointerEventsComeFromTheToolkit) {
    TQor_progressbar bar;
    std::vector<std::string> seen;
    bar.OnMouseEnter = [&](TObject* sender) {
        EXPECT_EQ(sender, &bar);
        seen.push_back("enter");
    };
    bar.OnMouseLeave = [&](TObject*) { seen.push_back("leave"); };
    SendEnter(bar);
    SendLeave(bar);
    // The vector keeps order, so this passes only if each handler ran during its own Send call,
    // and ran once.
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "leave"}));
    // An unattached event is skipped.
    bar.OnMouseEnter = nullptr;
    SendEnter(bar);
    // Still two entries: with a null handler the enter event is neither recorded nor an error.
    EXPECT_EQ(seen.size(), 2u);
}
