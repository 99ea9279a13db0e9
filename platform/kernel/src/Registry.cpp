#include "Registry.h"

#include "EventRing.h"
#include "Lifetime.h"
#include "LoadOrder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace kernel::detail {

class Registry {
public:
    static Registry& Instance() { return *instance; }

    static void SetUp() {
        // Never destroyed: detached threads may still close handles while the process exits.
        instance = new Registry;
        pthread_atfork([] { instance->BeforeFork(); }, [] { instance->AfterForkInParent(); },
                       [] { instance->AfterForkInChild(); });
    }

    NamedObject* AddHandleTo(const std::string& path) {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(path);
        if (found == objects_.end())
            return nullptr;
        ++found->second->handles_;
        ++found->second->users_;
        return found->second;
    }

    NamedObject* ListJoined(const std::string& path, int file, SharedState* shared) {
        std::unique_lock lock(mutex_);
        if (const auto found = objects_.find(path); found != objects_.end()) {
            ++found->second->handles_;
            ++found->second->users_;
            lock.unlock();
            munmap(shared, MapSize);
            close(file);
            return found->second;
        }
        auto* object = new NamedObject(path, file, shared);
        objects_.emplace(path, object);
        KeepFolder(*shared, std::string_view(path).substr(0, path.rfind('/')));
        return object;
    }

    void DropHandle(NamedObject* object) {
        std::lock_guard lock(mutex_);
        if (--object->handles_ == 0) {
            Leave(object->file_, object->path_);
            object->file_ = -1;
            Unlist(object);
        }
    }

    void DropUser(NamedObject* object) {
        std::lock_guard lock(mutex_);
        if (--object->users_ > 0)
            return;
        ForgetFolder(*object->shared_);
        Retire(object->shared_);
        delete object;
    }

    NamedObject* FindDebtOf(std::uint64_t identity) {
        std::lock_guard lock(mutex_);
        for (const auto& [path, object] : objects_)
            if (object->shared_->debtor.load(std::memory_order_seq_cst) == identity) {
                ++object->users_;
                return object;
            }
        return nullptr;
    }

    int OpenFiles() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(objects_.size());
    }

private:
    void Unlist(NamedObject* object) {
        if (object->listed_) {
            objects_.erase(object->path_);
            object->listed_ = false;
        }
    }

    // The child's files share their open descriptions, and so their shared locks, with the parent's:
    // the parent's last close would find no other holder and remove the file under the child's handles.
    // Each gets a description and a lock of the child's own, as a process that opened it would have,
    // before the parent goes on (it waits for the child to close its end of a pipe).
    // The fork shield is held already (Fork.cpp): no create or open is between its descriptors and
    // their listing.
    void BeforeFork() {
        mutex_.lock();
        if (objects_.empty() || pipe2(forked_, O_CLOEXEC) != 0)
            forked_[0] = forked_[1] = -1;
    }

    void AfterForkInParent() {
        if (forked_[0] >= 0) {
            close(forked_[1]);
            char end;
            while (read(forked_[0], &end, 1) < 0 && errno == EINTR) {
            }
            close(forked_[0]);
        }
        mutex_.unlock();
    }

    // Only calls that are safe in a forked child of a threaded process.
    void AfterForkInChild() {
        for (const auto& [path, object] : objects_) {
            char self[32] = "/proc/self/fd/";
            WriteNumber(self + std::strlen(self), object->file_);
            // Should that fail, the child keeps sharing the parent's description.
            const int own = open(self, O_RDWR | O_CLOEXEC);
            if (own < 0)
                continue;
            if (ShareLifetime(own) == 0)
                dup3(own, object->file_, O_CLOEXEC);
            close(own);
        }
        if (forked_[0] >= 0) {
            close(forked_[0]);
            close(forked_[1]);
        }
        mutex_.unlock();
    }

    static void WriteNumber(char* out, int number) {
        char digits[12];
        int length = 0;
        do {
            digits[length++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        while (length > 0)
            *out++ = digits[--length];
        *out = '\0';
    }

    static inline Registry* instance = nullptr;

    std::mutex mutex_;
    std::unordered_map<std::string, NamedObject*> objects_;
    int forked_[2] = {-1, -1}; // the pipe of a fork under way
};

NamedObject::NamedObject(std::string path, int file, SharedState* shared)
    : path_(std::move(path)), file_(file), shared_(shared) {}

NamedObject* AddHandleTo(const std::string& path) {
    return Registry::Instance().AddHandleTo(path);
}
NamedObject* ListJoined(const std::string& path, int file, SharedState* shared) {
    return Registry::Instance().ListJoined(path, file, shared);
}
void DropHandle(NamedObject* object) {
    Registry::Instance().DropHandle(object);
}
void DropUser(NamedObject* object) {
    Registry::Instance().DropUser(object);
}
NamedObject* FindDebtOf(std::uint64_t identity) {
    return Registry::Instance().FindDebtOf(identity);
}
int OpenObjectFiles() {
    return Registry::Instance().OpenFiles();
}

namespace {

[[gnu::constructor(load::Registry)]] void SetUpRegistry() {
    Registry::SetUp();
}

} // namespace

} // namespace kernel::detail
