#include "Registry.h"

#include "Lifetime.h"

#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace kernel::detail {

class Registry {
public:
    static Registry& Instance() {
        // Never destroyed: detached threads may still close handles while the process exits.
        static auto* registry = new Registry;
        return *registry;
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
            munmap(shared, kMapSize);
            close(file);
            return found->second;
        }
        auto* object = new NamedObject(path, file, shared);
        objects_.emplace(path, object);
        return object;
    }

    void DropHandle(NamedObject* object) {
        std::lock_guard lock(mutex_);
        if (--object->handles_ == 0) {
            Leave(object->file_, object->path_);
            object->file_ = -1;
            Unlist(object);
        }
        Unuse(object);
    }

    void AddUser(NamedObject* object) {
        std::lock_guard lock(mutex_);
        ++object->users_;
    }

    void DropUser(NamedObject* object) {
        std::lock_guard lock(mutex_);
        Unuse(object);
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

    void Unuse(NamedObject* object) {
        if (--object->users_ > 0)
            return;
        munmap(object->shared_, kMapSize);
        delete object;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, NamedObject*> objects_;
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
void AddUser(NamedObject* object) {
    Registry::Instance().AddUser(object);
}
void DropUser(NamedObject* object) {
    Registry::Instance().DropUser(object);
}
int OpenObjectFiles() {
    return Registry::Instance().OpenFiles();
}

} // namespace kernel::detail
