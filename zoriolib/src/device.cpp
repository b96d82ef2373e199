// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "zor/core.h"

namespace zor {

// The 32-bit Windows host's fixed part: the size word and one path byte.
// Every host writes it, so a record looks the same to clients everywhere.
constexpr uint32_t kSizeWord = 5;
// The path starts right after the four-byte size word.
constexpr uint32_t kPathOffset = 4;

Detail::~Detail() { std::free(bytes_); }

Detail& Detail::operator=(Detail&& o) noexcept
{
    if (this != &o) {
        std::free(bytes_);
        bytes_ = std::exchange(o.bytes_, nullptr);
    }
    return *this;
}

// Returns an empty Detail when `size` would not exceed the size word or would leave room for less
// than one path byte and its terminator. For example, ForPath with length 0 asks for 5 bytes,
// which equals kSizeWord, so it gets nothing. The size word is written in the first four bytes.
Detail Detail::Allocate(uint32_t size, uint32_t sizeWord)
{
    Detail d;
    if (size <= sizeWord || size < kPathOffset + 2)
        return d;
    d.bytes_ = std::malloc(size);
    if (d.bytes_ != nullptr)
        std::memcpy(d.bytes_, &sizeWord, sizeof sizeWord);
    return d;
}

Detail Detail::ForPath(const char* path, uint32_t length)
{
    // Copies the terminator too, so `length + 1` bytes must be readable at `path`.
    Detail d = Allocate(kPathOffset + length + 1, kSizeWord);
    if (d)
        std::memcpy(static_cast<char*>(d.bytes_) + kPathOffset, path, length + 1);
    return d;
}

// Takes ownership, and the destructor frees it with std::free, so `bytes` must come from malloc.
Detail Detail::Adopt(void* bytes)
{
    Detail d;
    d.bytes_ = bytes;
    return d;
}

Device& Device::operator=(Device&& o) noexcept
{
    if (this != &o) {
        // Closes the current handle first so that it is not lost when replaced.
        Close();
        handle_ = std::exchange(o.handle_, kNoHandle);
        detail_ = std::move(o.detail_);
    }
    return *this;
}

void Device::Close()
{
    if (handle_ != kNoHandle)
        host::Close(std::exchange(handle_, kNoHandle));
}

bool IsOpen(const ZorDevice& record)
{
    return record.interfaceDetail != nullptr && record.handle != Device::kNoHandle;
}

// Adopts the detail even when the handle is not open, so it is still freed. The record is left
// with no handle and no detail, so a second call takes nothing.
Device Device::TakeFrom(ZorDevice& record)
{
    Device d;
    if (IsOpen(record))
        d.handle_ = record.handle;
    d.detail_ = Detail::Adopt(record.interfaceDetail);
    record.handle = kNoHandle;
    record.interfaceDetail = nullptr;
    return d;
}

void Device::MoveInto(ZorDevice& record)
{
    record.handle = std::exchange(handle_, kNoHandle);
    record.interfaceDetail = detail_.release();
}

}  // namespace zor
