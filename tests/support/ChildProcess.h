#pragma once

#include "Patience.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test or benchmark, with pipes to its standard streams; killed and reaped if
// its owner leaves it running. Nothing here sleeps: reads and the wait for the end poll with a time-out.
class ChildProcess {
public:
    static constexpr uid_t SameUser = static_cast<uid_t>(-1);

    // What to start and how, written as Options({program, arguments...}).WithInput().As(user). A program
    // named without a directory is looked up in PATH.
    struct Options {
        explicit Options(std::vector<std::string> programAndArguments)
            : arguments(std::move(programAndArguments)) {}
        // A NAME=VALUE entry that replaces or adds to this process's environment.
        Options& Set(std::string entry) {
            environment.push_back(std::move(entry));
            return *this;
        }
        // Leaves the variable out of the child's environment.
        Options& Unset(std::string name) {
            environment.push_back(std::move(name));
            return *this;
        }
        Options& WithInput() {
            input = true;
            return *this;
        }
        Options& WithErrors() {
            errors = true;
            return *this;
        }
        Options& WithoutOutput() {
            output = false;
            return *this;
        }
        Options& As(uid_t uid) {
            user = uid;
            return *this;
        }

        std::vector<std::string> arguments;
        std::vector<std::string> environment; // NAME=VALUE to set, NAME alone to leave out
        bool input = false;                   // a pipe to standard input (Ask, WriteLine, CloseInput)
        bool output = true;                   // a pipe from standard output (ReadLine)
        bool errors = false;                  // a pipe from standard error (RunToEnd)
        uid_t user = SameUser;
    };

    struct Finished {
        int status = -1; // as WaitForExit gives it
        std::string out, err;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of standard output without its end; what there is when the output ends or nothing
    // comes within the time-out.
    std::string ReadLine(int timeoutMs = tests::PatienceMs);
    bool WriteLine(const std::string& line);
    // Writes the command as a line and reads the answer's line.
    std::string Ask(const std::string& command, int timeoutMs = tests::PatienceMs);
    void CloseInput();

    // Reads standard output and error until both end, then waits for the exit.
    Finished RunToEnd(int timeoutMs = tests::PatienceMs);

    // The exit status, 128 + the signal for a killed process, or -1 when it has not ended in time
    // (it is left running then). Waits on a pidfd, so a time-out costs no polling.
    int WaitForExit(int timeoutMs = tests::PatienceMs);

    void Signal(int signal);
    // Kills and reaps it; nothing when it has ended and been reaped already.
    void Kill();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_ = -1;
    int from_ = -1;
    int errors_ = -1;
};
