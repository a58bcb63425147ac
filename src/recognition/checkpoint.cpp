/*
 * Reads a PyTorch checkpoint, a zip archive with a pickled description and one record per tensor
 * storage, into a JSON config and a list of named raw tensors. Archive finds and reads records,
 * using Places to point into the mapped file instead of copying where it can. Machine runs the
 * pickle's commands on a stack, accepts only a fixed list of class names, and asks Archive for a
 * storage when the pickle first refers to it. read_archive joins these steps, turns the config
 * objects into plain JSON, and checks the checksums of the records left in place last, before
 * anything is returned. Damage found on the way ends the load with a CheckpointError.
 */
#include "recognition/checkpoint.h"

#include <zip.h>

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "os/os.h"
#include "recognition/engine/crc32.h"
#include "recognition/engine/mapped_file.h"

namespace slv::recognition {

namespace {

// Being noreturn, it lets the callers end a branch or a whole function here without a return
// value.
[[noreturn]] void fail(const std::string& what) {
    throw CheckpointError("Файл модели повреждён или не подходит: " + what + ".");
}

// ---- zip container ---------------------------------------------------------

// Where each record's bytes lie in a mapped archive, from its central
// directory and local headers, read by ourselves: libzip tells no offsets.
// A record it cannot place (or that is not stored plainly) is left out, and
// is then read through libzip, which reports what is wrong with it.
struct Placed {
    // The offset counts from the start of the file to the record's data, past its local header;
    // the size is in bytes, the same packed and unpacked, since only stored records are placed.
    uint64_t at, size;
    uint32_t crc;
};

// Works entirely in the constructor, after which the map does not change. Where the directory
// stops making sense it returns early and keeps the records placed so far; the rest take the
// copying path.
class Places {
public:
    explicit Places(std::span<const unsigned char> f) : f_(f) {
        uint64_t eocd = 0;
        // With at least 64 bytes, the subtractions below, such as size - 56 and size - 46, cannot
        // wrap around.
        if (f.size() < 64) return;
        // The end record is 22 bytes plus a comment of up to 65535, so the search starts 22 bytes
        // before the end and walks back until the comment would be too long or the file begins.
        for (uint64_t i = f.size() - 22;; --i) {
            if (u32(i) == 0x06054b50) {
                eocd = i;
                break;
            }
            if (i == 0 || f.size() - i > 22 + 0xFFFF) return;
        }
        uint64_t entries = u16(eocd + 10), cd = u32(eocd + 16);
        // A count or offset of all ones means that the real value is in the zip64 end record. Its
        // locator is 20 bytes long and sits right before the ordinary end record, hence the check
        // that those bytes exist.
        if ((entries == 0xFFFF || cd == 0xFFFFFFFF) && eocd >= 20 && u32(eocd - 20) == 0x07064b50) {
            const uint64_t z = u64(eocd - 20 + 8);
            if (z > f.size() - 56 || u32(z) != 0x06064b50) return;
            entries = u64(z + 32);
            cd = u64(z + 48);
        }
        // p walks the directory entry by entry. The signature and the room for the 46 fixed bytes
        // are tested anew for each entry, so an absurd entry count ends at the first position that
        // is not an entry.
        uint64_t p = cd;
        for (uint64_t e = 0; e < entries; ++e) {
            if (p > f.size() - 46 || u32(p) != 0x02014b50) return;
            const unsigned method = u16(p + 10), nlen = u16(p + 28), elen = u16(p + 30), clen = u16(p + 32);
            const uint32_t crc = uint32_t(u32(p + 16));
            uint64_t csize = u32(p + 20), usize = u32(p + 24), local = u32(p + 42);
            // The name and the extra field are read below and must lie inside the file. The
            // comment is only stepped over, and the test at the next entry catches one that runs
            // past the end.
            if (p + 46 + nlen + elen > f.size()) return;
            // The 64-bit values, in this order, for the fields that are all ones.
            for (uint64_t x = p + 46 + nlen; x + 4 <= p + 46 + nlen + elen;) {
                const uint64_t id = u16(x), len = u16(x + 2), end = x + 4 + len;
                if (end > p + 46 + nlen + elen) break;
                if (id == 1) {
                    uint64_t q = x + 4;
                    // Only fields that are all ones take a value, so positions shift: if just the
                    // local offset is all ones, the first eight bytes are the offset, not a size.
                    for (uint64_t* v : {&usize, &csize, &local})
                        if (*v == 0xFFFFFFFF && q + 8 <= end) *v = u64(q), q += 8;
                }
                x = end;
            }
            std::string name(reinterpret_cast<const char*>(f.data() + p + 46), nlen);
            // Moved to the next entry before the checks below, so that their continue skips one
            // record and not the rest of the directory.
            p += 46 + nlen + elen + clen;
            if (method != 0 || csize != usize || local > f.size() - 30 || u32(local) != 0x04034b50) continue;
            // The data start comes from the local header's own name and extra lengths, as the
            // extra field there may differ from the directory's. With local 100, a name of 14 and
            // an extra field of 20, the data begin at 100 + 30 + 14 + 20 = 164.
            const uint64_t lnlen = u16(local + 26), lelen = u16(local + 28), at = local + 30 + lnlen + lelen;
            // The size is compared with what is left after at, not added to it, so a huge size
            // cannot overflow. The local name must equal the directory's, or the offset points at
            // some other record.
            if (lnlen != nlen || at > f.size() || csize > f.size() - at ||
                std::memcmp(f.data() + local + 30, name.data(), nlen) != 0)
                continue;
            // emplace keeps the first of two records with the same name, as Archive's own index
            // does.
            map_.emplace(std::move(name), Placed{at, csize, crc});
        }
    }
    // The pointer stays valid as long as this object, since the map is filled only by the
    // constructor.
    const Placed* find(const std::string& name) const {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    // The readers put little-endian bytes together one by one, so they work at odd offsets. They
    // check no bounds; the caller has to make sure the bytes exist.
    uint64_t u16(uint64_t i) const { return f_[i] | uint64_t(f_[i + 1]) << 8; }
    uint64_t u32(uint64_t i) const { return u16(i) | u16(i + 2) << 16; }
    uint64_t u64(uint64_t i) const { return u32(i) | u32(i + 4) << 32; }
    std::span<const unsigned char> f_;
    std::unordered_map<std::string, Placed> map_;
};

// Wraps the libzip handle and offers two ways to a record: read copies it and checks it at once,
// read_into may leave it in the mapping and put its check off to check_in_place.
class Archive {
public:
    // `file`: the archive's mapping, when src reads from it.
    Archive(zip_source_t* src, uint64_t total, std::shared_ptr<const MappedFile> file = nullptr)
        : total_(total), file_(std::move(file)) {
        zip_error_t err;
        zip_error_init(&err);
        // On success the archive owns the source, and zip_discard frees both. On failure the
        // source still belongs to this constructor, and the destructor will not run, so it is
        // freed by hand below.
        za_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
        zip_error_fini(&err);
        if (!za_) {
            zip_source_free(src);
            fail("это не zip-архив или архив обрезан");
        }
        zip_int64_t n = zip_get_num_entries(za_, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), 0);
            if (name) index_.emplace(name, static_cast<zip_uint64_t>(i));
        }
        if (file_) places_.emplace(std::span(file_->data(), file_->size()));
    }
    // Runs before the members are destroyed, so the mapping that libzip reads from is still held
    // by file_ while the archive closes.
    ~Archive() { zip_discard(za_); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::map<std::string, zip_uint64_t>& names() const { return index_; }

    bool has(const std::string& name) const { return index_.count(name) != 0; }

    // The record's bytes into the storage: in place in the mapping when
    // libzip and the record's own headers agree on it (its checksum is
    // checked by check_in_place), else copied.
    void read_into(const std::string& name, Storage& st) {
        zip_stat_t zs = stat(name);
        const Placed* p = places_ ? places_->find(name) : nullptr;
        if (p && (zs.valid & ZIP_STAT_CRC) && zs.comp_method == ZIP_CM_STORE && zs.size == p->size &&
            zs.crc == p->crc) {
            // The storage keeps a share of the mapping next to the span, so the weights stay
            // readable after the Archive is gone.
            st.bytes = std::span(file_->data() + p->at, size_t(p->size));
            st.file = file_;
            // Noted for check_in_place; until that has run, the bytes of this record are
            // unchecked.
            in_place_.push_back({name, st.bytes, p->crc});
            return;
        }
        // The bytes are moved into the storage first and the span is taken from there, so it
        // refers to the vector that lives on.
        st.own = read(name);
        st.bytes = st.own;
    }

    // The checksums of the records read in place, side by side: each is
    // read once, straight from the mapping.
    void check_in_place() const {
        // An exception must not leave an OpenMP loop, so the threads only note a bad record and
        // the error is raised after the loop.
        bool bad = false;
        size_t first = 0;
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t i = 0; i < in_place_.size(); ++i) {
            const Pending& r = in_place_[i];
            if (engine::zip_crc32(0, r.bytes.data(), r.bytes.size()) != r.crc) {
#pragma omp critical
                // Keeping the lowest index makes the message name the same record whichever thread
                // finishes first.
                if (!bad || i < first) bad = true, first = i;
            }
        }
        if (bad) fail("запись «" + in_place_[first].name + "» обрезана или испорчена");
    }

    std::vector<unsigned char> read(const std::string& name) const {
        const zip_stat_t st = stat(name);
        const zip_uint64_t index = index_.at(name);
        // Torch writes every record uncompressed; a packed one would let a
        // tiny file claim any size.
        if (st.comp_method != ZIP_CM_STORE) fail("запись «" + name + "» сжата");
        // Checked before the buffer is allocated, so a false size in the directory cannot ask for
        // more memory than the file has bytes.
        if (st.size > total_) fail("запись «" + name + "» длиннее самого файла");
        std::vector<unsigned char> out(static_cast<size_t>(st.size));
        zip_file_t* f = zip_fopen_index(za_, index, 0);
        if (!f) fail("запись «" + name + "» не открывается");
        size_t got = 0;
        // zip_fread may return fewer bytes than asked for, so reading goes on until the buffer is
        // full or a call gives nothing more.
        while (got < out.size()) {
            zip_int64_t r = zip_fread(f, out.data() + got, out.size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        // Reading to the end checks the CRC; one more read reports a mismatch.
        unsigned char extra;
        // Only 0, a proper end of the record, is accepted: -1 reports an error, and 1 would mean
        // more data than the stated size. An empty record skips the loop and gets its check from
        // this read alone.
        zip_int64_t tail = got == out.size() ? zip_fread(f, &extra, 1) : -1;
        zip_fclose(f);
        if (got != out.size() || tail != 0) fail("запись «" + name + "» обрезана или испорчена");
        return out;
    }

private:
    zip_stat_t stat(const std::string& name) const {
        auto it = index_.find(name);
        if (it == index_.end()) fail("в архиве нет записи «" + name + "»");
        zip_stat_t st;
        zip_stat_init(&st);
        // The size and packing method must be marked as present, since callers rely on both. The
        // checksum is not demanded here: read_into tests for it and copies the record if it is
        // absent.
        if (zip_stat_index(za_, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_COMP_METHOD))
            fail("запись «" + name + "» не читается");
        return st;
    }

    struct Pending {
        std::string name;
        std::span<const unsigned char> bytes;
        uint32_t crc;
    };
    zip_t* za_ = nullptr;
    uint64_t total_;
    std::map<std::string, zip_uint64_t> index_;
    std::shared_ptr<const MappedFile> file_;
    std::optional<Places> places_;
    std::vector<Pending> in_place_;
};

// ---- pickle objects ----------------------------------------------------------

struct Obj {
    enum Kind { None, Bool, Int, Float, Str, Tuple, List, Dict, Global, Instance, StorageRef, Tensor, Mark };
    Kind kind = None;
    bool b = false;
    int64_t i = 0;
    double f = 0;
    std::string s;                                  // Str; Global: "module name"
    std::vector<Obj*> items;                        // Tuple, List
    std::vector<std::pair<Obj*, Obj*>> dict;        // Dict, in insertion order
    std::unordered_map<std::string, size_t> keys;   // Dict: position of each string key
    const Obj* cls = nullptr;                       // Instance
    Obj* state = nullptr;                           // Instance: what BUILD gave
    std::shared_ptr<const Storage> storage;         // StorageRef
    RawTensor tensor;                               // Tensor
};

// What each known global may do.
enum class Role { Value, Instantiable, OrderedDict, DefaultDict, RebuildTensor, Storage };

// The list of names a pickle may mention; run refuses others as soon as they appear. Nothing of
// Python is executed: the role only selects what the Machine itself does, and a Value may be
// mentioned but neither called nor instantiated.
const std::map<std::string, Role>& known_globals() {
    static const std::map<std::string, Role> m = {
        {"omegaconf.dictconfig DictConfig", Role::Instantiable},
        {"omegaconf.listconfig ListConfig", Role::Instantiable},
        {"omegaconf.base ContainerMetadata", Role::Instantiable},
        {"omegaconf.base Metadata", Role::Instantiable},
        {"omegaconf.nodes AnyNode", Role::Instantiable},
        {"omegaconf.nodes StringNode", Role::Instantiable},
        {"omegaconf.nodes IntegerNode", Role::Instantiable},
        {"omegaconf.nodes FloatNode", Role::Instantiable},
        {"omegaconf.nodes BooleanNode", Role::Instantiable},
        {"typing Any", Role::Value},
        {"__builtin__ dict", Role::Value},
        {"builtins dict", Role::Value},
        {"__builtin__ list", Role::Value},
        {"builtins list", Role::Value},
        {"collections OrderedDict", Role::OrderedDict},
        {"collections defaultdict", Role::DefaultDict},
        {"torch._utils _rebuild_tensor_v2", Role::RebuildTensor},
        {"torch FloatStorage", Role::Storage},
        {"torch HalfStorage", Role::Storage},
        {"torch LongStorage", Role::Storage},
    };
    return m;
}

DType storage_dtype(const std::string& global) {
    if (global == "torch FloatStorage") return DType::Float32;
    if (global == "torch HalfStorage") return DType::Float16;
    // Only LongStorage is left here, since persistent has checked the role before asking. A new
    // storage type in the list above needs its own line in this function.
    return DType::Int64;
}

// Runs the pickle's commands over a stack of Obj pointers. It keeps pointers into the data and a
// reference to the archive, so both must outlive it, and the Obj that run returns is valid only
// while the Machine lives.
class Machine {
public:
    Machine(const std::vector<unsigned char>& data, Archive& zip, std::string prefix)
        : p_(data.data()), end_(data.data() + data.size()), zip_(zip), prefix_(std::move(prefix)) {}

    Obj* run();

private:
    Obj* make(Obj::Kind k) {
        arena_.push_back(std::make_unique<Obj>());
        arena_.back()->kind = k;
        return arena_.back().get();
    }
    // Compares the length with what is left instead of moving the pointer first, so that a huge
    // length cannot carry it past the end.
    void need(size_t n) const {
        if (static_cast<size_t>(end_ - p_) < n) fail("данные модели обрываются");
    }
    uint32_t u8() { need(1); return *p_++; }
    uint32_t u16() { need(2); uint32_t v = p_[0] | (uint32_t(p_[1]) << 8); p_ += 2; return v; }
    uint32_t u32() {
        need(4);
        uint32_t v = p_[0] | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16) | (uint32_t(p_[3]) << 24);
        p_ += 4;
        return v;
    }
    std::string line() {
        const unsigned char* nl = static_cast<const unsigned char*>(std::memchr(p_, '\n', end_ - p_));
        if (!nl) fail("данные модели обрываются");
        std::string s(reinterpret_cast<const char*>(p_), nl - p_);
        p_ = nl + 1;
        return s;
    }
    // Stops at the latest mark as well as at the bottom of the stack: a command cannot take values
    // from below a mark that is still open.
    Obj* pop() {
        if (stack_.size() <= floor()) fail("в данных модели нарушен порядок");
        Obj* o = stack_.back();
        stack_.pop_back();
        return o;
    }
    Obj* top() {
        if (stack_.size() <= floor()) fail("в данных модели нарушен порядок");
        return stack_.back();
    }
    // The stack height below which pop and top must not reach.
    size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
    // Takes everything pushed since the latest mark, oldest first, and closes the mark. With five
    // values on the stack and a mark at 2, it returns three and leaves two.
    std::vector<Obj*> pop_mark() {
        if (marks_.empty()) fail("в данных модели нарушен порядок");
        size_t m = marks_.back();
        marks_.pop_back();
        std::vector<Obj*> v(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
        stack_.resize(m);
        return v;
    }
    Obj* tuple(std::vector<Obj*> v) {
        Obj* t = make(Obj::Tuple);
        t->items = std::move(v);
        return t;
    }
    void set_item(Obj* d, Obj* k, Obj* v) {
        if (d->kind != Obj::Dict) fail("в данных модели запись в то, что не словарь");
        if (k->kind == Obj::Str) {
            // A repeated string key replaces the value at the key's first position, as in a Python
            // dict. Other kinds of key are not looked up and are simply appended.
            auto [it, fresh] = d->keys.emplace(k->s, d->dict.size());
            if (!fresh) {
                d->dict[it->second].second = v;
                return;
            }
        }
        d->dict.emplace_back(k, v);
    }
    // at cannot miss, because run creates a Global only after finding its name in the list.
    Role role(const Obj* g) const { return known_globals().at(g->s); }
    Obj* call(Obj* fn, Obj* args);
    Obj* persistent(Obj* pid);
    Obj* rebuild_tensor(const std::vector<Obj*>& a);

    const unsigned char* p_;
    const unsigned char* end_;
    Archive& zip_;
    std::string prefix_;
    // Owns every Obj until the Machine ends, so values may be shared or even contain one another.
    // Each is allocated separately, and the raw pointers hold while the vector grows.
    std::vector<std::unique_ptr<Obj>> arena_;
    std::vector<Obj*> stack_;
    // Stack heights at the marks still open, innermost last.
    std::vector<size_t> marks_;
    std::unordered_map<uint32_t, Obj*> memo_;
    // One Storage per key, so that tensors referring to the same key share their bytes and the
    // record is read once.
    std::map<std::string, std::shared_ptr<const Storage>> storages_;
};

int64_t as_int(const Obj* o, const char* what) {
    if (!o || o->kind != Obj::Int) fail(std::string("у тензора неверное поле ") + what);
    return o->i;
}

const std::vector<Obj*>& as_tuple(const Obj* o, const char* what) {
    if (!o || o->kind != Obj::Tuple) fail(std::string("у тензора неверное поле ") + what);
    return o->items;
}

// Resolves a storage reference, a tuple of five: the word "storage", the storage type, the
// record's key, the device and the element count. The device in a[3] is not looked at.
Obj* Machine::persistent(Obj* pid) {
    if (pid->kind != Obj::Tuple || pid->items.size() != 5) fail("неизвестная ссылка на хранилище");
    const auto& a = pid->items;
    if (a[0]->kind != Obj::Str || a[0]->s != "storage" || a[1]->kind != Obj::Global ||
        role(a[1]) != Role::Storage || a[2]->kind != Obj::Str || a[4]->kind != Obj::Int)
        fail("неизвестная ссылка на хранилище");
    DType dt = storage_dtype(a[1]->s);
    const std::string& key = a[2]->s;
    int64_t numel = a[4]->i;
    // A reference into the map: a new key makes an empty slot, which is filled only after the
    // record has been read and its length checked.
    std::shared_ptr<const Storage>& slot = storages_[key];
    if (!slot) {
        // The limit of the 64-bit range divided by 8, the largest element size, keeps the byte
        // count computed below from overflowing.
        if (numel < 0 || static_cast<uint64_t>(numel) > std::numeric_limits<uint64_t>::max() / 8)
            fail("неверный размер хранилища «" + key + "»");
        auto st = std::make_shared<Storage>();
        st->dtype = dt;
        st->numel = numel;
        zip_.read_into(prefix_ + "data/" + key, *st);
        // A record may be longer than described but not shorter; the tensor bounds are later
        // checked against numel, which this ties to real bytes.
        if (st->bytes.size() < static_cast<uint64_t>(numel) * element_size(dt))
            fail("хранилище «" + key + "» короче, чем в описании");
        // Later references must repeat the same type and count, or one set of bytes would be read
        // in two ways.
        slot = std::move(st);
    } else if (slot->dtype != dt || slot->numel != numel) {
        fail("хранилище «" + key + "» описано по-разному");
    }
    Obj* o = make(Obj::StorageRef);
    o->storage = slot;
    return o;
}

bool mul_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Builds a view on a storage from its first four arguments and proves that its elements lie
// inside; further arguments are ignored. Offset, sizes and strides count elements, not bytes.
Obj* Machine::rebuild_tensor(const std::vector<Obj*>& a) {
    if (a.size() < 4 || a[0]->kind != Obj::StorageRef) fail("тензор описан неверно");
    RawTensor t;
    t.storage = a[0]->storage;
    t.offset = as_int(a[1], "offset");
    for (const Obj* x : as_tuple(a[2], "size")) t.size.push_back(as_int(x, "size"));
    for (const Obj* x : as_tuple(a[3], "stride")) t.stride.push_back(as_int(x, "stride"));
    if (t.size.size() != t.stride.size() || t.offset < 0) fail("тензор описан неверно");
    int64_t last = t.offset;  // highest element index touched
    bool empty = false;
    for (size_t k = 0; k < t.size.size(); ++k) {
        if (t.size[k] < 0 || t.stride[k] < 0) fail("тензор описан неверно");
        if (t.size[k] == 0) empty = true;
    }
    if (!empty) {
        // The highest element is the offset plus (size - 1) * stride over the dimensions. With
        // offset 4, sizes 2 and 3 and strides 3 and 1 it is 4 + 3 + 2 = 9, so the storage needs at
        // least 10 elements. Strides are not negative, so the offset itself is the lowest.
        for (size_t k = 0; k < t.size.size(); ++k) {
            int64_t span;
            if (mul_overflows(t.size[k] - 1, t.stride[k], span) || __builtin_add_overflow(last, span, &last))
                fail("тензор описан неверно");
        }
        // An empty tensor touches no element, so its offset may also equal the storage's length.
        if (last >= t.storage->numel) fail("тензор выходит за пределы своего хранилища");
    } else if (t.offset > t.storage->numel) {
        fail("тензор выходит за пределы своего хранилища");
    }
    // The product is not kept; it is computed so that RawTensor::numel cannot overflow on this
    // tensor later. A stride of 0 would pass the bounds check with a huge size, but not this one
    // if the product overflows.
    int64_t n = 1;
    for (int64_t s : t.size)
        if (mul_overflows(n, s, n)) fail("тензор описан неверно");
    Obj* o = make(Obj::Tensor);
    o->tensor = std::move(t);
    return o;
}

// Stands in for calling a Python class or function: only the two dictionary types and the tensor
// builder are answered, and both dictionaries become a plain Dict.
Obj* Machine::call(Obj* fn, Obj* args) {
    if (fn->kind != Obj::Global || args->kind != Obj::Tuple) fail("в данных модели вызов не класса");
    switch (role(fn)) {
    case Role::OrderedDict:
        if (!args->items.empty()) fail("неожиданные аргументы словаря");
        return make(Obj::Dict);
    case Role::DefaultDict:
        // Only an empty mapping with a known factory: its entries come later by SETITEMS.
        if (args->items.size() > 1 || (args->items.size() == 1 && args->items[0]->kind != Obj::Global &&
                                       args->items[0]->kind != Obj::None))
            fail("неожиданные аргументы словаря");
        return make(Obj::Dict);
    case Role::RebuildTensor:
        return rebuild_tensor(args->items);
    default:
        fail("класс «" + fn->s + "» нельзя вызывать");
    }
}

// Reads commands until STOP. Each takes its operands from the stack or from the bytes after it and
// pushes its result; a command not listed ends the load, since its length is unknown and the
// following bytes could not be read.
Obj* Machine::run() {
    for (;;) {
        uint32_t op = u8();
        switch (op) {
        case 0x80: u8(); break;  // PROTO
        // The frame length only helps buffered reading, so its eight bytes are skipped.
        case 0x95: need(8); p_ += 8; break;  // FRAME
        case '.': {  // STOP
            Obj* r = pop();
            // The result must have been the only value left, with no mark open.
            if (!stack_.empty() || !marks_.empty()) fail("в данных модели нарушен порядок");
            return r;
        }
        case '(': marks_.push_back(stack_.size()); break;
        case '}': stack_.push_back(make(Obj::Dict)); break;
        case ']': stack_.push_back(make(Obj::List)); break;
        case ')': stack_.push_back(tuple({})); break;
        case 't': stack_.push_back(tuple(pop_mark())); break;
        case 0x85: { Obj* a = pop(); stack_.push_back(tuple({a})); break; }
        // Operands come off in reverse, so b is popped before a to keep the tuple's order.
        case 0x86: { Obj* b = pop(); Obj* a = pop(); stack_.push_back(tuple({a, b})); break; }
        case 0x87: { Obj* c = pop(); Obj* b = pop(); Obj* a = pop(); stack_.push_back(tuple({a, b, c})); break; }
        case 's': { Obj* v = pop(); Obj* k = pop(); set_item(top(), k, v); break; }
        case 'u': {
            std::vector<Obj*> kv = pop_mark();
            if (kv.size() % 2) fail("в данных модели нарушен порядок");
            // The dictionary lies under the mark, so it can be reached only after pop_mark has
            // closed it.
            Obj* d = top();
            for (size_t i = 0; i < kv.size(); i += 2) set_item(d, kv[i], kv[i + 1]);
            break;
        }
        case 'a': {
            Obj* v = pop();
            Obj* l = top();
            if (l->kind != Obj::List) fail("в данных модели запись в то, что не список");
            l->items.push_back(v);
            break;
        }
        case 'e': {
            std::vector<Obj*> v = pop_mark();
            Obj* l = top();
            if (l->kind != Obj::List) fail("в данных модели запись в то, что не список");
            l->items.insert(l->items.end(), v.begin(), v.end());
            break;
        }
        case 'X': case 0x8c: {  // BINUNICODE, SHORT_BINUNICODE
            uint32_t n = op == 'X' ? u32() : u8();
            need(n);
            Obj* o = make(Obj::Str);
            o->s.assign(reinterpret_cast<const char*>(p_), n);
            p_ += n;
            stack_.push_back(o);
            break;
        }
        // The cast to a signed 32-bit value comes first, so that FF FF FF FF is read as -1 and not
        // as 4294967295.
        case 'J': { Obj* o = make(Obj::Int); o->i = static_cast<int32_t>(u32()); stack_.push_back(o); break; }
        case 'K': { Obj* o = make(Obj::Int); o->i = u8(); stack_.push_back(o); break; }
        case 'M': { Obj* o = make(Obj::Int); o->i = u16(); stack_.push_back(o); break; }
        case 0x8a: {  // LONG1: little-endian two's complement
            uint32_t n = u8();
            if (n > 8) fail("слишком большое целое число");
            need(n);
            uint64_t v = 0;
            for (uint32_t k = 0; k < n; ++k) v |= uint64_t(p_[k]) << (8 * k);
            // Extends the sign into the unused high bytes: the single byte FF gives 0xFF, then all
            // ones, which is -1. Eight bytes already fill the value, and a shift by 64 would be
            // undefined; no bytes at all mean 0.
            if (n > 0 && n < 8 && (p_[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
            p_ += n;
            Obj* o = make(Obj::Int);
            o->i = static_cast<int64_t>(v);
            stack_.push_back(o);
            break;
        }
        case 'G': {  // BINFLOAT: big-endian double
            need(8);
            uint64_t v = 0;
            // Builds the bit pattern from the high byte down as a number, so the copy into the
            // double does not depend on the machine's byte order.
            for (int k = 0; k < 8; ++k) v = (v << 8) | p_[k];
            p_ += 8;
            Obj* o = make(Obj::Float);
            std::memcpy(&o->f, &v, 8);
            stack_.push_back(o);
            break;
        }
        case 'N': stack_.push_back(make(Obj::None)); break;
        case 0x88: case 0x89: { Obj* o = make(Obj::Bool); o->b = op == 0x88; stack_.push_back(o); break; }
        // Module and name come as two text lines and are joined by a space, the form used as key
        // in known_globals.
        case 'c': {
            std::string module = line();
            std::string name = line();
            std::string full = module + " " + name;
            if (!known_globals().count(full)) fail("в нём упомянут неизвестный класс «" + module + "." + name + "»");
            Obj* o = make(Obj::Global);
            o->s = full;
            stack_.push_back(o);
            break;
        }
        case 0x81: {  // NEWOBJ
            // The arguments must form a tuple but are not used; what the object holds comes from a
            // later BUILD.
            Obj* args = pop();
            Obj* cls = pop();
            if (cls->kind != Obj::Global || role(cls) != Role::Instantiable || args->kind != Obj::Tuple)
                fail("в данных модели создаётся объект неизвестного класса");
            Obj* o = make(Obj::Instance);
            o->cls = cls;
            stack_.push_back(o);
            break;
        }
        case 'R': {  // REDUCE
            Obj* args = pop();
            Obj* fn = pop();
            stack_.push_back(call(fn, args));
            break;
        }
        case 'b': {  // BUILD
            Obj* state = pop();
            Obj* o = top();
            if (o->kind == Obj::Instance) o->state = state;
            // On a dict the state only sets attributes (the state dict's
            // _metadata); its items stay as they are.
            else if (o->kind != Obj::Dict) fail("в данных модели неожиданное состояние объекта");
            break;
        }
        case 'Q': stack_.push_back(persistent(pop())); break;  // BINPERSID
        // The memo keeps the pointer and leaves the value on the stack, so a container noted while
        // empty shows its later items wherever it is fetched again.
        case 'q': memo_[u8()] = top(); break;
        case 'r': memo_[u32()] = top(); break;
        // Takes the number of entries so far as the next index, as Python's unpickler does.
        case 0x94: memo_[static_cast<uint32_t>(memo_.size())] = top(); break;  // MEMOIZE
        case 'h': case 'j': {
            uint32_t k = op == 'h' ? u8() : u32();
            auto it = memo_.find(k);
            if (it == memo_.end()) fail("в данных модели ссылка на неизвестный объект");
            stack_.push_back(it->second);
            break;
        }
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02x", op);
            fail(std::string("в данных модели неизвестная команда ") + buf);
        }
        }
    }
}

// ---- the plain config tree --------------------------------------------------------

const Obj* state_field(const Obj* inst, const char* field) {
    // An instance without a state, or with one that is not a dictionary, counts as lacking the
    // field; the caller decides whether that is an error.
    if (!inst->state || inst->state->kind != Obj::Dict) return nullptr;
    for (const auto& [k, v] : inst->state->dict)
        if (k->kind == Obj::Str && k->s == field) return v;
    return nullptr;
}

nlohmann::ordered_json to_json(const Obj* o, int depth) {
    // Besides real nesting this stops a container that holds itself through the memo. Wrappers use
    // up levels too: a DictConfig, its content, a node and the node's value make four.
    if (depth > 64) fail("настройки модели вложены слишком глубоко");
    switch (o->kind) {
    case Obj::None: return nullptr;
    case Obj::Bool: return o->b;
    case Obj::Int: return o->i;
    case Obj::Float: return o->f;
    case Obj::Str: return o->s;
    case Obj::Tuple:
    case Obj::List: {
        auto a = nlohmann::ordered_json::array();
        for (const Obj* x : o->items) a.push_back(to_json(x, depth + 1));
        return a;
    }
    case Obj::Dict: {
        auto m = nlohmann::ordered_json::object();
        for (const auto& [k, v] : o->dict) {
            std::string key;
            if (k->kind == Obj::Str) key = k->s;
            else if (k->kind == Obj::Int) key = std::to_string(k->i);
            else fail("в настройках модели ключ не строка");
            m[key] = to_json(v, depth + 1);
        }
        return m;
    }
    case Obj::Instance: {
        const std::string& c = o->cls->s;
        if (c == "omegaconf.dictconfig DictConfig" || c == "omegaconf.listconfig ListConfig") {
            const Obj* content = state_field(o, "_content");
            if (!content) fail("в настройках модели раздел без содержимого");
            // The wrapper itself leaves no trace: the result is its content, as if the config had
            // been written with plain values.
            return to_json(content, depth + 1);
        }
        if (c.rfind("omegaconf.nodes ", 0) == 0) {
            const Obj* val = state_field(o, "_val");
            if (!val) fail("в настройках модели значение без содержимого");
            return to_json(val, depth + 1);
        }
        fail("в настройках модели неожиданный объект");
    }
    default: fail("в настройках модели неожиданное значение");
    }
}

Checkpoint read_archive(Archive& zip) {
    std::string pkl;
    // The archive's top folder may have any name, so the description is found by its ending. Two
    // matches are refused, as nothing would tell which one to use.
    for (const auto& [name, idx] : zip.names()) {
        const std::string tail = "/data.pkl";
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            if (!pkl.empty()) fail("в архиве несколько описаний модели");
            pkl = name;
        }
    }
    if (pkl.empty()) fail("в архиве нет описания модели");
    // Keeps the slash: "model/data.pkl" gives "model/", and a storage with key 0 is then looked up
    // as "model/data/0".
    std::string prefix = pkl.substr(0, pkl.size() - std::string("data.pkl").size());
    std::vector<unsigned char> data = zip.read(pkl);
    // m owns the objects that top, cfg and sd point to, so it must live until the config is
    // converted and the tensors are copied out.
    Machine m(data, zip, prefix);
    const Obj* top = m.run();
    if (top->kind != Obj::Dict) fail("в нём нет словаря с настройками и весами");
    const Obj* cfg = nullptr;
    const Obj* sd = nullptr;
    // Other entries of the checkpoint are passed over, including those whose key is not a string.
    for (const auto& [k, v] : top->dict) {
        if (k->kind != Obj::Str) continue;
        if (k->s == "cfg") cfg = v;
        if (k->s == "state_dict") sd = v;
    }
    if (!cfg || !sd) fail("в нём нет настроек или весов");
    if (sd->kind != Obj::Dict) fail("веса записаны не словарём");
    Checkpoint out;
    out.cfg = to_json(cfg, 0);
    if (!out.cfg.is_object()) fail("настройки модели записаны не словарём");
    for (const auto& [k, v] : sd->dict) {
        if (k->kind != Obj::Str || v->kind != Obj::Tensor) fail("среди весов есть не тензор");
        // Copies the tensor's description only. The bytes are shared through the storage pointer,
        // which also keeps them alive after m is gone. Tensors keep the order of the file.
        out.state_dict.emplace_back(k->s, v->tensor);
    }
    // Must come after run, which queues the records, and before the return, so that no caller sees
    // weights with a wrong checksum.
    zip.check_in_place();
    return out;
}

}  // namespace

int element_size(DType t) {
    switch (t) {
    case DType::Float32: return 4;
    case DType::Float16: return 2;
    case DType::Int64: return 8;
    }
    return 1;
}

int64_t RawTensor::numel() const {
    // A tensor without dimensions has one element, and a size of 0 makes the result 0. Overflow is
    // not checked here; rebuild_tensor has refused such sizes for tensors it builds.
    int64_t n = 1;
    for (int64_t s : size) n *= s;
    return n;
}

// Opens a checkpoint on disk. Asking for the size first also gives a missing or unreadable file
// its own message, with the name in it.
Checkpoint read_checkpoint(const fs::path& file) {
    std::error_code ec;
    uint64_t total = fs::file_size(file, ec);
    if (ec) throw CheckpointError("Файл модели «" + file.string() + "» не открывается.");
    zip_error_t err;
    zip_error_init(&err);
    // The file is read through a mapping, so that the weights are not
    // copied; where it cannot be mapped, the ordinary way (libzip takes
    // UTF-8 names on every system).
    std::shared_ptr<const MappedFile> map = MappedFile::open(file);
    // The 0 tells libzip not to free the buffer, which belongs to the mapping.
    zip_source_t* src = map ? zip_source_buffer_create(map->data(), map->size(), 0, &err)
                            : zip_source_file_create(os::u8text(file).c_str(), 0, -1, &err);
    zip_error_fini(&err);
    if (!src) throw CheckpointError("Файл модели «" + file.string() + "» не открывается.");
    // The size limit for records must describe the bytes actually read, so the mapping's length
    // replaces the one asked for earlier.
    if (map) total = map->size();
    // The mapping moves into the Archive, and from there storages read in place take their shares
    // of it.
    Archive zip(src, total, std::move(map));
    return read_archive(zip);
}

// Opens a checkpoint held in memory. Without a mapping to share, the records are copied into their
// storages, so data has to stay valid only during the call.
Checkpoint read_checkpoint_bytes(std::string_view data) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
    zip_error_fini(&err);
    if (!src) fail("это не zip-архив");
    Archive zip(src, data.size());
    return read_archive(zip);
}

}  // namespace slv::recognition
