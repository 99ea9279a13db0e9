#include "inspector/History.h"

#include "scene/Scene.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace inspector {

namespace {

using kernel::objects::EventKind;

constexpr int Width = 960;
constexpr int GraphLeft = 130; // the scene's 700 x 645 pixels, drawn from here
constexpr int GraphTop = 70;
constexpr int NodeRadius = 36;
constexpr int CopyStep = 80;       // a further copy's philosopher sits this much nearer the table
constexpr int TimelineEvents = 60; // the recent history shown
constexpr int LaneHeight = 46;
constexpr int BarHeight = 12;
constexpr int LaneLabelWidth = 210;
constexpr const char* ChopstickColours[] = {"#c0392b", "#2e86c1", "#28b463", "#d68910", "#8e44ad"};
constexpr const char* WaitColour = "#e74c3c";
constexpr const char* CycleColour = "#d00000";

using ThreadKey = std::pair<pid_t, pid_t>;

std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : Printable(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Text(double x, double y, const std::string& text, const std::string& style = {}) {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + (style.empty() ? "" : " " + style) +
           ">" + Xml(text) + "</text>\n";
}

int PhilosopherOf(const std::string& name) {
    int philosopher = 0;
    char rest = 0;
    if (std::sscanf(name.c_str(), "Filozof %d%c", &philosopher, &rest) != 1 || philosopher < 1 ||
        philosopher > PhilosopherCount)
        return 0;
    return philosopher;
}

int ChopstickNumber(const std::string& name) {
    return name.empty() ? 0 : name.back() - '0';
}

const char* ColourOf(const std::string& chopstick) {
    const int n = ChopstickNumber(chopstick);
    return n >= 1 && n <= PhilosopherCount ? ChopstickColours[n - 1] : "#555555";
}

struct Point {
    double x, y;
};

Point SceneToPicture(scene::Point p) {
    return {GraphLeft + static_cast<double>(p.x), GraphTop + static_cast<double>(p.y)};
}

const Point TableCentre = SceneToPicture({350, 322});

// The threads that the graph shows, each at its seat: a philosopher's thread at his, nearer the table
// for every further copy; any other thread beside the table.
std::map<ThreadKey, Point> Places(const std::vector<std::pair<ThreadKey, std::string>>& threads) {
    std::map<ThreadKey, Point> places;
    std::map<int, std::vector<pid_t>> copiesAtSeat;
    int others = 0;
    for (const auto& [key, name] : threads) {
        const int philosopher = PhilosopherOf(name);
        if (philosopher == 0) {
            const int row = others / 2; // two to a row
            places[key] = {TableCentre.x - 60 + 120.0 * (others % 2), TableCentre.y - 40 + 80.0 * row};
            ++others;
            continue;
        }
        auto& copies = copiesAtSeat[philosopher];
        const auto at = std::find(copies.begin(), copies.end(), key.first);
        const int copy = static_cast<int>(at - copies.begin());
        if (at == copies.end())
            copies.push_back(key.first);
        const Point seat = SceneToPicture(scene::Seat(philosopher));
        const double dx = TableCentre.x - seat.x, dy = TableCentre.y - seat.y;
        const double length = std::max(1.0, std::hypot(dx, dy));
        places[key] = {seat.x + dx / length * CopyStep * copy, seat.y + dy / length * CopyStep * copy};
    }
    return places;
}

std::string Arrow(Point from, Point to, const std::string& colour, double width, const std::string& marker,
                  bool dashed = false) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::max(1.0, std::hypot(dx, dy));
    const Point a{from.x + dx / length * NodeRadius, from.y + dy / length * NodeRadius};
    const Point b{to.x - dx / length * (NodeRadius + 4), to.y - dy / length * (NodeRadius + 4)};
    return "<line x1=\"" + Number(a.x) + "\" y1=\"" + Number(a.y) + "\" x2=\"" + Number(b.x) + "\" y2=\"" +
           Number(b.y) + "\" stroke=\"" + colour + "\" stroke-width=\"" + Number(width) + "\"" +
           (dashed ? " stroke-dasharray=\"6 4\"" : "") +
           (marker.empty() ? "" : " marker-end=\"url(#" + marker + ")\"") + "/>\n";
}

} // namespace

std::string FormatSvg(const Reading& reading, const TableHistory& history) {
    const std::size_t first =
        history.events.size() > TimelineEvents ? history.events.size() - TimelineEvents : 0;
    const std::vector<HistoryEvent> recent(history.events.begin() + static_cast<std::ptrdiff_t>(first),
                                           history.events.end());

    // Every thread that holds, waits or acts in the recent history, with its name.
    std::vector<std::pair<ThreadKey, std::string>> threads;
    const auto add = [&](pid_t pid, pid_t tid, const std::string& name) {
        const ThreadKey key{pid, tid};
        if (std::none_of(threads.begin(), threads.end(), [&](const auto& t) { return t.first == key; }))
            threads.push_back({key, name});
    };
    for (const Chopstick& c : reading.chopsticks) {
        if (c.holder && c.holder->alive)
            add(c.holder->pid, c.holder->tid, c.holder->name);
        for (const Thread& t : c.waiting)
            add(t.pid, t.tid, t.name);
    }
    std::vector<std::pair<ThreadKey, std::string>> graphThreads = threads;
    for (const HistoryEvent& e : recent)
        add(e.event.pid, e.event.tid, e.event.thread);
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second, a.first) < std::tie(b.second, b.first);
    });
    std::sort(graphThreads.begin(), graphThreads.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    });

    const int timelineTop = GraphTop + 645 + 60;
    const int lanesTop = timelineTop + 50;
    const int height =
        lanesTop + LaneHeight * static_cast<int>(std::max<std::size_t>(threads.size(), 1)) + 90;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        std::to_string(Width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
        std::to_string(Width) + " " + std::to_string(height) +
        "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"14\">\n"
        "<title>Pałeczki: kto na kogo czeka i jak do tego doszło</title>\n"
        "<defs>\n"
        "<marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" "
        "markerHeight=\"8\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" "
        "fill=\"#333333\"/></marker>\n"
        "<marker id=\"cycle-arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"6\" "
        "markerHeight=\"6\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
        std::string(CycleColour) +
        "\"/></marker>\n"
        "<pattern id=\"waiting\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#fadbd8\"/><rect "
        "width=\"4\" height=\"8\" fill=\"" +
        std::string(WaitColour) +
        "\"/></pattern>\n</defs>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    // The wait-for graph.
    const std::optional<std::int64_t> closed = CycleClosedAt(reading, history);
    out += "<g id=\"wait-for-graph\">\n";
    out += Text(20, 32, "Kto na kogo czeka", "font-size=\"22\" font-weight=\"bold\"");
    if (!reading.cycles.empty())
        out += Text(20, 56,
                    "ZAKLESZCZENIE: krąg oczekiwania" +
                        (closed ? " zamknął się o " + ClockTime(history, *closed) : std::string()),
                    "class=\"deadlock\" fill=\"" + std::string(CycleColour) + "\" font-weight=\"bold\"");
    else
        out += Text(20, 56, "Zakleszczenia nie ma.", "class=\"no-deadlock\"");
    out += "<circle class=\"table\" cx=\"" + Number(TableCentre.x) + "\" cy=\"" + Number(TableCentre.y) +
           "\" r=\"150\" fill=\"#f5e6c8\" stroke=\"#8b6f47\" stroke-width=\"3\"/>\n";
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const Point seat = SceneToPicture(scene::Seat(n));
        out += "<circle class=\"seat\" cx=\"" + Number(seat.x) + "\" cy=\"" + Number(seat.y) + "\" r=\"" +
               std::to_string(NodeRadius + 6) +
               "\" fill=\"none\" stroke=\"#bbbbbb\" stroke-dasharray=\"4 4\"/>\n";
    }
    for (const Chopstick& c : reading.chopsticks) {
        const int n = ChopstickNumber(c.name);
        if (n < 1 || n > PhilosopherCount)
            continue;
        const scene::Rect rect = scene::Find("Pal" + std::to_string(n)).rect;
        const Point centre = SceneToPicture(rect.Centre());
        const std::string state = !c.inUse ? "nieużywana" : c.count > 0 ? "na stole" : "wzięta";
        out += "<g class=\"chopstick\"><rect x=\"" + Number(centre.x - 46) + "\" y=\"" +
               Number(centre.y - 20) + "\" width=\"92\" height=\"40\" rx=\"6\" fill=\"" +
               (c.inUse && c.count > 0 ? "#ffffff" : "#eeeeee") + "\" stroke=\"" + ColourOf(c.name) +
               "\" stroke-width=\"3\"" + (c.inUse && c.count > 0 ? "" : " stroke-dasharray=\"5 3\"") +
               "/>\n" +
               Text(centre.x, centre.y - 3, c.name,
                    "text-anchor=\"middle\" font-size=\"13\" font-weight=\"bold\"") +
               Text(centre.x, centre.y + 13, state, "text-anchor=\"middle\" font-size=\"11\"") + "</g>\n";
    }
    const auto places = Places(graphThreads);
    std::set<std::pair<ThreadKey, std::string>> inCycle;
    for (const auto& cycle : reading.cycles)
        for (const CycleStep& step : cycle)
            inCycle.insert({{step.thread.pid, step.thread.tid}, step.waitsFor});
    for (const Chopstick& c : reading.chopsticks) {
        if (!c.holder || !c.holder->alive)
            continue;
        const int n = ChopstickNumber(c.name);
        const Point holder = places.at({c.holder->pid, c.holder->tid});
        const Point stick = SceneToPicture(scene::Find("Pal" + std::to_string(n)).rect.Centre());
        out += "<line class=\"holds\" x1=\"" + Number(holder.x) + "\" y1=\"" + Number(holder.y) + "\" x2=\"" +
               Number(stick.x) + "\" y2=\"" + Number(stick.y) + "\" stroke=\"" + ColourOf(c.name) +
               "\" stroke-width=\"2\" stroke-dasharray=\"3 3\" opacity=\"0.7\"/>\n";
    }
    for (const Chopstick& c : reading.chopsticks) {
        if (!c.holder || !c.holder->alive)
            continue;
        const Point holder = places.at({c.holder->pid, c.holder->tid});
        for (const Thread& waiter : c.waiting) {
            const Point from = places.at({waiter.pid, waiter.tid});
            const bool cycle = inCycle.contains({{waiter.pid, waiter.tid}, c.name});
            out += "<g class=\"" + std::string(cycle ? "waits-for cycle" : "waits-for") + "\">\n" +
                   Arrow(from, holder, cycle ? CycleColour : "#333333", cycle ? 4 : 2,
                         cycle ? "cycle-arrow" : "arrow") +
                   Text((from.x + holder.x) / 2, (from.y + holder.y) / 2 - 6, "czeka na " + c.name,
                        "text-anchor=\"middle\" font-size=\"12\" fill=\"" +
                            std::string(cycle ? CycleColour : "#333333") +
                            "\" stroke=\"#ffffff\" "
                            "stroke-width=\"3\" paint-order=\"stroke\"") +
                   "</g>\n";
        }
    }
    for (const auto& [key, name] : graphThreads) {
        const Point p = places.at(key);
        const bool cycle = std::any_of(inCycle.begin(), inCycle.end(),
                                       [&key = key](const auto& s) { return s.first == key; });
        out += "<g class=\"thread\"><circle cx=\"" + Number(p.x) + "\" cy=\"" + Number(p.y) + "\" r=\"" +
               std::to_string(NodeRadius) + "\" fill=\"#fdfefe\" stroke=\"" +
               (cycle ? CycleColour : "#34495e") + "\" stroke-width=\"" + (cycle ? "4" : "2") + "\"/>\n" +
               Text(p.x, p.y - 2, name, "text-anchor=\"middle\" font-size=\"12\" font-weight=\"bold\"") +
               Text(p.x, p.y + 14, "pid " + std::to_string(key.first),
                    "text-anchor=\"middle\" font-size=\"11\"") +
               "</g>\n";
    }
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const bool taken = std::any_of(graphThreads.begin(), graphThreads.end(),
                                       [&](const auto& t) { return PhilosopherOf(t.second) == n; });
        if (taken)
            continue;
        const Point seat = SceneToPicture(scene::Seat(n));
        out += Text(seat.x, seat.y + 4, "Filozof " + std::to_string(n),
                    "class=\"seat-name\" text-anchor=\"middle\" font-size=\"12\" fill=\"#888888\"");
    }
    out += "</g>\n";

    // The timeline: one column per event, one lane per thread.
    out += "<g id=\"timeline\">\n";
    out += Text(20, timelineTop, "Jak do tego doszło: ostatnie zdarzenia",
                "font-size=\"20\" font-weight=\"bold\"");
    const int columnsLeft = 20 + LaneLabelWidth;
    const int columnsWidth = Width - columnsLeft - 30;
    const double column = recent.empty()
                              ? columnsWidth
                              : std::min(60.0, double(columnsWidth) / static_cast<double>(recent.size() + 1));
    const auto x = [&](std::size_t i) { return columnsLeft + column * (static_cast<double>(i) + 0.5); };
    const double end = columnsLeft + column * (static_cast<double>(recent.size()) + 0.5);
    if (recent.empty()) {
        out += Text(20, timelineTop + 28, "Żadnych zdarzeń: nikt jeszcze nie sięgnął po pałeczkę.",
                    "class=\"empty\"");
    } else {
        out += Text(20, timelineTop + 26,
                    "od " + ClockTime(history, recent.front().event.monotonic) + " do " +
                        ClockTime(history, recent.back().event.monotonic) +
                        "; jedna kolumna na zdarzenie, czas płynie w prawo",
                    "font-size=\"12\" fill=\"#555555\"");
    }
    std::map<ThreadKey, int> lane;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        lane[threads[i].first] = static_cast<int>(i);
        const double top = lanesTop + LaneHeight * static_cast<double>(i);
        out +=
            "<rect class=\"lane\" x=\"20\" y=\"" + Number(top) + "\" width=\"" + std::to_string(Width - 40) +
            "\" height=\"" + std::to_string(LaneHeight - 4) + "\" fill=\"" + (i % 2 ? "#f8f9f9" : "#eef2f3") +
            "\"/>\n" +
            Text(28, top + 18, threads[i].second.empty() ? "?" : threads[i].second, "font-weight=\"bold\"") +
            Text(28, top + 34,
                 "wątek " + std::to_string(threads[i].first.second) + ", pid " +
                     std::to_string(threads[i].first.first),
                 "font-size=\"11\" fill=\"#555555\"");
    }
    // Bars: from a take to the release of the same thread, from a wait's beginning to its end; open ones
    // run to the right edge. Each thread's bars take rows of their own within its lane.
    struct Bar {
        ThreadKey thread;
        std::string chopstick;
        bool waiting;
        double from, to;
        bool open;
    };
    std::vector<Bar> bars;
    std::map<std::pair<ThreadKey, std::string>, std::size_t> openHold, openWait;
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const auto& e = recent[i];
        const ThreadKey key{e.event.pid, e.event.tid};
        const auto at = std::make_pair(key, e.chopstick);
        switch (e.event.kind) {
        case EventKind::WaitBegun:
            openWait[at] = bars.size();
            bars.push_back({key, e.chopstick, true, x(i), end, true});
            break;
        case EventKind::TakeAfterWait:
        case EventKind::WaitTimedOut:
        case EventKind::WaitEnded:
            if (const auto w = openWait.find(at); w != openWait.end()) {
                bars[w->second].to = x(i);
                bars[w->second].open = false;
                openWait.erase(w);
            } else {
                bars.push_back({key, e.chopstick, true, columnsLeft, x(i), false});
            }
            if (e.event.kind != EventKind::TakeAfterWait)
                break;
            [[fallthrough]];
        case EventKind::Take:
            openHold[at] = bars.size();
            bars.push_back({key, e.chopstick, false, x(i), end, true});
            break;
        case EventKind::Release:
            if (const auto h = openHold.find(at); h != openHold.end()) {
                bars[h->second].to = x(i);
                bars[h->second].open = false;
                openHold.erase(h);
            } else if (lane.contains(key)) {
                // Given back by someone who took it before the recent history, or on another's behalf.
                out += "<circle class=\"release\" cx=\"" + Number(x(i)) + "\" cy=\"" +
                       Number(lanesTop + LaneHeight * lane[key] + 20) + "\" r=\"4\" fill=\"" +
                       ColourOf(e.chopstick) + "\"/>\n";
            }
            break;
        }
    }
    std::map<ThreadKey, std::vector<double>> rowEnds;
    for (const Bar& bar : bars) {
        auto& ends = rowEnds[bar.thread];
        std::size_t row = 0;
        while (row < ends.size() && ends[row] > bar.from)
            ++row;
        if (row == ends.size())
            ends.push_back(0);
        ends[row] = bar.to;
        const double top =
            lanesTop + LaneHeight * lane[bar.thread] + 3 + (BarHeight + 1) * static_cast<double>(row % 3);
        const double width = std::max(3.0, bar.to - bar.from);
        out +=
            "<g class=\"" + std::string(bar.waiting ? "bar waiting" : "bar holding") + "\"><rect x=\"" +
            Number(bar.from) + "\" y=\"" + Number(top) + "\" width=\"" + Number(width) + "\" height=\"" +
            std::to_string(BarHeight) + "\" fill=\"" +
            (bar.waiting ? "url(#waiting)" : ColourOf(bar.chopstick)) + "\" stroke=\"" +
            (bar.waiting ? WaitColour : ColourOf(bar.chopstick)) + "\"/>" + "<title>" +
            Xml((bar.waiting ? "czeka na " : "trzyma ") + bar.chopstick) + "</title>" +
            Text(bar.from + 3, top + 10,
                 (bar.waiting ? "czeka na P" : "P") + std::to_string(ChopstickNumber(bar.chopstick)),
                 "font-size=\"10\" fill=\"" + std::string(bar.waiting ? "#641e16" : "#ffffff") + "\"" +
                     (bar.waiting ? " stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"" : "")) +
            "</g>\n";
    }
    const double lanesBottom =
        lanesTop + LaneHeight * static_cast<double>(std::max<std::size_t>(threads.size(), 1));
    if (closed) {
        for (std::size_t i = 0; i < recent.size(); ++i)
            if (recent[i].event.monotonic == *closed && recent[i].event.kind == EventKind::WaitBegun) {
                out += "<g class=\"cycle-closed\"><line x1=\"" + Number(x(i)) + "\" y1=\"" +
                       Number(lanesTop - 8) + "\" x2=\"" + Number(x(i)) + "\" y2=\"" + Number(lanesBottom) +
                       "\" stroke=\"" + CycleColour + "\" stroke-width=\"3\"/>\n" +
                       Text(x(i) + 4, lanesTop - 12, "krąg się zamknął " + ClockTime(history, *closed),
                            std::string(x(i) > Width / 2.0 ? "text-anchor=\"end\" " : "") + "fill=\"" +
                                CycleColour + "\" font-weight=\"bold\" font-size=\"13\"") +
                       "</g>\n";
                break;
            }
    }
    out += Text(20, lanesBottom + 30,
                "Pasek kolorowy: trzyma pałeczkę (P1 do P5); kreskowany czerwony: czeka na nią.",
                "font-size=\"12\" fill=\"#555555\"");
    out += Text(20, lanesBottom + 50, "Pałeczki: " + reading.directory, "font-size=\"11\" fill=\"#888888\"");
    out += "</g>\n</svg>\n";
    return out;
}

} // namespace inspector
