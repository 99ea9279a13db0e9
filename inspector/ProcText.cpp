/*
 * Parses the text of /proc files (locks, status, a thread's stat and syscall, maps, cmdline) into
 * plain values. Each parser takes the whole text as a string_view and returns nullopt, an empty
 * result or nothing for a line it cannot read, so a malformed line is skipped rather than
 * reported. They share three helpers: Lines splits the text into lines, NextField takes
 * blank-separated fields, and Parse reads numbers with from_chars.
 */
#include "inspector/ProcText.h"

#include <charconv>
#include <sys/sysmacros.h>

namespace inspector::proc {

namespace {

// Splits off the next field separated by blanks; empty at the end.
std::string_view NextField(std::string_view& text) {
    // "  ab cd" returns "ab" and leaves " cd"; a text of only blanks is emptied.
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find_first_of(" \t");
    const std::string_view field = text.substr(0, end);
    // With no blank after the field, the rest of the text is used up.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

// The whole field must be read and must not be empty: "12a" fails in base 10, while "0x1f" in base
// 16 gives 31.
template <class Number> bool Parse(std::string_view field, Number& number, int base = 10) {
    if (base == 16 && field.starts_with("0x"))
        field.remove_prefix(2);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number, base);
    return error == std::errc() && end == field.data() + field.size() && !field.empty();
}

// "fe:01:12345": a device and inode as /proc/locks and maps write them.
std::optional<FileId> FileIdOf(std::string_view device, std::string_view inode) {
    // Major and minor are hexadecimal and the inode decimal: "fe:01" gives major 254, minor 1.
    const auto colon = device.find(':');
    unsigned major = 0, minor = 0;
    std::uint64_t number = 0;
    if (colon == std::string_view::npos || !Parse(device.substr(0, colon), major, 16) ||
        !Parse(device.substr(colon + 1), minor, 16) || !Parse(inode, number))
        return std::nullopt;
    return FileId{makedev(major, minor), static_cast<ino_t>(number)};
}

// A final newline does not produce an empty last line, but "a\n\nb" yields "a", "", "b".
template <class Each> void Lines(std::string_view text, Each each) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

// Counts, per file, the advisory OFD read locks whose start and end fields are both "0". On a
// waiter's line the "->" field takes the place of the kind, so the kind check fails.
std::map<FileId, int> HandleLocks(std::string_view locks) {
    std::map<FileId, int> holders;
    Lines(locks, [&](std::string_view line) {
        // "1: OFDLCK ADVISORY  READ -1 fe:01:12345 0 0"; a blocked waiter's line starts "1: -> ".
        NextField(line);
        const std::string_view kind = NextField(line), mode = NextField(line), type = NextField(line);
        NextField(line); // the owner: -1 for an open-file-description lock
        const std::string_view device = NextField(line), start = NextField(line), end = NextField(line);
        // The device field carries the inode after its last colon and is split there.
        const auto file = FileIdOf(device.substr(0, device.rfind(':')), device.substr(device.rfind(':') + 1));
        if (kind == "OFDLCK" && mode == "ADVISORY" && type == "READ" && start == "0" && end == "0" && file)
            ++holders[*file];
    });
    return holders;
}

// Takes the real and effective uid, the first two numbers after "Uid:"; nullopt when no such line
// parses.
std::optional<Users> UsersOf(std::string_view status) {
    std::optional<Users> users;
    Lines(status, [&](std::string_view line) {
        if (!line.starts_with("Uid:"))
            return;
        line.remove_prefix(4);
        Users found;
        if (Parse(NextField(line), found.real) && Parse(NextField(line), found.effective))
            users = found;
    });
    return users;
}

// The name runs from the first '(' to the last ')', since a name may itself contain ')'; the state
// is the character two places after it.
std::optional<TaskStat> TaskStatOf(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // close + 2 < size keeps stat[close + 2] inside the text.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= stat.size())
        return std::nullopt;
    TaskStat task{std::string(stat.substr(open + 1, close - open - 1)), stat[close + 2]};
    // After the state: ppid pgrp session tty_nr tpgid flags.
    std::string_view rest = stat.substr(close + 3);
    for (int field = 0; field < 5; ++field)
        NextField(rest);
    constexpr unsigned Exiting = 0x4; // PF_EXITING
    unsigned flags = 0;
    // exiting stays false when the flags field does not parse.
    task.exiting = Parse(NextField(rest), flags) && (flags & Exiting) != 0;
    return task;
}

// Lines for inode 0 are dropped, and so is any line whose range, offset or device does not parse;
// the permissions field is skipped.
std::vector<Mapping> MappingsOf(std::string_view maps) {
    std::vector<Mapping> mappings;
    Lines(maps, [&](std::string_view line) {
        // "7f00-7f01 rw-s 00000000 00:1a 4242   /run/user/1000/kernel-semaphores/Paleczka1"
        const std::string_view range = NextField(line);
        NextField(line);
        const std::string_view offset = NextField(line), device = NextField(line), inode = NextField(line);
        const auto dash = range.find('-');
        Mapping m;
        const auto file = FileIdOf(device, inode);
        if (dash == std::string_view::npos || !file || file->inode == 0 ||
            !Parse(range.substr(0, dash), m.start, 16) || !Parse(range.substr(dash + 1), m.end, 16) ||
            !Parse(offset, m.offset, 16))
            return;
        m.file = *file;
        mappings.push_back(m);
    });
    return mappings;
}

std::optional<Syscall> SyscallOf(std::string_view text) {
    // "202 0x7f0012345678 0x89 0x0 ...": a call and its arguments; "running" or "-1 0x... 0x..." when in
    // none.
    Syscall call;
    // A negative number, or a first field like "running" that does not parse, yields nullopt.
    if (!Parse(NextField(text), call.number) || call.number < 0 || !Parse(NextField(text), call.first, 16) ||
        !Parse(NextField(text), call.second, 16))
        return std::nullopt;
    return call;
}

// The first NUL-separated argument without its directory: "/usr/bin/app\0-x" gives "app"; an empty
// cmdline gives "".
std::string ProgramOf(std::string_view cmdline) {
    std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    if (const auto slash = first.rfind('/'); slash != std::string_view::npos)
        first.remove_prefix(slash + 1);
    return std::string(first);
}

} // namespace inspector::proc
