// An array of zeroed elements for buffers sized for the largest case (a
// file's records, a table's rows). The system hands out zeroed pages only
// when they are first written, so such a buffer takes memory only for what is
// written into it; a std::vector filled with zeros touches every page at
// once. A large buffer is mapped from the system itself: calloc serves it
// from its heap once earlier blocks were freed there (the allocator raises
// its threshold for mapping), and then writes the zeros into every page.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

template <typename T>
class ZeroedBuffer {
    static_assert(std::is_trivial<T>::value, "the elements are zeroed bytes, never constructed");

public:
    // Buffers from this size on are mapped; smaller ones come from calloc.
    static constexpr std::size_t MAPPED_BYTES = 64 * 1024;

    ZeroedBuffer() = default;
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    ZeroedBuffer(ZeroedBuffer&& other) noexcept : data_(other.data_), mappedBytes_(other.mappedBytes_) {
        other.data_ = nullptr;
        other.mappedBytes_ = 0;
    }
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            mappedBytes_ = other.mappedBytes_;
            other.data_ = nullptr;
            other.mappedBytes_ = 0;
        }
        return *this;
    }
    ~ZeroedBuffer() { reset(); }

    // count zeroed elements in place of the old ones; std::bad_alloc when
    // they cannot be had.
    void assign(std::size_t count) {
        reset();
        if (count == 0) count = 1;
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= MAPPED_BYTES) {
            void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            data_ = static_cast<T*>(p);
            mappedBytes_ = bytes;
        } else {
            data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
            if (!data_) throw std::bad_alloc();
        }
    }
    void reset() {
        if (!data_) return;
        if (mappedBytes_ > 0)
            ::munmap(data_, mappedBytes_);
        else
            std::free(data_);
        data_ = nullptr;
        mappedBytes_ = 0;
    }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t mappedBytes_ = 0;  // 0: from calloc
};
