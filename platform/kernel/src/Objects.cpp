#include "kernel/Objects.h"
#include "kernel/Failure.h"

#include "Counting.h"
#include "Directory.h"
#include "Lifetime.h"
#include "Semaphores.h"
#include "SharedState.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel::objects {

using namespace kernel::detail;

std::string DirectoryPath(Problem& problem) {
    std::string path = ObjectDirectoryPath();
    problem = path.empty() ? Problem{Reason::NoPlace, 0, {}, 0} : Problem{};
    return path;
}

std::string DirectoryPath(std::string& error) {
    Problem problem;
    std::string path = DirectoryPath(problem);
    error = PolishReason(problem);
    return path;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           Problem& problem) {
    SemaphoreFile file = ReadSemaphoreFile(directory, name, false, false);
    problem = std::move(file.problem);
    if (!file.exists || problem.reason != Reason::None)
        return std::nullopt;
    return file.view;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error) {
    Problem problem;
    auto view = ReadSemaphore(directory, name, problem);
    error = PolishProblem(problem);
    return view;
}

GiveBack GiveBackFor(HANDLE semaphore, pid_t pid, pid_t tid, pid_t endedDebtorPid, pid_t endedDebtorTid) {
    SharedState* shared = SharedOf(semaphore);
    if (shared == nullptr)
        return GiveBack::Failed;
    const auto identity = page::Identity;
    const std::uint64_t stale = endedDebtorPid == 0 ? 0 : identity(endedDebtorPid, endedDebtorTid);
    switch (GiveOnBehalf(*shared, identity(pid, tid), stale)) {
    case detail::GiveBack::Given:
        return GiveBack::Given;
    case detail::GiveBack::NotHeld:
        return GiveBack::NotHeld;
    case detail::GiveBack::DebtOutstanding:
        return GiveBack::DebtOutstanding;
    }
    return GiveBack::Failed;
}

} // namespace kernel::objects
