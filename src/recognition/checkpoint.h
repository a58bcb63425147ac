#pragma once
// Reader of the recogniser's checkpoint: a torch zip archive whose pickle
// holds the model's config and its state dict. The pickle is run by a small
// machine of our own that knows only the classes such a file names; any
// other class is refused, so a file from elsewhere never runs code.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace slv::recognition {

namespace fs = std::filesystem;

// A damaged or foreign checkpoint. The text is a Russian sentence naming
// what is wrong.
class CheckpointError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "CheckpointError"; }
};

enum class DType { Float32, Float16, Int64 };
int element_size(DType t);

// One storage record: `numel` elements, raw little-endian bytes. A file's
// records are read where they lie in its read-only mapping (kept alive by
// `file`); records of bytes in memory, or that cannot be found in the
// mapping, are copied into `own`.
struct Storage {
    DType dtype = DType::Float32;
    int64_t numel = 0;
    std::span<const unsigned char> bytes;
    std::vector<unsigned char> own;
    std::shared_ptr<const void> file;
};

// A tensor as the pickle describes it: element (i0..in) is
// storage[offset + sum(ik * stride[k])]. Every index is checked against the
// storage when the tensor is read.
struct RawTensor {
    std::shared_ptr<const Storage> storage;
    int64_t offset = 0;
    std::vector<int64_t> size, stride;
    int64_t numel() const;
};

struct Checkpoint {
    // The config's containers and nodes as a plain tree of objects, arrays,
    // strings, numbers, booleans and nulls.
    nlohmann::ordered_json cfg;
    // The state dict in file order.
    std::vector<std::pair<std::string, RawTensor>> state_dict;
};

Checkpoint read_checkpoint(const fs::path& file);
// The same from bytes in memory (tests and the fuzz target).
Checkpoint read_checkpoint_bytes(std::string_view data);

}  // namespace slv::recognition
