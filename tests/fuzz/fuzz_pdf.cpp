// libFuzzer entry for the PDF reader on whole files; the work is in fuzz_pdf.h.
#include "fuzz_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::pdf(data, size);
    return 0;
}
