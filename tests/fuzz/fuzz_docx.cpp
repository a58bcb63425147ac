// libFuzzer entry for the DOCX reader; the work is in fuzz_readers.h.
#include <cstdlib>

#include "fuzz_readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("PATH", "", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::docx(data, size);
    return 0;
}
