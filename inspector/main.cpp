// paleczki: the chopsticks of "5 Chińskich filozofów" seen from outside.
#include "Watch.h"
#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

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
  --release N    odkłada pałeczkę N (1 do 5) raz na stół (jedno ReleaseSemaphore), jakby nauczyciel
                 zabrał ją temu, kto ją trzyma; odmawia, gdy pałeczka leży na stole albo nikt jej nie
                 używa. Co dalej: czekający na nią filozof bierze ją i je. Jej dotychczasowy właściciel
                 o tym nie wie; gdy kiedyś ją odda, jego zwrot przepada, bo licznik pałeczki nie
                 przekracza maksimum jeden (drugiej pałeczki z tego nie będzie).
  --help         ten opis
  --version      wersja

Stan czekających wątków pochodzi z /proc/<pid>/task/<tid>/syscall, do którego odczytu potrzebne jest
prawo śledzenia procesu (ptrace); gdzie go brak (np. kernel.yama.ptrace_scope ≥ 1), paleczki mówi,
czego nie widać, zamiast zgadywać.

Kod wyjścia: 0 gdy nie ma zakleszczenia, 2 gdy jest, 1 przy błędzie albo gdy nie wszystko dało się
odczytać, a zakleszczenia nie widać. Przy --watch: kod ostatniego odczytu.
)";

int Fail(const std::string& message) {
    std::fprintf(stderr, "paleczki: %s\n", message.c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "paleczki: %s\nWięcej: paleczki --help\n", message.c_str());
    return 1;
}

std::optional<std::string> ObjectDirectory() {
    std::string error;
    std::string directory = kernel::objects::DirectoryPath(error);
    if (directory.empty()) {
        Fail("nie wiadomo, gdzie leżą pałeczki: " + error);
        return std::nullopt;
    }
    return directory;
}

std::string Render(const inspector::Reading& reading, bool json) {
    return json ? inspector::FormatJson(reading) : inspector::FormatText(reading);
}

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
    if (json)
        std::fputs(inspector::FormatUnreadable(*reading).c_str(), stderr);
    return inspector::ExitStatus(*reading);
}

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
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int WriteSvg(const std::string& path) {
    // Refused before anything is read, so that a wrong path costs no waiting.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return Fail("nie mogę zapisać „" + path + "”: " + std::strerror(errno));
    const auto all = ReadAll();
    if (!all) {
        std::fclose(file);
        std::remove(path.c_str());
        return 1;
    }
    const std::string svg = inspector::FormatSvg(all->first, all->second);
    const bool written = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str());
        return Fail("nie mogę zapisać „" + path + "”: " + std::strerror(written ? errno : error));
    }
    return 0;
}

int Release(const std::string& argument) {
    if (argument.size() != 1 || argument[0] < '1' || argument[0] > '0' + PhilosopherCount)
        return Usage("--release wymaga numeru pałeczki od 1 do 5, a nie „" + argument + "”");
    const int number = argument[0] - '0';
    const std::string name = ChopstickName(number);
    const auto directory = ObjectDirectory();
    if (!directory)
        return 1;
    std::string error;
    const auto view = kernel::objects::ReadSemaphore(*directory, name, error);
    if (!view && !error.empty())
        return Fail(error);
    if (!view || !view->inUse)
        return Fail("odmawiam: " + name +
                    " nie jest używana (żaden proces nie ma jej otwartej), nie ma czego odłożyć");
    if (view->count >= view->maximum)
        return Fail("odmawiam: " + name + " leży na stole, nikt jej nie trzyma");
    // Named before the release: its holder may finish his meal and end at once.
    std::string holder;
    if (view->lastTakerPid != 0) {
        std::string thread;
        std::ifstream comm("/proc/" + std::to_string(view->lastTakerPid) + "/task/" +
                           std::to_string(view->lastTakerTid) + "/comm");
        if (std::getline(comm, thread) && !thread.empty())
            thread = inspector::Printable(thread) + ", ";
        holder = " (trzymał ją " + thread + "wątek " + std::to_string(view->lastTakerTid) + " procesu " +
                 std::to_string(view->lastTakerPid) + ")";
    }
    HANDLE handle = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    if (handle == nullptr)
        return Fail(GetLastError() == ERROR_FILE_NOT_FOUND ? "odmawiam: " + name + " przestała być używana"
                                                           : "nie mogę otworzyć " + name + " (błąd systemu " +
                                                                 std::to_string(GetLastError()) + ")");
    LONG previous = 0;
    const BOOL released = ReleaseSemaphore(handle, 1, &previous);
    const DWORD releaseError = GetLastError();
    CloseHandle(handle);
    if (!released)
        return Fail(releaseError == ERROR_TOO_MANY_POSTS ? "odmawiam: " + name + " zdążyła wrócić na stół"
                                                         : "nie mogę odłożyć " + name + " (błąd systemu " +
                                                               std::to_string(releaseError) + ")");
    std::printf("%s leży na stole%s.\nGdy jej dotychczasowy właściciel ją odda, jego zwrot przepadnie: "
                "licznik pałeczki nie przekracza jednego.\n",
                name.c_str(), holder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool json = false, watch = false, history = false;
    std::optional<std::string> release, svg;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(Help, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("paleczki %s\n", PALECZKI_VERSION);
            return 0;
        }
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
    if (release) {
        if (json || watch || history || svg)
            return Usage("--release nie łączy się z innymi opcjami");
        return Release(*release);
    }
    if (svg) {
        if (json || watch || history)
            return Usage("--svg nie łączy się z innymi opcjami");
        return WriteSvg(*svg);
    }
    if (history) {
        if (watch)
            return Usage("--history nie łączy się z --watch");
        return ShowHistory(json);
    }
    return watch ? Watch(json) : ShowOnce(json);
}
