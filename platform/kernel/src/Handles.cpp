#include "Counting.h"
#include "Internal.h"
#include "Semaphores.h"

#include <mutex>
#include <vector>

namespace kernel::detail {

namespace {

struct FreeSlots {
    std::mutex mutex;
    std::vector<std::uint32_t> free;
    std::vector<std::uintptr_t> generation = std::vector<std::uintptr_t>(kSlotCount, 0);
    std::uint32_t neverUsed = 1; // slot 0 stays unused, so no open handle has a small value
};

FreeSlots& Free() {
    static FreeSlots* freeSlots = new FreeSlots;
    return *freeSlots;
}

} // namespace

Slot slots[kSlotCount];

HANDLE AllocateHandle(Object* object) {
    FreeSlots& f = Free();
    std::uint32_t index;
    std::uintptr_t value;
    {
        std::lock_guard lock(f.mutex);
        if (!f.free.empty()) {
            index = f.free.back();
            f.free.pop_back();
        } else if (f.neverUsed < kSlotCount) {
            index = f.neverUsed++;
        } else {
            Fail(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        value = (++f.generation[index] << kIndexBits) | index;
    }
    slots[index].object.store(object, std::memory_order_relaxed);
    slots[index].tag.store(value, std::memory_order_release);
    return reinterpret_cast<HANDLE>(value);
}

Object* ReleaseHandle(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uint32_t index = static_cast<std::uint32_t>(value & kIndexMask);
    Slot& slot = slots[index];
    std::uintptr_t expected = value;
    if (value == 0 || !slot.tag.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object* object = slot.object.exchange(nullptr, std::memory_order_relaxed);
    FreeSlots& f = Free();
    std::lock_guard lock(f.mutex);
    f.free.push_back(index);
    return object;
}

} // namespace kernel::detail

using namespace kernel::detail;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (Ended()) [[unlikely]]
        return WAIT_FAILED;
    Object* object = LookUp(handle);
    if (object == nullptr) [[unlikely]]
        return WAIT_FAILED;
    if (object->kind == Kind::Semaphore) [[likely]] {
        auto* semaphore = static_cast<Semaphore*>(object);
        return Take(*semaphore->shared, semaphore->named, milliseconds);
    }
    return WaitForThread(*static_cast<ThreadObject*>(object), milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    Object* object = ReleaseHandle(handle);
    if (object == nullptr)
        return FALSE;
    if (object->kind == Kind::Semaphore)
        CloseSemaphore(static_cast<Semaphore*>(object));
    else
        CloseThread(static_cast<ThreadObject*>(object));
    return TRUE;
}
