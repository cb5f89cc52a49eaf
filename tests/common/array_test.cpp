/*
 * Checks how _Array stores, grows, copies and releases its elements. Plain int elements show the
 * order of items and the capacity arithmetic, text buffers show through their use counts how many
 * slots hold a buffer, and nested arrays show that copies are independent. Within a test the steps
 * build on each other, so the expected values depend on the order of the calls.
 */
#include "common/array.h"
#include "common/buffer_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<int> Contents(const _Array<int>& array) { return {array.begin(), array.end()}; }

}  // namespace

TEST(Array, GrowsByStepAndNeverShrinksUntilClear) {
    struct Case { int step; int expectedStep; int inserts; int expectedCapacity; };
    const Case cases[] = {
        {0, 1, 3, 3},        // step 0 grows one slot at a time
        {-5, 1, 2, 2},
        {4, 4, 5, 8},
        {512, 512, 1, 512},
    };
    for (const auto& c : cases) {
        _Array<int> array(c.step);
        EXPECT_EQ(array.Step(), c.expectedStep);
        EXPECT_EQ(array.Capacity(), 0);
        // With step 4, the first append makes room for 4 and the fifth raises the capacity to 8. A
        // step of zero or less is taken as 1.
        for (int i = 0; i < c.inserts; ++i) ASSERT_TRUE(array.Append(i));
        EXPECT_EQ(array.Count(), c.inserts) << c.step;
        EXPECT_EQ(array.Capacity(), c.expectedCapacity) << c.step;
        // Items() also reaches the slots past Count(), and growth must leave those as zero, not as
        // leftover memory.
        for (int i = c.inserts; i < array.Capacity(); ++i) EXPECT_EQ(array.Items()[i], 0) << "unused slot not zero";
        array.RemoveAt(0);
        EXPECT_EQ(array.Capacity(), c.expectedCapacity);
        array.Clear();
        EXPECT_EQ(array.Capacity(), 0);
        EXPECT_EQ(array.Count(), 0);
        EXPECT_EQ(array.Step(), c.expectedStep);
        ASSERT_TRUE(array.Append(7));
        EXPECT_EQ(array.Capacity(), c.expectedStep);  // starts over from 0
    }
    EXPECT_EQ(_Array<int>().Step(), 512);
}

// A folder of a million children must not move its storage a million / step
// times: growth past the step is geometric.
TEST(Array, LargeArraysGrowGeometrically) {
    _Array<int> array(128);
    int growths = 0;
    for (int i = 0; i < 1000000; ++i) {
        const int before = array.Capacity();
        ASSERT_TRUE(array.Append(i));
        if (array.Capacity() != before) {
            ++growths;
            // Up to a capacity of 256 the step of 128 is the larger bound; beyond that, half the
            // old capacity is.
            EXPECT_LE(array.Capacity(), before + std::max(128, before / 2)) << "grew past half again";
        }
    }
    // Growing by 128 each time would take 7813 moves for a million items.
    EXPECT_LT(growths, 40);
    EXPECT_EQ(array[999999], 999999);
}

TEST(Array, InsertAndRemoveAt) {
    _Array<int> array(2);
    for (int v : {1, 2, 3}) array.Append(v);
    array.Insert(9, 0);
    array.Insert(8, 2);
    array.Insert(7, 100);  // past the end appends
    array.Insert(6, -3);   // negative goes to the front
    EXPECT_EQ(Contents(array), (std::vector<int>{6, 9, 1, 8, 2, 3, 7}));

    // The rows run on the same array, each starting from what the one before left, so they can't
    // be reordered.
    struct Case { int index; std::vector<int> after; };
    const Case cases[] = {
        {7, {6, 9, 1, 8, 2, 3, 7}},   // index == count: unchanged
        {-1, {6, 9, 1, 8, 2, 3, 7}},  // -1: unchanged
        {6, {6, 9, 1, 8, 2, 3}},      // last: only the count falls
        {0, {9, 1, 8, 2, 3}},
        {2, {9, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        array.RemoveAt(c.index);
        EXPECT_EQ(Contents(array), c.after) << c.index;
    }
    _Array<int> empty;
    empty.RemoveAt(0);
    EXPECT_EQ(empty.Count(), 0);
}

TEST(Array, InsertOfOwnElementSurvivesGrowth) {
    _Array<int> array(1);
    array.Append(42);
    // With step 1 the array is full, so this insert has to move its storage. The value must be
    // secured before the old storage goes, or the reference would dangle.
    ASSERT_TRUE(array.Insert(array[0], 0));  // reference into storage that grows
    EXPECT_EQ(Contents(array), (std::vector<int>{42, 42}));
}

TEST(Array, CopyAndAssignKeepOrderAndStep) {
    _Array<int> a(3);
    for (int v : {5, 6, 7, 8}) a.Append(v);
    _Array<int> b(10);
    b.Append(1);
    b = a;
    EXPECT_EQ(Contents(b), Contents(a));
    // Assignment takes over the items but keeps the target's own step, so four items fit in one
    // step of 10.
    EXPECT_EQ(b.Step(), 10);
    EXPECT_EQ(b.Capacity(), 10);
    // Self-assignment must not clear the target before reading the source, which is the same
    // array.
    b = b;
    EXPECT_EQ(Contents(b), (std::vector<int>{5, 6, 7, 8}));
    _Array<int> c(a);
    EXPECT_EQ(Contents(c), Contents(a));
}

TEST(Array, TextBufferSlotsAreLiveBuffers) {
    _Array<_bufferPtr<char>> texts(2);
    _bufferPtr<char> shared;
    shared.SetText("shared");
    texts.Append(shared);
    EXPECT_EQ(shared.UseCount(), 2);
    // The slot a growth added but nobody used yet is its own 1024-byte buffer.
    EXPECT_EQ(texts.Capacity(), 2);
    // New slots must be properly constructed buffers, since zeroed memory would have neither this
    // capacity nor a use count.
    EXPECT_EQ(texts.Items()[1].Capacity(), kTextBufferSize);
    EXPECT_EQ(texts.Items()[1].UseCount(), 1);
    EXPECT_STREQ(texts.Items()[1].Text(), "");
    for (int i = 0; i < 5; ++i) texts.Insert(shared, 0);  // grows and moves live buffers
    // Six slots and the local variable hold the same buffer. Moving slots during growth must
    // neither lose nor add a holder.
    EXPECT_EQ(shared.UseCount(), 7);
    EXPECT_EQ(texts[5].Data(), shared.Data());
    texts.RemoveAt(0);
    EXPECT_EQ(shared.UseCount(), 6);
    texts.Clear();
    EXPECT_EQ(shared.UseCount(), 1);
}

TEST(Array, NestedArraysAreCopiedAndCleared) {
    _Array<_Array<int>> outer(1);
    _Array<int> inner(2);
    inner.Append(1);
    inner.Append(2);
    outer.Append(inner);
    outer.Append(inner);
    // Unlike the text buffers, nested arrays don't share their items, so the third item appears
    // only in this slot.
    outer[1].Append(3);
    EXPECT_EQ(outer[0].Count(), 2);
    EXPECT_EQ(outer[1].Count(), 3);
    _Array<_Array<int>> copy(outer);
    outer.Clear();
    EXPECT_EQ(copy[1].Count(), 3);
}
