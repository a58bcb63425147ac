// Writes the benchmark's model (the published layout with random weights,
// bench/../src/recognition/engine/real_layout.h) as a models folder: a
// checkpoint in the torch zip format the published model comes in, and a
// SentencePiece tokenizer of 1024 pieces trained on made-up Russian words,
// so that whole processes can be run and measured on it.
//
//   gigaam_bench_model DIR [BLANK_BIAS]
#include <sentencepiece_trainer.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recognition/engine/crc32.h"
#include "recognition/engine/model.h"
#include "recognition/engine/real_layout.h"

namespace {

namespace fs = std::filesystem;
namespace eng = slv::recognition::engine;
using json = nlohmann::ordered_json;

// A protocol-2 pickle of the objects a checkpoint holds.
class Pickler {
public:
    std::string out = "\x80\x02";

    void op(char c) { out += c; }
    // Writes the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    void u32(uint32_t v) {
        for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xFF);
    }
    // The length counts bytes, not characters, so a Cyrillic letter counts as two. The text must
    // already be UTF-8, which the unpickler decodes.
    void str(const std::string& s) {
        op('X');
        u32(uint32_t(s.size()));
        out += s;
    }
    void integer(int64_t v) {
        // BININT carries a signed 32-bit value, so 2147483647 still fits; 2147483648 goes out as
        // LONG1, a length byte of 8 and then the two's complement bytes, lowest first.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            op('J');
            u32(uint32_t(int32_t(v)));
        } else {
            out += '\x8a';
            out += char(8);
            for (int k = 0; k < 8; ++k) out += char((uint64_t(v) >> (8 * k)) & 0xFF);
        }
    }
    void global(const char* module, const char* name) { out += std::string("c") + module + "\n" + name + "\n"; }
    // Stores the object on top of the stack in the memo without popping it. The returned index is
    // what get() takes to push the same object again.
    uint32_t put() {
        op('r');
        u32(memo_);
        return memo_++;
    }
    void get(uint32_t m) {
        op('j');
        u32(m);
    }
    void none() { op('N'); }
    void boolean(bool b) { out += b ? '\x88' : '\x89'; }
    void empty_tuple() { op(')'); }

    // omegaconf's metadata of a node (container or leaf) under `key`.
    void metadata(const json* key, bool container) {
        global("omegaconf.base", container ? "ContainerMetadata" : "Metadata");
        empty_tuple();
        // Takes the class and the empty tuple off the stack and makes an instance without running
        // __init__; its fields come from the state dictionary that follows.
        out += '\x81';  // NEWOBJ
        op('}');
        op('(');
        str("ref_type");
        global("typing", "Any");
        str("object_type");
        if (container)
            global("__builtin__", "dict");
        else
            none();
        str("optional");
        boolean(true);
        str("key");
        if (key)
            str(key->get<std::string>());
        else
            none();
        str("flags");
        op('}');
        str("flags_root");
        boolean(false);
        str("resolver_cache");
        // Amounts to defaultdict(dict): the factory goes into a one-item tuple and REDUCE makes
        // the call, leaving an empty defaultdict as the value.
        global("collections", "defaultdict");
        global("__builtin__", "dict");
        out += '\x85';  // TUPLE1
        op('R');
        if (container) {
            str("key_type");
            global("typing", "Any");
            str("element_type");
            global("typing", "Any");
        }
        // SETITEMS moves every pair since the mark into the dictionary, and BUILD then hands that
        // dictionary to the instance as its state.
        op('u');
        op('b');
    }

    // Takes scalars only. Objects go to dict_config() instead, and an array would reach the last
    // branch, where get<std::string>() throws.
    void value(const json& v) {
        if (v.is_null()) none();
        else if (v.is_boolean()) boolean(v.get<bool>());
        else if (v.is_number_integer()) integer(v.get<int64_t>());
        else if (v.is_number_float()) {
            // BINFLOAT is big-endian, unlike the integers, so the loop runs from the top byte
            // down: 1.0 becomes 3F F0 and six zero bytes.
            op('G');
            double d = v.get<double>();
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            for (int k = 7; k >= 0; --k) out += char((bits >> (8 * k)) & 0xFF);
        } else str(v.get<std::string>());
    }

    // A DictConfig of `node` whose parent is the memo entry `parent` (none at the root).
    void dict_config(const json& node, const json* key, const uint32_t* parent) {
        global("omegaconf.dictconfig", "DictConfig");
        empty_tuple();
        out += '\x81';
        // Memoised before its content is written, because the children inside _content point back
        // to this node as their parent while it is still being built.
        const uint32_t self = put();
        op('}');
        op('(');
        str("_metadata");
        metadata(key, true);
        str("_parent");
        if (parent) get(*parent);
        else none();
        str("_content");
        op('}');
        op('(');
        for (const auto& [k, v] : node.items()) {
            // metadata() takes the key as a json pointer, so the name is wrapped here and outlives
            // the nested call that uses it.
            const json name = k;
            str(k);
            if (v.is_object()) {
                dict_config(v, &name, &self);
            } else {
                global("omegaconf.nodes", "AnyNode");
                empty_tuple();
                out += '\x81';
                op('}');
                op('(');
                str("_metadata");
                metadata(&name, false);
                str("_parent");
                get(self);
                str("_val");
                value(v);
                op('u');
                op('b');
            }
        }
        // The first SETITEMS fills the _content dictionary and the second the state dictionary
        // around it; BUILD then applies the state to the DictConfig.
        op('u');
        op('u');
        op('b');
    }

    // A float32 tensor of its own storage `key`, contiguous.
    void tensor(const std::string& key, const std::vector<int64_t>& shape) {
        // An empty shape leaves n at 1, the element count of a scalar.
        int64_t n = 1;
        for (int64_t s : shape) n *= s;
        global("torch._utils", "_rebuild_tensor_v2");
        // Two marks are open at once: the outer one collects the arguments of _rebuild_tensor_v2,
        // the inner one the tuple that identifies the storage.
        op('(');
        op('(');
        str("storage");
        global("torch", "FloatStorage");
        str(key);
        str("cpu");
        integer(n);
        op('t');
        op('Q');  // BINPERSID
        // The storage offset, zero because no two tensors share a storage.
        integer(0);
        op('(');
        for (int64_t s : shape) integer(s);
        op('t');
        op('(');
        int64_t stride = 1;
        std::vector<int64_t> strides(shape.size());
        // Strides count elements and are built from the last dimension backwards: shape {2, 3, 4}
        // gives {12, 4, 1}. The test in the loop head stops after index 0, and an empty shape
        // skips the loop.
        for (size_t k = shape.size(); k-- > 0;) {
            strides[k] = stride;
            stride *= shape[k];
        }
        for (int64_t s : strides) integer(s);
        op('t');
        // The last two arguments are requires_grad and an empty set of backward hooks; after them
        // the outer tuple closes and the call is made.
        boolean(false);
        global("collections", "OrderedDict");
        empty_tuple();
        op('R');
        op('t');
        op('R');
    }

private:
    uint32_t memo_ = 0;
};

// The shape and the values must agree: the pickle takes the element count from the shape, while
// the zip record takes its size from the values.
struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    std::shared_ptr<std::vector<float>> values;
};

// Borrows its data, so the buffer behind it has to stay alive and unmoved until write_zip()
// returns.
struct ZipEntry {
    std::string name;
    const void* data;
    size_t size;
};

// A stored (uncompressed) zip as torch writes it: each record's data starts
// at a multiple of 64 bytes, the gap filled by an extra field "FB" of the
// local header, so that a reader mapping the file finds every float array
// aligned.
void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    uint64_t at = 0;
    // All output goes through here, which keeps `at` equal to the file offset that the headers and
    // the padding are computed from.
    auto put = [&](const void* d, size_t n) {
        f.write(static_cast<const char*>(d), std::streamsize(n));
        at += n;
    };
    std::string head;
    auto le = [&](uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) head += char((v >> (8 * k)) & 0xFF);
    };
    struct Written {
        uint32_t crc;
        uint64_t offset;
    };
    std::vector<Written> written;
    const uint16_t dos_time = 0, dos_date = (1 << 5) | 1;  // 1980-01-01
    for (const ZipEntry& e : entries) {
        const uint32_t crc = eng::zip_crc32(0, e.data, e.size);
        // 30 bytes of fixed local header, the name, then 4 bytes for the extra field's id and
        // length.
        const uint64_t start = at + 30 + e.name.size() + 4;
        // The first record, with its 20-character name, would start at 54, so 10 bytes of padding
        // move it to 64. The outer remainder turns a gap of 64 into 0.
        const uint64_t pad = (64 - start % 64) % 64;
        // Sizes and offsets below are written as 32-bit fields; checking before the header goes
        // out keeps them from being cut short.
        if (at + 30 + e.name.size() + 4 + pad + e.size > 0xFFFFFFFFu)
            throw std::runtime_error("the checkpoint would need zip64");
        written.push_back({crc, at});
        head.clear();
        le(0x04034b50, 4), le(20, 2), le(0, 2), le(0, 2), le(dos_time, 2), le(dos_date, 2);
        // The size appears twice because stored data has equal compressed and uncompressed sizes.
        // The extra length covers the 4-byte field header as well, while the field's own length
        // after "FB" counts the padding alone.
        le(crc, 4), le(e.size, 4), le(e.size, 4), le(e.name.size(), 2), le(4 + pad, 2);
        head += e.name;
        head += "FB";
        le(pad, 2);
        head.append(size_t(pad), 'Z');
        put(head.data(), head.size());
        put(e.data, e.size);
    }
    const uint64_t cd = at;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        head.clear();
        // The central directory repeats each entry with an extra length of 0: the padding belongs
        // to the local header alone.
        le(0x02014b50, 4), le(20, 2), le(20, 2), le(0, 2), le(0, 2), le(dos_time, 2), le(dos_date, 2);
        le(written[i].crc, 4), le(e.size, 4), le(e.size, 4), le(e.name.size(), 2), le(0, 2), le(0, 2);
        le(0, 2), le(0, 2), le(0, 4), le(written[i].offset, 4);
        head += e.name;
        put(head.data(), head.size());
    }
    head.clear();
    le(0x06054b50, 4), le(0, 2), le(0, 2), le(entries.size(), 2), le(entries.size(), 2), le(at - cd, 4), le(cd, 4);
    le(0, 2);
    put(head.data(), head.size());
    // Closed before the check, so that a failure to flush the last buffered bytes is reported too.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + file.string());
}

void write_checkpoint(const fs::path& file, const json& cfg, const std::vector<Tensor>& tensors) {
    Pickler p;
    p.op('}');
    p.put();
    p.op('(');
    p.str("cfg");
    p.dict_config(cfg, nullptr, nullptr);
    p.str("state_dict");
    p.global("collections", "OrderedDict");
    p.empty_tuple();
    // The state dictionary is created empty and stays on the stack while its items are added below
    // it.
    p.op('R');
    p.put();
    p.op('(');
    for (size_t i = 0; i < tensors.size(); ++i) {
        p.str(tensors[i].name);
        p.tensor(std::to_string(i), tensors[i].shape);
    }
    p.op('u');
    // A state dictionary holding only _metadata; BUILD sets it as an attribute of the OrderedDict,
    // so it does not show up among the weights.
    p.op('}');
    p.op('(');
    p.str("_metadata");
    p.global("collections", "OrderedDict");
    p.empty_tuple();
    p.op('R');
    p.op('u');
    p.op('b');
    p.op('u');
    p.op('.');

    const std::string prefix = "v3_e2e_rnnt/";
    // The entries point into p.out and the tensors' vectors, so nothing may be added to the pickle
    // from here on.
    std::vector<ZipEntry> entries = {{prefix + "data.pkl", p.out.data(), p.out.size()}};
    // storages in the order of their names as strings, as torch writes them
    std::vector<std::string> keys;
    for (size_t i = 0; i < tensors.size(); ++i) keys.push_back(std::to_string(i));
    // As strings, "10" comes before "2", so position says nothing about the tensor; the key is
    // turned back into an index to find its values.
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) {
        const auto& v = *tensors[std::stoul(k)].values;
        entries.push_back({prefix + "data/" + k, v.data(), v.size() * sizeof(float)});
    }
    static const char version[] = "3\n";
    entries.push_back({prefix + "version", version, 2});
    // Written under a temporary name and renamed when complete, so a failed write leaves no
    // partial checkpoint under the final name.
    const fs::path tmp = file.string() + ".part";
    write_zip(tmp, entries);
    fs::rename(tmp, file);
}

// Made-up Russian words from open syllables: enough distinct pairs for
// 1024 pieces.
void write_corpus(const fs::path& file) {
    // The empty last entry lets a syllable be a bare vowel, giving 21 x 10 = 210 syllables.
    const std::vector<std::string> cons = {"б", "в", "г", "д", "ж", "з", "к", "л", "м", "н", "п",
                                           "р", "с", "т", "ф", "х", "ц", "ч", "ш", "щ", ""};
    const std::vector<std::string> vow = {"а", "е", "и", "о", "у", "ы", "э", "ю", "я", "ё"};
    // The fixed seed and plain remainders, rather than library distributions, keep the corpus the
    // same from run to run.
    std::mt19937 rng(11);
    std::ofstream f(file);
    for (int line = 0; line < 40000; ++line) {
        const int words = 3 + int(rng() % 8);
        for (int w = 0; w < words; ++w) {
            const int syl = 1 + int(rng() % 4);
            for (int s = 0; s < syl; ++s) f << cons[rng() % cons.size()] << vow[rng() % vow.size()];
            // One word in three or so ends in a consonant; the shortened range leaves out the
            // empty entry.
            if (rng() % 3 == 0) f << cons[rng() % (cons.size() - 1)];
            f << (w + 1 < words ? " " : "\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: gigaam_bench_model DIR [BLANK_BIAS]\n";
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        const double blank_bias = argc == 3 ? std::stod(argv[2]) : eng::SPEECH_BLANK_BIAS;
        fs::create_directories(dir);
        const json cfg = json::parse(eng::REAL_CFG);
        // The names and shapes in the order the engine asks for them.
        std::vector<Tensor> tensors;
        // Built for its calls to the callback, which records each weight as it is requested. The
        // shared pointer lets the engine and the list use one copy of the floats.
        eng::Model probe(
            cfg,
            [&](const std::string& name, const std::vector<int64_t>& shape) {
                auto v = std::make_shared<std::vector<float>>(eng::real_layout_weight(name, shape, blank_bias));
                tensors.push_back({name, shape, v});
                return eng::Weight{v->data(), v};
            },
            "cpu");
        write_checkpoint(dir / "v3_e2e_rnnt.ckpt", cfg, tensors);

        const fs::path corpus = dir / "tokenizer-corpus.txt";
        write_corpus(corpus);
        const std::string prefix = (dir / "v3_e2e_rnnt_tokenizer").string();
        auto st = sentencepiece::SentencePieceTrainer::Train(
            "--input=" + corpus.string() + " --model_prefix=" + prefix +
            " --vocab_size=1024 --model_type=bpe --character_coverage=1.0 --bos_id=-1 --eos_id=-1"
            " --num_threads=1 --minloglevel=2");
        // Both files go before the status is looked at, so a failed training leaves no corpus
        // behind; removing a file that does not exist is no error.
        fs::remove(corpus);
        fs::remove(prefix + ".vocab");
        if (!st.ok()) throw std::runtime_error("tokenizer: " + st.ToString());
        size_t elements = 0;
        for (const Tensor& t : tensors) elements += t.values->size();
        std::cout << "wrote " << dir.string() << ": " << tensors.size() << " tensors, " << elements << " weights\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "gigaam_bench_model: " << e.what() << "\n";
        return 1;
    }
}
