// The other side of kernel_bench's handoff between processes:
// handoff_partner ours|posix <object directory> <ping name> <pong name> <rounds>.
// Gives pong once to say it is ready, then takes ping and gives pong, round after round.
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>

namespace {

template <class Take, class Give> int Answer(long long rounds, Take take, Give give) {
    give();
    for (long long i = 0; i < rounds; ++i) {
        take();
        give();
    }
    return 0;
}

int Ours(const char* directory, const char* ping, const char* pong, long long rounds) {
    kernel::testing::SetObjectDirectory(directory);
    HANDLE in = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ping);
    HANDLE out = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, pong);
    if (in == nullptr || out == nullptr)
        return 3;
    return Answer(
        rounds, [&] { WaitForSingleObject(in, INFINITE); }, [&] { ReleaseSemaphore(out, 1, nullptr); });
}

int Posix(const char* ping, const char* pong, long long rounds) {
    sem_t* in = sem_open(ping, 0);
    sem_t* out = sem_open(pong, 0);
    if (in == SEM_FAILED || out == SEM_FAILED)
        return 3;
    return Answer(
        rounds,
        [&] {
            while (sem_wait(in) != 0) {
            }
        },
        [&] { sem_post(out); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    const long long rounds = std::atoll(argv[5]);
    if (std::strcmp(argv[1], "ours") == 0)
        return Ours(argv[2], argv[3], argv[4], rounds);
    if (std::strcmp(argv[1], "posix") == 0)
        return Posix(argv[3], argv[4], rounds);
    return 2;
}
