/*
 * Polish wording for what goes wrong with object files. WhatIsThere names a file type, PolishErrno
 * renders an errno value, PolishReason renders a Problem from its reason, type and error, and
 * PolishProblem puts the path in front.
 */
#include "kernel/Polish.h"
#include "kernel/Failure.h"

#include <cerrno>
#include <sys/stat.h>

namespace kernel::objects {

// `type` is the S_IFMT part of st_mode, as ReadOnce stores it. Any other value gives an empty
// string.
std::string WhatIsThere(unsigned type) {
    switch (type) {
    case S_IFDIR:
        return "to katalog";
    case S_IFSOCK:
        return "to gniazdo";
    case S_IFIFO:
        return "to potok nazwany";
    case S_IFCHR:
    // Character and block devices share one phrase.
    case S_IFBLK:
        return "to urządzenie";
    case S_IFLNK:
        return "to dowiązanie symboliczne";
    case S_IFREG:
        return "to zwykły plik";
    default:
        return {};
    }
}

std::string PolishErrno(int error) {
    switch (error) {
    case ENOENT:
        return "nie ma takiego pliku ani katalogu";
    case EACCES:
    // Both permission errors read the same to the user.
    case EPERM:
        return "brak uprawnień";
    case ESRCH:
        return "nie ma takiego procesu";
    case ENOSPC:
        return "brak miejsca na urządzeniu";
    case EDQUOT:
        return "przekroczony przydział miejsca na dysku";
    case EMFILE:
        return "za dużo otwartych plików w procesie";
    case ENFILE:
        return "za dużo otwartych plików w systemie";
    case ENOMEM:
        return "brak pamięci";
    case ELOOP:
        return "dowiązanie symboliczne tam, gdzie go być nie może";
    case ENOTDIR:
        return "to nie katalog";
    case EISDIR:
        return "to katalog";
    case EROFS:
        return "system plików tylko do odczytu";
    case EIO:
        return "błąd wejścia-wyjścia";
    case EEXIST:
        return "plik już istnieje";
    case EINVAL:
        return "nieprawidłowy argument";
    case ENAMETOOLONG:
        return "za długa nazwa";
    case EAGAIN:
        return "zasób chwilowo niedostępny";
    case EBUSY:
    case ETXTBSY:
        return "urządzenie lub zasób zajęty";
    case EINTR:
        return "przerwane wywołanie systemowe";
    case ENXIO:
    case ENODEV:
        return "nie ma takiego urządzenia";
    case EFBIG:
    case EOVERFLOW:
        return "plik jest za duży";
    case EXDEV:
        return "to inny system plików";
    case EOPNOTSUPP:
        return "operacja nieobsługiwana";
    case ECANCELED:
        return "operację przerwano";
    default:
        // An errno with no case still names its number and the system's own text, so the error
        // stays identifiable.
        return "błąd systemu " + std::to_string(error) + " (" + ErrnoText(error) + ")";
    }
}

std::string PolishReason(const Problem& problem) {
    switch (problem.reason) {
    case Reason::None:
        return {};
    case Reason::NoPlace:
        return "nie ma gdzie trzymać semaforów: brak XDG_RUNTIME_DIR i własnego katalogu domowego "
               "użytkownika";
    case Reason::SymbolicLink:
        return "to dowiązanie symboliczne, a program takiego miejsca odmawia (ktoś mógłby podsunąć cudze)";
    case Reason::NotADirectory:
        // A type of 0 means none was recorded, and then a generic phrase is used. For example,
        // S_IFREG gives the plain-file phrase followed by ", nie katalog" and the refusal clause.
        return (problem.type != 0 ? WhatIsThere(problem.type) + ", nie katalog"
                                  : std::string("to nie katalog")) +
               ", a program takiego miejsca odmawia";
    case Reason::NotARegularFile:
        // ReadOnce fills `type` from fstatat when the name is not a regular file. A directory, for
        // example, gives the directory phrase followed by ", a nie plik semafora".
        return (problem.type != 0 ? WhatIsThere(problem.type) : std::string("to nie zwykły plik")) +
               ", a nie plik semafora";
    case Reason::OwnedByAnotherUser:
        return "należy do innego użytkownika, a program takiego miejsca odmawia";
    case Reason::OpenToOthers:
        return "dostęp mają też grupa lub inni użytkownicy, a program takiego miejsca odmawia";
    case Reason::NotASemaphore:
        return "to nie semafor programu";
    case Reason::Damaged:
        return "plik semafora jest uszkodzony (jego zawartość nie może należeć do żadnego semafora)";
    case Reason::System:
        // System problems carry their errno, which is rendered as above.
        return PolishErrno(problem.error);
    }
    // Only a reason value with no case above reaches here, and it gives empty text.
    return {};
}

std::string PolishProblem(const Problem& problem) {
    if (problem.reason == Reason::None)
        return {};
    // Gives the bare reason without a path; with one, "path: reason". For None it stays empty, so
    // callers can test for success by emptiness.
    return problem.path.empty() ? PolishReason(problem) : problem.path + ": " + PolishReason(problem);
}

} // namespace kernel::objects
