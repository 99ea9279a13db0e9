/*
 * Works out where every shape and label of the picture goes, leaving the writing to FormatSvg. Box
 * and Circle give overlap and crossing tests, TextWidth and Label::Bounds estimate how much room
 * text takes, and Replay follows the events to know who holds and who waits after each one.
 * Planner builds one Layout per call of Lay, running Understand, Graph, Axis, Marks, Lanes, Bars
 * and Legend in that order: Axis sets each event's column, Marks sets where the lanes start from
 * the rows its labels need, Lanes sets their bottom, and Bars and Legend read all of these. Labels
 * are placed by trying positions nearest first and scoring what each would cover.
 */
#include "inspector/SvgLayout.h"

#include "scene/Scene.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace inspector::svg {

// Strict comparisons, so boxes that only share an edge do not overlap: x 0 width 10 against x 10
// width 5 gives 10 < 10, false.
bool Box::Overlaps(const Box& other) const {
    return x < other.Right() && other.x < Right() && y < other.Bottom() && other.y < Bottom();
}

// Touching the other's edges still counts as inside; Place uses this to keep labels within the
// graph's area.
bool Box::Inside(const Box& other) const {
    return x >= other.x && y >= other.y && Right() <= other.Right() && Bottom() <= other.Bottom();
}

// Each clip narrows the shared range from enter to leave of the segment's parameter, 0 at a and 1
// at b. Example: a (0,5), b (20,5) and a box spanning x 5 to 15 and y 0 to 10: x gives 0.25 to
// 0.75, y is parallel with 5 strictly between 0 and 10, so it crosses. A segment that only touches
// the box leaves enter equal to leave and does not cross.
bool Box::Crosses(Point a, Point b) const {
    // The part of the line inside the box's slab on each axis (Liang and Barsky): it crosses the box when
    // the parts meet.
    double enter = 0, leave = 1;
    const auto clip = [&](double from, double delta, double low, double high) {
        if (delta == 0)
            return from > low && from < high;
        double t0 = (low - from) / delta, t1 = (high - from) / delta;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        return enter < leave;
    };
    return clip(a.x, b.x - a.x, x, Right()) && clip(a.y, b.y - a.y, y, Bottom());
}

// Clamping the centre into the box finds the box's nearest point; a centre inside the box gives
// distance 0 and so always overlaps.
bool Circle::Overlaps(const Box& box) const {
    const double nearestX = std::clamp(centre.x, box.x, box.Right());
    const double nearestY = std::clamp(centre.y, box.y, box.Bottom());
    return std::hypot(centre.x - nearestX, centre.y - nearestY) < radius;
}

// True only when the circle's rim passes through the box: the box's nearest point lies inside the
// circle and its farthest corner outside. Example: centre (0,0), radius 150, box x 140 to 160, y
// -10 to 10: nearest 140, farthest about 160.3, so the rim crosses; a box wholly inside or wholly
// outside the circle gives false.
bool Circle::EdgeCrosses(const Box& box) const {
    const double nearest = std::hypot(centre.x - std::clamp(centre.x, box.x, box.Right()),
                                      centre.y - std::clamp(centre.y, box.y, box.Bottom()));
    const double farthest =
        std::hypot(std::max(std::abs(centre.x - box.x), std::abs(centre.x - box.Right())),
                   std::max(std::abs(centre.y - box.y), std::abs(centre.y - box.Bottom())));
    return nearest < radius && farthest > radius;
}

// Tangent circles, exactly the sum of the radii apart, do not overlap.
bool Circle::Overlaps(const Circle& other) const {
    return std::hypot(centre.x - other.centre.x, centre.y - other.centre.y) < radius + other.radius;
}

// An estimated width in pixels: the per-character widths in em, times the size, and 10 % more for
// bold. Example: "P3" at size 10 is 0.8 + 0.64 = 1.44 em, so 14.4 pixels.
double TextWidth(const std::string& text, double size, bool bold) {
    // DejaVu Sans: about 0.32 em for a space and narrow letters, up to 0.7 for capitals and digits; every
    // other byte of UTF-8 continues a character.
    double em = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Skips bytes of the form 10xxxxxx, so each UTF-8 character counts once, by its first
        // byte.
        if ((byte & 0xc0) == 0x80)
            continue;
        em += c == ' ' || c == '.' || c == ',' || c == ':' || c == 'i' || c == 'l' || c == 'j' ? 0.34
              : std::isupper(byte) != 0 || c == 'm' || c == 'w'                                ? 0.8
                                                                                               : 0.64;
    }
    return em * size * (bold ? 1.1 : 1.0);
}

// The box starts 0.8 of the size above the baseline and is 1.05 of it tall, reaching below the
// baseline for descenders: size 14 at y 100 gives top 88.8 and height 14.7. The anchor shifts the
// left edge by none, half or all of the width.
Box Label::Bounds() const {
    const double width = TextWidth(text, size, bold);
    const double left = anchor == Anchor::Start    ? at.x
                        : anchor == Anchor::Middle ? at.x - width / 2
                                                   : at.x - width;
    return {left, at.y - size * 0.8, width, size * 1.05};
}

// Pointers to every label of the layout, the graph's first; they point into this Layout's vectors
// and hold only while the Layout lives and those vectors are not changed.
std::vector<const Label*> Layout::Labels() const {
    std::vector<const Label*> all;
    for (const Label& l : headings)
        all.push_back(&l);
    for (const Label& l : seatNames)
        all.push_back(&l);
    for (const ChopstickBox& c : chopsticks) {
        all.push_back(&c.title);
        all.push_back(&c.state);
    }
    for (const WaitArrow& w : waits)
        all.push_back(&w.label);
    for (const ThreadNode& t : threads) {
        all.push_back(&t.name);
        all.push_back(&t.process);
    }
    for (const Lane& l : lanes) {
        all.push_back(&l.name);
        all.push_back(&l.detail);
    }
    for (const Bar& b : bars)
        if (b.label)
            all.push_back(&*b.label);
    for (const Mark& m : marks)
        all.push_back(&m.label);
    for (const Label& l : legend)
        all.push_back(&l);
    return all;
}

namespace {

using kernel::objects::EventKind;
using ThreadKey = std::pair<pid_t, pid_t>;

// Sizes in pixels: the timeline's columns run from ColumnsLeft 230 to ColumnsRight 930, 700 in
// all, and the graph's band from GraphTop 70 to GraphBottom 715.
constexpr double Width = 960;
constexpr double Margin = 20;
constexpr double GraphLeft = 130; // the scene's 700 x 645 pixels, drawn from here
constexpr double GraphTop = 70;
constexpr double GraphBottom = GraphTop + 645;
constexpr double NodeRadius = 36;
constexpr double TableRadius = 150;
constexpr std::size_t TimelineEvents = 60; // the recent history shown
constexpr double LaneHeight = 46;
constexpr double BarHeight = 12;
constexpr double LaneLabelWidth = 210;
constexpr double ColumnsLeft = Margin + LaneLabelWidth;
constexpr double ColumnsRight = Width - 30;
constexpr double WidestColumn = 60;
constexpr double SqueezedShare = 0.3; // of the timeline's width, at most, for events before the recent ones
constexpr double BreakGap = 16;
// Same value as the writer's CycleColour, which draws the cycle's arrows and rings; keep both
// alike.
constexpr const char* CycleColour = "#d00000";
constexpr const char* ReleaseColour = "#6c3483";
constexpr const char* Grey = "#555555";

// Threads are told apart by process and thread id together, in that order, which also fixes how
// sorted keys are ordered.
ThreadKey KeyOf(const kernel::objects::Event& e) {
    return {e.pid, e.tid};
}

// Places reads 0 as a thread with no seat and puts it in a corner.
int PhilosopherOf(const std::string& name) {
    return PhilosopherOfThread(name);
}

Point SceneToPicture(scene::Point p) {
    return {GraphLeft + static_cast<double>(p.x), GraphTop + static_cast<double>(p.y)};
}

// Scene point (350, 322), shifted by GraphLeft and GraphTop to (480, 392); Places and Graph aim
// toward it.
const Point TableCentre = SceneToPicture({350, 322});

// Labels start without a halo; callers set it where text must stay readable over lines.
Label Text(double x, double y, std::string text, double size, Anchor anchor = Anchor::Start,
           bool bold = false, std::string fill = "#000000", std::string kind = {}) {
    return {std::move(text), {x, y}, size, anchor, bold, std::move(fill), std::move(kind), false};
}

// Who did what, replayed over the events kept: each hold and wait, and each release that paleczki
// --release made on a holder's behalf (the holder is then the debtor).
struct Replay {
    std::map<std::string, ThreadKey> holder;   // chopstick -> its holder
    std::map<ThreadKey, std::string> waitsFor; // thread -> chopstick

    // True when the event was a release on another's behalf; `debtor` is then the one it was taken from.
    bool Apply(const HistoryEvent& e, std::optional<ThreadKey>& debtor) {
        const ThreadKey key = KeyOf(e.event);
        debtor.reset();
        switch (e.event.kind) {
        case EventKind::WaitBegun:
            waitsFor[key] = e.chopstick;
            break;
        case EventKind::WaitTimedOut:
        case EventKind::WaitEnded:
            waitsFor.erase(key);
            break;
        case EventKind::TakeAfterWait:
        case EventKind::Rollback:
            waitsFor.erase(key);
            [[fallthrough]];
        // A take overwrites whatever holder was recorded for the chopstick.
        case EventKind::Take:
            holder[e.chopstick] = key;
            break;
        // Always counts as on behalf, even when no holder is known, as when the take lies before
        // the first replayed event; debtor then stays empty.
        case EventKind::TakenAway: {
            const auto held = holder.find(e.chopstick);
            if (held != holder.end()) {
                debtor = held->second;
                holder.erase(held);
            }
            return true;
        }
        // A release by the recorded holder just ends the hold. One by anyone else ends it on the
        // holder's behalf: A holds P1, paleczki releases P1 with amount 1, so A becomes the debtor
        // and true comes back. With no holder known, only a release by the thread named paleczki
        // counts as on behalf.
        case EventKind::Release:
        case EventKind::GiveBack: {
            const auto held = holder.find(e.chopstick);
            if (held != holder.end() && held->second == key) {
                holder.erase(held);
                break;
            }
            if (e.event.amount == 0) // the debtor's own return, counted already
                break;
            if (held != holder.end()) {
                debtor = held->second;
                holder.erase(held);
                return true;
            }
            return e.event.thread == "paleczki";
        }
        }
        return false;
    }

    // Follows each waiting thread to the holder of the chopstick it wants, then on from that
    // holder, and reports a cycle when the walk returns to its start; a walk ends where a thread
    // waits for nothing or a chopstick has no holder. The limit of one step more than the number
    // of waiters stops walks that enter a loop not through their start. Example: A waits for P1
    // held by B, B for P2 held by A: from A to B and back to A, true.
    bool HasCycle() const {
        for (const auto& [start, chopstick] : waitsFor) {
            ThreadKey at = start;
            for (std::size_t step = 0; step <= waitsFor.size(); ++step) {
                const auto wanted = waitsFor.find(at);
                if (wanted == waitsFor.end())
                    break;
                const auto held = holder.find(wanted->second);
                if (held == holder.end())
                    break;
                at = held->second;
                if (at == start)
                    return true;
            }
        }
        return false;
    }
};

// A segment between two points that Place keeps labels off.
struct Line {
    Point from, to;
};

// Puts `label` (anchored in the middle) at the nearest place to `centre` (stepping along `direction` and
// across it, first to the side of `outward`) where it overlaps nothing of `taken` nor `circles`, no line
// of `lines` nor the edge of `table` runs through it, and it stays inside `area`; else where it overlaps
// least.
Label Place(Label label, Point centre, Point direction, Point outward, const std::vector<Box>& taken,
            const std::vector<Circle>& circles, const std::vector<Line>& lines, const Circle& table,
            const Box& area) {
    label.anchor = Anchor::Middle;
    // 195 offsets, 20 pixels apart along the direction and 14 across, tried nearest first; the
    // across distance weighs 1.5 times, so sliding along the line comes before moving off it, and
    // among equal distances the positive side, turned outward below, comes first.
    std::vector<std::pair<double, double>> steps;
    for (int along = -6; along <= 6; ++along)
        for (int across = -7; across <= 7; ++across)
            steps.push_back({20.0 * along, 14.0 * across});
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
        const double da = std::hypot(a.first, a.second * 1.5), db = std::hypot(b.first, b.second * 1.5);
        return da < db || (da == db && a.second > b.second);
    });
    // The perpendicular, flipped to point outward: with outward running from the table's centre to
    // the arrow's middle, labels try the side away from the table first.
    Point normal{-direction.y, direction.x};
    if (normal.x * outward.x + normal.y * outward.y < 0)
        normal = {-normal.x, -normal.y};
    double bestCost = -1;
    Label best = label;
    for (const auto& [along, across] : steps) {
        Label candidate = label;
        candidate.at = {centre.x + direction.x * along + normal.x * across,
                        centre.y + direction.y * along + normal.y * across + label.size * 0.35};
        const Box box = candidate.Bounds();
        // The cost adds 1e6 for leaving the area, the overlap area with each taken box, 1000 per
        // circle touched, 500 per line crossing and 500 for the table's rim. The arrow's own line
        // is among the lines, so its unshifted middle always costs 500 and the label moves beside
        // it wherever a free spot exists.
        double cost = box.Inside(area) ? 0 : 1e6;
        for (const Box& other : taken)
            if (box.Overlaps(other))
                cost += (std::min(box.Right(), other.Right()) - std::max(box.x, other.x)) *
                        (std::min(box.Bottom(), other.Bottom()) - std::max(box.y, other.y));
        for (const Circle& c : circles)
            if (c.Overlaps(box))
                cost += 1000;
        // A little room around the letters, which their halo takes.
        const Box padded{box.x - 2, box.y - 2, box.width + 4, box.height + 4};
        for (const Line& l : lines)
            if (padded.Crosses(l.from, l.to))
                cost += 500;
        if (table.EdgeCrosses(padded))
            cost += 500;
        // The first free candidate wins at once; otherwise the cheapest, the earliest among
        // equals, since only a lower cost replaces the best.
        if (cost == 0)
            return candidate;
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = candidate;
        }
    }
    return best;
}

// Where a thread sits: a philosopher's at his seat; a second copy's nearer the table, far enough from
// the first that the arrow between them shows; further ones beside the seat; any other thread in a corner.
std::map<ThreadKey, Point> Places(const std::vector<std::pair<ThreadKey, std::string>>& threads) {
    struct Step {
        double inward, aside;
    };
    // Offsets in pixels for the first five copies at a seat, toward the table and to either side;
    // copy 0 sits on the seat, copy 1 95 pixels inward.
    constexpr Step Steps[] = {{0, 0}, {95, 0}, {0, -100}, {0, 100}, {95, -100}};
    std::map<ThreadKey, Point> places;
    std::map<int, std::vector<pid_t>> copiesAtSeat;
    int others = 0;
    for (const auto& [key, name] : threads) {
        const int philosopher = PhilosopherOf(name);
        if (philosopher == 0) {
            // The corners that no seat takes, then the table.
            constexpr Point Corners[] = {{870, 170}, {870, 630}, {330, 665}, {700, 665}};
            // The first four others take the corners; from the fifth on they fill two columns 90
            // apart around the table's centre, rows 80 apart starting level with it: the fifth
            // goes to (435, 392), the sixth to (525, 392), the seventh one row lower.
            const auto corner = static_cast<std::size_t>(others);
            const int row = others / 2 - 2;
            places[key] = corner < std::size(Corners)
                              ? Corners[corner]
                              : Point{TableCentre.x - 45 + 90.0 * (others % 2), TableCentre.y + 80.0 * row};
            ++others;
            continue;
        }
        // Copies at a seat are counted by process id, so threads of one process with the same
        // philosopher name get the same copy number and the same point.
        auto& copies = copiesAtSeat[philosopher];
        const auto at = std::find(copies.begin(), copies.end(), key.first);
        const std::size_t copy = static_cast<std::size_t>(at - copies.begin());
        if (at == copies.end())
            copies.push_back(key.first);
        const Point seat = SceneToPicture(scene::Seat(philosopher));
        const double dx = TableCentre.x - seat.x, dy = TableCentre.y - seat.y;
        // At least 1, so a seat lying on the table's centre would not divide by zero; `in` points
        // toward the table, `aside` across it.
        const double length = std::max(1.0, std::hypot(dx, dy));
        const Point in{dx / length, dy / length}, aside{-in.y, in.x};
        // From the sixth copy on, each is pushed 40 pixels per copy number away from the table;
        // every place is clamped so the circle stays inside the picture's width and the graph's
        // band.
        const Step step = copy < std::size(Steps) ? Steps[copy] : Step{-40.0 * static_cast<double>(copy), 0};
        places[key] = {std::clamp(seat.x + in.x * step.inward + aside.x * step.aside, Margin + NodeRadius,
                                  Width - Margin - NodeRadius),
                       std::clamp(seat.y + in.y * step.inward + aside.y * step.aside, GraphTop + NodeRadius,
                                  GraphBottom - NodeRadius)};
    }
    return places;
}

// The chopstick's short name for bars and marks: 3 gives "P3".
std::string Short(int chopstick) {
    return "P" + std::to_string(chopstick);
}

} // namespace

// Replays the events from nothing and tests for a cycle after each one. The index where a cycle
// appears after none becomes closedAt, and where it next disappears brokenAt; a later closing
// replaces the record, so the result describes the last circle, with brokenAt empty while it still
// stands. Example: a cycle after events 4 to 6 and gone at 7 gives closedAt 4, brokenAt 7. Holds
// taken before the first event given are unknown to the replay.
std::optional<CircleInHistory> LastCircle(const std::vector<HistoryEvent>& events) {
    Replay replay;
    std::optional<CircleInHistory> last;
    bool closed = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::optional<ThreadKey> debtor;
        replay.Apply(events[i], debtor);
        const bool cycle = replay.HasCycle();
        if (cycle && !closed)
            last = CircleInHistory{i, std::nullopt};
        else if (!cycle && closed)
            last->brokenAt = i;
        closed = cycle;
    }
    return last;
}

namespace {

using Threads = std::vector<std::pair<ThreadKey, std::string>>;

// Lays the picture out in steps: what the recent events did, the graph, the time axis, the lanes, the
// bars, the moments and the legend; each step reads what the ones before it left.
class Planner {
public:
    // Keeps only the last TimelineEvents events: of 75, events 15 to 74.
    Planner(const Reading& reading, const TableHistory& history) : reading_(reading), history_(history) {
        const std::size_t first =
            history.events.size() > TimelineEvents ? history.events.size() - TimelineEvents : 0;
        recent_.assign(history.events.begin() + static_cast<std::ptrdiff_t>(first), history.events.end());
        out_.width = Width;
    }

    // The order matters: Moment reads the columns set by Axis, Lanes reads the marks and the
    // lanes' top set by Marks, Bars needs lane_ and the marks' positions, Legend starts below the
    // lanes. out_ is moved out, so Run serves a single call.
    Layout Run() {
        Understand();
        Graph();
        Axis();
        Marks();
        Lanes();
        Bars();
        Legend();
        return std::move(out_);
    }

private:
    // What the recent events did (releases on behalf, the circle), and who takes part.
    void Understand() {
        // Both run parallel to recent_, filled by one fresh replay; a release of a hold taken
        // before the window may therefore have no debtor.
        onBehalf_.assign(recent_.size(), false);
        debtors_.assign(recent_.size(), std::nullopt);
        Replay replay;
        for (std::size_t i = 0; i < recent_.size(); ++i)
            onBehalf_[i] = replay.Apply(recent_[i], debtors_[i]);
        circle_ = LastCircle(recent_);

        // Every thread that holds, waits or acts in the recent history, with its name; paleczki itself
        // acts only on others' behalf and has no lane.
        const auto add = [this](pid_t pid, pid_t tid, const std::string& name) {
            const ThreadKey key{pid, tid};
            if (std::none_of(threads_.begin(), threads_.end(), [&](const auto& t) { return t.first == key; }))
                threads_.push_back({key, name});
        };
        for (const Chopstick& c : reading_.chopsticks) {
            if (c.holder && c.holder->alive)
                add(c.holder->pid, c.holder->tid, c.holder->name);
            for (const Thread& t : c.waiting)
                add(t.pid, t.tid, t.name);
        }
        // Taken before the events add their threads, so the graph shows only live holders and
        // current waiters.
        graphThreads_ = threads_;
        for (std::size_t i = 0; i < recent_.size(); ++i)
            if (!onBehalf_[i])
                add(recent_[i].event.pid, recent_[i].event.tid, recent_[i].event.thread);
        // Lanes ordered by name, then ids; the graph's threads by ids.
        std::sort(threads_.begin(), threads_.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        });
        std::sort(graphThreads_.begin(), graphThreads_.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first, a.second) < std::tie(b.first, b.second);
        });
    }

    std::string At(std::size_t event) const { return ClockTime(history_, recent_[event].event.monotonic); }

    // Pushes exactly two headings, the title and one verdict line; FormatSvg counts on that to
    // split the graph's headings from the timeline's. A cycle in the current reading comes first,
    // then a circle in the history that was broken, then an incomplete or damaged reading, else no
    // deadlock.
    void Verdict() {
        out_.headings.push_back(Text(Margin, 32, "Kto na kogo czeka", 22, Anchor::Start, true));
        const std::optional<std::int64_t> closed = CycleClosedAt(reading_, history_);
        if (!reading_.cycles.empty())
            out_.headings.push_back(
                Text(Margin, 56,
                     "ZAKLESZCZENIE: krąg oczekiwania" +
                         (closed ? " zamknął się o " + ClockTime(history_, *closed) : std::string()),
                     14, Anchor::Start, true, CycleColour, "deadlock"));
        else if (circle_ && circle_->brokenAt)
            out_.headings.push_back(Text(Margin, 56,
                                         "Zakleszczenia już nie ma: krąg zamknął się o " +
                                             At(circle_->closedAt) + ", przerwany o " +
                                             At(*circle_->brokenAt),
                                         14, Anchor::Start, true, CycleColour, "deadlock-broken"));
        else if (reading_.Incomplete() || reading_.Damaged())
            out_.headings.push_back(Text(Margin, 56,
                                         reading_.Incomplete()
                                             ? "Nie wiadomo, czy jest zakleszczenie: nie wszystko dało się "
                                               "odczytać (patrz niżej)."
                                             : "Nie wiadomo, czy jest zakleszczenie: nie każdą pałeczkę da "
                                               "się odczytać (patrz niżej).",
                                         14, Anchor::Start, true, CycleColour, "unknown"));
        else
            out_.headings.push_back(Text(Margin, 56, "Zakleszczenia nie ma.", 14, Anchor::Start, false,
                                         "#000000", "no-deadlock"));
    }

    // The wait-for graph: threads at their seats, chopsticks where they lie, arrows with their labels
    // where they cover nothing.
    void Graph() {
        Verdict();
        out_.table = {TableCentre, TableRadius};
        for (int n = 1; n <= PhilosopherCount; ++n)
            out_.seats.push_back({SceneToPicture(scene::Seat(n)), NodeRadius + 6});
        // Headings and chopstick boxes first; each placed arrow label joins below, so later labels
        // avoid earlier ones.
        std::vector<Box> taken; // what labels of the graph must not cover
        for (const Label& l : out_.headings)
            taken.push_back(l.Bounds());
        for (const Chopstick& c : reading_.chopsticks) {
            const int n = ChopstickNumber(c.name);
            // A chopstick whose name yields no number has no place in the scene and is skipped.
            if (n == 0)
                continue;
            const Point centre = SceneToPicture(scene::Find("Pal" + std::to_string(n)).rect.Centre());
            ChopstickBox box;
            box.name = c.name;
            box.number = n;
            // A box 92 by 40 centred on the scene's "Pal" shape of the same number.
            box.box = {centre.x - 46, centre.y - 20, 92, 40};
            box.onTable = c.inUse && c.count > 0;
            box.title = Text(centre.x, centre.y - 3, c.name, 13, Anchor::Middle, true);
            // The first matching state wins: damage, then unused, then a positive count, then
            // taken with or without takenFrom.
            box.state = Text(centre.x, centre.y + 13,
                             c.damage      ? "uszkodzona"
                             : !c.inUse    ? "nieużywana"
                             : c.count > 0 ? "na stole"
                             : c.takenFrom ? "wzięta; zabrana"
                                           : "wzięta",
                             11, Anchor::Middle);
            taken.push_back(box.box);
            out_.chopsticks.push_back(std::move(box));
        }

        const auto places = Places(graphThreads_);
        // Pairs of thread and the chopstick it waits for within a current cycle; an arrow is red
        // only when its own pair is in one, a node when any pair of its thread is.
        std::set<std::pair<ThreadKey, std::string>> inCycle;
        for (const auto& cycle : reading_.cycles)
            for (const CycleStep& step : cycle)
                inCycle.insert({{step.thread.pid, step.thread.tid}, step.waitsFor});
        std::vector<Circle> circles = out_.seats; // the seats' rings too, which a label would touch
        for (const auto& [key, name] : graphThreads_) {
            // at cannot miss here: every live holder and every waiter went into graphThreads_ in
            // Understand, and Places gives each a point.
            const Point p = places.at(key);
            ThreadNode node;
            node.pid = key.first;
            node.tid = key.second;
            node.circle = {p, NodeRadius};
            node.inCycle = std::any_of(inCycle.begin(), inCycle.end(),
                                       [&key = key](const auto& s) { return s.first == key; });
            node.name = Text(p.x, p.y - 2, name.empty() ? "?" : name, 12, Anchor::Middle, true);
            node.process = Text(p.x, p.y + 14, "pid " + std::to_string(key.first), 11, Anchor::Middle);
            circles.push_back(node.circle);
            out_.threads.push_back(std::move(node));
        }
        for (const Chopstick& c : reading_.chopsticks) {
            const int n = ChopstickNumber(c.name);
            // Hold lines only for live holders, matching the threads placed.
            if (n == 0 || !c.holder || !c.holder->alive)
                continue;
            out_.holds.push_back({places.at({c.holder->pid, c.holder->tid}),
                                  SceneToPicture(scene::Find("Pal" + std::to_string(n)).rect.Centre()), n});
        }
        // The full width and the graph's band grown by 8 pixels up and down; a label outside it
        // costs the most.
        const Box graphArea{0, GraphTop - 8, Width, GraphBottom - GraphTop + 16};
        // Every arrow first, then their labels beside them, clear of every arrow and holder's line.
        std::vector<Line> lines;
        for (const HoldLine& h : out_.holds)
            lines.push_back({h.from, h.to});
        // Arrows only from waiters of chopsticks with a live holder, aimed from the waiter at the
        // holder.
        for (const Chopstick& c : reading_.chopsticks) {
            if (!c.holder || !c.holder->alive)
                continue;
            const Point holder = places.at({c.holder->pid, c.holder->tid});
            for (const Thread& waiter : c.waiting) {
                const Point from = places.at({waiter.pid, waiter.tid});
                const double dx = holder.x - from.x, dy = holder.y - from.y;
                const double length = std::max(1.0, std::hypot(dx, dy));
                WaitArrow arrow;
                // Both ends are pulled in along the arrow, by the radius at the waiter and 4 more
                // at the holder so the head stays outside his ring: from (0,0) to (200,0) gives 36
                // to 160.
                arrow.from = {from.x + dx / length * NodeRadius, from.y + dy / length * NodeRadius};
                arrow.to = {holder.x - dx / length * (NodeRadius + 4),
                            holder.y - dy / length * (NodeRadius + 4)};
                arrow.cycle = inCycle.contains({{waiter.pid, waiter.tid}, c.name});
                arrow.label = Text(0, 0, "czeka na " + c.name, 12, Anchor::Middle, false,
                                   arrow.cycle ? CycleColour : "#333333");
                arrow.label.halo = true;
                lines.push_back({arrow.from, arrow.to});
                out_.waits.push_back(std::move(arrow));
            }
        }
        // Labels are placed in the order of the arrows, each from its arrow's middle, moving along
        // the arrow first.
        for (WaitArrow& arrow : out_.waits) {
            const Point middle{(arrow.from.x + arrow.to.x) / 2, (arrow.from.y + arrow.to.y) / 2};
            const double dx = arrow.to.x - arrow.from.x, dy = arrow.to.y - arrow.from.y;
            const double length = std::max(1.0, std::hypot(dx, dy));
            arrow.label = Place(std::move(arrow.label), middle, {dx / length, dy / length},
                                {middle.x - TableCentre.x, middle.y - TableCentre.y}, taken, circles, lines,
                                out_.table, graphArea);
            taken.push_back(arrow.label.Bounds());
        }
        // A seat with no philosopher thread in the graph gets its thread's name in grey, so empty
        // seats stay named.
        for (int n = 1; n <= PhilosopherCount; ++n) {
            if (std::any_of(graphThreads_.begin(), graphThreads_.end(),
                            [&](const auto& t) { return PhilosopherOf(t.second) == n; }))
                continue;
            const Point seat = SceneToPicture(scene::Seat(n));
            out_.seatNames.push_back(Text(seat.x, seat.y + 4, PhilosopherThreadName(n), 12, Anchor::Middle,
                                          false, "#888888", "seat-name"));
        }
    }

    // The time axis: one column per event. When the recent events follow a quiet moment (nobody held or
    // waited) before the circle closed, the events before it are squeezed to the left behind a break, so
    // that how the present came about stays readable whatever came before.
    void Axis() {
        out_.headings.push_back(
            Text(Margin, TimelineTop, "Jak do tego doszło: ostatnie zdarzenia", 20, Anchor::Start, true));
        // focus ends one past the last event after which nobody held or waited, among events at
        // least two before the circle's closing (or the end, with no circle). Example: closing at
        // 30 and the table quiet after event 11 give focus 12.
        const std::size_t anchor = circle_ ? circle_->closedAt : recent_.size();
        std::size_t focus = 0;
        Replay replay;
        for (std::size_t i = 0; i < recent_.size(); ++i) {
            std::optional<ThreadKey> ignored;
            replay.Apply(recent_[i], ignored);
            if (replay.holder.empty() && replay.waitsFor.empty() && i + 1 < anchor)
                focus = i + 1;
        }
        const double timelineWidth = ColumnsRight - ColumnsLeft;
        // Squeezing happens only from four earlier events on.
        const bool squeezed = focus >= 4;
        xs_.assign(recent_.size(), 0);
        if (squeezed) {
            // Squeezed events get 8 pixels each, up to 30 % of the width, 210. With focus 12 that
            // is 96, so recent columns start at 230 + 96 + 16 = 342, each min(60, 588 / (n - 12 +
            // 1)) wide; with 60 events, 12. The break's line sits at 334, halfway through the gap.
            const double squeezedWidth =
                std::min(timelineWidth * SqueezedShare, 8.0 * static_cast<double>(focus));
            const double earlier = squeezedWidth / static_cast<double>(focus);
            const double left = ColumnsLeft + squeezedWidth + BreakGap;
            const double column = std::min(
                WidestColumn, (ColumnsRight - left) / (static_cast<double>(recent_.size() - focus) + 1));
            for (std::size_t i = 0; i < recent_.size(); ++i)
                xs_[i] = i < focus ? ColumnsLeft + earlier * (static_cast<double>(i) + 0.5)
                                   : left + column * (static_cast<double>(i - focus) + 0.5);
            // Half a column past the last event: where open bars end.
            end_ = left + column * (static_cast<double>(recent_.size() - focus) + 0.5);
            Mark mark;
            mark.kind = "axis-break";
            mark.x = ColumnsLeft + squeezedWidth + BreakGap / 2;
            mark.colour = "#888888";
            mark.dashed = true;
            out_.axisBreak = mark;
        } else if (!recent_.empty()) {
            // One column per event and one to spare, at most 60 wide: ten events get 60 each (700
            // / 11 is more), centred at 260, 320 and so on.
            const double column =
                std::min(WidestColumn, timelineWidth / static_cast<double>(recent_.size() + 1));
            for (std::size_t i = 0; i < recent_.size(); ++i)
                xs_[i] = ColumnsLeft + column * (static_cast<double>(i) + 0.5);
            end_ = ColumnsLeft + column * (static_cast<double>(recent_.size()) + 0.5);
        }
        if (recent_.empty())
            out_.headings.push_back(Text(Margin, TimelineTop + 28,
                                         "Żadnych zdarzeń: nikt jeszcze nie sięgnął po pałeczkę.", 14,
                                         Anchor::Start, false, "#000000", "empty"));
        else
            out_.headings.push_back(Text(
                Margin, TimelineTop + 26,
                "od " + At(0) + " do " + At(recent_.size() - 1) +
                    "; czas płynie w prawo, jedna kolumna na zdarzenie" +
                    (squeezed ? ", a " + std::to_string(focus) + " wcześniejszych ściśniętych przed przerwą"
                              : std::string()),
                12, Anchor::Start, false, Grey));
    }

    // One lane per thread of threads_, 46 pixels apart, each box 4 shorter to leave a gap; lane_
    // maps each thread to its index for Bars.
    void Lanes() {
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            lane_[threads_[i].first] = i;
            const double top = lanesTop_ + LaneHeight * static_cast<double>(i);
            Lane l;
            l.box = {Margin, top, Width - 2 * Margin, LaneHeight - 4};
            l.name = Text(28, top + 18, threads_[i].second.empty() ? "?" : threads_[i].second, 14,
                          Anchor::Start, true);
            l.detail = Text(28, top + 34,
                            "wątek " + std::to_string(threads_[i].first.second) + ", pid " +
                                std::to_string(threads_[i].first.first),
                            11, Anchor::Start, false, Grey);
            out_.lanes.push_back(std::move(l));
        }
        // At least one lane's height even with no threads, so the legend keeps its distance.
        lanesBottom_ =
            lanesTop_ + LaneHeight * static_cast<double>(std::max<std::size_t>(threads_.size(), 1));
        // The marks' lines end at the lanes' bottom; their tops were set in Marks.
        for (Mark& m : out_.marks)
            m.bottom = lanesBottom_;
        if (out_.axisBreak) {
            out_.axisBreak->top = lanesTop_ - 4;
            out_.axisBreak->bottom = lanesBottom_;
        }
    }

    // "?" for a key that has no lane.
    std::string NameOf(const ThreadKey& key) const {
        const auto at =
            std::find_if(threads_.begin(), threads_.end(), [&](const auto& t) { return t.first == key; });
        return at == threads_.end() ? "?" : at->second;
    }

    // From a take to the release of the same thread, from a wait's beginning to its end; a hold that
    // --release took away goes on as taken until its holder gives it back. Open ones run to the right.
    struct Span {
        ThreadKey thread;
        std::string chopstick;
        BarKind kind;
        double from, to;
    };
    // Open spans are found by thread and chopstick and point into spans; each starts out running
    // to end_ and a later event cuts it at that event's column.
    std::vector<Span> Spans() {
        std::vector<Span> spans;
        std::map<std::pair<ThreadKey, std::string>, std::size_t> openHold, openWait;
        for (std::size_t i = 0; i < recent_.size(); ++i) {
            const auto& e = recent_[i];
            const ThreadKey key = KeyOf(e.event);
            const auto at = std::make_pair(key, e.chopstick);
            const auto close = [&](std::map<std::pair<ThreadKey, std::string>, std::size_t>& open,
                                   const std::pair<ThreadKey, std::string>& which) {
                const auto o = open.find(which);
                if (o == open.end())
                    return false;
                spans[o->second].to = xs_[i];
                open.erase(o);
                return true;
            };
            switch (e.event.kind) {
            case EventKind::WaitBegun:
                openWait[at] = spans.size();
                spans.push_back({key, e.chopstick, BarKind::Waiting, xs_[i], end_});
                break;
            case EventKind::TakeAfterWait:
            case EventKind::WaitTimedOut:
            case EventKind::WaitEnded:
                // A wait ending with no beginning in the window began earlier, so its bar starts
                // at the timeline's left edge.
                if (!close(openWait, at))
                    spans.push_back({key, e.chopstick, BarKind::Waiting, ColumnsLeft, xs_[i]});
                if (e.event.kind != EventKind::TakeAfterWait)
                    break;
                [[fallthrough]];
            case EventKind::Rollback: // the end of the time it was taken from him, and of his wait for it
                // After TakeAfterWait the wait is closed already and this finds nothing; closing a
                // Taken hold here ends the grey bar before the new hold begins.
                close(openWait, at);
                close(openHold, at);
                [[fallthrough]];
            case EventKind::Take:
                openHold[at] = spans.size();
                spans.push_back({key, e.chopstick, BarKind::Holding, xs_[i], end_});
                break;
            case EventKind::TakenAway:
            case EventKind::Release:
            case EventKind::GiveBack:
                // The actor's own release ends his hold. A release on behalf ends the debtor's
                // hold at this column and opens a Taken span under the same key, which the
                // debtor's own later return closes.
                if (!onBehalf_[i]) {
                    close(openHold, at);
                } else if (debtors_[i]) {
                    const auto debt = std::make_pair(*debtors_[i], e.chopstick);
                    if (close(openHold, debt)) {
                        openHold[debt] = spans.size();
                        spans.push_back({*debtors_[i], e.chopstick, BarKind::Taken, xs_[i], end_});
                    }
                }
                break;
            }
        }
        return spans;
    }

    // Each thread's bars take rows of their own within its lane; a label only where it fits inside.
    void Bars() {
        // For each thread, where the last bar of each row ends; a span goes to the first row that
        // is free by its start.
        std::map<ThreadKey, std::vector<double>> rowEnds;
        for (const Span& s : Spans()) {
            // Spans of threads without a lane draw nothing.
            if (!lane_.contains(s.thread))
                continue;
            auto& ends = rowEnds[s.thread];
            std::size_t row = 0;
            while (row < ends.size() && ends[row] > s.from)
                ++row;
            if (row == ends.size())
                ends.push_back(0);
            ends[row] = s.to;
            Bar bar;
            bar.kind = s.kind;
            bar.chopstick = ChopstickNumber(s.chopstick);
            // Rows wrap every three: 3 + 2 × 13 + 12 = 41 pixels fit the lane's box of 42, and a
            // fourth row shares the first's place.
            const double top = lanesTop_ + LaneHeight * static_cast<double>(lane_.at(s.thread)) + 3 +
                               (BarHeight + 1) * static_cast<double>(row % 3);
            // At least 3 pixels wide, so a span that opens and closes in one column still shows.
            bar.box = {s.from, top, std::max(3.0, s.to - s.from), BarHeight};
            const std::string p = Short(bar.chopstick);
            bar.title = (s.kind == BarKind::Waiting ? "czeka na "
                         : s.kind == BarKind::Taken ? "zabrana mu "
                                                    : "trzyma ") +
                        s.chopstick;
            // At the bar's start, else just after a moment's line that would run through it.
            std::vector<double> starts{s.from + 3};
            for (const Mark& m : out_.marks)
                if (m.x > s.from && m.x < bar.box.Right())
                    starts.push_back(m.x + 4);
            std::sort(starts.begin(), starts.end());
            // The longer text first, then the bare chopstick name, each tried at every start; the
            // first that ends 2 pixels inside the bar with no mark's line within 2 pixels of it
            // wins.
            for (const std::string& text :
                 s.kind == BarKind::Waiting ? std::vector<std::string>{"czeka na " + p, p}
                 : s.kind == BarKind::Taken ? std::vector<std::string>{"zabrana " + p, p}
                                            : std::vector<std::string>{p}) {
                for (const double start : starts) {
                    Label label = Text(start, top + 9.4, text, 10, Anchor::Start, false,
                                       s.kind == BarKind::Holding ? "#ffffff" : "#000000");
                    label.halo = s.kind != BarKind::Holding;
                    const Box box = label.Bounds();
                    if (box.Right() <= bar.box.Right() - 2 &&
                        std::none_of(out_.marks.begin(), out_.marks.end(), [&](const Mark& m) {
                            return m.x > box.x - 2 && m.x < box.Right() + 2;
                        })) {
                        bar.label = std::move(label);
                        break;
                    }
                }
                if (bar.label)
                    break;
            }
            out_.bars.push_back(std::move(bar));
        }
    }

    // The label starts at the origin; Marks places it and sets the mark's top, Lanes its bottom.
    Mark Moment(const std::string& kind, std::size_t event, const char* colour, bool dashed,
                std::string text) const {
        Mark mark;
        mark.kind = kind;
        mark.x = xs_[event];
        mark.colour = colour;
        mark.dashed = dashed;
        mark.label = Text(0, 0, std::move(text), 12.5, Anchor::Start, true, colour);
        mark.label.halo = true;
        return mark;
    }

    // The circle's moments and each release, as lines across the lanes, their labels beside them, inside
    // the picture, in the first row where they cover no other.
    void Marks() {
        // The circle's closing first, then each release in event order, then the breaking if no
        // release marks it.
        if (circle_)
            out_.marks.push_back(Moment("cycle-closed", circle_->closedAt, CycleColour, false,
                                        "krąg się zamknął " + At(circle_->closedAt)));
        for (std::size_t i = 0; i < recent_.size(); ++i) {
            if (!onBehalf_[i])
                continue;
            // A release that breaks the circle says so in its own label, with only the first 12
            // characters of its time.
            const bool breaks = circle_ && circle_->brokenAt == i;
            out_.marks.push_back(
                Moment("release", i, ReleaseColour, true,
                       std::string(breaks ? "krąg przerwany: " : "") +
                           "--release: " + Short(ChopstickNumber(recent_[i].chopstick)) + " zabrana" +
                           (debtors_[i] ? " (" + NameOf(*debtors_[i]) + ")" : std::string()) + " " +
                           At(i).substr(0, 12)));
        }
        // The breaking gets a line of its own only when its event is not a release on behalf,
        // which would already carry it.
        if (circle_ && circle_->brokenAt && !onBehalf_[*circle_->brokenAt])
            out_.marks.push_back(Moment("cycle-broken", *circle_->brokenAt, CycleColour, true,
                                        "krąg przerwany " + At(*circle_->brokenAt)));
        // Each label beside its line, level with the line's top: a line runs down from its label through
        // the rows below, so a label must not lie across the line of a moment whose label is in its row or
        // above, nor a line run through a label in its row or below. Labels that run to the right are
        // placed from the left, those that run to the left from the right: they step down like stairs,
        // away from the lines they would cross.
        // All to the right where they all fit there, else all to the left where they all fit there,
        // else each where it fits.
        const auto fitsRightAlone = [](const Mark& m) {
            return m.x + 4 + TextWidth(m.label.text, m.label.size, m.label.bold) <= Width - Margin;
        };
        const auto fitsLeft = [](const Mark& m) {
            return m.x - 4 - TextWidth(m.label.text, m.label.size, m.label.bold) >= Margin;
        };
        // allLeft is false whenever allRight holds, so fitsRight below means: to the right where
        // it fits, unless every label goes left.
        const bool allRight = std::all_of(out_.marks.begin(), out_.marks.end(), fitsRightAlone);
        const bool allLeft = !allRight && std::all_of(out_.marks.begin(), out_.marks.end(), fitsLeft);
        const auto fitsRight = [&](const Mark& m) { return !allLeft && fitsRightAlone(m); };
        std::vector<Mark*> order;
        for (Mark& m : out_.marks)
            order.push_back(&m);
        // Right-running labels first, by x rising, then left-running ones by x falling.
        std::stable_sort(order.begin(), order.end(), [&](const Mark* a, const Mark* b) {
            const bool right = fitsRight(*a);
            if (right != fitsRight(*b))
                return right;
            return right ? a->x < b->x : a->x > b->x;
        });
        struct Placed {
            Box box;
            double x;
            std::size_t row;
        };
        std::vector<Placed> placed;
        const auto lineThrough = [](double x, const Box& box) {
            return x > box.x - 2 && x < box.Right() + 2;
        };
        // Rows in use so far; the fallback goes just below all of them.
        std::size_t rows = 1;
        for (Mark* m : order) {
            const double width = TextWidth(m->label.text, m->label.size, m->label.bold);
            // Row r's baseline lies 16r pixels below MarksTop; a label to the left is pushed right
            // to keep its left edge at the margin; the mark's line starts at its label's top.
            const auto put = [&](std::size_t row, bool right) {
                m->label.at.y = MarksTop + 16.0 * static_cast<double>(row);
                m->label.anchor = right ? Anchor::Start : Anchor::End;
                m->label.at.x = right ? m->x + 4 : std::max(m->x - 4, Margin + width);
                m->top = m->label.Bounds().y;
            };
            const auto clear = [&](std::size_t row) {
                const Box box = m->label.Bounds();
                return box.x >= Margin && box.Right() <= Width - Margin &&
                       std::none_of(placed.begin(), placed.end(), [&](const Placed& p) {
                           return p.box.Overlaps(box) || (p.row <= row && lineThrough(p.x, box)) ||
                                  (p.row >= row && lineThrough(m->x, p.box));
                       });
            };
            // Every row up to twice the number of marks plus one, the preferred side first in
            // each.
            const std::size_t lastRow = 2 * out_.marks.size() + 1;
            std::optional<std::size_t> at;
            for (std::size_t row = 0; row <= lastRow && !at; ++row)
                for (const bool right : {fitsRight(*m), !fitsRight(*m)}) {
                    put(row, right);
                    if (clear(row)) {
                        at = row;
                        break;
                    }
                }
            if (!at) { // crowded beyond the stairs: below every other, to the side where it fits
                at = rows;
                put(*at, fitsRight(*m));
            }
            rows = std::max(rows, *at + 1);
            placed.push_back({m->label.Bounds(), m->x, *at});
        }
        // Lanes start below the rows used, at least two: one row gives 825 + 32 + 2 = 859.
        lanesTop_ = MarksTop + 16.0 * static_cast<double>(std::max<std::size_t>(rows, 2)) + 2;
    }

    void Legend() {
        double y = lanesBottom_ + 30;
        const auto line = [&](const std::string& text) {
            out_.legend.push_back(Text(Margin, y, text, 12, Anchor::Start, false, Grey));
            y += 18;
        };
        line("Pasek kolorowy: trzyma pałeczkę (P1 do P5); kreskowany czerwony: czeka na nią.");
        const auto marked = [this](const std::string& kind) {
            return std::any_of(out_.marks.begin(), out_.marks.end(),
                               [&](const Mark& m) { return m.kind == kind; });
        };
        if (circle_)
            line(marked("cycle-broken")
                     ? "Czerwona linia: krąg oczekiwania się zamknął; przerywana: został przerwany."
                     : "Czerwona linia: krąg oczekiwania się zamknął.");
        if (marked("release"))
            line("Fioletowa linia: paleczki --release zabrało pałeczkę temu, kto ją trzymał, i odłożyło na "
                 "stół.");
        if (std::any_of(out_.bars.begin(), out_.bars.end(),
                        [](const Bar& b) { return b.kind == BarKind::Taken; }))
            line("Pasek szary kreskowany: pałeczka zabrana, a on o tym nie wie; jego zwrot tylko spłaca "
                 "zabraną.");
        // What could not be read, in the words of the text reading; a reason too long for the line is
        // wrapped at a space.
        const auto note = [&](std::string text) {
            // Cuts at the last space whose prefix fits in 920 pixels; text with no such space
            // stays on one line; continuation lines are indented by four spaces.
            while (TextWidth(text, 12, false) > Width - 2 * Margin) {
                std::size_t cut = text.rfind(' ');
                while (cut != std::string::npos && cut > 0 &&
                       TextWidth(text.substr(0, cut), 12, false) > Width - 2 * Margin)
                    cut = text.rfind(' ', cut - 1);
                if (cut == std::string::npos || cut == 0)
                    break;
                out_.legend.push_back(
                    Text(Margin, y, text.substr(0, cut), 12, Anchor::Start, false, CycleColour));
                y += 18;
                text = "    " + text.substr(cut + 1);
            }
            out_.legend.push_back(Text(Margin, y, text, 12, Anchor::Start, false, CycleColour));
            y += 18;
        };
        for (const Chopstick& c : reading_.chopsticks)
            if (c.damage)
                note(c.name + ": nie da się jej odczytać: " + DamageReason(*c.damage));
        const std::string unreadable = FormatUnreadable(reading_);
        // Each non-empty line of the unreadable report becomes its own note.
        for (std::size_t from = 0, to = 0; from < unreadable.size(); from = to + 1) {
            to = unreadable.find('\n', from);
            if (to == std::string::npos)
                to = unreadable.size();
            if (to > from)
                note(unreadable.substr(from, to - from));
        }
        y += 2;
        // A folder too long for the line loses its beginning.
        std::string folder = FolderAsKnown(reading_.directory, std::getenv("XDG_RUNTIME_DIR"));
        bool cut = false;
        // Drops characters from the front, continuation bytes with them so no multi-byte character
        // is split, until the line with its ellipsis fits.
        while (!folder.empty() && TextWidth("Pałeczki: …" + folder, 11, false) > Width - 2 * Margin) {
            folder.erase(0, 1);
            while (!folder.empty() && (static_cast<unsigned char>(folder[0]) & 0xc0) == 0x80)
                folder.erase(0, 1);
            cut = true;
        }
        const std::string where = std::string("Pałeczki: ") + (cut ? "…" : "") + folder;
        out_.legend.push_back(Text(Margin, y, where, 11, Anchor::Start, false, "#888888"));
        // The picture ends 20 pixels below the last legend line.
        out_.height = y + 20;
    }

    // 775 and 825 pixels from the top.
    static constexpr double TimelineTop = GraphBottom + 60;
    static constexpr double MarksTop = TimelineTop + 50; // the moments' labels, in rows as many as they need

    // References held for the Planner's life; Lay makes and runs it within one call.
    const Reading& reading_;
    const TableHistory& history_;
    std::vector<HistoryEvent> recent_;
    // Parallel to recent_: whether each event was a release on another's behalf, and whose hold it
    // ended.
    std::vector<bool> onBehalf_;
    std::vector<std::optional<ThreadKey>> debtors_;
    std::optional<CircleInHistory> circle_;
    Threads threads_;      // with a lane each, by name
    Threads graphThreads_; // in the graph: those that hold or wait now
    std::map<ThreadKey, std::size_t> lane_;
    std::vector<double> xs_; // each recent event's column
    // Where open bars end; stays at ColumnsLeft when there are no events.
    double end_ = ColumnsLeft;
    // lanesTop_ comes from Marks, lanesBottom_ from Lanes.
    double lanesTop_ = 0, lanesBottom_ = 0;
    Layout out_;
};

} // namespace

// Only an absolute runtime folder matches, and only exactly: with runtime "/r",
// "/r/kernel-semaphores" becomes "$XDG_RUNTIME_DIR/kernel-semaphores"; a null runtime or any other
// folder comes back unchanged.
std::string FolderAsKnown(const std::string& directory, const char* runtime) {
    if (runtime != nullptr && runtime[0] == '/' && directory == std::string(runtime) + "/kernel-semaphores")
        return "$XDG_RUNTIME_DIR/kernel-semaphores";
    return directory;
}

// A new Planner for each call, run once.
Layout Lay(const Reading& reading, const TableHistory& history) {
    return Planner(reading, history).Run();
}

} // namespace inspector::svg
