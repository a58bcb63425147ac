// libFuzzer entry for the assembly map reader: any bytes are either rows or
// a Russian refusal, never a crash.
#include <fstream>

#include "base/errors.h"
#include "fuzz_input.h"
#include "recognition/assembly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto path = slv::fuzz::scratch(".tsv");
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        slv::recognition::read_map(path);
    } catch (const slv::UserError&) {
    }
    return 0;
}
