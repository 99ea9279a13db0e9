#pragma once

// A copy of the program itself, its window on a virtual screen, ordered through the window's own input
// only: a click on a philosopher, the meal's seconds typed into the box that asks for them and Enter, a
// click on "Wszyscy naraz", Alt+F4 (xdotool). What its workers do is told from outside, from /proc and
// the chopsticks' histories, in the words a table_copy tells it from inside (WorkerReport.h).

#include "ChildProcess.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checker {

// Xvfb on a display of its own, with a window manager (which Alt+F4 needs), for the scenario's life.
class VirtualScreen {
public:
    VirtualScreen();
    bool Ready() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }
    // Why it is not ready.
    const std::string& Failure() const { return failure_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
    std::string display_;
    std::string failure_;
};

class WindowCopy {
public:
    // `directory` is where the copy's chopsticks' files are, as the copy finds them from `runtime`.
    WindowCopy(const std::string& program, const VirtualScreen& screen, const std::string& runtime,
               std::string directory);

    ChildProcess& Process() { return *process_; }
    // Empty once the window shows; else what went wrong.
    std::string Open();

    // Each returns once every worker it started has begun (his thread is seen, or an event of his in a
    // chopstick's history): empty, or what went wrong.
    std::string Meal(int philosopher, int seconds);
    std::string AllAtOnce();
    // Alt+F4; returns once the process has ended.
    std::string Close();

    // Waits until every worker sleeps where his meal leaves him and the account differs from
    // `previous` (empty: any), then "quiet <tid>:<philosopher>:<stage>:<chopstick> ..." as a table_copy
    // answers; "busy" when that does not come in time. `debtors` are the threads whose left chopstick
    // `paleczki --release` took: one who sleeps on it again holds his left chopstick in his own belief.
    std::string Account(const std::string& previous, const std::set<pid_t>& debtors);

private:
    std::string Look(const std::set<pid_t>& debtors);
    // The copy's windows shown now whose name matches, and the first of them once one shows.
    std::vector<std::string> Visible(const std::string& name);
    std::string AwaitVisible(const std::string& name, std::string& window);
    // Each window of the copy, its name and whether it shows, for a message.
    std::string Described();
    // A click of the first button at a point of the window, once it is on top there.
    std::string Click(int x, int y);
    std::string TopOf(const std::string& window);
    ChildProcess::Finished Xdotool(std::vector<std::string> arguments);
    std::string AwaitWorkers(const std::vector<int>& philosophers, pid_t after);

    std::string display_;
    std::string directory_;
    std::unique_ptr<ChildProcess> process_;
    std::string window_;
    std::string top_;                     // the frame that holds window_
    std::map<std::uintptr_t, int> words_; // the chopsticks' wake words in the copy, once all five are known
};

} // namespace checker
