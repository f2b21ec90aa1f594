// The label: hover colour, shadow, the link opened by a click, and LinkedTo.
#include "ControlTesting.h"

#include "controls/Qor_label.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Receives the URLs the system is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Opened;

public slots:
    void Open(const QUrl& url) { Opened.push_back(url); }
};

bool IsBlue(Rgb c) {
    return c.b > 150 && c.r < 90 && c.g < 90;
}
bool IsGreen(Rgb c) {
    return c.g > c.r + 60 && c.g > c.b + 60;
}

class LabelTest : public testing::Test {
protected:
    LabelTest() {
        QPalette palette = Parent.palette();
        palette.setColor(QPalette::Window, Qt::white);
        Parent.setPalette(palette);
        Parent.setAutoFillBackground(true);
        Parent.resize(200, 60);
        Label.move(10, 10);
        TFont big = Label.Font();
        big.Height = -20;
        Label.SetFont(big);
        Label.SetCaption("Wm");
        Label.OnMouseEnter = [this](TObject*) { Events.push_back("enter"); };
        Label.OnMouseLeave = [this](TObject*) { Events.push_back("leave"); };
        Label.OnClick = [this](TObject*) { Events.push_back("click"); };
    }

    QImage Picture() { return Render(Parent); }
    const TRect Area{0, 0, 200, 60};

    QWidget Parent;
    TQor_label Label{&Parent};
    std::vector<std::string> Events;
};

} // namespace

TEST_F(LabelTest, HoverColourAndBack) {
    Label.SetShadow(false);
    EXPECT_TRUE(ColumnsWhere(Picture(), Area, IsBlue).Empty());
    SendEnter(Label);
    EXPECT_EQ(Label.Font().Color, clBlue);
    EXPECT_FALSE(ColumnsWhere(Picture(), Area, IsBlue).Empty());
    SendLeave(Label);
    EXPECT_EQ(Label.Font().Color, clBlack);
    EXPECT_TRUE(ColumnsWhere(Picture(), Area, IsBlue).Empty());
    EXPECT_EQ(Events, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(LabelTest, ColorMouseEqualToTheFontColourChangesNothing) {
    TFont red = Label.Font();
    red.Color = clRed;
    Label.SetFont(red);
    Label.SetColorMouse(clRed);
    SendEnter(Label);
    EXPECT_EQ(Label.Font().Color, clRed);
    SendLeave(Label);
    EXPECT_EQ(Label.Font().Color, clRed);
    EXPECT_EQ(Events, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(LabelTest, ShadowOnlyBehindATransparentLabel) {
    TFont green = Label.FontShadow();
    green.Color = RGBColor(0, 200, 0);
    Label.SetFontShadow(green);
    EXPECT_FALSE(ColumnsWhere(Picture(), Area, IsGreen).Empty());
    Label.SetShadow(false);
    EXPECT_TRUE(ColumnsWhere(Picture(), Area, IsGreen).Empty());

    Label.SetShadow(true);
    Label.SetTransparent(false);
    const QImage opaque = Picture();
    EXPECT_TRUE(ColumnsWhere(opaque, Area, IsGreen).Empty());
    Label.SetShadow(false);
    EXPECT_EQ(Picture(), opaque);
}

TEST_F(LabelTest, ClickOpensGotoUrl) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    QTest::mouseClick(&Label, Qt::LeftButton);
    EXPECT_TRUE(catcher.Opened.empty());
    EXPECT_EQ(Events, (std::vector<std::string>{"click"}));

    Label.SetGotoUrl("https://www.kelvor.example/");
    QTest::mouseClick(&Label, Qt::LeftButton);
    ASSERT_EQ(catcher.Opened.size(), 1u);
    EXPECT_EQ(catcher.Opened[0], QUrl("https://www.kelvor.example/"));
    EXPECT_EQ(Events, (std::vector<std::string>{"click", "click"}));
    QDesktopServices::unsetUrlHandler("https");
}

TEST(LabelLink, StaysBesideTheLinkedControlAndTakesItsEnabledState) {
    QWidget window;
    window.resize(300, 200);
    auto* edit = new QWidget(&window);
    edit->setGeometry(40, 60, 121, 21);
    TQor_label label(&window);
    label.SetCaption("Host:");
    label.move(40, 60 - 4 - label.height());
    window.show();

    label.SetLinkedTo(edit);
    edit->move(80, 100);
    EXPECT_EQ(label.x(), 80);
    EXPECT_EQ(label.y() + label.height() + 4, 100);
    edit->setEnabled(false);
    EXPECT_FALSE(label.isEnabled());
    edit->setEnabled(true);
    EXPECT_TRUE(label.isEnabled());

    // Unlinked, the label stays where it is.
    label.SetLinkedTo(nullptr);
    const QPoint kept = label.pos();
    edit->move(10, 10);
    EXPECT_EQ(label.pos(), kept);
}

#include "LabelTest.moc"
