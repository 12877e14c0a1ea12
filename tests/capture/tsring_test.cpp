// The software ring on its own: indices, wrap-around and the byte it keeps.
#include <capture/tsring.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

class Ring : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring = static_cast<TSRing*>(std::malloc(kTsRingAllocation));
        ring->capacity = kTsRingCapacity;
        ring->readIndex = ring->writeIndex = ring->reserved = 0;
    }
    void TearDown() override { std::free(ring); }
    static std::vector<UCHAR> bytes(size_t n, UCHAR first)
    {
        std::vector<UCHAR> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    TSRing* ring = nullptr;
};

TEST_F(Ring, ReadNeverTakesTheLastByteHeld)
{
    auto in = bytes(100, 1);
    ASSERT_TRUE(ringWrite(ring, in.data(), 100));
    EXPECT_EQ(ringReadable(ring), 99u);
    std::vector<UCHAR> out(100, 0);
    EXPECT_FALSE(ringRead(ring, out.data(), 100)) << "all 100 would empty the ring";
    EXPECT_EQ(ring->readIndex, 0u) << "a refused read changes nothing";
    ASSERT_TRUE(ringRead(ring, out.data(), 99));
    EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + 99), std::vector<UCHAR>(in.begin(), in.begin() + 99));
    EXPECT_EQ(ringReadable(ring), 0u);
    EXPECT_NE(ring->readIndex, ring->writeIndex);
}

TEST_F(Ring, TwentyOneBlocksFitTheTwentySecondDoesNot)
{
    auto block = bytes(kTsBlockSize, 0);
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(ringWrite(ring, block.data(), kTsBlockSize)) << "block " << i;
    EXPECT_EQ(ring->writeIndex, 21 * kTsBlockSize);
    EXPECT_FALSE(ringWrite(ring, block.data(), kTsBlockSize));
    EXPECT_EQ(ring->writeIndex, 21 * kTsBlockSize) << "a refused write changes nothing";
    EXPECT_EQ(ringReadable(ring), 21 * kTsBlockSize - 1);
}

TEST_F(Ring, WritesAndReadsContinueAtTheStartOfTheArea)
{
    ring->readIndex = ring->writeIndex = kTsRingCapacity - 1000;
    auto in = bytes(3000, 7);
    ASSERT_TRUE(ringWrite(ring, in.data(), 3000));
    EXPECT_EQ(ring->writeIndex, 2000u) << "the write goes on at offset 0";
    const UCHAR* data = ring->data;
    EXPECT_EQ(data[kTsRingCapacity - 1], in[999]);
    EXPECT_EQ(data[0], in[1000]);
    std::vector<UCHAR> out(2999);
    ASSERT_TRUE(ringRead(ring, out.data(), 2999));
    EXPECT_EQ(out, std::vector<UCHAR>(in.begin(), in.end() - 1));
    EXPECT_EQ(ring->readIndex, 1999u);
}

TEST_F(Ring, FreeSpaceCountsTheByteTheReadKeeps)
{
    // Held 1 MiB - 48128 - 1 would need one byte more than is free.
    std::vector<UCHAR> big(kTsRingCapacity - kTsBlockSize);
    ASSERT_TRUE(ringWrite(ring, big.data(), ULONG(big.size())));
    std::vector<UCHAR> block(kTsBlockSize);
    EXPECT_FALSE(ringWrite(ring, block.data(), kTsBlockSize));
    EXPECT_TRUE(ringWrite(ring, block.data(), kTsBlockSize - 1));
}

}  // namespace
