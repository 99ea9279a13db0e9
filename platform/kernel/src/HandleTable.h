#pragma once

#include "kernel/Kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kernel::page {
struct SharedState;
}

namespace kernel::detail {

using page::SharedState;

enum class Kind : std::uint32_t { Semaphore = 0x53454d41, Thread = 0x54485244 };

// What a handle refers to. Its handle holds one reference and every call that may block on it (Pin)
// another, so that closing the handle in the same moment frees nothing such a call still reads.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    // Once no handle and no call refers to it any more; the kind's own module frees it, so that the
    // table calls into no module above it.
    virtual void Free() = 0;
    Kind kind;
    std::atomic<int> references{1};

protected:
    ~Object() = default;
};

// Handle table: slots whose tag is the handle value while open, so a stale or made-up handle fails.
// A handle's value is its generation above the slot's index.
inline constexpr unsigned IndexBits = 16;
inline constexpr std::uintptr_t IndexMask = (std::uintptr_t{1} << IndexBits) - 1;
inline constexpr std::size_t SlotCount = std::size_t{1} << IndexBits;

// `shared` is a semaphore's page (null for a thread), kept in the slot so that a take or release that
// does not block reads no object that a close may free: a closed page is retired, never reused.
struct Slot {
    std::atomic<std::uintptr_t> tag{0};
    std::atomic<Object*> object{nullptr};
    std::atomic<SharedState*> shared{nullptr};
};

// Never destroyed: detached threads may still use handles while the process exits.
extern Slot slots[SlotCount];

HANDLE AllocateHandle(Object* object, SharedState* shared);
// Frees the slot and returns its object, whose reference the caller now holds, or null when the handle
// is not open.
Object* ReleaseHandle(HANDLE handle);

// The handle's object with a reference of the caller's, or null (after Fail) when the handle is not
// open or of another kind. A close in the same moment waits for nothing but frees the object only
// after Unpin.
Object* Pin(HANDLE handle, Kind kind);
void Unpin(Object* object);

class Pinned {
public:
    Pinned(HANDLE handle, Kind kind) : object_(Pin(handle, kind)) {}
    ~Pinned() {
        if (object_ != nullptr)
            Unpin(object_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    template <class T> T* Get() const { return static_cast<T*>(object_); }

private:
    Object* object_;
};

// The page of the semaphore that the handle refers to, without failing; null when the handle is not an
// open semaphore's. The tag is read again after the page, so that the page is never another handle's.
inline SharedState* SharedOf(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const Slot& slot = slots[value & IndexMask];
    if (value == 0 || slot.tag.load(std::memory_order_acquire) != value) [[unlikely]]
        return nullptr;
    SharedState* shared = slot.shared.load(std::memory_order_acquire);
    return slot.tag.load(std::memory_order_acquire) == value ? shared : nullptr;
}

} // namespace kernel::detail
