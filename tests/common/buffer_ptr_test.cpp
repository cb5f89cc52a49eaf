#include "common/buffer_ptr.h"

#include <gtest/gtest.h>

TEST(BufferPtr, HoldersShareWithoutCopyOnWrite) {
    _bufferPtr<char> a;
    EXPECT_EQ(a.Capacity(), kTextBufferSize);
    EXPECT_STREQ(a.Text(), "");
    _bufferPtr<char> b(a);
    EXPECT_EQ(a.UseCount(), 2);
    a.Data()[0] = 'x';
    EXPECT_EQ(b.Data()[0], 'x');  // a write through one holder is seen by all

    // Same capacity: copied in place, both see it.
    a.SetText("abc");
    b.SetText("abcd");
    ASSERT_EQ(a.Capacity(), 4);  // a took a private 4-byte buffer
    EXPECT_STREQ(b.Text(), "abcd");
    EXPECT_EQ(b.Capacity(), 5);
    EXPECT_EQ(b.UseCount(), 1);
    EXPECT_EQ(a.UseCount(), 1);

    _bufferPtr<char> c(a);
    c.SetText("xyz");  // length + 1 == capacity: shared data change
    EXPECT_STREQ(a.Text(), "xyz");
    EXPECT_EQ(a.Data(), c.Data());
    c.SetText("longer text");  // another length: c goes its own way
    EXPECT_STREQ(a.Text(), "xyz");
    EXPECT_STREQ(c.Text(), "longer text");
    EXPECT_NE(a.Data(), c.Data());
    EXPECT_EQ(a.UseCount(), 1);
}

TEST(BufferPtr, AssignAndRelease) {
    _bufferPtr<char> a;
    a.SetText("first");
    {
        _bufferPtr<char> b;
        b.Assign(a);
        EXPECT_EQ(a.UseCount(), 2);
        b.Assign(b);  // self-assignment keeps the one reference
        EXPECT_EQ(a.UseCount(), 2);
        _bufferPtr<char> d;
        d = b;
        EXPECT_EQ(a.UseCount(), 3);
    }
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_STREQ(a.Text(), "first");

    _bufferPtr<int> empty(0);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(_bufferPtr<int>(-3).Capacity(), 0);
    EXPECT_EQ(_bufferPtr<unsigned short>().Capacity(), 0);
}

TEST(BufferPtr, ReserveRules) {
    struct Case { int size; int step; int expectedCapacity; };
    const Case cases[] = {
        {1025, 16, 1040},  // max(size, capacity + step)
        {2000, 16, 2000},
        {1024, 16, 1024},  // enough already: unchanged
        {10, 16, 1024},
    };
    for (const auto& c : cases) {
        _bufferPtr<char> a;
        a.SetText("keep me");
        ASSERT_EQ(a.Capacity(), 8);
        ASSERT_TRUE(a.Reserve(kTextBufferSize, 0));
        ASSERT_EQ(a.Capacity(), kTextBufferSize);
        _bufferPtr<char> other(a);
        ASSERT_TRUE(a.Reserve(c.size, c.step));
        EXPECT_EQ(a.Capacity(), c.expectedCapacity) << c.size;
        EXPECT_STREQ(a.Text(), "keep me");
        EXPECT_EQ(a.Data() == other.Data(), c.expectedCapacity == kTextBufferSize) << c.size;
    }
    _bufferPtr<char> huge;
    EXPECT_FALSE(huge.Reserve(2000, INT_MAX));  // capacity + step beyond 32 bits
    EXPECT_EQ(huge.Capacity(), kTextBufferSize);
}

TEST(BufferPtr, AppendText) {
    _bufferPtr<char> a(6);
    ASSERT_TRUE(a.AppendText("abc", 4));
    EXPECT_STREQ(a.Text(), "abc");
    EXPECT_EQ(a.Capacity(), 6);
    ASSERT_TRUE(a.AppendText("de", 4));  // needs exactly 6
    EXPECT_EQ(a.Capacity(), 6);
    ASSERT_TRUE(a.AppendText("f", 4));  // needs 7: capacity 6 + 4
    EXPECT_EQ(a.Capacity(), 10);
    EXPECT_STREQ(a.Text(), "abcdef");
    ASSERT_TRUE(a.AppendText(a.Text(), 0));  // own text, with a reallocation
    EXPECT_STREQ(a.Text(), "abcdefabcdef");

    // Raw bytes without a terminator: the length stops at the capacity.
    _bufferPtr<char> raw(4);
    for (int i = 0; i < 4; ++i) raw[i] = 'z';
    EXPECT_EQ(raw.TextLength(), 4);
    ASSERT_TRUE(raw.AppendText("!", 0));
    EXPECT_STREQ(raw.Text(), "zzzz!");
}

// An empty buffer holds no data and no count; it still copies, grows and
// takes text like any other, and wide elements keep their alignment.
TEST(BufferPtr, EmptyBuffersAndAlignment) {
    _bufferPtr<char> empty(0);
    EXPECT_EQ(empty.UseCount(), 0);
    _bufferPtr<char> copy(empty);
    copy = empty;
    EXPECT_EQ(copy.Data(), nullptr);
    EXPECT_STREQ(copy.Text(), "");
    EXPECT_EQ(copy.TextLength(), 0);
    ASSERT_TRUE(copy.AppendText("grown", 0));
    EXPECT_STREQ(copy.Text(), "grown");
    EXPECT_EQ(copy.UseCount(), 1);
    EXPECT_EQ(empty.Capacity(), 0);  // the copy went its own way
    ASSERT_TRUE(empty.Reserve(3, 0));
    EXPECT_EQ(empty.Capacity(), 3);

    _bufferPtr<uint64_t> wide(3);
    ASSERT_EQ(wide.Capacity(), 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.Data()) % alignof(uint64_t), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wide[i], 0u);  // cleared when made
    _bufferPtr<uint64_t> shared(wide);
    shared[2] = 7;
    EXPECT_EQ(wide[2], 7u);
    EXPECT_EQ(wide.UseCount(), 2);
}
