// The checkpoint reader against the reference index of every tensor, and
// on damaged files, which must be refused with CheckpointError.
#include "recognition/checkpoint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <fstream>
#include <functional>

#include "support/support.h"

namespace slv::recognition {
namespace {

using ojson = nlohmann::ordered_json;

fs::path ref_dir() { return test::gigaam_ref_dir(); }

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
    const int es = element_size(t.storage->dtype);
    std::string out;
    std::vector<int64_t> idx(t.size.size(), 0);
    for (int64_t n = t.numel(); n > 0; --n) {
        int64_t at = t.offset;
        for (size_t k = 0; k < idx.size(); ++k) at += idx[k] * t.stride[k];
        out.append(reinterpret_cast<const char*>(t.storage->bytes.data()) + at * es, es);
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
        ASSERT_EQ(c.state_dict.size(), index.size());
        size_t i = 0;
        for (const auto& [name, want] : index.items()) {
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
    std::vector<std::string> bodies(zip_get_num_entries(in, 0));
    for (zip_uint64_t i = 0; i < bodies.size(); ++i) {
        std::string name = zip_get_name(in, i, 0);
        zip_stat_t st;
        zip_stat_index(in, i, 0, &st);
        bodies[i].resize(st.size);
        zip_file_t* f = zip_fopen_index(in, i, 0);
        zip_fread(f, bodies[i].data(), st.size);
        zip_fclose(f);
        edit(name, bodies[i]);
        zip_int64_t k = zip_file_add(out, name.c_str(), zip_source_buffer(out, bodies[i].data(), bodies[i].size(), 0), 0);
        zip_set_file_compression(out, k, ZIP_CM_STORE, 0);
    }
    zip_close(out);
    zip_discard(in);
    return read_bytes(dst);
}

void replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

TEST(Checkpoint, DamagedOrForeignFilesAreRefused) {
    const std::string good = read_bytes(ref_dir() / "cfg1" / "v3_e2e_rnnt.ckpt");
    const ojson entries = read_json(ref_dir() / "checkpoint_format" / "zip_and_pickle_summary.json")["cfg1"]["entries"];
    ASSERT_NO_THROW(read_checkpoint_bytes(rezip(good, [](const std::string&, std::string&) {})));
    auto pickle_edit = [&](const std::string& from, const std::string& to) {
        return rezip(good, [&](const std::string& name, std::string& body) {
            if (name.ends_with("/data.pkl")) replace(body, from, to);
        });
    };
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
             if (name.ends_with("/data/1")) body.resize(body.size() - 4);
         }),
         "короче"},
        {"storage record missing",
         rezip(good, [](const std::string& name, std::string& body) {
             if (name.ends_with("/data/1")) body.clear();
         }),
         "короче"},
        {"pickle cut short", rezip(good, [](const std::string& name, std::string& body) {
             if (name.ends_with("/data.pkl")) body.resize(body.size() / 2);
         }),
         "обрываются"},
        {"no pickle", rezip(good, [](const std::string& name, std::string& body) {
             if (name.ends_with("/data.pkl")) body = std::string("\x80\x02}q\x00.", 6);
         }),
         "настроек"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            read_checkpoint_bytes(c.data);
            ADD_FAILURE() << "accepted";
        } catch (const CheckpointError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A flipped byte inside a storage: the archive's checksum no longer matches.
    std::string flipped = good;
    for (const auto& e : entries)
        if (e["name"].get<std::string>().ends_with("/data/1")) flipped[e["data_offset"].get<size_t>() + 3] ^= 0x55;
    EXPECT_THROW(read_checkpoint_bytes(flipped), CheckpointError);
    EXPECT_THROW(read_checkpoint(ref_dir() / "none.ckpt"), CheckpointError);
}

}  // namespace
}  // namespace slv::recognition
