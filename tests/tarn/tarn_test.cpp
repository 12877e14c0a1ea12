// Tarn through its real code and the platform's DirectShow side: start-up,
// the dialog, reading and writing the card's mode, the graph attempts and
// what the tool leaves behind.
#include "tarn_fixture.h"

#include <platform/ksuser.h>
#include <tuner/bdatuner.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace tarntest;
using platform::ui::HeadlessDialog;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Compared exactly with what the tool shows, so every character and space must stay as it is.
const char* const kFinished =
    "Set finished,Please wait a mement(about 50 second), let device finish changed mode,and Please change "
    "appropriate signal cable  .Thank you ";
const char* const kNotSupported = "QuerySupported KSPROPERTY_BDA_CTRL_DemodMode error";
// The property set as the observer reports it in text, compared with a set request's propertySet.
const char* const kModeSet = "{FAA8F3E5-31D4-4E41-88EF-D9EB716F6EC9}";

// Reads the unique names from the store in file order. A missing file gives an empty list; text
// that is not JSON makes the parse throw.
std::vector<std::string> spaceNames(const std::string& file)
{
    std::ifstream in(file);
    if (!in) return {};
    auto j = nlohmann::json::parse(in);
    std::vector<std::string> names;
    for (auto& s : j["tuning_spaces"]) names.push_back(s["unique_name"]);
    return names;
}

}  // namespace

// ---------------------------------------------------------------- start-up
TEST_F(TarnTest, NoCardSaysSoAndEnds)
{
    // A description with its card list emptied, so the machine comes up with no card at all.
    host::MachineDescription none;
    none.cards.clear();
    up(none);
    EXPECT_EQ(runTarn(), 0);
    ASSERT_THAT(messageTexts(), ElementsAre("No Velto DVBS device!"));
    // No dialog exists yet, so the message has no owner; the one recorded 1000 ms sleep still
    // happens on this path.
    EXPECT_FALSE(ui.messages[0].ownedByDialog);
    EXPECT_THAT(ui.dialogsShown, IsEmpty());
    EXPECT_THAT(sleeps, ElementsAre(1000u));
}

// Renames the tuner's interface through its reference GUID and restores the original name in
// TearDown, before the base teardown runs.
class TarnNameTest : public TarnTest {
protected:
    // Gives channel A's tuner filter another friendly name for this test.
    void rename(const std::string& name)
    {
        // Only a filter whose name is exactly the original is renamed; if none is found, reference
        // stays empty and the assert fails.
        for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER)) {
            if (f.friendlyName != "Velto Marlin Tuner 0") continue;
            reference = platform::ksuser::guidText(f.referenceGuid);
            platform::ksuser::installInterfaceName(KSCATEGORY_BDA_NETWORK_TUNER, reference, name);
        }
        ASSERT_FALSE(reference.empty());
    }
    void TearDown() override
    {
        if (!reference.empty())
            platform::ksuser::installInterfaceName(KSCATEGORY_BDA_NETWORK_TUNER, reference, "Velto Marlin Tuner 0");
        TarnTest::TearDown();
    }
    std::string reference;
};

TEST_F(TarnNameTest, AFriendlyNameThatGoesOnIsFound)
{
    up(withMode(4));
    // The tool matches friendly names by prefix: a name that continues past the expected one is
    // found here, while a shorter one in the next test is not.
    rename("Velto Marlin Tuner 0 (channel A)");
    std::string shown;
    runTarn([&](HeadlessDialog& d) { shown = d.text(kModeEdit); });
    EXPECT_THAT(ui.dialogsShown, ElementsAre("VeltoMarlin Change Mode Tool"));
    EXPECT_EQ(shown, "DVB-C");
}

TEST_F(TarnNameTest, AFriendlyNameThatStopsShortIsNot)
{
    up(withMode(4));
    rename("Velto Marlin Tuner ");
    runTarn();
    EXPECT_THAT(messageTexts(), ElementsAre("No Velto DVBS device!"));
    EXPECT_THAT(ui.dialogsShown, IsEmpty());
}

// ---------------------------------------------------------------- the dialog
TEST_F(TarnTest, DialogIsLaidOutFromResource102)
{
    up();
    platform::ui::DialogTemplate t;
    std::vector<std::string> items;
    int selection = 0;
    // Runs while the dialog is up and captures its template, every mode list entry and the list's
    // selection.
    runTarn([&](HeadlessDialog& d) {
        t = d.dialogTemplate();
        for (int i = 0; i < d.comboCount(kModeList); ++i) items.push_back(d.comboItem(kModeList, i));
        selection = d.comboSelection(kModeList);
    });
    EXPECT_EQ(t.id, 102);
    EXPECT_EQ(t.caption, "VeltoMarlin Change Mode Tool");
    EXPECT_EQ(t.fontName, "MS Shell Dlg");
    EXPECT_EQ(t.fontPoints, 8);
    EXPECT_EQ(std::make_pair(t.cx, t.cy), std::make_pair(252, 152));
    EXPECT_THAT(items, ElementsAre("DVB-T/T2", "DVB-S/S2", "ATSC", "DVB-C", "ISDB-T", "MCNS/QAMB", "DVBC2"));
    // -1 means the mode list starts with no entry chosen.
    EXPECT_EQ(selection, -1);

    struct Expected {
        int id;
        const char* text;
        int x, y, cx, cy;
        bool visible;
    };
    // The controls with an id, in resource order.
    const Expected expected[] = {
        {1014, "", 89, 23, 73, 17, true},  {1006, "Read", 179, 25, 58, 15, true},
        {1016, "", 89, 100, 73, 64, true}, {1013, "Write", 180, 100, 51, 15, true},
        {1, "OK", 34, 137, 50, 14, false}, {2, "Cancel", 183, 134, 50, 14, false},
        {1015, "", 89, 49, 73, 17, false}, {1017, "", 89, 118, 73, 56, false},
    };
    std::vector<const platform::ui::ControlTemplate*> withId;
    // Keeps controls with an id but skips the 1000 to 1012 range that holds the hidden edits. 1006
    // (Read) falls inside that range and is kept, so 1014 is kept, 1003 is skipped and 1006 is
    // kept.
    for (auto& c : t.controls)
        if (c.id != -1 && (c.id < 1000 || c.id > 1012 || c.id == 1006)) withId.push_back(&c);
    ASSERT_EQ(withId.size(), std::size(expected));
    for (size_t i = 0; i < withId.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(withId[i]->id, expected[i].id);
        EXPECT_EQ(withId[i]->text, expected[i].text);
        EXPECT_EQ(withId[i]->x, expected[i].x);
        EXPECT_EQ(withId[i]->y, expected[i].y);
        EXPECT_EQ(withId[i]->cx, expected[i].cx);
        EXPECT_EQ(withId[i]->cy, expected[i].cy);
        EXPECT_EQ(withId[i]->visible, expected[i].visible);
    }
    EXPECT_EQ(t.controls[0].kind, platform::ui::ControlKind::GroupBox);
    EXPECT_EQ(t.controls[0].text, "Current Mode");
    // The unused edits of the two-tuner layout exist, hidden.
    int hiddenEdits = 0;
    for (auto& c : t.controls)
        if (c.id >= 1000 && c.id <= 1012 && c.id != 1006 && !c.visible) ++hiddenEdits;
    // The range 1000 to 1012 holds 13 ids; leaving out 1006 leaves 12 hidden edits.
    EXPECT_EQ(hiddenEdits, 12);
}

struct ShownMode {
    uint8_t stored;
    const char* text;
};

void PrintTo(const ShownMode& m, std::ostream* os)
{
    *os << "mode " << int(m.stored);
}

class TarnShowsMode : public TarnTest, public ::testing::WithParamInterface<ShownMode> {};

TEST_P(TarnShowsMode, ReadShowsTheStoredMode)
{
    up(withMode(GetParam().stored));
    std::string shown, second;
    runTarn([&](HeadlessDialog& d) {
        shown = d.text(kModeEdit);
        second = d.text(kSecondModeEdit);
    });
    EXPECT_THAT(messageTexts(), IsEmpty());
    EXPECT_EQ(shown, GetParam().text);
    // The driver leaves the second byte as the tool cleared it.
    EXPECT_EQ(second, "NO Set,Marlin Just have a tuner");
    // One trace per tuner: A carries the stored mode, and B reads 0 because the tool clears that
    // byte.
    EXPECT_THAT(traces, ElementsAre("TunerA =" + std::to_string(GetParam().stored), "TunerB =0"));
    EXPECT_EQ(storedMode(), GetParam().stored);
}

// Each case pairs a stored mode with the text the tool shows for it; 8 gives "NO Set".
INSTANTIATE_TEST_SUITE_P(Modes, TarnShowsMode,
                         ::testing::Values(ShownMode{1, "DVB-T/T2"}, ShownMode{4, "DVB-C"}, ShownMode{5, "ISDB-T"},
                                           ShownMode{6, "MCNS/QAMB"}, ShownMode{7, "DVBC2"}, ShownMode{8, "NO Set"}));

TEST_F(TarnTest, ReadAgainShowsTheModeOnceMore)
{
    up(withMode(4));
    runTarn([&](HeadlessDialog& d) { EXPECT_TRUE(d.click(kRead)); });
    // The start-up read and the Read click each add a pair of traces.
    EXPECT_THAT(traces, ElementsAre("TunerA =4", "TunerB =0", "TunerA =4", "TunerB =0"));
}

// ---------------------------------------------------------------- writing
struct Refusal {
    int listIndex;  // -1: nothing chosen
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << "entry " << r.listIndex;
}

class TarnRefuses : public TarnTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TarnRefuses, WriteRefusesAndTheDialogStays)
{
    up(withMode(4));
    std::vector<platform::win32::PropertyRequest> sets;
    // Records only set requests: a refused write must send none, so the stored mode stays 4.
    platform::win32::setPropertyObserver([&](const platform::win32::PropertyRequest& r) {
        if (r.set) sets.push_back(r);
    });
    bool open = false;
    runTarn([&](HeadlessDialog& d) {
        if (GetParam().listIndex >= 0) {
            EXPECT_TRUE(d.select(kModeList, GetParam().listIndex));
        }
        EXPECT_TRUE(d.click(kWrite));
        // Read inside the callback, right after the click, to see whether the refusal left the
        // dialog open.
        open = !d.ended();
    });
    EXPECT_TRUE(open);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, GetParam().message);
    EXPECT_EQ(ui.messages[0].caption, "Velto Changed Mode Tool");
    EXPECT_TRUE(ui.messages[0].ownedByDialog);
    EXPECT_THAT(sets, IsEmpty());
    EXPECT_EQ(storedMode(), 4);
}

// In list order, index 1 is DVB-S/S2 and index 2 is ATSC; -1 clicks Write with nothing chosen.
INSTANTIATE_TEST_SUITE_P(Choices, TarnRefuses,
                         ::testing::Values(Refusal{-1, "Sorry,Please Set all Tuner mode. "},
                                           Refusal{1, "Sorry,This card can not support DVBS/S2. "},
                                           Refusal{2, "Sorry,This card can not support ATSC. "}));

TEST_F(TarnTest, WritingDvbc2SendsSevenAndOneAndTheCardRebuildsAsMode7)
{
    up(withMode(4));
    std::vector<platform::win32::PropertyRequest> sets;
    platform::win32::setPropertyObserver([&](const platform::win32::PropertyRequest& r) {
        if (r.set) sets.push_back(r);
    });
    int result = 0;
    runTarn([&](HeadlessDialog& d) {
        // Index 6 is DVBC2, the last entry in the list, and it is written as mode 7.
        EXPECT_TRUE(d.select(kModeList, 6));
        EXPECT_TRUE(d.click(kWrite));
        EXPECT_TRUE(d.ended());
        result = d.result();
    });
    // After a successful write the dialog ends with Cancel's id, not OK's.
    EXPECT_EQ(result, kCancel);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].propertySet, kModeSet);
    // Property 60 of the mode set; the instance and the data each carry the bytes 7 and 1.
    EXPECT_EQ(sets[0].id, 60u);
    EXPECT_THAT(sets[0].instance, ElementsAre(7, 1));
    EXPECT_THAT(sets[0].data, ElementsAre(7, 1));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kFinished);
    EXPECT_EQ(ui.messages[0].caption, "Velto Changed Mode Tool");
    EXPECT_THAT(traces, Contains("TunerAMode =7"));
    // One 1000 ms sleep at start-up and one after the set.
    EXPECT_THAT(sleeps, ElementsAre(1000u, 1000u));
    EXPECT_EQ(storedMode(), 7);
    // After the rebuild, each of the card's four tuners reports mode 7.
    for (BDATuner* t : {device().getTuner(0), device().getTuner(1), device().getTuner(2), device().getTuner(3)}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getDemodMode(), 7u);
    }
}

// Kept as the tool always did it: the failure is shown, then the finish
// message, and the program ends.
TEST_F(TarnTest, AFailedSetIsReportedAndTheProgramStillEnds)
{
    up(withMode(4));
    bool ended = false;
    runTarn([&](HeadlessDialog& d) {
        // The EEPROM is absent only for the click, so the set fails and the stored mode stays 4;
        // it is present again before the run ends.
        m->storage(0).eeprom().setAbsent(true);
        d.select(kModeList, 4);
        d.click(kWrite);
        ended = d.ended();
        m->storage(0).eeprom().setAbsent(false);
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(messageTexts(), (std::vector<std::string>{"Set DemodMode error! ", kFinished}));
    EXPECT_EQ(ui.messages[0].caption, "error");
    EXPECT_EQ(storedMode(), 4);
}

TEST_F(TarnTest, EnterAndEscapeCloseTheDialogWithoutWriting)
{
    up(withMode(5));
    // Counted before both runs, so each run must end the COM apartment it started.
    int apartments = platform::win32::apartmentCount();
    int results[2] = {0, 0};
    runTarn([&](HeadlessDialog& d) {
        d.select(kModeList, 0);
        // Enter ends the dialog with OK (1) and Escape with Cancel (2). Choosing entry 0 without
        // clicking Write leaves mode 5 stored.
        d.pressEnter();
        results[0] = d.result();
    });
    runTarn([&](HeadlessDialog& d) {
        d.pressEscape();
        results[1] = d.result();
    });
    EXPECT_EQ(results[0], kOk);
    EXPECT_EQ(results[1], kCancel);
    EXPECT_EQ(storedMode(), 5);
    // Each run's COM initialisation ended with its dialog.
    EXPECT_EQ(platform::win32::apartmentCount(), apartments);
}

TEST_F(TarnTest, TheHiddenSecondListCannotBeReached)
{
    up(withMode(4));
    runTarn([&](HeadlessDialog& d) {
        // Hidden controls refuse select and click, so both calls return false.
        EXPECT_FALSE(d.select(kSecondModeList, 0));
        EXPECT_FALSE(d.click(kOk));
        EXPECT_FALSE(d.click(kCancel));
    });
    EXPECT_THAT(traces, Not(Contains("TunerBMode =3")));
}

TEST_F(TarnTest, APressOnTheClientAreaDragsTheWindow)
{
    up(withMode(4));
    std::vector<std::pair<int, int>> drags;
    runTarn([&](HeadlessDialog& d) {
        // A press at client coordinates (40, 7) starts exactly one drag from that same point.
        d.mouseDown(40, 7);
        drags = d.drags();
    });
    EXPECT_THAT(drags, ElementsAre(std::make_pair(40, 7)));
}

// ---------------------------------------------------------------- the graph attempts
struct Attempts {
    // How many QuerySupported calls are made to fail, one per network tried.
    int querySupportedFailures;
    std::vector<std::string> spaces;  // created, in order
    std::vector<std::string> messages;
};

void PrintTo(const Attempts& a, std::ostream* os)
{
    *os << a.querySupportedFailures << " failures";
}

class TarnAttempts : public TarnTest, public ::testing::WithParamInterface<Attempts> {};

// The DVB-S graph's pin does not support the property: DVB-T is tried, and so on.
TEST_P(TarnAttempts, TheNextNetworkIsTriedWhenThePropertyIsNotSupported)
{
    up(withMode(4));
    // Each failure sends the tool on to the next network, in the order S, T, C. With 3 failures,
    // all three spaces exist, kNotSupported is shown and the mode edit stays empty; with fewer,
    // the mode reads DVB-C.
    platform::win32::faults().querySupportedFailures = GetParam().querySupportedFailures;
    std::string shown;
    runTarn([&](HeadlessDialog& d) { shown = d.text(kModeEdit); });
    EXPECT_EQ(spaceNames(tuningSpaceFile), GetParam().spaces);
    EXPECT_EQ(messageTexts(), GetParam().messages);
    EXPECT_EQ(shown, GetParam().messages.empty() ? "DVB-C" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TarnAttempts,
    ::testing::Values(Attempts{0, {"corvanta dvb-s"}, {}}, Attempts{1, {"corvanta dvb-s", "corvanta dvb-t"}, {}},
                      Attempts{2, {"corvanta dvb-s", "corvanta dvb-t", "corvanta dvb-c"}, {}},
                      Attempts{3, {"corvanta dvb-s", "corvanta dvb-t", "corvanta dvb-c"}, {kNotSupported}}));

struct MissingClass {
    const char* clsid;
    std::vector<std::string> messages;
};

void PrintTo(const MissingClass& c, std::ostream* os)
{
    *os << c.clsid;
}

class TarnMissing : public TarnTest, public ::testing::WithParamInterface<MissingClass> {};

TEST_P(TarnMissing, AFilterThatCannotBeMadeIsReported)
{
    up(withMode(4));
    // Makes one class unregistered, given as its GUID text.
    platform::win32::faults().unregisteredClasses = GetParam().clsid;
    runTarn();
    EXPECT_EQ(messageTexts(), GetParam().messages);
    // The last message is left out of the caption check, because in some cases it is
    // kNotSupported.
    for (size_t i = 0; i + 1 < ui.messages.size(); ++i) {
        EXPECT_EQ(ui.messages[i].caption, "error");
        EXPECT_TRUE(ui.messages[i].ownedByDialog);
    }
}

// For the last two classes, each of the three networks fails the same way before kNotSupported is
// shown.
INSTANTIATE_TEST_SUITE_P(Classes, TarnMissing,
                         ::testing::Values(
                             // The DVB-S provider: DVB-T takes over.
                             MissingClass{"{FA4B375A-45B4-4D45-8440-263957B11623}",
                                          {"CreateDVBSNetworkProvider Failed"}},
                             MissingClass{"{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}",
                                          {"CreateMPEG2Demultiplexer Failed", "CreateMPEG2Demultiplexer Failed",
                                           "CreateMPEG2Demultiplexer Failed", kNotSupported}},
                             MissingClass{"{F8388A40-D5BB-11D0-BE5A-0080C706568E}",
                                          {"CreateInfinitePinTee Failed", "CreateInfinitePinTee Failed",
                                           "CreateInfinitePinTee Failed", kNotSupported}}));

TEST_F(TarnTest, TuningSpacesAreCreatedOnceAndFoundByTheNextRun)
{
    up(withMode(4));
    platform::win32::faults().querySupportedFailures = 2;
    // The second run finds the three stored spaces and adds no duplicates, so the list still holds
    // three.
    runTarn();
    runTarn();
    EXPECT_THAT(spaceNames(tuningSpaceFile), ElementsAre("corvanta dvb-s", "corvanta dvb-t", "corvanta dvb-c"));
    std::ifstream in(tuningSpaceFile);
    auto j = nlohmann::json::parse(in);
    auto& s = j["tuning_spaces"][0];
    EXPECT_EQ(s["friendly_name"], "Local DVBS Tuner");
    // The entries carry system types 2, 1 and 0 in that order. The DVB-S values are -1, and
    // input_range is stored as the string "-1".
    EXPECT_EQ(s["system_type"], 2);
    EXPECT_EQ(s["network_type"], "{FA4B375A-45B4-4D45-8440-263957B11623}");
    EXPECT_EQ(s["dvbs"]["high_oscillator"], -1);
    EXPECT_EQ(s["dvbs"]["low_oscillator"], -1);
    EXPECT_EQ(s["dvbs"]["lnb_switch"], -1);
    EXPECT_EQ(s["dvbs"]["spectral_inversion"], -1);
    EXPECT_EQ(s["dvbs"]["input_range"], "-1");
    EXPECT_EQ(s["frequency_mapping"], "");
    EXPECT_EQ(s["default_locator"]["clsid"], "{1DF7D126-4050-47F0-A7CF-4C4CA9241333}");
    EXPECT_EQ(j["tuning_spaces"][1]["friendly_name"], "Local DVB-T digital antenna");
    EXPECT_EQ(j["tuning_spaces"][1]["system_type"], 1);
    EXPECT_EQ(j["tuning_spaces"][2]["friendly_name"], "Local DVB-C digital antenna");
    EXPECT_EQ(j["tuning_spaces"][2]["system_type"], 0);
    EXPECT_EQ(j["tuning_spaces"][2]["default_locator"]["clsid"], "{C531D9FD-9685-4028-8B68-6E1232079F1E}");
}

TEST_F(TarnTest, AnUnreadableTuningSpaceStoreGivesNoProvider)
{
    up(withMode(4));
    // With the store unreadable, no provider can be made for any network, giving three failures
    // followed by kNotSupported.
    std::ofstream(tuningSpaceFile) << "not json";
    runTarn();
    EXPECT_EQ(messageTexts(),
              (std::vector<std::string>{"CreateDVBSNetworkProvider Failed", "CreateDVBTNetworkProvider Failed",
                                        "CreateDVBCNetworkProvider Failed", kNotSupported}));
}
