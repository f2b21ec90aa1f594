// The settings file, the server list file and "Apply Settings".
#include "config/Settings.h"

#include "common/Defaults.h"
#include "common/Error.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "config/IniValues.h"
#include "config/PasswordDigest.h"
#include "config/ServerList.h"
#include "platform/SafeFile.h"
#include "support/TestSupport.h"
#include "update/InternetUpdateIni.h"

#include "ConfigTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Lets googletest print a Settings in failure messages, every field on one line. It is declared
// outside the anonymous namespace, where googletest's lookup of a PrintTo overload can reach it.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << "{timeservers=" << DelimitedText(s.TimeServers, '|')
        << " updateserver=" << s.UpdateServer << " runonwinstart=" << s.RunOnWinStart
        << " minimizeonstart=" << s.MinimizeOnStart << " logtofile=" << s.LogToFile
        << " logfilename=" << s.LogFileName << " startserver=" << s.StartServer
        << " adminpass=" << s.AdminPass << " admincheck=" << s.AdminCheck
        << " updateinterval=" << s.UpdateInterval << " custominterval=" << s.CustomInterval
        << " starttime=" << s.StartTime << " updatekey=" << s.UpdateKey
        << " systemtimeservice=" << s.SystemTimeService << "}";
}

namespace {

// The bytes of a literal, NUL bytes included.
template <std::size_t N> std::string Bytes(const char (&text)[N]) {
    // N counts the literal's terminating NUL, so N - 1 drops only that one and keeps embedded
    // ones. Bytes("a\0b") has size 3, where std::string("a\0b") would have size 1.
    return std::string(text, N - 1);
}
// The same for UTF-16 literals, needed where the text holds a NUL character, since a view built
// from the pointer alone would end there.
template <std::size_t N> std::u16string_view U16(const char16_t (&text)[N]) {
    return {text, N - 1};
}

// UTF-16 text as bytes, and as the bytes of a file with its byte-order mark.
std::string Utf16Bytes(std::u16string_view text, bool littleEndian) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}
std::string Utf16File(std::u16string_view text, bool littleEndian) {
    // The byte-order mark U+FEFF encodes as FF FE little-endian and FE FF big-endian.
    return Utf16Bytes(u"\uFEFF", littleEndian) + Utf16Bytes(text, littleEndian);
}

// The process's file mode mask, set for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : FOld(umask(mask)) {}
    ~ScopedUmask() { umask(FOld); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t FOld;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    // lstat reports a link's own mode, not its target's. The mask keeps the permission bits with
    // set-user, set-group and sticky, and a path that cannot be examined yields 0.
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// ---- The value rules -----------------------------------------------------------------------

TEST(SettingsValues, BooleanWholeNumberDecimalAndDelimitedRules) {
    enum Rule { Bool, Decimal, DecimalComma };
    struct Case {
        Rule rule;
        std::string text;
        const char* expected; // Bool: "true", "false" or "default"; Decimal: the value or "none"
    } cases[] = {
        {Bool, "1", "true"},
        {Bool, "0", "false"},
        {Bool, "2", "true"},
        {Bool, "-1", "true"},
        {Bool, "+0", "false"},
        {Bool, "00", "false"},
        {Bool, "2147483647", "true"},
        {Bool, "-2147483648", "true"},
        {Bool, "2147483648", "default"}, // beyond 32 bits: not a whole number
        {Bool, "yes", "default"},
        {Bool, "true", "default"},
        {Bool, "", "default"},
        {Bool, "1.0", "default"},
        {Bool, "1x", "default"},
        {Bool, "+", "default"},
        {Bool, "0x1", "default"},
        {Decimal, "45000.5", "45000.5"},
        {Decimal, "-1.25", "-1.25"},
        {Decimal, "+7", "7"},
        {Decimal, ".5", "0.5"},
        {Decimal, "3.", "3"},
        {Decimal, "1.5e3", "1500"},
        {Decimal, "2E-2", "0.02"},
        {Decimal, "45000,5", "none"},
        {Decimal, "", "none"},
        {Decimal, ".", "none"},
        {Decimal, "1e", "none"},
        {Decimal, "1.2.3", "none"},
        {Decimal, "inf", "none"},
        {Decimal, "nan", "none"},
        {Decimal, "1e400", "none"},
        {Decimal, "12abc", "none"},
        {DecimalComma, "45000,25", "45000.25"},
        {DecimalComma, "45000.25", "none"},
        {DecimalComma, "-0,5e1", "-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.rule == Bool) {
            // ReadBool is asked twice with opposite defaults. Equal answers mean the text was read
            // as a whole number; different ones mean the default came back. Example: "yes" gives
            // false, then true, hence "default".
            const bool asFalse = ReadBool(c.text, false), asTrue = ReadBool(c.text, true);
            EXPECT_EQ(asFalse != asTrue ? "default"
                      : asFalse         ? "true"
                                        : "false",
                      std::string(c.expected));
        } else {
            const std::optional<double> value =
                ParseDecimal(c.text, c.rule == DecimalComma ? "," : ".");
            char text[64] = "none";
            // %.15g prints 45000.5 as 45000.5 and 2E-2 as 0.02, not as a long binary expansion, so
            // the expected texts stay plain.
            if (value)
                std::snprintf(text, sizeof text, "%.15g", *value);
            EXPECT_STREQ(text, c.expected);
        }
    }
    EXPECT_EQ(BoolText(true), "1");
    EXPECT_EQ(BoolText(false), "0");

    // An entry is quoted when it holds a blank, the delimiter, a quote (doubled inside), a tab or
    // a control byte. A lone empty entry becomes "" so that it differs from an empty list, while
    // empties beside other entries stay bare. ; and , need no quotes.
    struct ListCase {
        ServerList list;
        const char* text;
    } lists[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, "|"},
        {{"a b", "c"}, "\"a b\"|c"},
        {{"x|y", "say \"hi\"", "tab\there"}, "\"x|y\"|\"say \"\"hi\"\"\"|\"tab\there\""},
        {{"ctl\x01", "del\x7F", "x;y,z"}, "\"ctl\x01\"|\"del\x7F\"|x;y,z"},
        {{"", "a"}, "|a"},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DelimitedText(c.list, '|'), c.text);
    }
}

// The reader's own reading of a section line: "[" first after blanks and line ends, the name
// after more of them, up to "]"; without "]" before a line end or NUL the line is dropped.
TEST(SettingsValues, LinesThatOpenNoSectionAreDropped) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"[a]\nk=1\n", "[a]\nk=1\n"},
        {"[a\nk=1\n", "\nk=1\n"},
        {" \t[a\r\nk=1", " \t\r\nk=1"},
        {"[\n  a]\nk=1", "[\n  a]\nk=1"}, // the name may follow on a later line
        {"\xEF\xBB\xBF[a\nk=1", "\xEF\xBB\xBF\nk=1"},
        {Bytes("[a\0]\nk=1"), Bytes("\0]\nk=1")},
        {"k=[a\n;[b\n", "k=[a\n;[b\n"}, // not first on the line
        {"[", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the unclosed section line itself goes. The line end after it stays, and so does a
        // byte-order mark before it; a NUL ends the line, so the text after the NUL is kept.
        EXPECT_EQ(WithoutUnclosedSections(c.text), c.expected);
    }
}

// ---- The files -----------------------------------------------------------------------------

class SettingsFiles : public testing::Test {
protected:
    // The three file names come from the constants the program uses, each inside the test's own
    // folder.
    std::string Ini() const { return dir.File(std::string(kSettingsFileName)); }
    std::string List() const { return dir.File(std::string(kServerListFileName)); }
    std::string Backup() const { return dir.File(std::string(kServerListBackupName)); }
    // Sorted so that ElementsAre compares the names in a fixed order, whatever order the directory
    // listing gives.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A settings structure with every field off its default (the admin password in digest
    // form, made with the lowest count so that saving it stays fast).
    static Settings Changed() {
        Settings s;
        s.TimeServers = {"a b", "B", "c"};
        s.UpdateServer = "updates.example.org";
        s.RunOnWinStart = true;
        s.MinimizeOnStart = true;
        s.LogToFile = true;
        s.LogFileName = "/var/log/kelvor log.txt";
        s.StartServer = true;
        s.AdminPass = MakePasswordDigest("secret", kPasswordDigestMinIterations);
        s.AdminCheck = true;
        s.UpdateInterval = "90s";
        s.CustomInterval = true;
        return s;
    }

    // A fresh temporary folder for each test, since googletest builds a new fixture object per
    // test.
    TempDir dir;
};

TEST_F(SettingsFiles, EveryKeyRoundTrips) {
    Settings saved = Changed();
    ASSERT_TRUE(SaveSettings(dir.Path(), saved));
    // Settings compares with ==, so one check covers every field written and read back.
    EXPECT_EQ(LoadSettings(dir.Path()), saved);

    // Off again, and the texts emptied.
    Settings cleared;
    // Emptied so that the round trip also covers an empty text value.
    cleared.UpdateInterval = "";
    ASSERT_TRUE(SaveSettings(dir.Path(), cleared));
    EXPECT_EQ(LoadSettings(dir.Path()), cleared);
}

TEST_F(SettingsFiles, ANewFileHoldsTheKeysInTheirOrder) {
    Settings s = Changed();
    s.AdminPass.clear();
    // StartTime is set off its default to show that the save leaves it out of a new file.
    s.StartTime = 45000.5; // read only: never written
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The keys are lowercase, in a fixed order, under [general]. The empty admin password is still
    // written, and "a b" is quoted while B and c are not.
    EXPECT_EQ(ReadFileBytes(Ini()), "[general]\n"
                                    "timeservers=\"a b\"|B|c\n"
                                    "updateserver=updates.example.org\n"
                                    "runonwinstart=1\n"
                                    "minimizeonstart=1\n"
                                    "logtofile=1\n"
                                    "logfilename=/var/log/kelvor log.txt\n"
                                    "startserver=1\n"
                                    "adminpass=\n"
                                    "admincheck=1\n"
                                    "updateinterval=90s\n"
                                    "custominterval=1\n");
    // The list file keeps its entries unquoted, each ending in CR LF.
    EXPECT_EQ(ReadFileBytes(List()), "a b\r\nB\r\nc\r\n");
}

TEST_F(SettingsFiles, ASaveChangesOnlyItsKeysInTheFileAsItStands) {
    WriteFileBytes(Ini(), "; written by hand\n"
                          "\n"
                          "[Other]\n"
                          "x=1\n"
                          "; about general\n"
                          "[General]\n"
                          "StartTime=45000.5\n"
                          "; the autostart box\n"
                          "RunOnWinStart=1\n"
                          "colour=blue\n"
                          "runonwinstart=0\n"
                          "; the end\n");
    Settings s = LoadSettings(dir.Path());
    // Names match without regard to case, so RunOnWinStart and runonwinstart are one key, and the
    // first value, 1, wins.
    EXPECT_TRUE(s.RunOnWinStart); // the first of two equal keys counts
    EXPECT_EQ(s.StartTime, 45000.5);
    s.RunOnWinStart = false;
    s.TimeServers = {"h"};
    // Changes one key that stands in the file and adds keys that do not.
    ASSERT_TRUE(SaveSettings(dir.Path(), s));

    const std::string text = ReadFileBytes(Ini());
    for (const char* kept :
         {"; written by hand\n", "[Other]\nx=1\n", "; about general\n[General]\n",
          "StartTime=45000.5\n", "; the autostart box\nrunonwinstart=0\n", "colour=blue\n",
          "; the end\n"})
        EXPECT_THAT(text, HasSubstr(kept));
    // The changed key stands once, where it stood; new keys follow the old ones in their order.
    EXPECT_EQ(text.find("runonwinstart"), text.rfind("runonwinstart"));
    EXPECT_LT(text.find("StartTime"), text.find("runonwinstart"));
    // New keys go after the section's last key line (colour=blue) but before the trailing comment.
    EXPECT_LT(text.find("colour=blue"), text.find("timeservers=h\n"));
    EXPECT_LT(text.find("timeservers"), text.find("updateserver"));
    EXPECT_LT(text.find("updateserver"), text.find("custominterval"));
    EXPECT_LT(text.find("custominterval"), text.find("; the end"));
    // [General] is matched without regard to case, so no second section is opened.
    EXPECT_EQ(text.find("[general]"), std::string::npos); // no second section

    // Saving again changes nothing.
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // A save of unchanged settings rewrites the same bytes.
    EXPECT_EQ(ReadFileBytes(Ini()), text);
}

TEST_F(SettingsFiles, LoadRulesAndDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> ini; // nothing: no settings file
        std::function<void(const Settings&)> check;
    } cases[] = {
        {"no file: the initial state", std::nullopt,
         [](Settings s) {
             // Without a list file, TimeServers holds the defaults, which a later test checks. It
             // is cleared here so the rest compares with a default Settings.
             s.TimeServers.clear(); // the default list: below
             EXPECT_EQ(s, Settings{});
         }},
        {"a file without keys: each key's default", "[general]\n",
         [](const Settings& s) {
             EXPECT_EQ(s.UpdateServer, kDefaultUpdateServer);
             EXPECT_EQ(s.UpdateInterval, "3600");
             EXPECT_EQ(s.UpdateKey, kMakerUpdateKey);
             EXPECT_FALSE(s.RunOnWinStart);
             EXPECT_EQ(s.StartTime, 0);
         }},
        {"the update key as it stands", "[general]\nupdatekey=RWQothers\n",
         [](const Settings& s) { EXPECT_EQ(s.UpdateKey, "RWQothers"); }},
        {"names without regard to case", "[GENERAL]\nRunOnWinStart=2\nUPDATESERVER=u\n",
         [](const Settings& s) {
             EXPECT_TRUE(s.RunOnWinStart);
             EXPECT_EQ(s.UpdateServer, "u");
         }},
        {"yes is no whole number", "[general]\nrunonwinstart=yes\nadmincheck= 7 \n",
         [](const Settings& s) {
             EXPECT_FALSE(s.RunOnWinStart);
             EXPECT_TRUE(s.AdminCheck);
         }},
        {"no log file name turns logging off", "[general]\nlogtofile=1\nlogfilename=\n",
         [](const Settings& s) { EXPECT_FALSE(s.LogToFile); }},
        {"starttime that is no number", "[general]\nstarttime=soon\n",
         [](const Settings& s) { EXPECT_EQ(s.StartTime, 0); }},
        {"keys outside the section", "updateserver=x\n[other]\nupdateserver=y\n",
         [](const Settings& s) { EXPECT_EQ(s.UpdateServer, kDefaultUpdateServer); }},
        {"values as they stand", "[general]\nupdateinterval=<<<END\nlogfilename=q\"\n",
         [](const Settings& s) {
             EXPECT_EQ(s.UpdateInterval, "<<<END");
             EXPECT_EQ(s.LogFileName, "q\"");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so one case's file never reaches the next.
        TempDir folder;
        if (c.ini)
            WriteFileBytes(folder.File("Kelvor.INI"), *c.ini);
        c.check(LoadSettings(folder.Path()));
    }
}

TEST_F(SettingsFiles, StartTimeReadsWithTheUsersDecimalSeparator) {
    // A German locale of its own (only the numbers' part of de_DE, which is quick to build),
    // in a temporary folder: the system's locales stay as they are.
    KELVOR_REQUIRE_PROGRAM(localedef, "localedef");
    TempDir locales;
    WriteFileBytes(locales.File("de.src"), "LC_NUMERIC\ncopy \"de_DE\"\nEND LC_NUMERIC\n");
    // -c writes the locale despite the warnings about the categories it leaves out (exit 1).
    const RunResult built = RunProgram(localedef, {"-c", "-i", locales.File("de.src"), "-f",
                                                   "ANSI_X3.4-1968", locales.File("de_DE")});
    // The built file is checked instead of the exit code, which is 1 even on success with -c.
    ASSERT_TRUE(fs::exists(locales.File("de_DE/LC_NUMERIC"))) << built.err;
    // In a child of its own: this process keeps its locale, and the C library's own leak
    // when it looks in LOCPATH stays out of the leak checker's sight.
    const int result = RunInChild([&] {
        setenv("LOCPATH", locales.Path().c_str(), 1);
        setenv("LC_ALL", "de_DE", 1);
        ReloadUserLocale();
        // Checked first, so a missing locale fails as 1 and not as a wrong reading.
        if (DecimalSeparator() != ",")
            return 1;
        WriteFileBytes(Ini(), "[general]\nstarttime=45000,25\n");
        if (LoadSettings(dir.Path()).StartTime != 45000.25)
            return 2;
        WriteFileBytes(Ini(), "[general]\nstarttime=45000.25\n");
        // With a comma as separator, the point no longer parses and StartTime falls back to 0.
        if (LoadSettings(dir.Path()).StartTime != 0)
            return 3;
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: the separator is not ',', 2: '45000,25' is not read, "
                            "3: '45000.25' is read";
}

TEST(ServerListFile, LineBreaksAndEmptyEntries) {
    struct Case {
        const char* name;
        std::string text;
        ServerList list;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR and LF", "a\rb\nc", {"a", "b", "c"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"no last break", "a", {"a"}},
        {"empty text", "", {}},
        {"one empty line", "\r\n", {""}},
        {"blank line inside", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"trailing empty line", "a\n\n", {"a", ""}},
        {"no splitting", "x;y\r\n p,q \r\n", {"x;y", " p,q "}},
        {"bytes as they stand", Bytes("\xC3\xA4\0\xFF"), {Bytes("\xC3\xA4\0\xFF")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CR, LF and CR LF each end one entry, and LF CR is two breaks. A final break adds no
        // entry, so an empty text has no entries and a lone CR LF is one empty entry. Bytes, NUL
        // included, are kept as they are.
        EXPECT_EQ(ParseServerList(c.text), c.list);
    }
    // The writer ends every entry with CR LF, the last one included, and writes nothing for an
    // empty list.
    EXPECT_EQ(ServerListText({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ServerListText({}), "");
}

TEST_F(SettingsFiles, TheListIsLoadedSortedOrReplacedByTheDefaults) {
    WriteFileBytes(List(), "b\r\nA\r\n\r\nc\r\nx;y");
    // Sorted without regard to case, with empties kept: the empty entry sorts first, A comes
    // before b, and x;y stays one entry.
    EXPECT_THAT(LoadSettings(dir.Path()).TimeServers, ElementsAre("", "A", "b", "c", "x;y"));

    WriteFileBytes(List(), "");
    // An empty file is an empty list, not the defaults.
    EXPECT_THAT(LoadSettings(dir.Path()).TimeServers, IsEmpty());

    ServerList defaults(kDefaultTimeServers.begin(), kDefaultTimeServers.end());
    // The expected order compares upper-cased copies, so case plays no part in it.
    std::sort(defaults.begin(), defaults.end(), [](const std::string& a, const std::string& b) {
        return UpperText(a) < UpperText(b);
    });
    fs::remove(List());
    EXPECT_EQ(LoadSettings(dir.Path()).TimeServers, defaults);
    // A folder under the list file's name cannot be read as a file, and it also yields the
    // defaults.
    fs::create_directory(List()); // cannot be read as a file
    EXPECT_EQ(LoadSettings(dir.Path()).TimeServers, defaults);
}

TEST_F(SettingsFiles, GarbageLoadsWithDefaultsAndSavesCleanly) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"binary", Bytes("\x02\xFF\xFE[\x01]=\x80\x81\r\r\n==\n[")},
        {"a 1 MB line", "[general]\nlogfilename=" + std::string(1 << 20, 'x')},
        {"no section", "runonwinstart=1\nadmincheck=1\n"},
        {"unclosed section", "[general\nrunonwinstart=1\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[general]\nrunonwinstart=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        WriteFileBytes(folder.File("Kelvor.INI"), c.bytes);
        // The same bytes go into both files, so both readers meet the garbage.
        WriteFileBytes(folder.File("TimeServers.Lst"), c.bytes);
        Settings s = LoadSettings(folder.Path());
        // None of these inputs turns AdminCheck on.
        EXPECT_FALSE(s.AdminCheck);
        s.TimeServers = {"h"};
        EXPECT_TRUE(SaveSettings(folder.Path(), s));
        // After a save over the garbage, loading gives back exactly what was saved.
        EXPECT_EQ(LoadSettings(folder.Path()), s);
    }
    // The byte-order mark stays, and the value after it is read.
    TempDir folder;
    WriteFileBytes(folder.File("Kelvor.INI"), "\xEF\xBB\xBF[general]\nrunonwinstart=1\n");
    Settings s = LoadSettings(folder.Path());
    EXPECT_TRUE(s.RunOnWinStart);
    ASSERT_TRUE(SaveSettings(folder.Path(), s));
    // The first three bytes of the saved file are still the UTF-8 byte-order mark.
    EXPECT_EQ(ReadFileBytes(folder.File("Kelvor.INI")).substr(0, 3), "\xEF\xBB\xBF");
}

// A line that opens a section without closing it is skipped: the keys after it stay in the
// section before it, and saving again writes the same file.
TEST_F(SettingsFiles, ALineThatOpensNoSectionIsSkipped) {
    // [Other is never closed, so runonwinstart still belongs to [general]. The line of a blank, a
    // tab and [x ends in a lone CR and is dropped the same way.
    WriteFileBytes(Ini(), "[general]\n"
                          "[Other\n"
                          "runonwinstart=1\n"
                          " \t[x\r"
                          "admincheck=1\n");
    Settings s = LoadSettings(dir.Path());
    EXPECT_TRUE(s.RunOnWinStart);
    EXPECT_TRUE(s.AdminCheck);
    s.TimeServers = {"h"};
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    const std::string saved = ReadFileBytes(Ini());
    // The second save must give the same bytes as the first.
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    EXPECT_EQ(ReadFileBytes(Ini()), saved);
    EXPECT_EQ(LoadSettings(dir.Path()), s);
}

// The reader takes a byte-order mark at the start of the file as the file's own (UTF-8 off the
// first name, UTF-16 as the whole file's form): a key before any section whose name begins with
// one must not be written first as it stands, also when the line before it was dropped.
TEST_F(SettingsFiles, ANameThatBeginsWithAByteOrderMarkKeepsIt) {
    for (const std::string mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        // The line before the mark keeps it away from the file's start. It is either an empty line
        // or an unclosed section line that the reader drops.
        for (const std::string before : {"\n", "[unclosed\n"}) {
            SCOPED_TRACE(testing::PrintToString(mark + "/" + before));
            WriteFileBytes(Ini(), before + mark +
                                      "[general]x=1\nupdateinterval=\n[General]\nstarttime=12.5\n");
            Settings s = LoadSettings(dir.Path());
            EXPECT_EQ(s.UpdateInterval, kDefaultIntervalText); // the key stands in no section
            EXPECT_EQ(s.StartTime, 12.5);
            s.TimeServers = {"h"};
            ASSERT_TRUE(SaveSettings(dir.Path(), s));
            EXPECT_EQ(LoadSettings(dir.Path()), s);
            // The saved file still holds the mark with its line unchanged.
            EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr(mark + "[general]x=1\n"));
        }
    }
}

TEST_F(SettingsFiles, ALineBreakCannotSmuggleAKeyIn) {
    Settings s;
    s.LogFileName = "log\nadminpass=";
    // A value holding a line break would become a second key, adminpass here. The save throws
    // instead and writes neither file.
    EXPECT_THROW(SaveSettings(dir.Path(), s), KelvorError);
    EXPECT_FALSE(fs::exists(Ini()));
    EXPECT_FALSE(fs::exists(List()));
}

TEST_F(SettingsFiles, APlainAdminPasswordIsStoredAsItsDigest) {
    WriteFileBytes(Ini(), "[general]\nadminpass=Pa55 word\n");
    Settings s = LoadSettings(dir.Path());
    // A plain password in the file is opened by comparing texts, as for any text that is not a
    // valid digest.
    EXPECT_TRUE(PasswordMatches("Pa55 word", s.AdminPass));
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The plain text no longer appears in the saved file.
    EXPECT_THAT(ReadFileBytes(Ini()), Not(HasSubstr("Pa55")));
    const Settings again = LoadSettings(dir.Path());
    ASSERT_TRUE(ParsePasswordDigest(again.AdminPass));
    // The save uses kPasswordDigestIterations, not the least count.
    EXPECT_EQ(ParsePasswordDigest(again.AdminPass)->iterations, kPasswordDigestIterations);
    EXPECT_EQ(again.AdminPass, s.AdminPass); // the structure holds the stored form too
    EXPECT_TRUE(PasswordMatches("Pa55 word", again.AdminPass));
}

// ---- Apply Settings and failures ---------------------------------------------------------

TEST_F(SettingsFiles, AGoodSaveKeepsTheOldListAsBackup) {
    WriteFileBytes(List(), "old\r\n");
    WriteFileBytes(Backup(), "older\r\n");
    Settings s;
    s.TimeServers = {"new"};
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The previous list becomes the backup, replacing the older backup.
    EXPECT_EQ(ReadFileBytes(Backup()), "old\r\n");
    EXPECT_EQ(ReadFileBytes(List()), "new\r\n");
    // Exactly three names, so no temporary file is left.
    EXPECT_THAT(FolderEntries(), ElementsAre("Kelvor.INI", "TimeServers.Bak", "TimeServers.Lst"));
}

TEST_F(SettingsFiles, ASaveThatFailsHalfWayLeavesThePreviousFilesWhole) {
    const std::string oldIni = "[general]\nupdateserver=old\n";
    const std::string oldList = "old\r\n";
    // A new list of 2000 one-letter entries takes 3 bytes an entry in the list file and 2 in
    // the settings file: limits between the old and the new sizes break one write or the other.
    Settings s;
    // Worked sizes: each h takes 3 bytes in the list file (h plus CR LF), 6000 in all. In the
    // settings file it takes only 2 (h plus the delimiter), about 4000 plus the other keys.
    s.TimeServers.assign(2000, "h");
    TempDir reference;
    WriteFileBytes(reference.File("Kelvor.INI"), oldIni);
    ASSERT_TRUE(SaveSettings(reference.Path(), s));
    const std::string newIni = ReadFileBytes(reference.File("Kelvor.INI"));
    const std::string newList = ReadFileBytes(reference.File("TimeServers.Lst"));
    // With more than 500 bytes between the two sizes, their midpoint lies over 250 bytes above the
    // new settings file and as far below the new list. The middle case therefore breaks only the
    // list write.
    ASSERT_LT(newIni.size() + 500, newList.size());

    // result is what the child returns. ini, list and backup are the contents each file must hold
    // afterwards; an empty backup means no backup file at all.
    struct Case {
        const char* name;
        rlim_t limit;
        int result; // 1 saved, 0 list not saved, kChildThrew
        const std::string& ini;
        const std::string& list;
        std::optional<std::string> backup;
    } cases[] = {
        {"the settings file fails", 1000, kChildThrew, oldIni, oldList, std::nullopt},
        {"the list file fails", (newIni.size() + newList.size()) / 2, 0, newIni, oldList, oldList},
        {"nothing fails", 1 << 20, 1, newIni, newList, oldList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        WriteFileBytes(folder.File("Kelvor.INI"), oldIni);
        WriteFileBytes(folder.File("TimeServers.Lst"), oldList);
        // RunInChild keeps the file-size limit inside the child. In the first case the save
        // throws, and the child reports kChildThrew.
        EXPECT_EQ(RunInChild([&] {
                      LimitFileSize(c.limit);
                      return SaveSettings(folder.Path(), s) ? 1 : 0;
                  }),
                  c.result);
        EXPECT_EQ(ReadFileBytes(folder.File("Kelvor.INI")), c.ini);
        EXPECT_EQ(ReadFileBytes(folder.File("TimeServers.Lst")), c.list);
        // The backup exists only where the settings file was written, so a failed settings write
        // leaves the old list without a backup.
        EXPECT_EQ(fs::exists(folder.File("TimeServers.Bak")), c.backup.has_value());
        if (c.backup) {
            EXPECT_EQ(ReadFileBytes(folder.File("TimeServers.Bak")), *c.backup);
        }
        // No temporary file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()),
                  c.backup ? 3 : 2);
    }
}

TEST_F(SettingsFiles, AFolderInThePlaceOfAFileFailsTheSave) {
    Settings s;
    s.TimeServers = {"h"};
    fs::create_directory(Ini());
    // A folder under the settings file's name makes the save throw before the list is written.
    EXPECT_THROW(SaveSettings(dir.Path(), s), KelvorError);
    EXPECT_FALSE(fs::exists(List()));

    fs::remove(Ini());
    fs::create_directory(List());
    // A folder under the list file's name fails only the list: the save returns false and leaves
    // the folder in place.
    EXPECT_FALSE(SaveSettings(dir.Path(), s));
    EXPECT_TRUE(fs::is_directory(List()));
    EXPECT_EQ(LoadSettings(dir.Path()).UpdateServer, ""); // the settings file was written
    // The message uses a bare CR as its line break, twice in a row for the blank line.
    EXPECT_EQ(ListSaveFailedText("/opt/kelvor"),
              "Failed to save list of time servers.\r\rBackup list exists in folder:\r/opt/kelvor");
}

TEST_F(SettingsFiles, QuotesAroundAValueAreTakenOffAsWindowsDoes) {
    struct Case {
        const char* written;
        const char* read;
    } cases[] = {
        {"\"my log.txt\"", "my log.txt"},
        {"'my log.txt'", "my log.txt"},
        {"  \"my log.txt\"  ", "my log.txt"}, // the blanks around go first
        {"\"\"", ""},
        {"\"\"x\"\"", "\"x\""}, // one pair only
        {"\"x'", "\"x'"},       // no pair
        {"\"", "\""},
        {"x \"y\"", "x \"y\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // logtofile='1' is quoted too and still reads as 1. adminpass and updatekey check that
        // quotes come off those values as well.
        WriteFileBytes(Ini(), std::string("[general]\nlogtofile='1'\nlogfilename=") + c.written +
                                  "\nadminpass=\"pass word\"\nupdatekey=\"RWQkey\"\n");
        const Settings s = LoadSettings(dir.Path());
        EXPECT_EQ(s.LogFileName, c.read);
        // LogToFile follows whether the unquoted name is empty, so the "" case turns logging off.
        EXPECT_EQ(s.LogToFile, *c.read != '\0');
        EXPECT_TRUE(PasswordMatches("pass word", s.AdminPass));
        EXPECT_EQ(s.UpdateKey, "RWQkey");
    }

    // What the window holds reads back unchanged, quotes and blanks at its ends included.
    for (const char* value : {"\"quoted\"", "'single'", " lead", "trail\t", "\"", "a \"b\" c"}) {
        SCOPED_TRACE(value);
        TempDir folder;
        Settings s;
        s.LogFileName = value;
        s.UpdateInterval = value;
        s.UpdateServer = value;
        ASSERT_TRUE(SaveSettings(folder.Path(), s));
        EXPECT_EQ(LoadSettings(folder.Path()), s);
    }
    Settings s;
    s.LogFileName = "\"quoted\"";
    s.UpdateServer = "plain";
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The writer protects such a value with an added pair of quotes, which the reader takes off
    // again; a plain value gets none.
    EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr("\nlogfilename=\"\"quoted\"\"\n"));
    EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr("\nupdateserver=plain\n"));
}

TEST_F(SettingsFiles, AUtf16SettingsFileIsReadAndKeptInItsForm) {
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        TempDir folder;
        const std::string ini = folder.File("Kelvor.INI");
        WriteFileBytes(ini, Utf16File(u"; by hand\r\n[general]\r\nrunonwinstart=1\r\n"
                                      u"logfilename=/tmp/\u00E4.log\r\ncolour=blue\r\n",
                                      littleEndian));
        Settings s = LoadSettings(folder.Path());
        EXPECT_TRUE(s.RunOnWinStart);
        // The text is converted to UTF-8, so ä comes back as C3 A4.
        EXPECT_EQ(s.LogFileName, "/tmp/\xC3\xA4.log");

        s.AdminCheck = true;
        ASSERT_TRUE(SaveSettings(folder.Path(), s));
        const std::string saved = ReadFileBytes(ini);
        // The saved file keeps the byte-order mark of its endianness.
        EXPECT_EQ(saved.substr(0, 2), littleEndian ? "\xFF\xFE" : "\xFE\xFF");
        for (const char16_t* kept :
             {u"; by hand", u"colour=blue", u"admincheck=1", u"logfilename=/tmp/\u00E4.log"})
            EXPECT_NE(saved.find(Utf16Bytes(kept, littleEndian)), std::string::npos);
        EXPECT_EQ(LoadSettings(folder.Path()), s);
    }
}

TEST_F(SettingsFiles, ASettingsFileHoldingANulIsNotSavedOver) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a NUL byte", Bytes("[general]\nrunonwinstart=1\0\nadmincheck=1\n[other]\nkept=1\n")},
        {"UTF-16 without a byte-order mark", Bytes("[\0g\0e\0n\0e\0r\0a\0l\0]\0\n\0")},
        {"a NUL character in UTF-16", Utf16File(U16(u"[general]\nx=\0\nkept=1\n"), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        WriteFileBytes(folder.File("Kelvor.INI"), c.bytes);
        Settings s = LoadSettings(folder.Path());
        try {
            // The save must throw; reaching the next line means it wrote over the file.
            SaveSettings(folder.Path(), s);
            ADD_FAILURE() << "saved over the file";
        } catch (const KelvorError& e) {
            EXPECT_THAT(e.what(), HasSubstr("Kelvor.INI"));
            EXPECT_THAT(e.what(), HasSubstr("NUL byte"));
        }
        // The file keeps its bytes and the list file is not created, so the save stops before any
        // write.
        EXPECT_EQ(ReadFileBytes(folder.File("Kelvor.INI")), c.bytes);
        EXPECT_FALSE(fs::exists(folder.File("TimeServers.Lst")));
    }
}

TEST_F(SettingsFiles, AnUnreadableSettingsFileIsNotOverwritten) {
    const std::string old = "[general]\nupdatekey=RWQmine\n[other]\nx=1\n";
    WriteFileBytes(Ini(), old);
    // Mode 0200: the owner may write but not read.
    fs::permissions(Ini(), fs::perms::owner_write);
    // Without the rights to override file modes, as an ordinary user runs the program.
    EXPECT_EQ(RunInChild([&] {
                  // Without the file-mode rights, the read fails and the loader falls back to the
                  // maker's update key. The save then throws with "cannot be read" instead of
                  // writing over the unread file.
                  DropFileRights();
                  Settings s = LoadSettings(dir.Path());
                  if (s.UpdateKey != kMakerUpdateKey)
                      return 1;
                  try {
                      SaveSettings(dir.Path(), s);
                  } catch (const KelvorError& e) {
                      return std::string(e.what()).find("cannot be read") != std::string::npos ? 0
                                                                                               : 2;
                  }
                  return 3;
              }),
              0)
        << "1: the file was read, 2: another error, 3: saved over the file";
    // The mode is left as it was.
    EXPECT_EQ(ModeOf(Ini()), 0200u);
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFileBytes(Ini()), old);
    EXPECT_FALSE(fs::exists(List()));
}

TEST_F(SettingsFiles, ReadOnlyFilesAreNotReplaced) {
    // Root writes through any mode: the owner write bit decides.
    const std::string oldIni = "[general]\nx=1\n";
    WriteFileBytes(Ini(), oldIni);
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Settings s;
    s.TimeServers = {"new"};
    try {
        SaveSettings(dir.Path(), s);
        ADD_FAILURE() << "replaced a read-only settings file";
    } catch (const KelvorError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + Ini() + ": it is read-only");
    }
    EXPECT_EQ(ReadFileBytes(Ini()), oldIni);
    EXPECT_EQ(ModeOf(Ini()), 0444u);
    EXPECT_FALSE(fs::exists(List()));

    // With the settings file writable again, only the read-only list stands in the way.
    fs::permissions(Ini(), fs::perms::owner_write, fs::perm_options::add);
    WriteFileBytes(List(), "old\r\n");
    fs::permissions(List(), fs::perms::owner_read);
    // SaveResult tests as false when the list was not saved. listFailure carries the message, with
    // CR as the line break.
    const SaveResult saved = SaveSettings(dir.Path(), s);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.listFailure,
              "Failed to save list of time servers.\r" + List() + ": it is read-only.");
    EXPECT_EQ(ReadFileBytes(List()), "old\r\n");
    // The settings file was written with the new list, even though the list file stayed as it was.
    EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr("timeservers=new\n"));
}

TEST_F(SettingsFiles, ANewSettingsFileIsOnlyItsOwnersAndAReplacedFileKeepsModeAndOwner) {
    const ScopedUmask mask(022);
    Settings s;
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // 0600 although the umask 022 would allow 0644, so the mask alone does not set this mode.
    EXPECT_EQ(ModeOf(Ini()), 0600u); // it holds the password's digest
    // The list gets 0666 less the umask 022, that is 0644.
    EXPECT_EQ(ModeOf(List()), 0644u);

    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(List(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write);
    // Owner and group ids other than the test's own, which the test may set because it runs as
    // root.
    ASSERT_EQ(chown(List().c_str(), 4321, 4322), 0);
    s.TimeServers = {"changed"};
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // 0640 and 0660 are the modes set just before, kept by the replacement, and owner and group
    // survive as well.
    EXPECT_EQ(ModeOf(Ini()), 0640u);
    EXPECT_EQ(ModeOf(List()), 0660u);
    struct stat list {};
    ASSERT_EQ(stat(List().c_str(), &list), 0);
    EXPECT_EQ(list.st_uid, 4321u);
    EXPECT_EQ(list.st_gid, 4322u);
    EXPECT_EQ(ReadFileBytes(List()), "changed\r\n");
}

TEST_F(SettingsFiles, PlantedLinksAreNeverWrittenThrough) {
    enum Name { SettingsFile, ListFile, BackupFile, WindowFile };
    struct Case {
        const char* name;
        Name file;
        bool dangling; // the link names a file that does not exist yet
    } cases[] = {
        {"Kelvor.INI", SettingsFile, false},      {"Kelvor.INI", SettingsFile, true},
        {"TimeServers.Lst", ListFile, false},     {"TimeServers.Bak", BackupFile, false},
        {"TimeServers.Bak", BackupFile, true},    {"InternetUpdate.ini", WindowFile, false},
        {"InternetUpdate.ini", WindowFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dangling ? " (dangling)" : ""));
        TempDir folder, elsewhere;
        const std::string target = elsewhere.File("target");
        if (!c.dangling)
            WriteFileBytes(target, "[general]\nsomeone else's=1\n");
        const std::string link = folder.File(c.name);
        // The link stands where the program writes that file and points to a file in another
        // folder.
        fs::create_symlink(target, link);
        // Every case but the list's own has a real list file, so the save has an old list to back
        // up.
        if (c.file != ListFile)
            WriteFileBytes(folder.File("TimeServers.Lst"), "old\r\n");

        Settings s;
        s.TimeServers = {"new"};
        std::string message;
        if (c.file == SettingsFile) {
            try {
                SaveSettings(folder.Path(), s);
                ADD_FAILURE() << "saved the settings";
            } catch (const KelvorError& e) {
                message = e.what();
            }
        } else if (c.file == WindowFile) {
            try {
                // The window's place is written by its own function, which reports the refusal as
                // std::system_error.
                WriteWindowBounds(link, {1, 2, 3, 4});
                ADD_FAILURE() << "wrote the window's place";
            } catch (const std::system_error& e) {
                message = e.what();
            }
        } else {
            const SaveResult saved = SaveSettings(folder.Path(), s);
            EXPECT_FALSE(saved);
            message = saved.listFailure;
        }
        // Each refusal names the link and the reason.
        EXPECT_THAT(message, HasSubstr(link + ": it is a symbolic link"));
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.dangling) {
            // Writing must not create a dangling link's target.
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(ReadFileBytes(target), "[general]\nsomeone else's=1\n");
        }
        if (c.file == BackupFile) {
            // A refused backup also stops the list from being replaced.
            EXPECT_EQ(ReadFileBytes(folder.File("TimeServers.Lst")), "old\r\n");
        }
    }
}

TEST_F(SettingsFiles, ASaveRemovesTheTemporaryFilesAKilledSaveLeft) {
    // Killed after making its temporary files, before renaming them.
    EXPECT_EQ(RunInChild([&] {
                  // Each of the three AtomicFile objects leaves a temporary file. SIGKILL ends the
                  // child before anything renames or removes them.
                  AtomicFile ini(Ini()), list(List()), notes(dir.File("notes.txt"));
                  raise(SIGKILL);
                  return 0;
              }),
              kChildCrashed);
    std::vector<std::string> left = FolderEntries();
    // Only the three temporary files, since the folder held nothing before.
    ASSERT_EQ(left.size(), 3u);
    // A file of that form that a writer still holds (one in another PID namespace, where its
    // number names no process here) stays.
    std::string heldName = left[0];
    // left[0] is the settings file's temporary, because .K sorts before .T and .n. Everything from
    // its first '-' is replaced, so the name keeps its prefix and ends in -999.tmp.
    heldName.replace(heldName.find('-'), std::string::npos, "-999.tmp");
    const int heldFd = open(dir.File(heldName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(heldFd, 0);
    // The exclusive lock marks the file as held by a writer. It lasts until close, after the save
    // has run.
    ASSERT_EQ(flock(heldFd, LOCK_EX), 0);
    // And so does the one a save of this process is writing.
    AtomicFile busy(Ini());

    Settings s;
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    const std::vector<std::string> entries = FolderEntries();
    close(heldFd);
    // Five names remain: the two saved files, the held file, the notes temporary (no file the save
    // writes) and this process's busy temporary. The killed child's temporaries of Kelvor.INI and
    // TimeServers.Lst are gone.
    EXPECT_EQ(entries.size(), 5u) << testing::PrintToString(entries);
    EXPECT_THAT(entries, testing::Contains(heldName));
    EXPECT_THAT(entries, testing::Contains(testing::StartsWith(".notes.txt.")));
    EXPECT_THAT(entries, testing::Contains(
                             testing::StartsWith(".Kelvor.INI." + std::to_string(getpid()) + "-")));
    EXPECT_THAT(entries, testing::IsSupersetOf({"Kelvor.INI", "TimeServers.Lst"}));
}

TEST_F(SettingsFiles, TheListFileRuleUtf16ConvertedNulEntriesLeftOut) {
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        WriteFileBytes(List(), Utf16File(u"b\r\n\u00E4\r\na\r\n", littleEndian));
        // Starts non-empty to show that the loader clears the message when nothing is left out.
        std::string message = "not cleared";
        EXPECT_THAT(LoadSettings(dir.Path(), &message).TimeServers,
                    ElementsAre("a", "b", "\xC3\xA4"));
        EXPECT_EQ(message, "");
    }

    // Four entries, two of which hold a NUL: ba, NUL, d and a lone NUL.
    WriteFileBytes(List(), Bytes("good\r\nba\0d\r\n\0\r\nok"));
    std::string message;
    Settings s = LoadSettings(dir.Path(), &message);
    EXPECT_THAT(s.TimeServers, ElementsAre("good", "ok"));
    EXPECT_EQ(message,
              "Left out of " + List() + ": 2 entries hold a NUL byte: \"ba\\0d\", \"\\0\".");
    // What is left saves as a plain list.
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // Only the kept entries are written back.
    EXPECT_EQ(ReadFileBytes(List()), "good\r\nok\r\n");

    // Many are named by the first few.
    std::vector<std::string> many(7, Bytes("x\0"));
    // The first entry is 70 y and a NUL. The message shows its first 64 bytes followed by ...,
    // names five entries in all and counts the other two.
    many[0] = std::string(70, 'y') + '\0';
    EXPECT_EQ(LeftOutEntriesText("/l", many),
              "Left out of /l: 7 entries hold a NUL byte: \"" + std::string(64, 'y') +
                  "...\", \"x\\0\", \"x\\0\", \"x\\0\", \"x\\0\" and 2 more.");
    // One entry takes the singular form.
    EXPECT_EQ(LeftOutEntriesText("/l", {Bytes("\0")}),
              "Left out of /l: 1 entry holds a NUL byte: \"\\0\".");
}

TEST_F(SettingsFiles, AListFileThatCannotBeReadIsNotReplacedAtApply) {
    WriteFileBytes(List(), "mine\r\n");
    fs::permissions(List(), fs::perms::owner_write);
    EXPECT_EQ(RunInChild([&] {
                  DropFileRights();
                  Settings s = LoadSettings(dir.Path());
                  // At start, the defaults without a message.
                  if (s.TimeServers.size() != kDefaultTimeServers.size())
                      return 1;
                  const SaveResult saved = SaveSettings(dir.Path(), s);
                  if (saved)
                      return 2;
                  // The list is left unreplaced, with a message that says why.
                  return saved.listFailure == "Failed to save list of time servers.\r" + List() +
                                                  ": the file cannot be read, so it is left as "
                                                  "it is."
                             ? 0
                             : 3;
              }),
              0)
        << "1: the list was read, 2: saved over it, 3: another message";
    fs::permissions(List(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFileBytes(List()), "mine\r\n");
    // No backup is made of a list that was not replaced, while the settings file is still written.
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_TRUE(fs::exists(Ini()));
}

TEST_F(SettingsFiles, ApplyNeverWritesTheUpdateKey) {
    // A key the user set, in the user's own form, and none at all.
    WriteFileBytes(Ini(), "[general]\nupdatekey = \"RWQ mine\"\n");
    Settings s = LoadSettings(dir.Path());
    EXPECT_EQ(s.UpdateKey, "RWQ mine");
    s.UpdateKey = kMakerUpdateKey;
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The user's key stays in its own spelling, with its blanks and quotes, even though the
    // structure now holds the maker's key.
    EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr("\nupdatekey=\"RWQ mine\"\n"));

    TempDir fresh;
    ASSERT_TRUE(SaveSettings(fresh.Path(), s));
    // Nor is the key added to a new file.
    EXPECT_THAT(ReadFileBytes(fresh.File("Kelvor.INI")), Not(HasSubstr("updatekey")));
}

TEST_F(SettingsFiles, TheAnswerToTakingOverIsWrittenAtOnceAndKeptByEverySave) {
    WriteFileBytes(Ini(), "[general]\nrunonwinstart=1\n; mine\n");
    // SaveSettingsKey writes one key at once. It goes after the section's last key and before the
    // trailing comment.
    SaveSettingsKey(dir.Path(), "systemtimeservice", "keep");
    const std::string text = ReadFileBytes(Ini());
    EXPECT_THAT(text, testing::StartsWith("[general]\nrunonwinstart=1\nsystemtimeservice=keep\n"));
    EXPECT_THAT(text, testing::EndsWith("\n; mine\n"));

    Settings s = LoadSettings(dir.Path());
    EXPECT_EQ(s.SystemTimeService, kSystemTimeServiceKeep);
    EXPECT_TRUE(s.RunOnWinStart);
    // "Apply Settings" never writes the key: what the user answered stays.
    s.SystemTimeService.clear();
    ASSERT_TRUE(SaveSettings(dir.Path(), s));
    // The stored answer stays even though the structure's value was cleared.
    EXPECT_THAT(ReadFileBytes(Ini()), HasSubstr("\nsystemtimeservice=keep\n"));
    EXPECT_EQ(LoadSettings(dir.Path()).SystemTimeService, kSystemTimeServiceKeep);

    // Without a settings file: a new one, its owner's only.
    TempDir fresh;
    SaveSettingsKey(fresh.Path(), "systemtimeservice", "keep");
    EXPECT_EQ(ReadFileBytes(fresh.File("Kelvor.INI")), "[general]\nsystemtimeservice=keep\n");
    // A file made by this call is also 0600.
    EXPECT_EQ(ModeOf(fresh.File("Kelvor.INI")), 0600u);
}

} // namespace
