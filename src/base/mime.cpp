/*
 * Turns the text of a mail message into a tree of parts and decodes their bodies. Parsing splits
 * headers from body; when the content type is multipart, it cuts the body at the boundary lines
 * and parses each piece the same way. Bodies stay in their transfer encoding until they are asked
 * for, and the decoding then follows the part's own header. Malformed input is not reported: the
 * code falls back to a default, skips the bad piece or keeps it as it stands.
 */
#include "base/mime.h"

#include <cctype>

namespace slv::mime {

namespace {

// The cast matters here and in the other character calls: passing a negative char to tolower or
// isspace is undefined.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Splits into lines, keeping each line's end out of the text.
std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // A line end at the very end adds no empty last line: "a\n" gives just "a".
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Fills p from msg: headers first, then body, then sub-parts. The order matters, because the
// multipart check and the boundary are read back from the headers just stored. depth counts the
// enclosing parts.
void parse_into(Part& p, std::string_view msg, int depth) {
    // Headers end at the first empty line.
    size_t pos = 0;
    std::string current;
    // Stores the header gathered so far. It runs only when the next header starts or the headers
    // end, since until then a folded line may still extend the value. Only the first colon splits,
    // so a value may contain more of them.
    auto flush = [&] {
        if (current.empty()) return;
        size_t colon = current.find(':');
        if (colon != std::string::npos)
            p.headers.emplace_back(lower(trim(std::string_view(current).substr(0, colon))),
                                   trim(std::string_view(current).substr(colon + 1)));
        current.clear();
    };
    while (pos < msg.size()) {
        size_t nl = msg.find('\n', pos);
        size_t end = nl == std::string_view::npos ? msg.size() : nl;
        std::string_view line = msg.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t next = nl == std::string_view::npos ? msg.size() : nl + 1;
        if (line.empty()) {
            pos = next;
            break;
        }
        // A line starting with a space or tab continues the header before it; the fold becomes one
        // space.
        if ((line[0] == ' ' || line[0] == '\t') && !current.empty()) {
            current += ' ';
            current += trim(line);
        } else if (line.find(':') == std::string_view::npos) {
            // pos is left on this line, so it becomes the first line of the body instead of being
            // lost.
            break;  // not a header: the body starts here
        } else {
            flush();
            current = std::string(line);
        }
        pos = next;
    }
    flush();
    p.body = std::string(msg.substr(std::min(pos, msg.size())));

    // The depth limit bounds the recursion on deeply nested input; a part beyond it keeps its
    // headers and undivided body but gets no sub-parts.
    if (depth > 50 || p.content_type().rfind("multipart/", 0) != 0) return;
    std::string boundary = p.param("boundary");
    if (boundary.empty()) return;
    const std::string open = "--" + boundary, close = open + "--";
    std::vector<std::string_view> ls = lines(p.body);
    bool inside = false;
    std::string chunk;
    // Parses the collected lines as a message of its own, then empties the chunk for the next
    // part.
    auto emit = [&] {
        Part sub;
        parse_into(sub, chunk, depth + 1);
        p.parts.push_back(std::move(sub));
        chunk.clear();
    };
    // Text before the first boundary line and after the closing one belongs to no part and is
    // dropped from the list, though p.body still holds it.
    for (auto line : ls) {
        std::string t = trim(line);
        if (t == close) {
            if (inside) emit();
            // Cleared so that the check after the loop does not emit the same part twice.
            inside = false;
            break;
        }
        if (t == open) {
            if (inside) emit();
            inside = true;
            continue;
        }
        if (inside) {
            chunk.append(line);
            chunk += "\r\n";
        }
    }
    // The closing boundary is absent, as in a cut-off message: the last part is kept with what has
    // arrived.
    if (inside) emit();
}

}  // namespace

// Names are stored in lower case and compared exactly, so name must be lower case. Of repeated
// headers the first wins; an absent one gives an empty string.
std::string Part::header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

std::string Part::content_type() const {
    std::string ct = header("content-type");
    std::string t = lower(trim(std::string_view(ct).substr(0, ct.find(';'))));
    // A missing or malformed type counts as text/plain, so callers always get a type with a slash.
    if (t.empty() || t.find('/') == std::string::npos) return "text/plain";
    return t;
}

// Walks the "key=value" pairs after the first ";" of the content type. Keys are lowered before the
// comparison, so name must be lower case; values keep their case, which a boundary needs.
std::string Part::param(std::string_view name) const {
    std::string ct = header("content-type");
    size_t pos = ct.find(';');
    while (pos != std::string::npos) {
        size_t next = pos + 1;
        // A quoted value may hold ";".
        size_t eq = ct.find('=', next);
        if (eq == std::string::npos) break;
        std::string key = lower(trim(std::string_view(ct).substr(next, eq - next)));
        std::string value;
        size_t v = eq + 1;
        while (v < ct.size() && std::isspace(static_cast<unsigned char>(ct[v]))) ++v;
        size_t after;
        if (v < ct.size() && ct[v] == '"') {
            size_t q = v + 1;
            while (q < ct.size() && ct[q] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (ct[q] == '\\' && q + 1 < ct.size()) ++q;
                value += ct[q++];
            }
            // The search starts at the closing quote, which skips a ";" inside the value.
            after = ct.find(';', q);
        } else {
            after = ct.find(';', v);
            value = trim(std::string_view(ct).substr(v, (after == std::string::npos ? ct.size() : after) - v));
        }
        if (key == name) return value;
        pos = after;
    }
    return {};
}

std::string Part::decoded() const {
    std::string enc = lower(trim(header("content-transfer-encoding")));
    if (enc == "base64") return base64_decode(body);
    if (enc == "quoted-printable") return quoted_printable_decode(body);
    // Other encodings, and a missing header, leave the body as it is.
    return body;
}

Part parse(std::string_view message) {
    Part p;
    parse_into(p, message, 0);
    return p;
}

namespace {
// Depth first in document order, the part itself before its children. The result points into p and
// is valid only as long as p is.
const Part* find_type(const Part& p, std::string_view type) {
    if (p.content_type() == type) return &p;
    for (auto& sub : p.parts)
        if (auto* r = find_type(sub, type)) return r;
    return nullptr;
}
}  // namespace

// An empty result means either no part of that type or one with an empty body.
std::string first_body(const Part& message, std::string_view type) {
    const Part* p = find_type(message, type);
    return p ? p->decoded() : std::string();
}

// Gathers six bits per character and emits a byte whenever eight are there. "TWE=": T and W (19,
// 22) give 12 bits, so "M" goes out and 4 remain; E adds 6, "a" goes out, and the 2 left at "="
// are dropped. Characters outside the alphabet, line breaks among them, are skipped.
std::string base64_decode(std::string_view s) {
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else continue;
        buf = (buf << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buf >> bits) & 0xFF);
        }
    }
    return out;
}

std::string quoted_printable_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {  // soft line break
            ++i;
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            continue;
        }
        // Both digits are checked against the end of the input first, so a trailing "=" or "=4"
        // gives -1 and takes the branch that keeps the "=".
        int a = i + 1 < s.size() ? hexval(s[i + 1]) : -1, b = i + 2 < s.size() ? hexval(s[i + 2]) : -1;
        if (a >= 0 && b >= 0) {
            out += char(a * 16 + b);
            // Two digits are used up here and the loop steps over the "=": "=D0" becomes the
            // single byte 13 * 16 + 0 = 208.
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

}  // namespace slv::mime
