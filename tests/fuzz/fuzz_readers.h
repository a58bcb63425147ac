#pragma once
// What each fuzz target does with one input, shared with the normal test
// suite, which replays the seed corpora and the kept crash inputs. A refusal
// the reader promises is fine; anything else escapes (and the fuzzer reports
// it), as do crashes and sanitizer findings.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/errors.h"
#include "base/json.h"
#include "base/mime.h"
#include "base/zip.h"
#include "book/docx.h"
#include "book/epub.h"
#include "book/markup.h"
#include "book/mobi.h"
#include "book/rtf.h"
#include "fuzz_input.h"

namespace slv::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void epub(const uint8_t* data, size_t size) {
    static const auto path = scratch(".epub");
    if (!write_package(path, data, size)) return;
    try {
        book::read_epub(path);
    } catch (const zip::BadZipFile&) {
    } catch (const std::filesystem::filesystem_error&) {
    } catch (const UserError&) {
        // The reader's refusals: no package document, too much to inflate.
    }
}

// Run with no office program on PATH: a package without text must not start
// a conversion.
inline void docx(const uint8_t* data, size_t size) {
    static const auto path = scratch(".docx");
    if (!write_package(path, data, size)) return;
    try {
        book::read_docx(path);
    } catch (const UserError&) {
        // The two refusals when neither the package nor a conversion gives text.
    } catch (const zip::BadZipFile&) {
        // A main part that the package lacks.
    } catch (const std::filesystem::filesystem_error&) {
    }
}

inline void mobi(const uint8_t* data, size_t size) {
    try {
        book::_from_xml(book::_mobi_text(bytes(data, size)));
    } catch (const UserError&) {
        // Every damaged file is refused with a Russian sentence.
    }
    book::_palmdoc(bytes(data, size));
}

inline void rtf(const uint8_t* data, size_t size) { book::_clean(book::_rtf_text(bytes(data, size))); }

inline void walk(const mime::Part& p) {
    p.content_type();
    p.param("charset");
    p.decoded();
    for (const auto& c : p.parts) walk(c);
}

inline void mime(const uint8_t* data, size_t size) {
    mime::Part m = mime::parse(bytes(data, size));
    walk(m);
    mime::first_body(m, "text/html");
}

// What the reader accepts must write and read back the same.
inline void json(const uint8_t* data, size_t size) {
    json::Value v;
    try {
        v = json::parse(bytes(data, size));
    } catch (const json::JsonError&) {
        return;
    }
    std::string once = json::dumps(v);
    std::string twice = json::dumps(json::parse(once));
    if (once != twice) throw std::logic_error("written differently after reading back: " + once + " / " + twice);
}

inline void zip(const uint8_t* data, size_t size) {
    try {
        auto z = zip::Archive::from_bytes(bytes(data, size));
        for (size_t i = 0; i < z.names().size(); ++i) {
            try {
                z.size(i);
                z.read(i, 1 << 20);
                z.read(z.names()[i], 1 << 20);
            } catch (const zip::BadZipFile&) {
            }
        }
    } catch (const zip::BadZipFile&) {
    }
}

}  // namespace slv::fuzz
