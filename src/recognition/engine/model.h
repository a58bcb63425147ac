#pragma once
// The recogniser's computation: log-mel features, Conformer encoder, RNN-T
// prediction network and joint with greedy decoding, in plain C++ over
// OpenBLAS. It produces token ids and their encoder frames; text and words
// are made from them by the caller with the tokenizer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace slv::recognition::engine {

namespace fs = std::filesystem;

inline constexpr int SAMPLE_RATE = 16000;
// Counts changes in how the computation rounds; the device probe reports
// it where it names the computation's library.
inline constexpr const char* VERSION = "slv-gigaam 2";

struct Greedy {
    std::vector<int> ids;
    std::vector<int> frames;  // encoder frame of each id
    int64_t t_enc = 0;        // encoder frames of the input
};

// Float values in C order (last index fastest).
struct Array {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

// One weight: contiguous float32 values in C order and what keeps them
// alive (a checkpoint storage, or values made for the purpose).
struct Weight {
    const float* data = nullptr;
    std::shared_ptr<const void> owner;
};
// Gives the parameter `name` with the given shape; the checkpoint loader
// checks it against the file, the benchmark makes random ones.
using WeightSource = std::function<Weight(const std::string& name, const std::vector<int64_t>& shape)>;

// An absent graphics card or an unknown device name.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Model {
public:
    // From a config tree (the checkpoint's cfg) and its weights, on "cpu".
    // A config the reference would not accept is CheckpointError; "cuda" is
    // DeviceError (there is no graphics card path).
    Model(const nlohmann::ordered_json& cfg, const WeightSource& weights, const std::string& device);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Reads the checkpoint file; its state dict must match the config
    // exactly (every weight present with its shape, nothing extra). Float32
    // weights stay in the storage the reader filled; others are converted
    // once and their storage released.
    static std::unique_ptr<Model> load(const fs::path& checkpoint, const std::string& device);

    // `samples`: 16 kHz mono.
    Array features(const std::vector<float>& samples);     // [1, F, T_feat]
    Array encode(const Array& features);                   // [1, d_model, T_enc]
    std::vector<Array> encode_layers(const Array& features);  // pre_encode, each layer: [1, T_enc, d_model]
    Greedy decode(const Array& encoded);                   // encoded: [1, d_model, T_enc]
    // The whole computation; an input too short for one spectrum frame gives nothing.
    Greedy recognize(const float* samples, size_t n);
    Greedy recognize(const std::vector<float>& samples) { return recognize(samples.data(), samples.size()); }
    // Several inputs heard together: stacks of them, in their order, whose
    // rows go through each product at once on the whole thread team. Each
    // one's result is bit for bit what recognize gives it alone, whatever
    // the thread count and whichever inputs it is heard with. A stack holds
    // as many inputs as fit in SIDE_BY_SIDE samples (a longer one alone);
    // its working memory is kept for the next call.
    std::vector<Greedy> recognize_each(const std::vector<std::span<const float>>& inputs);
    // Four of the main check's chunks; a stack's buffers (about 50 MB for
    // the published model) then keep a check run within 1.2 times the
    // weights.
    static constexpr int64_t SIDE_BY_SIDE = 80 * SAMPLE_RATE;

    int num_classes() const;
    int blank_id() const { return num_classes() - 1; }
    int max_symbols_per_step() const;

    // Threads of the matrix library and of our own loops (process-wide).
    static void set_threads(int n);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace slv::recognition::engine
