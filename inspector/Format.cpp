#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "scene/Scene.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace inspector {

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when it is not one.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
    unsigned code = length == 1 ? c : c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(i + k) & 0x3f);
    static constexpr unsigned Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string JsonThread(const Thread& t, bool withProgram = true) {
    std::string out = "{\"pid\": " + std::to_string(t.pid) + ", \"tid\": " + std::to_string(t.tid) +
                      ", \"thread\": " + (t.alive ? JsonString(t.name) : "null");
    if (withProgram)
        out += ", \"program\": " + (t.alive ? JsonString(t.program) : std::string("null"));
    return out;
}

// "Filozof 2 (wątek 4260) programu Project1 (pid 4242)"
std::string Who(const Thread& t) {
    if (!t.alive)
        return "wątek " + std::to_string(t.tid) + " procesu " + std::to_string(t.pid) +
               ", który już się zakończył";
    return Printable(t.name) + " (wątek " + std::to_string(t.tid) + ") programu " + Printable(t.program) +
           " (pid " + std::to_string(t.pid) + ")";
}

std::string Short(const Thread& t) {
    if (!t.alive)
        return "zakończony wątek " + std::to_string(t.tid) + " (pid " + std::to_string(t.pid) + ")";
    return Printable(t.name) + " (pid " + std::to_string(t.pid) + ")";
}

// "his left/right chopstick" for a philosopher thread; empty for any other thread.
std::string Side(const Thread& t, int chopstick) {
    int philosopher = 0;
    char rest = 0;
    if (std::sscanf(t.name.c_str(), "Filozof %d%c", &philosopher, &rest) != 1 || philosopher < 1 ||
        philosopher > PhilosopherCount)
        return {};
    if (LeftChopstick(philosopher) == chopstick)
        return ", jego lewa pałeczka";
    if (RightChopstick(philosopher) == chopstick)
        return ", jego prawa pałeczka";
    return ", nie jego pałeczka";
}

std::string State(const Chopstick& c) {
    if (!c.inUse)
        return "nieużywana (żaden proces nie ma jej otwartej)";
    if (c.maximum != 1)
        return "licznik " + std::to_string(c.count) + " z " + std::to_string(c.maximum);
    if (c.count == 1)
        return "leży na stole";
    if (!c.holderKnown)
        return "wzięta; kto ją trzyma, zmieniło się w trakcie odczytu";
    if (!c.holder)
        return "wzięta; nie wiadomo przez kogo";
    if (!c.holder->alive)
        return "trzyma ją " + Who(*c.holder) + ": nikt jej już nie odda";
    return "trzyma ją " + Who(*c.holder);
}

std::string WhatIsMissing(const Unreadable& u) {
    const std::string pid = std::to_string(u.pid);
    const std::string why = u.error == EACCES || u.error == EPERM ? "brak uprawnień" : std::strerror(u.error);
    if (u.what == "process")
        return "/proc/" + pid + "/fd, /proc/" + pid + "/maps: " + why +
               "; nie widać, czy ma otwarte pałeczki (jeśli to kopia programu, jej pałeczek tu brak)";
    if (u.what == "maps")
        return "/proc/" + pid + "/maps: " + why +
               "; nie widać, które pałeczki ma otwarte ani na co czekają jego wątki";
    return "/proc/" + pid + "/task/*/syscall: " + why +
           " (odczyt wymaga prawa śledzenia procesu, ptrace, które odbiera np. kernel.yama.ptrace_scope ≥ 1);"
           " nie widać, na co czekają jego wątki";
}

int ChopstickNumber(const std::string& name) {
    return name.empty() ? 0 : name.back() - '0';
}

} // namespace

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

std::string FormatUnreadable(const Reading& reading) {
    if (reading.unreadable.empty())
        return {};
    std::string out = "Uwaga, nie wszystko dało się odczytać:\n";
    for (const Unreadable& u : reading.unreadable)
        out +=
            "  " + Printable(u.program) + " (pid " + std::to_string(u.pid) + "): " + WhatIsMissing(u) + "\n";
    return out;
}

std::string FormatText(const Reading& reading) {
    std::string out = "Pałeczki (" + Printable(reading.directory) + "):\n";
    for (const Chopstick& c : reading.chopsticks) {
        out += "\n" + c.name + ": " + State(c) + "\n";
        if (!c.inUse)
            continue;
        out += "  otwarta w: ";
        if (c.handles.empty())
            out += "nie widać gdzie (patrz uwaga niżej)";
        for (std::size_t i = 0; i < c.handles.size(); ++i)
            out += (i ? ", " : "") + Printable(c.handles[i].program) + " (pid " +
                   std::to_string(c.handles[i].pid) + ")";
        out += "\n  czekają na nią:";
        if (c.waiting.empty())
            out += reading.Incomplete() ? " nie widać nikogo (patrz uwaga niżej)\n" : " nikt\n";
        else
            out += "\n";
        for (const Thread& t : c.waiting)
            out += "    " + Who(t) + Side(t, ChopstickNumber(c.name)) + "\n";
    }

    if (!reading.unreadable.empty())
        out += "\n" + FormatUnreadable(reading);

    out += "\nKto na kogo czeka:\n";
    bool anyone = false;
    for (const Chopstick& c : reading.chopsticks) {
        for (const Thread& t : c.waiting) {
            anyone = true;
            out += "  " + Short(t) + " czeka na " + c.name;
            if (c.holder)
                out += ", którą trzyma " + Short(*c.holder) + "\n";
            else if (c.inUse && c.count == 0)
                out += "; kto ją trzyma, nie wiadomo\n";
            else
                out += ", która leży na stole (właśnie ją dostaje)\n";
        }
    }
    if (!anyone)
        out += "  nikt na nikogo nie czeka\n";

    out += "\n";
    for (const auto& cycle : reading.cycles) {
        out += "ZAKLESZCZENIE:\n";
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const CycleStep& step = cycle[i];
            const Thread& holder = cycle[(i + 1) % cycle.size()].thread;
            out += (i ? "  który czeka na " : "  " + Short(step.thread) + " czeka na ") + step.waitsFor +
                   ", którą trzyma " + Short(holder) + (i + 1 < cycle.size() ? ",\n" : ".\n");
        }
        out += "Żaden z nich nie ruszy się sam.\n";
    }
    if (!reading.cycles.empty())
        out += "Pałeczkę N można odłożyć na stół poleceniem: paleczki --release N\n";
    else if (reading.Incomplete())
        out += "Nie wiadomo, czy jest zakleszczenie: nie wszystko dało się odczytać (patrz wyżej).\n";
    else
        out += "Zakleszczenia nie ma.\n";
    return out;
}

std::string FormatJson(const Reading& reading) {
    std::string out = "{\"chopsticks\": [";
    for (std::size_t i = 0; i < reading.chopsticks.size(); ++i) {
        const Chopstick& c = reading.chopsticks[i];
        out += (i ? ", " : "") + std::string("{\"name\": ") + JsonString(c.name) +
               ", \"count\": " + std::to_string(c.count) + ", \"max\": " + std::to_string(c.maximum) +
               ", \"holder\": " + (c.holder ? JsonThread(*c.holder) + "}" : std::string("null")) +
               ", \"handles\": [";
        for (std::size_t k = 0; k < c.handles.size(); ++k)
            out += (k ? ", " : "") + std::string("{\"pid\": ") + std::to_string(c.handles[k].pid) +
                   ", \"program\": " + JsonString(c.handles[k].program) + "}";
        out += "], \"waiting\": [";
        for (std::size_t k = 0; k < c.waiting.size(); ++k)
            out += (k ? ", " : "") + JsonThread(c.waiting[k]) + "}";
        out += "]}";
    }
    out += "], \"deadlock\": ";
    if (reading.cycles.empty()) {
        out += "null";
    } else {
        out += "{\"cycle\": [";
        const auto& cycle = reading.cycles.front();
        for (std::size_t i = 0; i < cycle.size(); ++i)
            out += (i ? ", " : "") + JsonThread(cycle[i].thread, false) +
                   ", \"waits_for\": " + JsonString(cycle[i].waitsFor) + "}";
        out += "]}";
    }
    return out + "}\n";
}

std::string JsonText(const std::string& text) {
    return JsonString(text);
}

} // namespace inspector
