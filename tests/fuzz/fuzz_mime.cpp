// libFuzzer entry for the MIME reader; the work is in fuzz_readers.h.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::mime(data, size);
    return 0;
}
