/*
 * Starts a program with fork and execve, joined to the caller by pipes for whichever standard
 * streams the options ask for, and follows its pid until it is reaped. The constructor builds the
 * environment, the argument pointers and the program path before forking, so the child only moves
 * descriptors, changes user if asked, and executes. ReadLine, WriteLine and RunToEnd go through
 * to_, from_ and errors_, and every wait polls with a time-out. reaped_ keeps Signal, Kill and
 * WaitForExit away from a pid that has already been collected.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Marks the descriptor -1 after closing, so a second call does nothing and every check for >= 0
// sees it as gone.
void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The part before the first '='; an entry without '=' is all name, e.g. "A=1" and "A" both give
// "A".
std::string NameOf(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

// Copies this process's environment without any entry whose name a change names, then appends only
// the changes with '=', so "A=1" replaces A and a bare "A" leaves it out.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> names;
    for (const std::string& change : changes)
        names.push_back(NameOf(change));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string name = NameOf(*e);
        bool replaced = false;
        for (const std::string& n : names)
            replaced = replaced || n == name;
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    return env;
}

// Ends with a null pointer as execve expects; the pointers point into strings, which must outlive
// their use.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The file to run for a program named without a directory, looked up in PATH as a shell would.
std::string ProgramFile(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    // Without PATH the search tries /usr/bin, then /bin.
    std::string_view directories = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const auto end = directories.find(':');
        const std::string_view directory = directories.substr(0, end);
        // An empty entry, as in "a::b", stands for the current directory.
        const std::string file =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + program;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        // Found nowhere: the bare name goes to execve, which then fails and the child exits 127.
        if (end == std::string_view::npos)
            return program;
        directories.remove_prefix(end + 1);
    }
}

int StatusOf(int status) {
    // E.g. a normal exit with 3 gives 3, and death by SIGKILL gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::ChildProcess(Options options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // A failed pipe or an empty argument list closes what was made and leaves pid_ at -1, so
    // Started() is false.
    if ((options.input && pipe2(in, O_CLOEXEC) != 0) || (options.output && pipe2(out, O_CLOEXEC) != 0) ||
        (options.errors && pipe2(err, O_CLOEXEC) != 0) || options.arguments.empty()) {
        for (int* fds : {in, out, err}) {
            CloseFd(fds[0]);
            CloseFd(fds[1]);
        }
        return;
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> env = EnvironmentWith(options.environment);
    const std::vector<char*> argv = Pointers(options.arguments);
    const std::vector<char*> envp = Pointers(env);
    const std::string file = ProgramFile(options.arguments.front());
    const uid_t user = options.user;
    pid_ = fork();
    if (pid_ == 0) {
        // The dup2 copies lack close-on-exec, so only they, as the standard streams, survive
        // execve.
        if ((in[0] >= 0 && dup2(in[0], STDIN_FILENO) < 0) ||
            (out[1] >= 0 && dup2(out[1], STDOUT_FILENO) < 0) ||
            (err[1] >= 0 && dup2(err[1], STDERR_FILENO) < 0))
            _exit(127);
        // Groups are dropped before the uid, because after setresuid the process may no longer
        // change them.
        if (user != SameUser && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                                 setresuid(user, user, user) != 0))
            _exit(127);
        execve(file.c_str(), argv.data(), envp.data());
        // Reached only if execve failed; 127 also marks a failed dup2 or user change.
        _exit(127);
    }
    // Closing the child's ends here lets end-of-file reach the parent once the child's copies
    // close.
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    to_ = in[1];
    from_ = out[0];
    errors_ = err[0];
    // A failed fork leaves nobody to talk to, so the parent's ends close too.
    if (pid_ < 0) {
        CloseFd(to_);
        CloseFd(from_);
        CloseFd(errors_);
    }
}

ChildProcess::~ChildProcess() {
    Kill();
    CloseFd(to_);
    CloseFd(from_);
    CloseFd(errors_);
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    std::string line;
    char c;
    while (from_ >= 0) {
        pollfd p{from_, POLLIN, 0};
        // One byte per read, so nothing past the newline is taken; a time-out or end of output
        // returns what came so far.
        if (poll(&p, 1, timeoutMs) != 1 || read(from_, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string whole = line + "\n";
    // A short write counts as failure, as does having no input pipe.
    return to_ >= 0 && write(to_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

std::string ChildProcess::Ask(const std::string& command, int timeoutMs) {
    if (!WriteLine(command))
        return "(not written: " + command + ")";
    return ReadLine(timeoutMs);
}

void ChildProcess::CloseInput() {
    CloseFd(to_);
}

ChildProcess::Finished ChildProcess::RunToEnd(int timeoutMs) {
    Finished run;
    pollfd fds[2] = {{from_, POLLIN, 0}, {errors_, POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    // Each stream counts as ended at end-of-file or a read error, and its fd becomes -1 so poll
    // skips it.
    int open = (from_ >= 0) + (errors_ >= 0);
    // The time-out applies to each wait for more data, not to the whole run.
    while (open > 0 && poll(fds, 2, timeoutMs) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    CloseFd(from_);
    CloseFd(errors_);
    run.status = WaitForExit(timeoutMs);
    return run;
}

int ChildProcess::WaitForExit(int timeoutMs) {
    if (pid_ <= 0 || reaped_)
        return -1;
    // A pidfd becomes readable when the process ends, so poll can wait for the exit with a
    // time-out.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (exited < 0)
        return -1;
    pollfd p{exited, POLLIN, 0};
    const bool ended = poll(&p, 1, timeoutMs) == 1;
    close(exited);
    int status = 0;
    // waitpid runs only after the pidfd reports the end, so it does not block.
    if (!ended || waitpid(pid_, &status, 0) != pid_)
        return -1;
    reaped_ = true;
    return StatusOf(status);
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_)
        kill(pid_, signal);
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGKILL);
    // Retried when a signal interrupts the wait; SIGKILL makes the end certain.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}
