// The edit control: the clean-up of each input mode, the key filter, the range setters, the
// looks by focus and pointer, and the password character.
#include "ControlTesting.h"

#include "common/Text.h"
#include "controls/Qor_edit.h"
#include "support/TestSupport.h"

#include <QFocusEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ValidateCase {
    const char* name;
    TEditMode mode;
    std::string text;
    bool range;
    double min;
    double max;
    int decimals;
    std::string expected;
};

// The user's decimal separator is "." here (the C locale).
const ValidateCase kValidateCases[] = {
    {"whole number cut at the first stranger", mNumEdit, "12x34", false, 0, 0, 2, "12"},
    {"first character a stranger", mNumEdit, "x5", false, 0, 0, 2, ""},
    {"cut text cannot be read in a range", mNumEdit, "x5", true, 0, 10, 2, "0"},
    {"empty text", mNumEdit, "", false, 0, 0, 2, "0"},
    {"above the range", mNumEdit, "15", true, 0, 10, 2, "10"},
    {"below the range", mNumEdit, "-3", true, 0, 10, 2, "0"},
    {"range bound rounded to even", mNumEdit, "99", true, 0, 10.5, 2, "10"},
    {"the default range 0..0", mNumEdit, "7", true, 0, 0, 2, "0"},
    {"signs only", mNumEdit, "+-", true, -5, 5, 2, "0"},
    {"decimals added", mFloatEdit, "3", false, 0, 0, 2, "3.00"},
    {"lone separator", mFloatEdit, ".", false, 0, 0, 2, "0.00"},
    {"lone separator, no formatting", mFloatEdit, ".", false, 0, 0, 0, "0."},
    {"two separators", mFloatEdit, "1.2.3", false, 0, 0, 2, "0.00"},
    {"above the decimal range", mFloatEdit, "12.5", true, 0, 10, 2, "10.00"},
    {"decimal range bound without formatting", mFloatEdit, "12.5", true, 0, 7.25, 0, "7.25"},
    {"halves round away from zero", mFloatEdit, "2.675", false, 0, 0, 2, "2.68"},
    {"negative value", mFloatEdit, "-0.125", false, 0, 0, 2, "-0.13"},
    {"cut before a stranger", mFloatEdit, "1.5kg", false, 0, 0, 1, "1.5"},
    {"hex above the range, padded", mHexEdit, "1FF", true, 0, 255, 2, "00000000000000FF"},
    {"hex within the range", mHexEdit, "7f", true, 0, 255, 2, "7f"},
    {"hex cut at a stranger", mHexEdit, "abxy", false, 0, 0, 2, "ab"},
    {"hex not a number in a range", mHexEdit, "xy", true, 0, 255, 2, "0"},
    {"hex empty", mHexEdit, "", false, 0, 0, 2, "0"},
    {"free text", mTextEdit, "any text 1.2.3", true, 0, 10, 2, "any text 1.2.3"},
};

class ValidateTextTest : public testing::TestWithParam<ValidateCase> {};

// The text of an edit set up as the case says, once cleaned up.
std::string Validated(const ValidateCase& c) {
    TQor_edit edit;
    edit.SetValueMax(c.max);
    edit.SetValueMin(c.min);
    edit.SetValueRange(c.range);
    edit.SetDecimals(c.decimals);
    edit.SetEditMode(c.mode);
    edit.SetText(c.text);
    edit.ValidateText();
    return edit.Text();
}

} // namespace

TEST_P(ValidateTextTest, CleansTheTextUp) {
    EXPECT_EQ(Validated(GetParam()), GetParam().expected);
}

TEST(Edit, DecimalsWithTheCommaOfAGermanUser) {
    KELVOR_REQUIRE_LOCALE(locales, "de_DE.UTF-8");
    ScopedUserLocale german(locales, "de_DE.UTF-8");
    ASSERT_EQ(DecimalSeparator(), ",");
    const ValidateCase cases[] = {
        {"decimals kept", mFloatEdit, "15,25", false, 0, 0, 2, "15,25"},
        {"halves round away from zero", mFloatEdit, "2,675", false, 0, 0, 2, "2,68"},
        {"above the decimal range", mFloatEdit, "12,5", true, 0, 10, 2, "10,00"},
        {"range bound without formatting", mFloatEdit, "12,5", true, 0, 7.25, 0, "7,25"},
        {"a point is a stranger", mFloatEdit, "1.5", false, 0, 0, 2, "1,00"},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Validated(c), c.expected);
    }
    // Typing: the comma goes in, the point does not.
    TQor_edit edit;
    edit.SetEditMode(mFloatEdit);
    edit.SetText("");
    QTest::keyClicks(&edit, "1.,5");
    EXPECT_EQ(edit.Text(), "1,5");
}

INSTANTIATE_TEST_SUITE_P(Edit, ValidateTextTest, testing::ValuesIn(kValidateCases),
                         [](const testing::TestParamInfo<ValidateCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(Edit, RangeBoundsMustStayInOrder) {
    TQor_edit edit;
    edit.SetValueMin(5); // above ValueMax 0: ignored
    EXPECT_EQ(edit.ValueMin(), 0);
    edit.SetValueMax(10);
    edit.SetValueMin(5);
    EXPECT_EQ(edit.ValueMin(), 5);
    edit.SetValueMax(4); // below ValueMin: ignored
    EXPECT_EQ(edit.ValueMax(), 10);
    // A change of the range cleans the text up at once.
    edit.SetValueRange(true);
    edit.SetEditMode(mNumEdit);
    edit.SetText("50");
    edit.SetValueMax(20);
    EXPECT_EQ(edit.Text(), "20");
}

TEST(Edit, KeyFilterOfEachMode) {
    struct Case {
        TEditMode mode;
        std::string text;
        std::u16string keys; // what OnKeyPress saw; 0 for a filtered key
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {mNumEdit, "1+-",
         u"\0"
         u"1\0+\0-"s},
        {mFloatEdit, "1.+-",
         u"\0"
         u"1.+\0-"s},
        {mHexEdit, "a1F", u"a1\0\0F\0"s},
        {mTextEdit, "a1.+F-", u"a1.+F-"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TQor_edit edit;
        edit.SetEditMode(c.mode);
        edit.SetText("");
        std::u16string seen;
        edit.OnKeyPress = [&](TObject*, QChar& key) { seen += key.unicode(); };
        QTest::keyClicks(&edit, "a1.+F-");
        EXPECT_EQ(edit.Text(), c.text);
        EXPECT_TRUE(seen == c.keys) << QString::fromStdU16String(seen).toStdString();
    }
}

TEST(Edit, EnterCleansUpAndReachesOnKeyPress) {
    for (TEditMode mode : {mNumEdit, mTextEdit}) {
        SCOPED_TRACE(int(mode));
        TQor_edit edit;
        edit.SetEditMode(mode);
        edit.SetText("12x34");
        std::vector<char16_t> seen;
        edit.OnKeyPress = [&](TObject*, QChar& key) { seen.push_back(key.unicode()); };
        QTest::keyClick(&edit, Qt::Key_Return);
        EXPECT_EQ(seen, std::vector<char16_t>{13});
        EXPECT_EQ(edit.Text(), mode == mNumEdit ? "12" : "12x34");
    }
    // A clean text stays as it is, caret and all.
    TQor_edit edit;
    edit.SetEditMode(mNumEdit);
    edit.SetText("123");
    edit.setCursorPosition(1);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.cursorPosition(), 1);
}

TEST(Edit, OnKeyPressMaySwallowOrReplaceTheKey) {
    TQor_edit edit;
    edit.OnKeyPress = [](TObject*, QChar& key) {
        if (key == QChar('a'))
            key = QChar(0);
        else if (key == QChar('b'))
            key = QChar('B');
    };
    QTest::keyClicks(&edit, "abc");
    EXPECT_EQ(edit.Text(), "Bc");
}

TEST(Edit, LooksFollowFocusAndPointer) {
    TQor_edit edit;
    TFont editing = edit.Font();
    editing.Style = fsBold;
    edit.SetFontEditing(editing);
    TFont over = edit.Font();
    over.Style = fsItalic;
    edit.SetFontMouseOver(over);
    const auto background = [&] { return FromQColor(edit.palette().color(QPalette::Base)); };
    const auto focus = [&](QEvent::Type type) {
        QFocusEvent event(type, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&edit, &event);
    };
    int entered = 0;
    edit.OnMouseEnter = [&](TObject*) { ++entered; };

    EXPECT_EQ(background(), clWhite);
    SendEnter(edit);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(background(), edit.ColorMouse());
    EXPECT_TRUE(edit.font().italic());
    SendLeave(edit);
    EXPECT_EQ(background(), edit.ColorOut());
    EXPECT_FALSE(edit.font().italic());

    focus(QEvent::FocusIn);
    EXPECT_EQ(background(), edit.ColorIn());
    EXPECT_TRUE(edit.font().bold());
    // The pointer over a focused edit: ColorIn with the normal font; leaving: FontEditing.
    SendEnter(edit);
    EXPECT_EQ(background(), edit.ColorIn());
    EXPECT_FALSE(edit.font().bold());
    EXPECT_FALSE(edit.font().italic());
    SendLeave(edit);
    EXPECT_TRUE(edit.font().bold());

    edit.SetEditMode(mNumEdit);
    edit.SetText("4x");
    focus(QEvent::FocusOut);
    EXPECT_EQ(background(), edit.ColorOut());
    EXPECT_FALSE(edit.font().bold());
    EXPECT_EQ(edit.Text(), "4") << "leaving the field cleans the text up";
}

TEST(Edit, PasswordCharacterShowsForEveryCharacter) {
    TQor_edit edit;
    edit.SetPasswordChar('#');
    edit.SetText("secret");
    EXPECT_EQ(edit.displayText(), "######");
    EXPECT_EQ(edit.Text(), "secret");
    edit.SetPasswordChar(QChar(0));
    EXPECT_EQ(edit.displayText(), "secret");
}
