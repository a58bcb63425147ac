#pragma once
// Turning a fuzzer's bytes into the files the readers open.
//
// Package readers (EPUB, DOCX) reach their interesting code only through a
// well-formed archive, which random bytes almost never are. So an input that
// does not start with "PK" is a list of members, each a name line and its
// content, separated by lines "@@"; it is written as a stored archive. An
// input that starts with "PK" is written as it is, to exercise the ZIP reader.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"

namespace slv::fuzz {

namespace fs = std::filesystem;

// One file per process and extension, reused for every input.
inline fs::path scratch(const char* ext) {
    return fs::temp_directory_path() / os::u8path("slv-fuzz-" + std::to_string(::getpid()) + ext);
}

inline std::vector<std::pair<std::string, std::string>> members(std::string_view in) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string_view sep = "\n@@\n";
    size_t start = 0;
    while (start <= in.size()) {
        size_t end = in.find(sep, start);
        if (end == std::string_view::npos) end = in.size();
        std::string_view chunk = in.substr(start, end - start);
        size_t nl = chunk.find('\n');
        std::string_view name = chunk.substr(0, nl);
        std::string_view body = nl == std::string_view::npos ? std::string_view() : chunk.substr(nl + 1);
        if (!name.empty() && name.find('\0') == std::string_view::npos) out.emplace_back(name, body);
        start = end + sep.size();
    }
    return out;
}

// Writes the input as a package at `path`; false when libzip refuses the
// member list (a name it cannot store), which is no finding.
inline bool write_package(const fs::path& path, const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.starts_with("PK")) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(in.data(), std::streamsize(in.size()));
        return bool(f);
    }
    int err = 0;
    zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    auto list = members(in);
    for (auto& [name, body] : list) {
        zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
        zip_int64_t i = s ? zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0) {
            if (s) zip_source_free(s);
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    if (list.empty()) {
        // libzip writes nothing for an empty archive: give the reader an empty file.
        zip_discard(z);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        return bool(f);
    }
    return zip_close(z) == 0 || (zip_discard(z), false);
}

}  // namespace slv::fuzz
