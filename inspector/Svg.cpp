// The picture's writer: draws the layout as SVG, and nothing else.
#include "inspector/History.h"
#include "inspector/SvgLayout.h"
#include "inspector/Text.h"
#include "table/DiningTable.h"

#include <cstdio>

namespace inspector {

namespace {

using svg::Anchor;
using svg::BarKind;

// ColourOf takes entry number minus one, and only for numbers 1 to PhilosopherCount, so the array
// must hold at least PhilosopherCount colours; chopstick 3 gets the third entry.
constexpr const char* ChopstickColours[] = {"#c0392b", "#2e86c1", "#28b463", "#d68910", "#8e44ad"};
// Fills the stripes of the "waiting" pattern and outlines each waiting bar.
constexpr const char* WaitColour = "#e74c3c";
// Used for cycle arrows, their arrowhead marker and the rings of threads in a cycle; the layout
// keeps its own constant of the same value for cycle labels and marks, so the two must change
// together.
constexpr const char* CycleColour = "#d00000";

// Text from anywhere (thread names among it) as XML character data or an attribute's value: valid
// UTF-8 without control characters, with the five special characters escaped.
std::string Xml(const std::string& text) {
    // Printable runs first and escaping after; only ASCII bytes are replaced, so the bytes of
    // multi-byte characters pass through unchanged. Example: "a<b & c" becomes "a&lt;b &amp; c".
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
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Every coordinate and size goes through here with one decimal in fixed notation: 130 gives
// "130.0" and 12.5 gives "12.5".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Numbers outside 1 to PhilosopherCount, such as 0, get the grey fallback instead of indexing past
// the array.
const char* ColourOf(int chopstick) {
    return chopstick >= 1 && chopstick <= PhilosopherCount ? ChopstickColours[chopstick - 1] : "#555555";
}

// Writes only what differs from the defaults: the root element sets font-size 14, and SVG starts
// text at x and fills it black, so those attributes are left out. The halo paints a white outline
// 3 wide under the letters (paint-order puts the stroke first), keeping text readable over lines
// and bars.
std::string Draw(const svg::Label& l) {
    std::string out = "<text x=\"" + Number(l.at.x) + "\" y=\"" + Number(l.at.y) + "\"";
    if (!l.kind.empty())
        out += " class=\"" + l.kind + "\"";
    if (l.anchor != Anchor::Start)
        out += l.anchor == Anchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
    if (l.size != 14)
        out += " font-size=\"" + Number(l.size) + "\"";
    if (l.bold)
        out += " font-weight=\"bold\"";
    if (l.fill != "#000000")
        out += " fill=\"" + l.fill + "\"";
    if (l.halo)
        out += " stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";
    return out + ">" + Xml(l.text) + "</text>\n";
}

// `rest` is appended right after stroke-width, so it must begin with a space; each line ends its
// own row with a newline.
std::string Line(svg::Point a, svg::Point b, const std::string& colour, double width,
                 const std::string& rest = {}) {
    return "<line x1=\"" + Number(a.x) + "\" y1=\"" + Number(a.y) + "\" x2=\"" + Number(b.x) + "\" y2=\"" +
           Number(b.y) + "\" stroke=\"" + colour + "\" stroke-width=\"" + Number(width) + "\"" + rest +
           "/>\n";
}

// Unlike Line, Rect and Circle add the space before `rest` themselves and no newline, so callers
// append "\n" or close a group after them.
std::string Rect(const svg::Box& b, const std::string& rest) {
    return "<rect x=\"" + Number(b.x) + "\" y=\"" + Number(b.y) + "\" width=\"" + Number(b.width) +
           "\" height=\"" + Number(b.height) + "\" " + rest + "/>";
}

std::string Circle(const svg::Circle& c, const std::string& rest) {
    return "<circle cx=\"" + Number(c.centre.x) + "\" cy=\"" + Number(c.centre.y) + "\" r=\"" +
           Number(c.radius) + "\" " + rest + "/>";
}

} // namespace

// Lays the picture out first, then writes it in painting order, since in SVG later elements cover
// earlier ones. Width and height double as the viewBox, so one user unit is one pixel of the
// layout. The ids "arrow", "cycle-arrow", "waiting" and "taken" in defs are referenced below
// through url(#...) and must keep their names.
std::string FormatSvg(const Reading& reading, const TableHistory& history) {
    const svg::Layout layout = svg::Lay(reading, history);
    const std::string width = Number(layout.width), height = Number(layout.height);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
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
        "\"/></pattern>\n"
        "<pattern id=\"taken\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(-45)\"><rect width=\"6\" height=\"6\" fill=\"#eeeeee\"/><rect "
        "width=\"2\" height=\"6\" fill=\"#999999\"/></pattern>\n</defs>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    // The wait-for graph.
    out += "<g id=\"wait-for-graph\">\n";
    // The first two headings are the graph's title and verdict; Planner::Verdict pushes exactly
    // these two before Axis adds the timeline's, which start at index 2 below.
    for (std::size_t i = 0; i < layout.headings.size() && i < 2; ++i)
        out += Draw(layout.headings[i]);
    // Table first, then the seats' dashed rings, then the hold lines, so that the chopstick boxes
    // drawn next cover the lines' ends.
    out +=
        Circle(layout.table, "class=\"table\" fill=\"#f5e6c8\" stroke=\"#8b6f47\" stroke-width=\"3\"") + "\n";
    for (const svg::Circle& seat : layout.seats)
        out +=
            Circle(seat, "class=\"seat\" fill=\"none\" stroke=\"#bbbbbb\" stroke-dasharray=\"4 4\"") + "\n";
    // A holder's line ends in his chopstick's middle, beneath its box.
    for (const svg::HoldLine& h : layout.holds)
        out += Line(h.from, h.to, ColourOf(h.chopstick), 2,
                    " class=\"holds\" stroke-dasharray=\"3 3\" opacity=\"0.7\"");
    // A chopstick lying on the table gets a solid white box; one that is taken gets a grey fill
    // and a dashed border, both outlined in its own colour.
    for (const svg::ChopstickBox& c : layout.chopsticks)
        out += "<g class=\"chopstick\">" +
               Rect(c.box, "rx=\"6\" fill=\"" + std::string(c.onTable ? "#ffffff" : "#eeeeee") +
                               "\" stroke=\"" + ColourOf(c.number) + "\" stroke-width=\"3\"" +
                               (c.onTable ? "" : " stroke-dasharray=\"5 3\"")) +
               "\n" + Draw(c.title) + Draw(c.state) + "</g>\n";
    // Arrows go before the thread circles; their ends already stop at the circles' rims, so the
    // circles do not hide them. Arrows of a cycle are twice as thick, red, and end in the smaller
    // cycle arrowhead.
    for (const svg::WaitArrow& w : layout.waits)
        out += "<g class=\"" + std::string(w.cycle ? "waits-for cycle" : "waits-for") + "\">\n" +
               Line(w.from, w.to, w.cycle ? CycleColour : "#333333", w.cycle ? 4 : 2,
                    w.cycle ? " marker-end=\"url(#cycle-arrow)\"" : " marker-end=\"url(#arrow)\"") +
               "</g>\n";
    // A thread in a cycle gets a red ring 4 wide instead of 2.
    for (const svg::ThreadNode& t : layout.threads)
        out +=
            "<g class=\"thread\">" +
            Circle(t.circle, "fill=\"#fdfefe\" stroke=\"" + std::string(t.inCycle ? CycleColour : "#34495e") +
                                 "\" stroke-width=\"" + (t.inCycle ? "4" : "2") + "\"") +
            "\n" + Draw(t.name) + Draw(t.process) + "</g>\n";
    // The arrows' labels last, over every circle and line.
    for (const svg::WaitArrow& w : layout.waits)
        out += "<g class=\"" + std::string(w.cycle ? "wait-label cycle" : "wait-label") + "\">" +
               Draw(w.label) + "</g>\n";
    // Names of the seats where no philosopher thread sits in the graph.
    for (const svg::Label& l : layout.seatNames)
        out += Draw(l);
    out += "</g>\n";

    // The timeline.
    out += "<g id=\"timeline\">\n";
    for (std::size_t i = 2; i < layout.headings.size(); ++i)
        out += Draw(layout.headings[i]);
    // Lanes alternate between two background shades by index parity, lane 0 taking the second one.
    for (std::size_t i = 0; i < layout.lanes.size(); ++i) {
        const svg::Lane& l = layout.lanes[i];
        out += Rect(l.box, "class=\"lane\" fill=\"" + std::string(i % 2 ? "#f8f9f9" : "#eef2f3") + "\"") +
               "\n" + Draw(l.name) + Draw(l.detail);
    }
    if (layout.axisBreak) {
        const svg::Mark& m = *layout.axisBreak;
        out += "<g class=\"axis-break\">" + Rect({m.x - 5, m.top, 10, m.bottom - m.top}, "fill=\"#ffffff\"") +
               Line({m.x - 3, m.top}, {m.x - 3, m.bottom}, m.colour, 1, " stroke-dasharray=\"4 3\"") +
               Line({m.x + 3, m.top}, {m.x + 3, m.bottom}, m.colour, 1, " stroke-dasharray=\"4 3\"") +
               "</g>\n";
    }
    for (const svg::Mark& m : layout.marks)
        out += "<g class=\"" + m.kind + "\">" +
               Line({m.x, m.top}, {m.x, m.bottom}, m.colour, 3, m.dashed ? " stroke-dasharray=\"6 4\"" : "") +
               "</g>\n";
    // Waiting bars use the striped pattern, taken bars the grey hatch with a dashed outline in the
    // chopstick's colour, held bars a solid fill; each group carries a title element, which
    // viewers show on hover, and a label only where the layout found room for one.
    for (const svg::Bar& b : layout.bars) {
        const std::string colour = ColourOf(b.chopstick);
        const std::string look =
            b.kind == BarKind::Waiting ? "fill=\"url(#waiting)\" stroke=\"" + std::string(WaitColour) + "\""
            : b.kind == BarKind::Taken
                ? "fill=\"url(#taken)\" stroke=\"" + colour + "\" stroke-dasharray=\"3 2\""
                : "fill=\"" + colour + "\" stroke=\"" + colour + "\"";
        out += "<g class=\"" +
               std::string(b.kind == BarKind::Waiting ? "bar waiting"
                           : b.kind == BarKind::Taken ? "bar taken"
                                                      : "bar holding") +
               "\">" + Rect(b.box, look) + "<title>" + Xml(b.title) + "</title>" +
               (b.label ? Draw(*b.label) : "") + "</g>\n";
    }
    // The moments' labels over the bars, their lines under them.
    for (const svg::Mark& m : layout.marks)
        out += "<g class=\"" + m.kind + "-label\">" + Draw(m.label) + "</g>\n";
    // The legend lines sit below the lanes.
    for (const svg::Label& l : layout.legend)
        out += Draw(l);
    // Closes both the timeline group and the root element.
    out += "</g>\n</svg>\n";
    return out;
}

} // namespace inspector
