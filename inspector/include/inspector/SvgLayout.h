#pragma once

// The picture of `paleczki --svg` as geometry, before any XML: where each thread, chopstick, arrow,
// lane, bar, mark and label goes, computed from a reading and its history. The writer (FormatSvg) only
// draws what this says; tests check the geometry itself (nothing overlaps, every label inside).

#include "inspector/History.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace inspector::svg {

struct Point {
    double x = 0, y = 0;
};

struct Box {
    double x = 0, y = 0, width = 0, height = 0;

    double Right() const { return x + width; }
    double Bottom() const { return y + height; }
    bool Overlaps(const Box& other) const;
    bool Inside(const Box& other) const;
    // Whether the straight line from `a` to `b` passes through the box (touching its edge does not count).
    bool Crosses(Point a, Point b) const;
};

struct Circle {
    Point centre;
    double radius = 0;

    bool Overlaps(const Box& box) const;
    bool Overlaps(const Circle& other) const;
    // Whether the circle's edge runs through the box: the box lies partly inside it and partly outside.
    bool EdgeCrosses(const Box& box) const;
};

enum class Anchor { Start, Middle, End };

// One line of text; its box is estimated from the widths of DejaVu Sans, generously.
struct Label {
    std::string text; // as it is to be read; the writer escapes it
    Point at;         // the baseline's start, middle or end
    double size = 12;
    Anchor anchor = Anchor::Start;
    bool bold = false;
    std::string fill = "#000000";
    std::string kind;  // the element's class in the picture, if any
    bool halo = false; // drawn over a white outline, to stay readable over lines

    Box Bounds() const;
};

double TextWidth(const std::string& text, double size, bool bold);

struct ThreadNode {
    pid_t pid = 0, tid = 0;
    Circle circle;
    bool inCycle = false;
    Label name, process;
};

struct ChopstickBox {
    std::string name;
    int number = 0;
    Box box;
    bool onTable = false; // in use and lying on the table
    Label title, state;
};

struct HoldLine {
    Point from, to;
    int chopstick = 0;
};

// From the waiter's circle to the holder's, both ends already at the circles' edges.
struct WaitArrow {
    Point from, to;
    bool cycle = false;
    Label label;
};

struct Lane {
    Box box;
    Label name, detail;
};

enum class BarKind {
    Holding, // holds the chopstick
    Waiting, // waits for it
    Taken,   // believes he holds it, but paleczki --release laid it on the table
};

struct Bar {
    BarKind kind = BarKind::Holding;
    int chopstick = 0;
    Box box;
    std::string title;          // the tooltip
    std::optional<Label> label; // only when it fits inside the bar
};

// A moment across all lanes: the circle closed, the circle broken, a chopstick taken by --release. Its
// line runs from just below its label (top) down through every lane.
struct Mark {
    std::string kind;
    double x = 0, top = 0, bottom = 0;
    std::string colour;
    bool dashed = false;
    Label label;
};

struct Layout {
    double width = 0, height = 0;
    std::vector<Label> headings; // titles, the verdict, the timeline's span

    Circle table;
    std::vector<Circle> seats;
    std::vector<Label> seatNames; // of seats without a thread
    std::vector<ChopstickBox> chopsticks;
    std::vector<HoldLine> holds;
    std::vector<WaitArrow> waits;
    std::vector<ThreadNode> threads;

    std::vector<Lane> lanes;
    std::vector<Bar> bars;
    std::vector<Mark> marks;
    std::optional<Mark> axisBreak; // where the squeezed earlier events end and the recent ones begin
    std::vector<Label> legend;

    // Every label of the picture, for checks.
    std::vector<const Label*> Labels() const;
};

Layout Lay(const Reading& reading, const TableHistory& history);

// The chopsticks' folder as the picture's footer names it: in its default place, under the session's
// runtime folder `runtime` (XDG_RUNTIME_DIR), as "$XDG_RUNTIME_DIR/kernel-semaphores", the way the pages
// name it, so that a picture shown on another machine names no folder of this one; else its path.
std::string FolderAsKnown(const std::string& directory, const char* runtime);

// The last wait-for cycle that the history shows forming: when its last wait began, and when (if) it
// was broken again. Replays the events kept, so it also knows a circle that --release has broken.
struct CircleInHistory {
    std::size_t closedAt = 0; // index into the events
    std::optional<std::size_t> brokenAt;
};
std::optional<CircleInHistory> LastCircle(const std::vector<HistoryEvent>& events);

} // namespace inspector::svg
