// libFuzzer entry for the RTF reader; the work is in fuzz_readers.h.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::rtf(data, size);
    return 0;
}
