// paleczki: the chopsticks of "5 Chińskich filozofów" seen from outside.
#include "Watch.h"
#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "inspector/Release.h"
#include "inspector/SvgFile.h"
#include "kernel/Failure.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace {

// Printed only when --help or -h is the sole argument; the exit codes it promises are the ones
// ShowOnce, ShowHistory, WriteSvg, Release and the watch return below.
constexpr const char* Help = R"(Użycie: paleczki [--json] [--watch]
       paleczki --history [--json]
       paleczki --svg PLIK
       paleczki --release N
       paleczki --help | --version

Pokazuje pałeczki programu „5 Chińskich filozofów” (semafory Paleczka1 do Paleczka5) we wszystkich
uruchomionych kopiach programu bieżącego użytkownika: czy pałeczka leży na stole, czy ktoś ją trzyma
(program, pid, nazwa i numer wątku), które procesy mają ją otwartą i które wątki śpią, czekając na nią.
Potem graf oczekiwania: wątek czekający na pałeczkę czeka na tego, kto ją trzyma; jeśli graf ma cykl,
jest to zakleszczenie i paleczki wypisuje ten cykl. Procesów innych użytkowników nie pokazuje.

  --json         to samo jako jeden dokument JSON (dla skryptów)
  --watch        wypisuje każde zdarzenie i nowy stan, gdy tylko pałeczka się zmieni (śpi, dopóki nic
                 się nie dzieje), aż do Ctrl+C
  --history      ostatnie zdarzenia wszystkich pałeczek we wszystkich kopiach, od najdawniejszego: kto
                 (wątek, program, pid) i kiedy wziął, odłożył, zaczął i skończył czekać; także zdarzenia
                 sprzed uruchomienia paleczki i kopii, które już nie działają
  --svg PLIK     zapisuje do PLIKU obraz SVG: graf oczekiwania przy stole i pod nim oś czasu ostatnich
                 zdarzeń (kto trzymał którą pałeczkę, kto czekał, kiedy zamknął się krąg)
  --release N    przerywa zakleszczenie: zabiera pałeczkę N (1 do 5) temu, kto ją trzyma, i odkłada
                 ją na stół; tylko gdy jest on w cyklu zakleszczenia (czeka bez końca i niczego nie
                 używa); inaczej odmawia i mówi dlaczego. To wywłaszczenie z wycofaniem: ten, komu ją
                 zabrano, nie wie o tym, ale zanim skończy czekać na swoją drugą pałeczkę, weźmie
                 zabraną z powrotem, obie naraz albo żadnej; nigdy nie je pałeczką, którą trzyma ktoś
                 inny. Wypisuje, kto ją wziął, czy zabrany ją już odzyskał i, gdy ten, kto ją wziął,
                 je albo czeka (najdłużej po 3 s), czy zakleszczenie trwa (kod 2); gdy tego nie
                 wiadomo, mówi dlaczego (kod 1). Dwa --release naraz działają jedno po drugim.
  --help         ten opis
  --version      wersja

Stan czekających wątków pochodzi z /proc/<pid>/task/<tid>/syscall, do którego odczytu potrzebne jest
prawo śledzenia procesu (ptrace); gdzie go brak (np. kernel.yama.ptrace_scope ≥ 1), paleczki mówi,
czego nie widać, zamiast zgadywać.

Pałeczka, którą właśnie ktoś tworzy lub zamyka, jest odczytywana jeszcze raz. Procesy zatrzymane
(Ctrl+Z, SIGSTOP, debugger) są oznaczone jako zatrzymane, tak samo ci, którzy na nie czekają.

Kod wyjścia: 0 gdy nie ma zakleszczenia, 2 gdy jest, 1 przy błędzie albo gdy nie dało się odczytać
pałeczki lub procesu, który ma otwartą pałeczkę, a zakleszczenia nie widać. Przy --watch: kod
ostatniego odczytu. Przy --svg: 0 gdy zapisano, 1 gdy nie albo gdy obraz nie mógł pokazać wszystkiego
(pałeczka uszkodzona, proces nieczytelny; obraz mówi, czego brak).
)";

// The options counted by the repeat check in main, compared by their text before any '=', so
// "--svg=a" and "--svg b" are the same option; --help and --version are absent because they must
// stand alone anyway.
constexpr std::array<std::string_view, 5> Options = {"--json", "--watch", "--history", "--svg", "--release"};

// Returns 1 so that a caller can end with `return Fail(...)` and exit with the error code in one
// step.
int Fail(const std::string& message) {
    std::fprintf(stderr, "paleczki: %s\n", message.c_str());
    return 1;
}

// Like Fail, for mistakes on the command line: it adds a pointer to --help and also returns 1.
int Usage(const std::string& message) {
    std::fprintf(stderr, "paleczki: %s\nWięcej: paleczki --help\n", message.c_str());
    return 1;
}

// An empty path is the failure signal; it is reported here, so every caller only returns 1 on
// nullopt and prints nothing more.
std::optional<std::string> ObjectDirectory() {
    kernel::objects::Problem problem;
    std::string directory = kernel::objects::DirectoryPath(problem);
    if (directory.empty()) {
        Fail("nie wiadomo, gdzie leżą pałeczki: " + inspector::Reason(problem));
        return std::nullopt;
    }
    return directory;
}

std::string Render(const inspector::Reading& reading, bool json) {
    return json ? inspector::FormatJson(reading) : inspector::FormatText(reading);
}

// One reading printed once; its exit status comes from ExitStatus on that same reading.
int ShowOnce(bool json) {
    const auto directory = ObjectDirectory();
    if (!directory)
        return 1;
    std::string error;
    const auto reading = inspector::Inspect(*directory, error);
    if (!reading)
        return Fail(error);
    std::fputs(Render(*reading, json).c_str(), stdout);
    std::fflush(stdout);
    // stdout is flushed first and the unreadable notes go to stderr, so that with --json stdout
    // holds nothing but the JSON document.
    if (json)
        std::fputs(inspector::FormatUnreadable(*reading).c_str(), stderr);
    return inspector::ExitStatus(*reading);
}

// WatchTable's own result is the exit status, the code of its last reading.
int Watch(bool json) {
    const auto directory = ObjectDirectory();
    if (!directory)
        return 1;
    return WatchTable(*directory, json);
}

// The present and the history, read so that the history names the programs the present sees.
std::optional<std::pair<inspector::Reading, inspector::TableHistory>> ReadAll() {
    const auto directory = ObjectDirectory();
    if (!directory)
        return std::nullopt;
    std::string error;
    auto reading = inspector::Inspect(*directory, error);
    if (!reading) {
        Fail(error);
        return std::nullopt;
    }
    // The order matters: ReadHistory is given the reading made just before, so it can only run
    // after Inspect has succeeded.
    auto history = inspector::ReadHistory(*directory, *reading, error);
    if (!history) {
        Fail(error);
        return std::nullopt;
    }
    return std::make_pair(std::move(*reading), std::move(*history));
}

int ShowHistory(bool json) {
    const auto all = ReadAll();
    if (!all)
        return 1;
    const std::string text =
        json ? inspector::FormatHistoryJson(all->second) : inspector::FormatHistoryText(all->second);
    std::fputs(text.c_str(), stdout);
    // 0 only when stdout was flushed without error and no part of the history was left unread;
    // either failure gives 1.
    return std::fflush(stdout) == 0 && all->second.unread.empty() ? 0 : 1;
}

int WriteSvg(const std::string& path) {
    // Refused before anything is read, so that a wrong path costs no waiting.
    std::string error;
    const auto file = inspector::PictureFile::Check(path, error);
    if (!file)
        return Fail(error);
    const auto all = ReadAll();
    if (!all)
        return 1;
    // Replace either puts the whole picture in place or leaves the old file untouched, and fills
    // `error` in the second case.
    if (!file->Replace(inspector::FormatSvg(all->first, all->second), error))
        return Fail(error);
    // Written, but a picture that cannot show everything fails like the reading it draws.
    return all->first.Incomplete() || all->first.Damaged() ? 1 : 0;
}

int Release(const std::string& argument) {
    // Exactly one character, a digit from '1' to the digit of PhilosopherCount; so "05", "12" and
    // an empty argument all fail on length before any digit is compared.
    if (argument.size() != 1 || argument[0] < '1' || argument[0] > '0' + PhilosopherCount)
        return Usage("--release wymaga numeru pałeczki od 1 do 5, a nie „" + argument + "”");
    const auto directory = ObjectDirectory();
    if (!directory)
        return 1;
    // The digit becomes the chopstick's number, e.g. '3' gives 3; the callback prints its notice
    // whenever Release reports that another take-away holds the lock.
    const inspector::ReleaseOutcome outcome = inspector::Release(*directory, argument[0] - '0', [] {
        std::fputs("paleczki: czekam, aż skończy się inne --release\n", stderr);
    });
    // A refusal or failure prints only its message on stderr and exits 1, with nothing on stdout.
    if (outcome.status != inspector::ReleaseOutcome::Status::Released)
        return Fail(outcome.message);
    std::fputs(inspector::FormatRelease(outcome).c_str(), stdout);
    std::fflush(stdout);
    // 0 when no deadlock remains, 2 when one remains, 1 when that is not known.
    return inspector::ReleaseStatus(outcome);
}

} // namespace

// Arguments are parsed first, then one action is chosen in a fixed order: --release, then --svg,
// then --history, then --watch or a single reading.
int main(int argc, char** argv) {
    // The C library's own texts (its reasons, its times) in the user's language; numbers stay plain
    // for the JSON and the picture.
    std::setlocale(LC_ALL, "");      // NOLINT(concurrency-mt-unsafe): before any thread
    // Set after LC_ALL so that it overrides it: the decimal point stays '.' in every locale; in
    // the other order LC_ALL would undo it.
    std::setlocale(LC_NUMERIC, "C"); // NOLINT(concurrency-mt-unsafe)
    // A reading keeps the /proc files of the threads it read open for its second pass: as many as the
    // system lets this process open, for copies with a thousand threads.
    rlimit files{};
    // The soft limit is raised to the hard one only when it is lower; if either call fails, the
    // program goes on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    bool json = false, watch = false, history = false;
    std::optional<std::string> release, svg;
    // Holds views into argv, which stay valid for the whole of main.
    std::set<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            // Any second argument makes this a usage error, e.g. "paleczki --json --help" has argc
            // 3 and is refused.
            if (argc != 2)
                return Usage(std::string(argument) + " nie łączy się z innymi opcjami");
            if (argument == "--version")
                std::printf("paleczki %s\n", PALECZKI_VERSION);
            else
                std::fputs(Help, stdout);
            return 0;
        }
        // One meaning each: a repeated option is refused, never settled by its last copy.
        const std::string_view option = argument.substr(0, argument.find('='));
        // Only listed options are counted; anything else falls through to the final else and is
        // refused as unknown.
        if (std::find(Options.begin(), Options.end(), option) != Options.end() &&
            !given.insert(option).second)
            return Usage("opcja " + std::string(option) + " podana więcej niż raz");
        if (argument == "--json")
            json = true;
        else if (argument == "--watch")
            watch = true;
        else if (argument == "--history")
            history = true;
        else if (argument == "--svg" && i + 1 < argc)
            svg = argv[++i];
        else if (argument.starts_with("--svg="))
            svg = std::string(argument.substr(6));
        else if (argument == "--svg")
            return Usage("--svg wymaga nazwy pliku");
        else if (argument == "--release" && i + 1 < argc)
            release = argv[++i];
        else if (argument.starts_with("--release="))
            release = std::string(argument.substr(10));
        else if (argument == "--release")
            return Usage("--release wymaga numeru pałeczki od 1 do 5");
        else
            return Usage("nieznana opcja „" + std::string(argument) + "”");
    }
    // --release is decided first, so its message is the one given when it is combined with any
    // other option.
    if (release) {
        if (json || watch || history || svg)
            return Usage("--release nie łączy się z innymi opcjami");
        return Release(*release);
    }
    if (svg) {
        // A forgotten name would otherwise take the next option for it; such a file is given as ./--json.
        if (svg->starts_with('-'))
            return Usage("--svg wymaga nazwy pliku, a „" + *svg +
                         "” wygląda jak opcja (plik o takiej nazwie: ./" + *svg + ")");
        if (json || watch || history)
            return Usage("--svg nie łączy się z innymi opcjami");
        return WriteSvg(*svg);
    }
    // --history accepts --json, which selects FormatHistoryJson over the text form.
    if (history) {
        if (watch)
            return Usage("--history nie łączy się z --watch");
        return ShowHistory(json);
    }
    // With none of --release, --svg or --history left, --watch picks the watch; otherwise one
    // reading is shown.
    return watch ? Watch(json) : ShowOnce(json);
}
