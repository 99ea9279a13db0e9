#include "inspector/Text.h"

#include <cstdio>

namespace inspector {

namespace {

// Unicode bidirectional marks, embeddings, overrides and isolates, plus the line and paragraph
// separators, which can reorder or break shown text.
bool Reorders(char32_t code) {
    return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029;
}

} // namespace

// Requires at < text.size(); an invalid unit always has length 1 and carries the lead byte as its
// code.
TextUnit TextUnitAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(at);
    // E.g. lead 0xE2 has top nibble 0xE, giving 3; continuation bytes (0x80–0xBF) and 0xF8 and up
    // give 0.
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xe  ? 3
                               : (c >> 3) == 0x1e ? 4
                                                  : 0;
    const TextUnit invalid{TextUnit::Invalid, 1, c};
    if (length == 0 || at + length > text.size())
        return invalid;
    // Keeps the lead byte's payload bits: for length 3, 0x7f >> 3 leaves 0x0f.
    char32_t code = length == 1 ? c : c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xc0) != 0x80)
            return invalid;
        code = (code << 6) | (byte(at + k) & 0x3f);
    }
    static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below Smallest[2] = 0x80), values past U+10FFFF
    // and surrogates.
    if (code < Smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return invalid;
    const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f) || Reorders(code);
    return {control ? TextUnit::Control : TextUnit::Plain, length, code};
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const TextUnit unit = TextUnitAt(text, at);
        if (unit.kind == TextUnit::Invalid)
            out += "\xef\xbf\xbd";
        else if (unit.kind == TextUnit::Control)
            out += '?';
        else
            out.append(text.substr(at, unit.length));
        at += unit.length;
    }
    return out;
}

std::string JsonText(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const TextUnit unit = TextUnitAt(text, at);
        if (unit.kind == TextUnit::Invalid) {
            out += "\\ufffd";
        } else if (unit.kind == TextUnit::Control) {
            char escaped[8];
            // Control codes here are at most 0x2069, so four hex digits suffice and the six
            // characters plus NUL fit.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit.code));
            out += escaped;
        } else if (unit.code == '"' || unit.code == '\\') {
            out += '\\';
            out += static_cast<char>(unit.code);
        } else {
            out.append(text.substr(at, unit.length));
        }
        at += unit.length;
    }
    return out + "\"";
}

} // namespace inspector
