// An array from calloc for buffers sized for the largest case (a file's
// records, a table's rows). The system hands out zeroed pages only when they
// are first written, so such a buffer takes memory only for what is written
// into it; a std::vector filled with zeros touches every page at once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

template <typename T>
class ZeroedBuffer {
    static_assert(std::is_trivial<T>::value, "the elements are zeroed bytes, never constructed");

public:
    // count zeroed elements in place of the old ones; std::bad_alloc when
    // they cannot be had.
    void assign(std::size_t count) {
        data_.reset(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T))));
        if (!data_) throw std::bad_alloc();
    }
    void reset() { data_.reset(); }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};
