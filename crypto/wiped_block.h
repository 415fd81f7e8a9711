// A zero-filled heap block for secrets and the working state around them:
// taken from the platform's heap, overwritten with zeros and freed when the
// block goes out of scope, on every path.
#pragma once

#include <cstddef>
#include <cstdint>

class WipedBlock {
public:
    // get() is null when memory runs out.
    explicit WipedBlock(size_t size);
    ~WipedBlock();
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;

    uint8_t* get() const { return data_; }
    // The block as a plain structure of zero-filled fields.
    template <typename T>
    T* as() const
    {
        return reinterpret_cast<T*>(data_);
    }

private:
    uint8_t* data_;
    size_t size_;
};
