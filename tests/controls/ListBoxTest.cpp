// The owner-drawn list box: line colours, selection, the disabled marker, columns, progress,
// sorting, clicks and keys, and the synchronised list.
#include "ControlTesting.h"

#include "controls/Qor_listbox.h"

#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

bool IsRed(Rgb c) {
    return c.r > 150 && c.g < 90 && c.b < 90;
}
bool IsBlue(Rgb c) {
    return c.b > 150 && c.r < 90 && c.g < 90;
}
bool IsLime(Rgb c) {
    return c == Rgb{0, 255, 0};
}

// The rows of line i (16 pixels high).
TRect Line(int i, int left = 0, int right = 300) {
    return {left, 16 * i, right, 16 * i + 16};
}

class ListBoxTest : public testing::Test {
protected:
    ListBoxTest() {
        List.SetBorderStyle(bsNone);
        List.resize(300, 100);
        List.show();
        List.OnClick = [this](TObject*) { ++Clicks; };
    }

    TQor_listbox List;
    int Clicks = 0;
};

} // namespace

TEST_F(ListBoxTest, AlternatingAndSelectedLineColours) {
    List.SetItems({"one", "two", "three"});
    QImage image = Render(List);
    EXPECT_EQ(PixelAt(image, 250, 8), ToRgb(clWhite)) << "line 0: LineColorEven";
    EXPECT_EQ(PixelAt(image, 250, 24), (Rgb{204, 204, 204})) << "line 1: LineColorOdd";
    EXPECT_EQ(PixelAt(image, 250, 40), ToRgb(clWhite));
    EXPECT_EQ(PixelAt(image, 250, 70), ToRgb(clWhite)) << "below the lines: Color";

    TFont red = List.Font();
    red.Color = clRed;
    List.SetFontSelected(red);
    List.SetItemIndex(1);
    image = Render(List);
    EXPECT_EQ(PixelAt(image, 250, 24), ToRgb(clYellow));
    EXPECT_FALSE(ColumnsWhere(image, Line(1), IsRed).Empty());
    EXPECT_TRUE(ColumnsWhere(image, Line(0), IsRed).Empty());
    EXPECT_FALSE(ColumnsWhere(image, Line(0), IsDark).Empty());
}

TEST_F(ListBoxTest, DisabledMarkerIsCutOffAndDrawnInFontDisabled) {
    TFont blue = List.Font();
    blue.Color = clBlue;
    List.SetFontDisabled(blue);
    List.SetItems({"<!--host", "host"});
    QImage image = Render(List);
    const Span marked = ColumnsWhere(image, Line(0), IsBlue);
    const Span plain = ColumnsWhere(image, Line(1), IsDark);
    ASSERT_FALSE(marked.Empty());
    EXPECT_EQ(marked.first, plain.first);
    EXPECT_EQ(marked.last, plain.last);
    EXPECT_TRUE(ColumnsWhere(image, Line(0), IsDark).Empty());
    // Selected, the line keeps FontDisabled.
    List.SetItemIndex(0);
    image = Render(List);
    EXPECT_EQ(ColumnsWhere(image, Line(0), IsBlue).last, plain.last);
}

TEST_F(ListBoxTest, ColumnsAtTheSeparator) {
    List.SetItems({"a||b||c", "||x"});
    QImage image = Render(List);
    EXPECT_LE(ColumnsWhere(image, Line(0, 0, 60), IsDark).first, 1);
    EXPECT_EQ(ColumnsWhere(image, Line(0, 60, 150), IsDark).first / 2, 92 / 2);
    EXPECT_EQ(ColumnsWhere(image, Line(0, 150, 300), IsDark).first / 2, 184 / 2);
    // A line that begins with the separator has an empty first column.
    EXPECT_TRUE(ColumnsWhere(image, Line(1, 0, 92), IsDark).Empty());
    EXPECT_FALSE(ColumnsWhere(image, Line(1, 92, 150), IsDark).Empty());

    // One explicit column of 50: its text starts 1 pixel in and is clipped at 50.
    List.SetColumnDefaultWidth(50);
    List.SetColumns(1);
    List.SetColumnDefaultWidth(92);
    List.SetItems({"WWWWWWWWWWWW||b"});
    image = Render(List);
    const Span first = ColumnsWhere(image, Line(0, 0, 50), IsDark);
    EXPECT_GE(first.first, 1);
    EXPECT_LE(first.first, 2);
    EXPECT_FALSE(ColumnsWhere(image, Line(0, 50, 58), IsDark).Empty()) << "b at 50";
    EXPECT_TRUE(ColumnsWhere(image, Line(0, 60, 300), IsDark).Empty()) << "clipped";
}

TEST_F(ListBoxTest, ColumnsKeepTheirWidthsWhenTheCountChanges) {
    List.SetColumns(3);
    EXPECT_EQ(List.ColumnWidths(), (std::vector<int>{92, 92, 92}));
    List.SetColumns(1);
    EXPECT_EQ(List.ColumnWidths(), (std::vector<int>{92}));
    List.SetColumnDefaultWidth(60);
    List.SetColumns(2);
    EXPECT_EQ(List.ColumnWidths(), (std::vector<int>{92, 60}));
    EXPECT_EQ(List.Columns(), 2);
    List.SetColumns(-1);
    EXPECT_EQ(List.Columns(), 0);
}

TEST_F(ListBoxTest, ItemProgress) {
    List.SetItems({"a", "b", "c"});
    List.SetItemProgress(0, 50);
    List.SetItemProgress(5, 10);
    EXPECT_EQ(List.ItemProgress(0), 50);
    EXPECT_EQ(List.ItemProgress(1), -1) << "no entry";
    EXPECT_EQ(List.ItemProgress(-1), -1);
    EXPECT_EQ(List.ItemProgress(3), -1);
    EXPECT_EQ(List.ItemProgress(5), -1) << "beyond the last line";

    // 50 % of 200 pixels: the bar ends one pixel short, on the columns 0 .. 98 and the rows
    // 0 .. 14 of the line.
    List.resize(200, 100);
    QImage image = Render(List);
    EXPECT_FALSE(IsLime(PixelAt(image, 50, 5))) << "ProgressExists is off";
    List.SetProgressExists(true);
    image = Render(List);
    EXPECT_TRUE(IsLime(PixelAt(image, 98, 5)));
    EXPECT_FALSE(IsLime(PixelAt(image, 99, 5)));
    EXPECT_TRUE(IsLime(PixelAt(image, 50, 14)));
    EXPECT_FALSE(IsLime(PixelAt(image, 50, 15)));
    EXPECT_TRUE(ColumnsWhere(image, Line(1, 0, 200), IsLime).Empty());
}

TEST_F(ListBoxTest, SortedListsUseTheServerListOrder) {
    List.SetItems({"c", "A"});
    EXPECT_EQ(List.Items(), (std::vector<std::string>{"c", "A"}));
    List.SetSorted(true);
    EXPECT_EQ(List.Items(), (std::vector<std::string>{"A", "c"}));
    List.SetItemIndex(1);
    EXPECT_EQ(List.Add("b"), 1);
    EXPECT_EQ(List.Add("a"), 1) << "after the equal entry A";
    EXPECT_EQ(List.Items(), (std::vector<std::string>{"A", "a", "b", "c"}));
    EXPECT_EQ(List.ItemIndex(), 3) << "the selected line stays selected";
    List.Delete(3);
    EXPECT_EQ(List.ItemIndex(), -1);
}

TEST_F(ListBoxTest, PointerOverGivesTheHoverLook) {
    List.SetItems({"one", "two"});
    List.SetLineColoring(false);
    List.SetMouseOverColor(RGBColor(255, 255, 183));
    TFont red = List.Font();
    red.Color = clRed;
    List.SetFontMouseOver(red);
    int entered = 0;
    List.OnMouseEnter = [&](TObject*) { ++entered; };
    SendEnter(List);
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(List.MouseIsOver());
    QImage image = Render(List);
    EXPECT_EQ(PixelAt(image, 250, 24), (Rgb{255, 255, 183}));
    EXPECT_EQ(PixelAt(image, 250, 70), ToRgb(clWhite)) << "below the lines";
    // The hover face, in the normal font's colour.
    EXPECT_TRUE(ColumnsWhere(image, Line(1), IsRed).Empty());
    SendLeave(List);
    EXPECT_FALSE(List.MouseIsOver());
    EXPECT_EQ(PixelAt(Render(List), 250, 24), ToRgb(clWhite));
}

TEST_F(ListBoxTest, ClicksAndKeysSelectLines) {
    List.SetItems({"a", "b", "c"});
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(10, 24));
    EXPECT_EQ(List.ItemIndex(), 1);
    EXPECT_EQ(Clicks, 1);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(10, 80));
    EXPECT_EQ(List.ItemIndex(), 1) << "below the lines";
    EXPECT_EQ(Clicks, 1);

    std::vector<int> keys;
    List.OnKeyDown = [&](TObject*, int& key, Qt::KeyboardModifiers) {
        keys.push_back(key);
        if (key == Qt::Key_Up)
            key = 0;
    };
    QTest::keyClick(&List, Qt::Key_Down);
    EXPECT_EQ(List.ItemIndex(), 2);
    EXPECT_EQ(Clicks, 2);
    QTest::keyClick(&List, Qt::Key_Up); // swallowed by the handler
    EXPECT_EQ(List.ItemIndex(), 2);
    QTest::keyClick(&List, Qt::Key_A);
    EXPECT_EQ(List.ItemIndex(), 0);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_A}));
}

TEST(ListBoxSync, ListsThatNameEachOtherPassClicksAndScrollsOnce) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back("line " + std::to_string(i));
    TQor_listbox a;
    TQor_listbox b;
    for (TQor_listbox* list : {&a, &b}) {
        list->SetBorderStyle(bsNone);
        list->resize(200, 100);
        list->SetItems(lines);
        list->show();
    }
    a.SetSynchronizedList(&b);
    b.SetSynchronizedList(&a);
    std::vector<std::string> clicks;
    a.OnClick = [&](TObject*) { clicks.push_back("a"); };
    b.OnClick = [&](TObject*) { clicks.push_back("b"); };

    QTest::mouseClick(a.viewport(), Qt::LeftButton, {}, QPoint(10, 24));
    EXPECT_EQ(b.ItemIndex(), 1);
    EXPECT_EQ(clicks, (std::vector<std::string>{"b", "a"}));

    a.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(a.TopIndex(), 1);
    EXPECT_EQ(b.TopIndex(), 1);
    b.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(b.TopIndex(), 7);
    EXPECT_EQ(a.TopIndex(), 7);
    a.verticalScrollBar()->setSliderPosition(3);
    EXPECT_EQ(b.TopIndex(), 3);

    // A shorter list keeps its selection but still runs its click.
    b.SetItems({"only"});
    clicks.clear();
    QTest::mouseClick(a.viewport(), Qt::LeftButton, {}, QPoint(10, 40));
    EXPECT_EQ(a.ItemIndex(), 5);
    EXPECT_EQ(b.ItemIndex(), -1);
    EXPECT_EQ(clicks, (std::vector<std::string>{"b", "a"}));
}

// The keyboard's focus shows as a dotted rectangle around the selected line, or around the first
// line shown while none is selected.
TEST_F(ListBoxTest, TheFocusShowsOnTheSelectedOrTheFirstLine) {
    List.SetItems({"a", "b", "c"});
    List.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&List));
    const auto marked = [&](int line) {
        const QImage image = Render(List);
        const Rgb corner = PixelAt(image, 0, 16 * line);
        const Rgb next = PixelAt(image, 1, 16 * line);
        return corner != next; // the dots invert every other pixel of the line's edge
    };
    List.clearFocus();
    EXPECT_FALSE(marked(0));
    List.setFocus();
    EXPECT_TRUE(marked(0)) << "no selection: the first line";
    EXPECT_FALSE(marked(1));
    List.SetItemIndex(1);
    EXPECT_TRUE(marked(1));
    EXPECT_FALSE(marked(0));
}
