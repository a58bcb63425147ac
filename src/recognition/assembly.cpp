#include "recognition/assembly.h"

#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"

namespace slv::recognition {

namespace {

std::string shown(const std::filesystem::path& p) {
    std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// A field as the message shows it: without surrounding white space and cut
// short, since a damaged file may hold one endless line.
std::string in_quotes(uview field) {
    ustr s = py::strip(field);
    if (s.size() > 40) s = s.substr(0, 40) + U"…";
    return "«" + to_utf8(s) + "»";
}

}  // namespace

align::Segs read_map(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = read_file(path);
    } catch (const std::filesystem::filesystem_error&) {
        throw UserError("Не удалось прочитать карту сборки «" + shown(path) + "».");
    }
    ustr text;
    try {
        text = from_utf8(bytes);
    } catch (const UnicodeError&) {
        throw UserError("Карта сборки «" + shown(path) + "» записана не в кодировке UTF-8.");
    }
    align::Segs segs;
    size_t pos = 0, line_no = 0;
    while (pos < text.size()) {
        // Lines end as in a file read in text mode: "\n", "\r\n" or "\r".
        size_t end = text.find_first_of(U"\r\n", pos);
        uview line = uview(text).substr(pos, end == ustr::npos ? ustr::npos : end - pos);
        if (end == ustr::npos)
            pos = text.size();
        else
            pos = end + (text[end] == U'\r' && end + 1 < text.size() && text[end + 1] == U'\n' ? 2 : 1);
        ++line_no;
        std::vector<ustr> f = py::split(line, U"\t");
        if (f.size() < 3) continue;
        double v[3];
        for (int i = 0; i < 3; ++i) {
            try {
                v[i] = py::to_float(uview(f[size_t(i)]));
            } catch (const py::ValueError&) {
                throw UserError("В строке " + std::to_string(line_no) + " карты сборки «" + shown(path) +
                                "» вместо числа стоит " + in_quotes(f[size_t(i)]) + ".");
            }
        }
        segs.push_back({v[0], v[1], v[2]});
    }
    return segs;
}

}  // namespace slv::recognition
