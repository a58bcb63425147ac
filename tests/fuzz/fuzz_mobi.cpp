// libFuzzer entry for the MOBI reader; the work is in fuzz_readers.h.
#include "fuzz_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::mobi(data, size);
    return 0;
}
