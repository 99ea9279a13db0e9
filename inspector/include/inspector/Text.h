#pragma once

// Texts that come from elsewhere (thread and program names, file names), made fit to print in the
// inspector's outputs.

#include <string>
#include <string_view>

namespace inspector {

// One character of `text` as the outputs treat it: a byte that is no part of valid UTF-8, a control
// character (C0, DEL, C1) or a character that reorders or breaks the text around it (bidirectional
// controls, line and paragraph separators), or a plain character of `length` bytes.
struct TextUnit {
    enum Kind { Plain, Invalid, Control };
    Kind kind;
    std::size_t length; // bytes of `text` it takes
    char32_t code;      // the character; the byte for Invalid
};
TextUnit TextUnitAt(std::string_view text, std::size_t at);

// `text` safe to print on a terminal or to put in any UTF-8 document: invalid bytes become U+FFFD, control
// and bidirectional characters "?". Every other character stays as it is.
std::string Printable(std::string_view text);

// `text` as a JSON string, quotes included: invalid bytes as \ufffd, control and bidirectional
// characters escaped (\u001b, \u202e), so the document is valid and prints safely.
std::string JsonText(std::string_view text);

} // namespace inspector
