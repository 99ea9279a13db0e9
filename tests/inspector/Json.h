/*
 * Reads a JSON text into a tree of Json values. Each value is tagged by kind and fills only the
 * field for that kind: boolean, number, text, items for arrays, or the parallel names and values
 * for objects. Parse drives a recursive descent in which ParseValue skips white space, then tries
 * the literals, a string, a container and finally a number. All the helpers advance one shared
 * position that they take by reference. Objects keep their members' order and any repeated names;
 * operator[] returns the first match or a shared Null value.
 */
#pragma once

// Just enough of a JSON reader for the tests to read what the inspector prints.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // An object's members in document order: names[i] is the name of values[i].
    std::vector<std::string> names;
    std::vector<Json> values;

    const Json& operator[](const std::string& key) const {
        // One Null value is shared by every failed lookup, so a chain such as json["a"]["b"] on
        // absent keys still yields a value whose IsNull is true.
        static const Json missing;
        // A linear search over the names; when a name is repeated, the first one wins.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key)
                return values[i];
        return missing;
    }
    bool IsNull() const { return kind == Null; }
    // Truncates toward zero: a number of 4242.9 gives 4242.
    long Int() const { return static_cast<long>(number); }
    const std::vector<std::string>& Keys() const { return names; }

    // nullopt unless `document` is one JSON value followed by white space only.
    static std::optional<Json> Parse(const std::string& document) {
        std::size_t at = 0;
        auto value = ParseValue(document, at);
        SkipSpace(document, at);
        // Text after the value fails the whole document: for "1 2" the position stops at 2, short
        // of the size 3.
        if (!value || at != document.size())
            return std::nullopt;
        return value;
    }

private:
    static void SkipSpace(const std::string& s, std::size_t& at) {
        // Only the four JSON white-space characters are skipped; anything else ends the skip.
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
            ++at;
    }

    static bool Literal(const std::string& s, std::size_t& at, const char* word) {
        const std::string w(word);
        // Compares at most w.size() characters, so a cut-off word such as "tru" at the end simply
        // mismatches. On a mismatch the position is left where it was.
        if (s.compare(at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }

    static std::optional<std::string> ParseString(const std::string& s, std::size_t& at) {
        if (at >= s.size() || s[at] != '"')
            return std::nullopt;
        std::string out;
        // Starts one past the opening quote; on success the position ends just past the closing
        // quote.
        for (++at; at < s.size(); ++at) {
            const char c = s[at];
            if (c == '"') {
                ++at;
                return out;
            }
            // Raw control characters are refused, while bytes of 0x80 and above are copied
            // through, so UTF-8 text passes byte for byte.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++at >= s.size())
                return std::nullopt;
            switch (s[at]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                // The position is on 'u'. The four hex digits sit at at+1 to at+4, and at least
                // one more character, the closing quote, must follow.
                if (at + 4 >= s.size())
                    return std::nullopt;
                const unsigned code = std::stoul(s.substr(at + 1, 4), nullptr, 16);
                // Leaves the position on the last digit, so the loop's ++at steps past it.
                at += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xc0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                } else {
                    out += static_cast<char>(0xe0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                }
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // Reached when the text ends before a closing quote.
        return std::nullopt;
    }

    static std::optional<Json> ParseValue(const std::string& s, std::size_t& at) {
        SkipSpace(s, at);
        Json value;
        if (at >= s.size())
            return std::nullopt;
        // A fresh value is already of kind Null, so it is returned as it is.
        if (Literal(s, at, "null"))
            return value;
        if (Literal(s, at, "true") || Literal(s, at, "false")) {
            value.kind = Bool;
            // A failed Literal leaves the position alone, so "false" is tried at the same place.
            // Afterwards the position is past the word: "true" ends in "ue" and "false" in "se".
            value.boolean = s[at - 1] == 'e' && s[at - 2] == 'u';
            return value;
        }
        if (s[at] == '"') {
            auto text = ParseString(s, at);
            if (!text)
                return std::nullopt;
            value.kind = String;
            value.text = *text;
            return value;
        }
        if (s[at] == '[' || s[at] == '{') {
            // Arrays and objects share one loop. The object flag decides whether each member is
            // preceded by a name and a colon, and where it is stored.
            const bool object = s[at] == '{';
            const char close = object ? '}' : ']';
            value.kind = object ? Object : Array;
            ++at;
            SkipSpace(s, at);
            // Only an empty container closes here. A trailing comma, as in "[1,]", fails because
            // no value can start at ']'.
            if (at < s.size() && s[at] == close) {
                ++at;
                return value;
            }
            for (;;) {
                std::string key;
                if (object) {
                    SkipSpace(s, at);
                    auto name = ParseString(s, at);
                    SkipSpace(s, at);
                    if (!name || at >= s.size() || s[at] != ':')
                        return std::nullopt;
                    ++at;
                    key = *name;
                }
                auto item = ParseValue(s, at);
                if (!item)
                    return std::nullopt;
                if (object) {
                    value.names.push_back(key);
                    value.values.push_back(std::move(*item));
                } else {
                    value.items.push_back(std::move(*item));
                }
                SkipSpace(s, at);
                // After each member, a comma goes on and the matching bracket ends the container.
                // Anything else fails, including the other kind of bracket or the end of the text.
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == close) {
                    ++at;
                    return value;
                }
                return std::nullopt;
            }
        }
        char* end = nullptr;
        // strtod reads from the current position, and end marks the first character it left. For
        // "42," end points at ',' and the position moves on by 2.
        value.number = std::strtod(s.c_str() + at, &end);
        if (end == s.c_str() + at)
            return std::nullopt;
        value.kind = Number;
        at = static_cast<std::size_t>(end - s.c_str());
        return value;
    }
};
