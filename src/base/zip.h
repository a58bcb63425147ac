#pragma once
// Reading ZIP archives (libzip), from a file or from bytes in memory, and
// writing them.
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace slv::zip {

// A file that is not a ZIP archive, or a member that cannot be read.
class BadZipFile : public Error {
public:
    BadZipFile(const std::string& what, std::string member = {}, std::string reason = {}, bool not_zip = false)
        : Error(what), member(std::move(member)), reason(std::move(reason)), not_zip(not_zip) {}
    const char* type_name() const noexcept override { return "BadZipFile"; }
    std::string member;    // the member concerned, "" for the archive itself
    std::string reason;    // the ZIP library's own words
    bool not_zip = false;  // the file is no ZIP archive at all
};

// How member names without the UTF-8 flag are read: `guess` takes valid
// UTF-8 as such (what tools that forget the flag write), `strict` follows
// the format (code page 437 unless flagged).
enum class Names { guess, strict };

class Archive {
public:
    // Throws BadZipFile (and std::filesystem::filesystem_error for a file
    // that cannot be opened).
    static Archive open(const std::filesystem::path& p, Names names = Names::guess);
    // The bytes are copied; the archive does not refer to them afterwards.
    static Archive from_bytes(std::string_view bytes);

    // Member names in the order of the archive's directory.
    const std::vector<std::string>& names() const { return names_; }
    bool has(std::string_view name) const;
    // Index of a name; a repeated name stands for its last entry.
    std::optional<std::size_t> index_of(std::string_view name) const;
    // Uncompressed size as the directory states it.
    std::uint64_t size(std::size_t index) const;
    // The member's bytes; throws BadZipFile when it cannot be read, and when
    // it would be larger than `limit` bytes.
    std::string read(std::size_t index, std::uint64_t limit = UINT64_MAX) const;
    std::string read(std::string_view name, std::uint64_t limit = UINT64_MAX) const;
    // From now on the members read (all reads of this archive and its copies
    // together) may inflate to at most `bytes`; a read that would pass it
    // throws UserError(`refusal`). Extraction to files is not counted.
    void limit_total(std::uint64_t bytes, std::string refusal);
    // Streams the member into a new file at `to`, block by block; throws
    // BadZipFile for the member and filesystem_error for the file.
    void extract(std::size_t index, const std::filesystem::path& to) const;
    // Reads every member through, block by block, so that each one's CRC is
    // checked; throws BadZipFile for the first that does not read whole.
    void check() const;

private:
    struct Handle;
    std::shared_ptr<Handle> h_;
    std::vector<std::string> names_;
};

enum class Method { store, deflate };

// A new archive. Members are added in order, names flagged UTF-8, and the
// whole archive is written by close(); an archive not closed leaves no file.
// Every failure throws BadZipFile (the file system's errors included).
class Writer {
public:
    // Creates or replaces the archive at `p` when it is closed.
    explicit Writer(const std::filesystem::path& p);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `mtime` in seconds since 1970; the format cannot hold times before
    // 1980, which are written as its first day. None: the time of writing.
    void add(const std::string& name, std::string bytes, Method m = Method::deflate,
             std::optional<std::int64_t> mtime = std::nullopt);
    // A member read from the file `src` when the archive is written.
    void add_file(const std::string& name, const std::filesystem::path& src, Method m = Method::deflate,
                  std::optional<std::int64_t> mtime = std::nullopt);
    void close();

private:
    void finish_member(std::int64_t index, const std::string& name, Method m, std::optional<std::int64_t> mtime);
    std::filesystem::path path_;
    void* z_ = nullptr;
    std::deque<std::string> data_;  // member bytes, kept until the archive is written
    bool empty_ = true;
};

// Writes the archive `fill` builds under a temporary name of its own beside p
// (temp_beside) and renames it over p, so that a reader never sees half of
// it; on failure the temporary file goes and p is left as it was.
void write_atomic(const std::filesystem::path& p, const std::function<void(Writer&)>& fill);

}  // namespace slv::zip
