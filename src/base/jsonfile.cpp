/*
 * Formats a time in seconds as minutes and seconds, and keeps JSON values in files where an
 * unreadable, broken or null file counts as no value.
 */
#include "base/jsonfile.h"

#include <cmath>

#include "base/files.h"
#include "base/py.h"

namespace slv::text {

namespace {

// Width 4 is two digits, the point and one decimal: 5.3 becomes "05.3".
std::string seconds_field(double s) { return py::zfill(py::fixed(s, 1), 4); }

}  // namespace

std::string fmt(double t) {
    // Rounding must come before the split: 59.96 becomes 60.0 and gives "1:00.0", where splitting
    // first would give "0:60.0".
    double r = py::py_round(t, 1);
    double minutes = py::floordiv(r, 60.0);
    if (std::isnan(minutes)) throw py::ValueError("cannot convert float NaN to integer");
    if (std::isinf(minutes)) throw py::OverflowError("cannot convert float infinity to integer");
    std::string m = py::fixed(minutes, 0);  // exact integer digits, whatever the size
    // -0.04 rounds to -0.0, whose floor quotient is also -0.0 and would print its sign.
    if (m == "-0") m = "0";
    return m + ":" + seconds_field(py::mod(r, 60.0));
}

std::string fmt(std::int64_t t) {
    return std::to_string(py::floordiv(t, std::int64_t(60))) + ":" +
           seconds_field(double(py::mod(t, std::int64_t(60))));
}

void save_json(const fs::path& path, const json::Value& obj) {
    write_atomic(path, json::dumps(obj));
}

std::optional<json::Value> load_json(const fs::path& path) {
    std::string data;
    try {
        data = read_file(path);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    try {
        json::Value v = json::parse(data);
        if (v.is_null()) return std::nullopt;
        return v;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

}  // namespace slv::text
