// libFuzzer entry for the PDF reader on text rows; the work is in fuzz_pdf.h.
#include "fuzz_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    slv::fuzz::pdf_rows(data, size);
    return 0;
}
