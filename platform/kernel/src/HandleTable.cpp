#include "HandleTable.h"
#include "CallerIdentity.h"
#include "Failures.h"
#include "Futex.h"
#include "LoadOrder.h"

#include <mutex>
#include <pthread.h>
#include <vector>

namespace kernel::detail {

namespace {

struct FreeSlots {
    std::mutex mutex;
    std::vector<std::uint32_t> free;
    std::vector<std::uintptr_t> generation = std::vector<std::uintptr_t>(SlotCount, 0);
    std::uint32_t neverUsed = 1; // slot 0 stays unused, so no open handle has a small value
};

// Made when the library is loaded, before any thread of it runs; never destroyed.
FreeSlots* freeSlots = nullptr;

FreeSlots& Free() {
    return *freeSlots;
}

// A thread handle names a thread of the process that made it: in a forked child, which has none of the
// parent's threads, it is closed. Its object stays, as the parent's thread would still free it.
void CloseThreadHandlesInChild() {
    for (std::uint32_t index = 1; index < freeSlots->neverUsed; ++index) {
        Slot& slot = slots[index];
        Object* object = slot.object.load(std::memory_order_relaxed);
        if (slot.tag.load(std::memory_order_acquire) == 0 || object == nullptr ||
            object->kind != Kind::Thread)
            continue;
        slot.tag.store(0, std::memory_order_release);
        slot.object.store(nullptr, std::memory_order_relaxed);
        freeSlots->free.push_back(index);
    }
}

// Also looks up what the calls keep once looked up (whether futex_waitv exists, the thread's identity), so
// that no thread looks it up first while another forks.
[[gnu::constructor(load::Handles)]] void SetUpHandleTable() {
    freeSlots = new FreeSlots;
    // A fork while another thread holds the lock would leave it held for ever in the child.
    pthread_atfork([] { freeSlots->mutex.lock(); }, [] { freeSlots->mutex.unlock(); },
                   [] {
                       CloseThreadHandlesInChild();
                       freeSlots->mutex.unlock();
                   });
    static_cast<void>(CanWaitOnTwoWords());
    static_cast<void>(CallerIdentity());
}

} // namespace

Slot slots[SlotCount];

HANDLE AllocateHandle(Object* object, SharedState* shared) {
    FreeSlots& f = Free();
    std::uint32_t index;
    std::uintptr_t value;
    {
        std::lock_guard lock(f.mutex);
        if (!f.free.empty()) {
            index = f.free.back();
            f.free.pop_back();
        } else if (f.neverUsed < SlotCount) {
            index = f.neverUsed++;
        } else {
            Fail(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        value = (++f.generation[index] << IndexBits) | index;
    }
    slots[index].object.store(object, std::memory_order_relaxed);
    // Released, so that a reader that sees this page also sees the earlier close of the slot's tag.
    slots[index].shared.store(shared, std::memory_order_release);
    slots[index].tag.store(value, std::memory_order_release);
    return reinterpret_cast<HANDLE>(value);
}

Object* ReleaseHandle(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uint32_t index = static_cast<std::uint32_t>(value & IndexMask);
    Slot& slot = slots[index];
    FreeSlots& f = Free();
    // Under the lock that Pin takes, so that a pin either comes first or sees the handle closed.
    std::lock_guard lock(f.mutex);
    std::uintptr_t expected = value;
    if (value == 0 || !slot.tag.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object* object = slot.object.exchange(nullptr, std::memory_order_relaxed);
    f.free.push_back(index);
    return object;
}

Object* Pin(HANDLE handle, Kind kind) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const Slot& slot = slots[value & IndexMask];
    FreeSlots& f = Free();
    std::lock_guard lock(f.mutex);
    Object* object = value != 0 && slot.tag.load(std::memory_order_acquire) == value
                         ? slot.object.load(std::memory_order_relaxed)
                         : nullptr;
    if (object == nullptr || object->kind != kind) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    object->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void Unpin(Object* object) {
    if (object->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    object->Free();
}

} // namespace kernel::detail
