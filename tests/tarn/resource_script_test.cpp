// The hosted resource compiler: dialogs, their controls and list entries as
// a resource script states them, and scripts it must refuse with the place
// of the fault.
#include <platform/ui_resources.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using platform::ui::compileResourceScript;
using platform::ui::ControlKind;
using platform::ui::DialogTemplate;
using platform::ui::ResourceFile;
using platform::ui::ResourceScriptError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The comment after IDC_LIST and the parentheses around IDC_NEG must not stop the values from
// reading as 1016 and -7.
const char* const kHeader = R"(// ids
#pragma once
#define IDD_MAIN 102
#define IDC_LIST 1016   // the list
#define IDC_SHOW 1014
#define IDC_NEG (-7)
)";

// Compiles script as t.rc with two headers it may include. code.h holds a C declaration, so
// including it must be refused.
std::vector<DialogTemplate> compile(const std::string& script)
{
    return compileResourceScript({"t.rc", script.c_str()}, {{"ids.h", kHeader}, {"code.h", "int x;\n"}});
}

// Line comments, block comments, LANGUAGE and ICON statements, and includes of headers not given
// to compile must all pass without error. A DLGINIT length counts the NUL: "A1\000" is three
// bytes, A, 1 and NUL, matching its length of 3.
const char* const kDialog = R"(#include "ids.h"
#include "afxres.h"
#include <windows.h>
/* a block
   comment */
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
128 ICON "res/x.ico"
IDD_MAIN DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION
EXSTYLE WS_EX_APPWINDOW
CAPTION "Say ""hi"" \\ there"
FONT 8, "MS Shell Dlg", 0, 0, 0x1
BEGIN
    GROUPBOX        "Box",IDC_STATIC,1,2,198,60
    LTEXT           "Label :",-1,5,10,30,8
    EDITTEXT        IDC_SHOW,40,10,50,14,ES_AUTOHSCROLL | ES_READONLY
    PUSHBUTTON      "Go",1006,100,10,40,14
    COMBOBOX        IDC_LIST,40,30,50,60,CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP
    DEFPUSHBUTTON   "OK",IDOK,0,80,50,14,NOT WS_VISIBLE
    EDITTEXT        1000 + 1,0,80,20,14,NOT WS_VISIBLE | ES_AUTOHSCROLL
    RTEXT           "neg",IDC_NEG,0,0,1,1,WS_GROUP,0
END
IDD_MAIN DLGINIT
{
    IDC_LIST, 0x403, 3, 0, "A1\000",
    IDC_LIST, 0x401, 2, 0, "x\000",
    IDC_LIST, 0x403, 4, 0, "B\"2\0",
    IDC_LIST, 0x403, 1L, "\000",
    0
}
)";

TEST(ResourceScript, ADialogWithItsControlsAndListEntries)
{
    auto dialogs = compile(kDialog);
    ASSERT_EQ(dialogs.size(), 1u);
    const DialogTemplate& d = dialogs[0];
    EXPECT_EQ(d.id, 102);
    EXPECT_EQ(d.caption, "Say \"hi\" \\ there");
    EXPECT_EQ(d.fontName, "MS Shell Dlg");
    EXPECT_EQ(d.fontPoints, 8);
    EXPECT_EQ(std::make_tuple(d.x, d.y, d.cx, d.cy), std::make_tuple(0, 0, 200, 100));

    struct Expected {
        ControlKind kind;
        int id;
        const char* text;
        int x, y, cx, cy;
        bool visible, readOnly;
    };
    // IDC_STATIC and -1 both give id -1, IDOK gives 1 and 1000 + 1 gives 1001. NOT WS_VISIBLE
    // clears visible, ES_READONLY sets readOnly, and RTEXT yields a Static control.
    const Expected expected[] = {
        {ControlKind::GroupBox, -1, "Box", 1, 2, 198, 60, true, false},
        {ControlKind::Static, -1, "Label :", 5, 10, 30, 8, true, false},
        {ControlKind::Edit, 1014, "", 40, 10, 50, 14, true, true},
        {ControlKind::Button, 1006, "Go", 100, 10, 40, 14, true, false},
        {ControlKind::ComboBox, 1016, "", 40, 30, 50, 60, true, false},
        {ControlKind::DefaultButton, 1, "OK", 0, 80, 50, 14, false, false},
        {ControlKind::Edit, 1001, "", 0, 80, 20, 14, false, false},
        {ControlKind::Static, -7, "neg", 0, 0, 1, 1, true, false},
    };
    ASSERT_EQ(d.controls.size(), std::size(expected));
    for (size_t i = 0; i < d.controls.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = d.controls[i];
        const auto& e = expected[i];
        EXPECT_EQ(c.kind, e.kind);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.text, e.text);
        EXPECT_EQ(std::make_tuple(c.x, c.y, c.cx, c.cy), std::make_tuple(e.x, e.y, e.cx, e.cy));
        EXPECT_EQ(c.visible, e.visible);
        EXPECT_EQ(c.readOnly, e.readOnly);
    }
    // Add-string entries in order (another message's entry is not one); a
    // four-byte length with an L.
    EXPECT_THAT(d.controls[4].items, ElementsAre("A1", "B\"2", ""));
}

// DIALOG without EX, braces in place of BEGIN and END, and a dialog with no controls at all.
TEST(ResourceScript, DialogsWithoutListsAndWithBraces)
{
    auto dialogs = compile(
        "1 DIALOG 1, 2, 3, 4\n{\n PUSHBUTTON \"a\", 5, 1, 1, 1, 1\n}\n"
        "2 DIALOGEX 0, 0, 9, 9\nBEGIN\nEND\n");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].controls.size(), 1u);
    EXPECT_TRUE(dialogs[0].controls[0].items.empty());
    EXPECT_EQ(dialogs[1].id, 2);
    EXPECT_TRUE(dialogs[1].controls.empty());
}

// One script the compiler must refuse; message only has to appear somewhere in the error text.
struct Refused {
    const char* name;
    std::string script;
    const char* message;  // with the file and line
};

// Names the case in gtest output in place of a dump of the whole script.
void PrintTo(const Refused& r, std::ostream* os)
{
    *os << r.name;
}

class ResourceScriptRefuses : public ::testing::TestWithParam<Refused> {};

// A dialog with a list (7) and an edit (8); its DLGINIT starts on line 6.
std::string withList(const char* entries)
{
    return std::string("1 DIALOGEX 0,0,9,9\nBEGIN\n COMBOBOX 7,0,0,1,1\n EDITTEXT 8,0,0,1,1\nEND\n1 DLGINIT\nBEGIN\n") +
           entries + "\nEND\n";
}

TEST_P(ResourceScriptRefuses, WithTheLineOfTheFault)
{
    // Only ResourceScriptError is caught; any other exception escapes and fails the test, and so
    // does a script that compiles.
    try {
        compile(GetParam().script);
        FAIL() << "compiled";
    } catch (const ResourceScriptError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ResourceScriptRefuses,
    ::testing::Values(
        Refused{"UnknownName", "1 DIALOGEX 0,0,9,9\nBEGIN\n LTEXT \"a\",IDC_NOPE,0,0,1,1\nEND\n",
                "t.rc:3: unknown name IDC_NOPE"},
        Refused{"MissingInclude", "\n#include \"other.h\"\n", "t.rc:2: cannot find include \"other.h\""},
        Refused{"HeaderWithCode", "#include \"code.h\"\n", "code.h:1: a header may hold only preprocessor lines"},
        Refused{"UnsupportedDirective", "#ifdef X\n", "t.rc:1: unsupported directive #ifdef"},
        Refused{"DefineNotANumber", "#define A B\n", "t.rc:1: #define A is not a number"},
        Refused{"UnterminatedString", "1 DIALOGEX 0,0,9,9\nCAPTION \"open\n", "t.rc:2: unterminated string"},
        Refused{"UnknownEscape", "1 ICON \"a\\qb\"\n", "t.rc:1: unknown escape \\q"},
        Refused{"NoEnd", "1 DIALOGEX 0,0,9,9\nBEGIN\n LTEXT \"a\",1,0,0,1,1\n", "dialog without END"},
        Refused{"UnsupportedControl", "1 DIALOGEX 0,0,9,9\nBEGIN\n CONTROL \"a\",1,\"x\",0,0,0,1,1\nEND\n",
                "t.rc:3: unsupported control CONTROL"},
        Refused{"MissingComma", "1 DIALOGEX 0,0,9,9\nBEGIN\n LTEXT \"a\" 1,0,0,1,1\nEND\n", "t.rc:3: expected ','"},
        Refused{"UnsupportedType", "\n\n1 MENU\nBEGIN\nEND\n", "t.rc:3: unsupported resource type MENU"},
        Refused{"DialogTwice", "1 DIALOGEX 0,0,9,9\nBEGIN\nEND\n1 DIALOG 0,0,9,9\nBEGIN\nEND\n",
                "t.rc:4: dialog 1 defined twice"},
        Refused{"ListOfNoDialog", "5 DLGINIT\nBEGIN\n 0\nEND\n", "t.rc:1: DLGINIT for dialog 5, which is not defined"},
        Refused{"LengthTooShort", withList("7, 0x403, 2, 0, \"abc\\000\", 0"),
                "t.rc:6: DLGINIT string \"ab\" does not end with its one NUL"},
        Refused{"LengthTooLong", withList("7, 0x403, 9, 0, \"abc\\000\", 0"),
                "t.rc:6: DLGINIT entry longer than its data"},
        Refused{"NoEndOfList", withList("7, 0x403, 2, 0, \"a\\000\""), "t.rc:6: DLGINIT does not end with 0"},
        Refused{"CutShort", withList("7, 0x403"), "t.rc:6: DLGINIT entry cut short"},
        Refused{"ListOfAnEdit", withList("8, 0x403, 2, 0, \"a\\000\", 0"),
                "t.rc:6: DLGINIT for control 8, which is no combo box"}));

// An include's own includes are read too.
TEST(ResourceScript, IncludesOfIncludes)
{
    // a.h pulls in b.h, so both A, used as the dialog id, and B, used as a control id, resolve.
    auto d = compileResourceScript({"t.rc", "#include \"a.h\"\nA DIALOG 0,0,1,1\nBEGIN\n LTEXT \"\",B,0,0,1,1\nEND\n"},
                                   {{"a.h", "#include \"b.h\"\n#define A 3\n"}, {"b.h", "#define B 9\n"}});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].id, 3);
    EXPECT_EQ(d[0].controls.at(0).id, 9);
}

}  // namespace
