// The checkpoint reader against the reference index of every tensor, and
// on damaged files, which must be refused with CheckpointError.
#include "recognition/checkpoint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "recognition/engine/model.h"
#include "support/support.h"

namespace slv::recognition {
namespace {

using ojson = nlohmann::ordered_json;

fs::path ref_dir() { return test::gigaam_ref_dir(); }

// The ordered JSON type keeps keys in file order, which the index test relies on when it pairs
// entries by position.
ojson read_json(const fs::path& p) {
    std::ifstream f(p);
    return ojson::parse(f);
}

std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The tensor's values in C order, in their stored dtype, little-endian.
std::string contiguous(const RawTensor& t) {
    // Offsets and strides count elements, not bytes, so the position is multiplied by the element
    // size only when the bytes are taken.
    const int es = element_size(t.storage->dtype);
    std::string out;
    std::vector<int64_t> idx(t.size.size(), 0);
    // Counting elements ends the walk, since the indices wrap back to zero after the last one. For
    // size {2,3}, stride {1,2} and offset 0 the elements visited are 0, 2, 4, 1, 3, 5.
    for (int64_t n = t.numel(); n > 0; --n) {
        int64_t at = t.offset;
        for (size_t k = 0; k < idx.size(); ++k) at += idx[k] * t.stride[k];
        out.append(reinterpret_cast<const char*>(t.storage->bytes.data()) + at * es, es);
        // Advances like an odometer: the last dimension moves fastest, and one that reaches its
        // size returns to 0 and carries into the dimension before it.
        for (size_t k = idx.size(); k-- > 0;) {
            if (++idx[k] < t.size[k]) break;
            idx[k] = 0;
        }
    }
    return out;
}

std::string sha256(const std::string& data) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    // High half first, in lowercase, so the byte 0xA7 becomes "a7"; the comparison with the index
    // is a plain string match.
    for (unsigned i = 0; i < len; ++i) s += {hex[md[i] >> 4], hex[md[i] & 15]};
    return s;
}

const char* dtype_name(DType t) {
    switch (t) {
    case DType::Float32: return "float32";
    case DType::Float16: return "float16";
    case DType::Int64: return "int64";
    }
    return "?";
}

TEST(Checkpoint, ConfigAndEveryTensorMatchTheReferenceIndex) {
    for (const char* cfg : {"cfg1", "cfg2", "cfg3"}) {
        SCOPED_TRACE(cfg);
        Checkpoint c = read_checkpoint(ref_dir() / cfg / "v3_e2e_rnnt.ckpt");
        EXPECT_EQ(c.cfg, read_json(ref_dir() / cfg / "config.json"));
        const ojson index = read_json(ref_dir() / cfg / "state_dict_index.json")["tensors"];
        // Equal sizes are required before the loop, because it indexes state_dict by a running
        // counter with no bounds check.
        ASSERT_EQ(c.state_dict.size(), index.size());
        size_t i = 0;
        for (const auto& [name, want] : index.items()) {
            // Tensors are matched by position, so their order is tested too. A wrong name stops
            // the test, as later fields would be compared with another tensor's.
            const auto& [got_name, t] = c.state_dict[i++];
            ASSERT_EQ(got_name, name);
            EXPECT_EQ(dtype_name(t.storage->dtype), want["dtype"].get<std::string>()) << name;
            EXPECT_EQ(t.storage->numel, want["storage_numel"].get<int64_t>()) << name;
            EXPECT_EQ(t.offset, want["storage_offset"].get<int64_t>()) << name;
            EXPECT_EQ(t.size, want["size"].get<std::vector<int64_t>>()) << name;
            EXPECT_EQ(t.stride, want["stride"].get<std::vector<int64_t>>()) << name;
            EXPECT_EQ(sha256(contiguous(t)), want["sha256_contiguous_le"].get<std::string>()) << name;
        }
    }
}

TEST(Checkpoint, TensorsWithOneKeyShareOneStorage) {
    Checkpoint c = read_checkpoint(ref_dir() / "cfg2" / "v3_e2e_rnnt.ckpt");
    // Collects storage addresses rather than contents: equal copies would give several entries,
    // and only real sharing gives one.
    std::set<const Storage*> lstm;
    for (const auto& [name, t] : c.state_dict)
        if (name.rfind("head.decoder.lstm.", 0) == 0) lstm.insert(t.storage.get());
    EXPECT_EQ(lstm.size(), 1u);
}

// Rewrites a checkpoint's records through `edit` into a fresh stored zip.
std::string rezip(const std::string& orig, const std::function<void(const std::string&, std::string&)>& edit) {
    test::TempDir dir;
    fs::path src = dir / "in.zip", dst = dir / "out.zip";
    test::write_text(src, orig);
    int err = 0;
    zip_t* in = zip_open(src.string().c_str(), ZIP_RDONLY, &err);
    zip_t* out = zip_open(dst.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // Sized once and kept until the archive is closed: libzip is given pointers into these strings
    // without taking ownership, and reads them when zip_close writes the output.
    std::vector<std::string> bodies(zip_get_num_entries(in, 0));
    for (zip_uint64_t i = 0; i < bodies.size(); ++i) {
        std::string name = zip_get_name(in, i, 0);
        zip_stat_t st;
        zip_stat_index(in, i, 0, &st);
        bodies[i].resize(st.size);
        zip_file_t* f = zip_fopen_index(in, i, 0);
        zip_fread(f, bodies[i].data(), st.size);
        zip_fclose(f);
        // The edit must come before the source is made, since the source records the body's
        // address and length at that moment.
        edit(name, bodies[i]);
        zip_int64_t k = zip_file_add(out, name.c_str(), zip_source_buffer(out, bodies[i].data(), bodies[i].size(), 0), 0);
        // Without this libzip may compress the entry; stored, its bytes lie in the archive as they
        // are.
        zip_set_file_compression(out, k, ZIP_CM_STORE, 0);
    }
    // Closing is what writes the output file, so it must precede reading it back. The input is
    // only discarded, having no changes to save.
    zip_close(out);
    zip_discard(in);
    return read_bytes(dst);
}

void replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    // Guards against an edit that silently changes nothing. A failed ASSERT returns from this
    // helper alone, so the caller goes on with the text unaltered. Only the first occurrence is
    // replaced.
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Written again by libzip, the records lie wherever their headers end, so
// some float32 ones are not 4-byte aligned in the mapping: the values, and
// the model made of them, are the same as from the original file.
TEST(Checkpoint, RecordsAtAnyOffsetReadTheSame) {
    const fs::path orig = ref_dir() / "cfg1" / "v3_e2e_rnnt.ckpt";
    test::TempDir dir;
    test::write_text(dir / "m.ckpt", rezip(read_bytes(orig), [](const std::string&, std::string&) {}));
    const Checkpoint a = read_checkpoint(orig), b = read_checkpoint(dir / "m.ckpt");
    ASSERT_EQ(a.state_dict.size(), b.state_dict.size());
    int unaligned = 0;
    for (size_t i = 0; i < a.state_dict.size(); ++i) {
        const RawTensor& t = b.state_dict[i].second;
        EXPECT_EQ(contiguous(t), contiguous(a.state_dict[i].second)) << b.state_dict[i].first;
        unaligned += reinterpret_cast<uintptr_t>(t.storage->bytes.data()) % 4 != 0;
    }
    // Without at least one misaligned record the comparison above would pass without having tried
    // the case this test is for.
    EXPECT_GT(unaligned, 0);

    std::vector<float> noise(16000);
    // A fixed formula gives the same 16000 samples on every run, within ±0.3.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = 0.3f * float(std::sin(double(i) * 0.37) * std::sin(double(i) * 0.0011));
    auto ma = engine::Model::load(orig, "cpu"), mb = engine::Model::load(dir / "m.ckpt", "cpu");
    const engine::Array ea = ma->encode(ma->features(noise)), eb = mb->encode(mb->features(noise));
    // Compared exactly, with no tolerance: both models must compute identical values.
    EXPECT_EQ(ea.data, eb.data);
}

TEST(Checkpoint, DamagedOrForeignFilesAreRefused) {
    const std::string good = read_bytes(ref_dir() / "cfg1" / "v3_e2e_rnnt.ckpt");
    const ojson entries = read_json(ref_dir() / "checkpoint_format" / "zip_and_pickle_summary.json")["cfg1"]["entries"];
    // Rewriting with no edit must be accepted first; otherwise the refusals below could come from
    // the rewriting rather than from the damage.
    ASSERT_NO_THROW(read_checkpoint_bytes(rezip(good, [](const std::string&, std::string&) {})));
    auto pickle_edit = [&](const std::string& from, const std::string& to) {
        return rezip(good, [&](const std::string& name, std::string& body) {
            if (name.ends_with("/data.pkl")) replace(body, from, to);
        });
    };
    // The message is a fragment the error text must contain, so a file refused for a different
    // reason still fails its case.
    struct Case {
        const char* what;
        std::string data;
        const char* message;
    } cases[] = {
        {"not a zip", "just some text", "zip"},
        {"truncated zip", good.substr(0, good.size() / 2), "zip"},
        {"central directory cut", good.substr(0, good.size() - 30), "zip"},
        {"a class outside the known list", pickle_edit("comegaconf.nodes\nAnyNode\n", "cos\nsystem\n"), "os.system"},
        {"a known value called as a function", pickle_edit("ccollections\ndefaultdict\n", "ctyping\nAny\n"),
         "нельзя вызывать"},
        {"storage shorter than its elements",
         rezip(good, [](const std::string& name, std::string& body) {
             // Four bytes go from the record while the pickle keeps the old element count, so the
             // two disagree.
             if (name.ends_with("/data/1")) body.resize(body.size() - 4);
         }),
         "короче"},
        {"storage record missing",
         rezip(good, [](const std::string& name, std::string& body) {
             // The entry stays in the archive with zero bytes, hence the same expected message as
             // for a shortened storage.
             if (name.ends_with("/data/1")) body.clear();
         }),
         "короче"},
        {"pickle cut short", rezip(good, [](const std::string& name, std::string& body) {
             if (name.ends_with("/data.pkl")) body.resize(body.size() / 2);
         }),
         "обрываются"},
        {"no pickle", rezip(good, [](const std::string& name, std::string& body) {
             // A complete pickle holding an empty dictionary, so reading succeeds and the refusal
             // comes from the absent settings. The length 6 is given because the bytes include a
             // zero, at which a plain C string would end.
             if (name.ends_with("/data.pkl")) body = std::string("\x80\x02}q\x00.", 6);
         }),
         "настроек"},
    };
    // From memory and from a file, which is read through its mapping.
    test::TempDir dir;
    auto refused = [&](const std::string& data, const char* message) {
        for (bool file : {false, true}) {
            SCOPED_TRACE(file ? "file" : "bytes");
            test::write_text(dir / "m.ckpt", data);
            try {
                file ? read_checkpoint(dir / "m.ckpt") : read_checkpoint_bytes(data);
                // Reached only when nothing was thrown. An exception of another type is not caught
                // here and fails the test as well.
                ADD_FAILURE() << "accepted";
            } catch (const CheckpointError& e) {
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refused(c.data, c.message);
    }
    // A flipped byte inside a storage: the archive's checksum no longer matches.
    std::string flipped = good;
    // The offsets describe the original file's layout, so the flip is made in a copy of it and not
    // in a rewritten archive. The XOR changes one byte and no length, leaving the checksum as the
    // thing that disagrees.
    for (const auto& e : entries)
        if (e["name"].get<std::string>().ends_with("/data/1")) flipped[e["data_offset"].get<size_t>() + 3] ^= 0x55;
    refused(flipped, "испорчена");
    refused("", "повреждён");
    // A file that does not exist must raise the same exception type as a damaged one.
    EXPECT_THROW(read_checkpoint(ref_dir() / "none.ckpt"), CheckpointError);
}

}  // namespace
}  // namespace slv::recognition
