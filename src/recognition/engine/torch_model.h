#pragma once
// The recogniser's computation in libtorch: log-mel features, Conformer
// encoder, RNN-T prediction network and joint with greedy decoding. It
// produces token ids and their encoder frames; text and words are made from
// them by the caller with the tokenizer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <torch/torch.h>

namespace slv::recognition::engine::torch_ref {

namespace fs = std::filesystem;

inline constexpr int SAMPLE_RATE = 16000;

struct Greedy {
    std::vector<int> ids;
    std::vector<int> frames;  // encoder frame of each id
    int64_t t_enc = 0;        // encoder frames of the input
};

// Gives the parameter `name` with the given shape; the checkpoint loader
// checks it against the file, the benchmark makes random ones.
using WeightSource = std::function<torch::Tensor(const std::string& name, const std::vector<int64_t>& shape)>;

// An absent graphics card or an unknown device name.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Model {
public:
    // From a config tree (the checkpoint's cfg) and its weights, on "cpu"
    // or "cuda". A config the reference would not accept is CheckpointError.
    Model(const nlohmann::ordered_json& cfg, const WeightSource& weights, const std::string& device);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Reads the checkpoint file; its state dict must match the config
    // exactly (every weight present with its shape, nothing extra).
    static std::unique_ptr<Model> load(const fs::path& checkpoint, const std::string& device);

    // `samples`: 16 kHz mono.
    torch::Tensor features(const std::vector<float>& samples);                // [1, F, T_feat]
    torch::Tensor encode(const torch::Tensor& features);                      // [1, d_model, T_enc]
    std::vector<torch::Tensor> encode_layers(const torch::Tensor& features);  // pre_encode, each layer: [1, T_enc, d_model]
    Greedy decode(const torch::Tensor& encoded);
    // The whole computation; an input too short for one spectrum frame gives nothing.
    Greedy recognize(const std::vector<float>& samples);

    int num_classes() const;
    int blank_id() const { return num_classes() - 1; }
    int max_symbols_per_step() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace slv::recognition::engine::torch_ref
