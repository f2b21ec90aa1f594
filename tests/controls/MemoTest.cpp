// The memo: the line limit in both directions, the MaxLines setter, ScrollToEnd and the hover
// look.
#include "ControlTesting.h"

#include "controls/Qor_memo.h"

#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

std::string Numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "\n" : "") + std::to_string(i);
    return text;
}

} // namespace

TEST(Memo, LinesAddedBelowPushOutTheOldest) {
    TQor_memo memo;
    memo.SetMaxLines(3);
    for (const char* line : {"1", "2", "3", "4"})
        memo.AddLine(line);
    EXPECT_EQ(memo.Lines(), (Lines{"2", "3", "4"}));
    EXPECT_TRUE(memo.textCursor().atEnd());
}

TEST(Memo, LinesTypedNearTheTopPushOutTheNewest) {
    TQor_memo memo;
    memo.SetText("a\nb\nc");
    memo.SetMaxLines(3);
    int changes = 0;
    memo.OnChange = [&](TObject*) { ++changes; };
    memo.insertPlainText("x\n"); // the caret is on line 0, then 1
    EXPECT_EQ(memo.Lines(), (Lines{"x", "a", "b"}));
    EXPECT_EQ(memo.textCursor().position(), 0);
    EXPECT_EQ(changes, 1);
}

TEST(Memo, MaxLinesSetter) {
    TQor_memo memo;
    memo.SetText(Numbered(8));
    int changes = 0;
    memo.OnChange = [&](TObject*) { ++changes; };
    memo.SetMaxLines(5); // trims at once; the caret is at the start
    EXPECT_EQ(memo.Lines(), (Lines{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(changes, 1);
    for (int ignored : {1, 2, -1}) {
        memo.SetMaxLines(ignored);
        EXPECT_EQ(memo.MaxLines(), 5) << ignored;
    }
    memo.SetMaxLines(0);
    EXPECT_EQ(memo.MaxLines(), 0);
    EXPECT_EQ(memo.LineCount(), 5);
    memo.AddLine("6");
    EXPECT_EQ(memo.LineCount(), 6);
}

TEST(Memo, ScrollToEndIsOneScrollRequest) {
    TQor_memo memo;
    memo.resize(200, 80);
    memo.SetScrollBars(ssBoth);
    memo.SetText(Numbered(50));
    memo.show();
    int requests = 0;
    memo.OnVScroll = [&](TObject*) { ++requests; };
    QScrollBar& bar = *memo.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    memo.ScrollToEnd();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST(Memo, HoverLook) {
    TQor_memo memo;
    std::vector<std::string> events;
    memo.OnMouseEnter = [&](TObject*) { events.push_back("enter"); };
    memo.OnMouseLeave = [&](TObject*) { events.push_back("leave"); };
    TFont bold = memo.Font();
    bold.Style = fsBold;
    memo.SetFontMouseOver(bold);

    // MouseOverColor equal to Color: neither colour nor font change.
    SendEnter(memo);
    EXPECT_EQ(memo.Color(), clWindow);
    EXPECT_FALSE(memo.font().bold());
    SendLeave(memo);

    memo.SetMouseOverColor(clYellow);
    SendEnter(memo);
    EXPECT_EQ(memo.Color(), clYellow);
    EXPECT_EQ(memo.palette().color(QPalette::Base), ToQColor(clYellow));
    EXPECT_TRUE(memo.font().bold());
    SendLeave(memo);
    EXPECT_EQ(memo.Color(), clWindow);
    EXPECT_FALSE(memo.font().bold());
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
}
