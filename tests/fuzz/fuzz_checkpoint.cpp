// Recogniser checkpoint reader on arbitrary input: anything but a valid
// checkpoint is CheckpointError. Inputs not starting with "PK" are member
// lists (see fuzz_input.h), so the pickle machine gets reached; a seed is
// "m/data.pkl\n<pickle bytes>\n@@\nm/data/0\n<storage bytes>".
#include <cstdint>

#include "fuzz_input.h"
#include "recognition/checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const slv::fuzz::fs::path path = slv::fuzz::scratch(".ckpt");
    if (!slv::fuzz::write_package(path, data, size)) return 0;
    try {
        slv::recognition::Checkpoint c = slv::recognition::read_checkpoint(path);
        for (const auto& [name, t] : c.state_dict) (void)t.numel();
    } catch (const slv::recognition::CheckpointError&) {
    }
    return 0;
}
