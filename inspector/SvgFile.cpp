/*
 * Writes the picture to a path so that the file there is replaced whole or not at all. Check runs
 * first: it resolves a symbolic link to the file it leads to, refuses anything that is not a
 * regular file and any folder where a new file cannot be made, and records an existing file's
 * permission bits, owner and group in the returned PictureFile. Replace then writes the content to
 * a new hidden file beside the target, flushes it, renames it over the target and flushes the
 * folder, copying the recorded owner and mode first. Quiet holds back ending signals for the whole
 * of Replace, so they cannot end the program between creating the temporary and renaming or
 * removing it.
 */
#include "inspector/SvgFile.h"

#include "inspector/Text.h"
#include "kernel/Reader.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace inspector {

namespace {

// In the kernel's words, as paleczki names what stands where a chopstick's file belongs.
std::string KindOf(mode_t mode) {
    // S_IFMT keeps only the file-type bits of the mode; when WhatIsThere has no name for that type
    // the fallback phrase is used.
    std::string kind = kernel::objects::WhatIsThere(mode & S_IFMT);
    return kind.empty() ? std::string("to nie jest zwykły plik") : kind;
}

// Wraps a path in typographic quotation marks for the error messages; the path itself is left as
// it is.
std::string Quoted(const std::string& path) {
    return "„" + path + "”";
}

// Where the symbolic link `path` leads, as the kernel follows it; empty when it leads nowhere.
std::string Followed(const std::string& path, int& error) {
    // O_PATH follows the whole chain of links and needs no read permission on the target; the
    // kernel then reports the opened file's path through the descriptor's link in /proc/self/fd. A
    // dangling link fails the open with ENOENT. A result that fills the 4096-byte buffer may be
    // cut off, so it counts as failure and an empty string comes back.
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return {};
    }
    std::string target(4096, '\0');
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
    error = errno;
    close(fd);
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Signals that would end the program wait while a new file exists that is not yet in place; a file
// that may not grow further makes the write fail instead of ending the program.
class Quiet {
public:
    // Blocks the termination signals in the calling thread, keeping the previous mask, and ignores
    // SIGXFSZ, keeping the previous action; blocked signals stay pending rather than being lost.
    Quiet() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            sigaddset(&ending, s);
        pthread_sigmask(SIG_BLOCK, &ending, &mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &fileSize_);
    }
    // Restores in reverse order; a signal held back during the write is delivered once the mask
    // returns, after Replace has renamed or removed its temporary.
    ~Quiet() {
        sigaction(SIGXFSZ, &fileSize_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    // A copy would restore the saved mask and action twice.
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    // The saved mask and SIGXFSZ action, restored by the destructor.
    sigset_t mask_{};
    struct sigaction fileSize_ {};
};

// write may take only part of the buffer, so this loops until everything is written; an
// interrupted call is retried, and a write of zero bytes ends with false so the loop cannot spin.
bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

// The result keeps the path as given for messages and the resolved target for writing; a refusal
// names the given path and the reason in error.
std::optional<PictureFile> PictureFile::Check(const std::string& path, std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = "nie mogę zapisać " + Quoted(path) + ": " + why;
        return std::nullopt;
    };
    if (path.empty())
        return refuse("pusta nazwa pliku");
    PictureFile file;
    file.path_ = path;
    file.target_ = path;
    struct stat status {};
    // lstat, not stat, so a link is seen as a link; only then is target_ replaced by the path it
    // finally leads to.
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        int why = 0;
        file.target_ = Followed(path, why);
        if (file.target_.empty()) {
            if (why != ENOENT)
                return refuse(kernel::objects::PolishErrno(why));
            // For a dangling link the message shows what the link itself says, read without
            // following it; a failed read leaves an empty string.
            std::string leads(4096, '\0');
            const ssize_t length = readlink(path.c_str(), leads.data(), leads.size() - 1);
            leads.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
            return refuse("to dowiązanie symboliczne do " + Quoted(leads) +
                          ", którego nie ma; podaj plik, w którym ma powstać obraz");
        }
    }
    // A missing target is fine, since the picture becomes a new file; existed_ then stays false
    // and Replace copies no owner or mode. The mask 07777 keeps the permission bits with setuid,
    // setgid and sticky.
    if (stat(file.target_.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return refuse(KindOf(status.st_mode) +
                          ", a nie zwykły plik; obraz zapisuję tylko do zwykłego pliku");
        file.existed_ = true;
        file.mode_ = status.st_mode & 07777;
        file.owner_ = status.st_uid;
        file.group_ = status.st_gid;
    } else if (errno != ENOENT) {
        return refuse(kernel::objects::PolishErrno(errno));
    }
    // The temporary must sit in the target's folder so the rename stays within one filesystem;
    // "pic.svg" has an empty parent, which becomes ".".
    const std::string parent = std::filesystem::path(file.target_).parent_path().string();
    file.folder_ = parent.empty() ? std::string(".") : parent;
    // Writing and searching the folder are both needed to create the temporary there, even when
    // the target itself is writable.
    if (access(file.folder_.c_str(), W_OK | X_OK) != 0) {
        const int why = errno;
        if (why == EACCES || why == EROFS)
            return refuse("w katalogu " + Quoted(file.folder_) + " nie mogę utworzyć pliku (" +
                          kernel::objects::PolishErrno(why) + "), a obraz powstaje obok jako nowy plik");
        return refuse(kernel::objects::PolishErrno(why));
    }
    return file;
}

bool PictureFile::Replace(const std::string& content, std::string& error) const {
    const auto fail = [&](int why) {
        error = "nie mogę zapisać " + Quoted(path_) + ": " + kernel::objects::PolishErrno(why) +
                (existed_ ? "; dotychczasowy plik został bez zmian" : "");
        return false;
    };
    // Lives until every return below, the failing ones included.
    const Quiet quiet;
    const std::string base = std::filesystem::path(target_).filename().string();
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // Up to 100 tries at a name like ".pic.svg.N" with N below one billion; O_EXCL and O_NOFOLLOW
    // make an existing file or link of that name fail with EEXIST instead of being reused, and any
    // other error stops at once. Mode 0666 is narrowed by the umask.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder_ + "/." + base + "." + std::to_string(random() % 1000000000u);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);
    if (existed_) {
        // Root writing a user's picture leaves it the user's; others keep what fchown allows them.
        const bool owned = fchown(fd, owner_, group_) == 0 || fchown(fd, static_cast<uid_t>(-1), group_) == 0;
        // A failure of fchown or fchmod does not stop the write; the new file then keeps the owner
        // or mode it was created with.
        const bool moded = fchmod(fd, mode_) == 0;
        static_cast<void>(owned && moded);
    }
    // Keeps the first error: a failed write or fsync wins over a later failing close.
    int why = 0;
    if (!WriteAll(fd, content) || fsync(fd) != 0)
        why = errno;
    if (close(fd) != 0 && why == 0)
        why = errno;
    if (why == 0) {
        // Changed meanwhile into something that is not a regular file: that stays too.
        struct stat status {};
        // Checked right before the rename; a target that is missing passes and the rename creates
        // it.
        if (lstat(target_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            why = EEXIST;
        else if (rename(temporary.c_str(), target_.c_str()) != 0)
            why = errno;
    }
    // On any failure the temporary is removed, so the old file is left as it was.
    if (why != 0) {
        unlink(temporary.c_str());
        return fail(why);
    }
    // Flushing the folder makes the rename itself durable; a failure here is not reported, since
    // the new file is already in place.
    if (const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

} // namespace inspector
