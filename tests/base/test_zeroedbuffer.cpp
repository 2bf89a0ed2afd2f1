// Buffers sized for the largest case: zeroed, and taking memory only for the
// pages written into them, also after the heap has handed out and taken back
// blocks of their size.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/ZeroedBuffer.h"

namespace {

// Pages of [p, p + bytes) that are resident, counted over the whole pages
// inside the range.
size_t residentPages(const void* p, size_t bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (end <= first) return 0;
    std::vector<unsigned char> in((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return static_cast<size_t>(-1);
    size_t n = 0;
    for (unsigned char v : in) n += v & 1u;
    return n;
}

TEST(ZeroedBuffer, ElementsAreZeroedForEverySize) {
    // Below, at and above the size from which the buffer is mapped.
    const size_t bytes[] = {1, 4096, ZeroedBuffer<double>::MAPPED_BYTES - 8, ZeroedBuffer<double>::MAPPED_BYTES,
                            3 * 1024 * 1024};
    for (size_t b : bytes) {
        SCOPED_TRACE(b);
        const size_t count = b / sizeof(double) > 0 ? b / sizeof(double) : 1;
        ZeroedBuffer<double> buffer;
        EXPECT_FALSE(buffer);
        buffer.assign(count);
        ASSERT_TRUE(buffer);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], 0.0) << "element " << i;
        for (size_t i = 0; i < count; ++i) buffer[i] = 1.5;
        // A second assign gives zeros again, not the values written.
        buffer.assign(count);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], 0.0) << "element " << i << " after assign";
    }
}

TEST(ZeroedBuffer, MovedBufferKeepsItsElements) {
    for (size_t count : {size_t{16}, size_t{1} << 20}) {
        SCOPED_TRACE(count);
        ZeroedBuffer<int> a;
        a.assign(count);
        a[count - 1] = 7;
        ZeroedBuffer<int> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b[count - 1], 7);
        ZeroedBuffer<int> c;
        c.assign(3);
        c = std::move(b);
        EXPECT_EQ(c[count - 1], 7);
        c.reset();
        EXPECT_FALSE(c);
    }
}

TEST(ZeroedBuffer, LargeBufferTakesOnlyThePagesWritten) {
    const size_t bytes = 4 * 1024 * 1024;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // The heap first maps and frees a larger block, which raises its limit
    // for mapping, then hands out, fills and takes back a block of the
    // buffer's size: a buffer from calloc would now come from the heap, and
    // calloc would write zeros into all of it.
    void* large = std::malloc(2 * bytes);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 2 * bytes);
    std::free(large);
    void* used = std::malloc(bytes);
    ASSERT_NE(used, nullptr);
    std::memset(used, 1, bytes);
    std::free(used);

    ZeroedBuffer<char> buffer;
    buffer.assign(bytes);
    const size_t pages = bytes / page;
    EXPECT_LE(residentPages(&buffer[0], bytes), pages / 100) << "of " << pages << " pages";
    // Written pages are taken, the others still not.
    for (size_t i = 0; i < 10; ++i) buffer[i * page] = 1;
    const size_t resident = residentPages(&buffer[0], bytes);
    EXPECT_GE(resident, 9u);
    EXPECT_LE(resident, 10 + pages / 100);
}

}  // namespace
