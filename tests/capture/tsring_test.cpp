// The software ring on its own: indices, wrap-around and the byte a write
// leaves free.
#include <capture/tsring.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

// Each test gets its own ring from malloc. malloc leaves the memory uninitialised, so the capacity
// and all three indices are set by hand, and the tests read only data bytes they wrote first.
class Ring : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring = static_cast<TSRing*>(std::malloc(kTsRingAllocation));
        ring->capacity = kTsRingCapacity;
        ring->readIndex = ring->writeIndex = ring->reserved = 0;
    }
    void TearDown() override { std::free(ring); }
    // Returns n bytes counting up from first and wrapping past 255, since they are UCHAR. For
    // example, bytes(3000, 7) gives 7, 8, …, 255, 0, 1, …, so a copy that lands in the wrong place
    // shows up as a wrong byte.
    static std::vector<UCHAR> bytes(size_t n, UCHAR first)
    {
        std::vector<UCHAR> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    TSRing* ring = nullptr;
};

TEST_F(Ring, ReadTakesEverythingHeldAndEmptiesTheRing)
{
    auto in = bytes(100, 1);
    ASSERT_TRUE(ringWrite(ring, in.data(), 100));
    EXPECT_EQ(ringReadable(ring), 100u) << "no byte is held back";
    std::vector<UCHAR> out(101, 0);
    // Reads are all or nothing: asking for 101 bytes while 100 are held returns false rather than
    // a short read.
    EXPECT_FALSE(ringRead(ring, out.data(), 101));
    EXPECT_EQ(ring->readIndex, 0u) << "a refused read changes nothing";
    ASSERT_TRUE(ringRead(ring, out.data(), 100));
    EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + 100), in);
    EXPECT_EQ(ringReadable(ring), 0u);
    EXPECT_EQ(ring->readIndex, ring->writeIndex) << "equal indices: empty";
    ASSERT_TRUE(ringWrite(ring, in.data(), 100));
    EXPECT_EQ(ringReadable(ring), 100u) << "and it fills again from there";
}

TEST_F(Ring, EmptyDropsWhatIsHeld)
{
    auto in = bytes(1000, 1);
    ASSERT_TRUE(ringWrite(ring, in.data(), 1000));
    ringEmpty(ring);
    EXPECT_EQ(ringReadable(ring), 0u);
    auto next = bytes(10, 50);
    ASSERT_TRUE(ringWrite(ring, next.data(), 10));
    std::vector<UCHAR> out(10);
    ASSERT_TRUE(ringRead(ring, out.data(), 10));
    EXPECT_EQ(out, next) << "what comes after the empty comes first";
}

// One byte is always kept free, so 21 blocks fitting and the 22nd failing means 21 × kTsBlockSize
// ≤ kTsRingCapacity − 1 < 22 × kTsBlockSize.
TEST_F(Ring, TwentyOneBlocksFitTheTwentySecondDoesNot)
{
    auto block = bytes(kTsBlockSize, 0);
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(ringWrite(ring, block.data(), kTsBlockSize)) << "block " << i;
    EXPECT_EQ(ring->writeIndex, 21 * kTsBlockSize);
    EXPECT_FALSE(ringWrite(ring, block.data(), kTsBlockSize));
    EXPECT_EQ(ring->writeIndex, 21 * kTsBlockSize) << "a refused write changes nothing";
    EXPECT_EQ(ringReadable(ring), 21 * kTsBlockSize);
}

TEST_F(Ring, WritesAndReadsContinueAtTheStartOfTheArea)
{
    // Both indices start 1000 bytes short of the end. The 3000-byte write puts in[0..999] in the
    // last 1000 bytes and in[1000..2999] at offsets 0..1999, which leaves writeIndex at 2000.
    ring->readIndex = ring->writeIndex = kTsRingCapacity - 1000;
    auto in = bytes(3000, 7);
    ASSERT_TRUE(ringWrite(ring, in.data(), 3000));
    EXPECT_EQ(ring->writeIndex, 2000u) << "the write goes on at offset 0";
    const UCHAR* data = ring->data;
    EXPECT_EQ(data[kTsRingCapacity - 1], in[999]);
    EXPECT_EQ(data[0], in[1000]);
    std::vector<UCHAR> out(3000);
    ASSERT_TRUE(ringRead(ring, out.data(), 3000));
    EXPECT_EQ(out, in);
    EXPECT_EQ(ring->readIndex, 2000u);
}

TEST_F(Ring, FreeSpaceKeepsOneByteBetweenTheIndices)
{
    // A write that filled the ring would make the indices meet: empty.
    std::vector<UCHAR> big(kTsRingCapacity - kTsBlockSize);
    // Free space is now kTsBlockSize − 1 bytes, since one byte stays unused. A full block is
    // refused, while one byte less fits and brings the ring to kTsRingCapacity − 1 bytes held.
    ASSERT_TRUE(ringWrite(ring, big.data(), ULONG(big.size())));
    std::vector<UCHAR> block(kTsBlockSize);
    EXPECT_FALSE(ringWrite(ring, block.data(), kTsBlockSize));
    EXPECT_TRUE(ringWrite(ring, block.data(), kTsBlockSize - 1));
}

}  // namespace
