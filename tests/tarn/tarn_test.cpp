#include "tarn_fixture.h"

#include <gmock/gmock.h>

using namespace tarntest;
using ::testing::ElementsAre;

TEST_F(TarnTest, NoCardSaysSoAndEnds)
{
    host::MachineDescription none;
    none.cards.clear();
    up(none);
    EXPECT_EQ(runTarn(), 0);
    ASSERT_THAT(messageTexts(), ElementsAre("No Velto DVBS device!"));
    EXPECT_FALSE(ui.messages[0].ownedByDialog);
    EXPECT_TRUE(ui.dialogsShown.empty());
    EXPECT_THAT(sleeps, ElementsAre(1000u));
}
