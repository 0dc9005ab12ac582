#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "wixal/result.hpp"

namespace vostrel {

// std::allocator, except that the elements it makes get no value: a raster is
// written whole right after it is made, so clearing it first is wasted work.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of a raster: resize(n) leaves the new bytes unset; resize(n, v),
// assign and the other ways of giving a value set them as usual.
using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// 8-bit RGB raster, rows top to bottom, 3 bytes a pixel (R, G, B).
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes pixels;
};

// A width x height raster whose bytes are not set yet. Refuses a byte length
// (3 x width x height) of 2^63 or more, and one that cannot be allocated.
wixal::Result<RgbImage> new_raster(std::uint32_t width, std::uint32_t height);

}  // namespace vostrel
