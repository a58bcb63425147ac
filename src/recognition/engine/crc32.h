#pragma once
// The zip archive's CRC-32 (the reflected polynomial 0xEDB88320), the same
// value zlib's crc32 gives, fast enough that checking a whole checkpoint
// costs little beside reading it: carry-less multiplication where the
// processor has it, picked at run time, else a sliced table.
#include <cstddef>
#include <cstdint>

namespace slv::recognition::engine {

// The checksum of `n` bytes continuing `crc` (0 for the first piece).
uint32_t zip_crc32(uint32_t crc, const void* data, size_t n);

// The two forms on their own, for the tests: the table, and the fast one,
// null where the processor lacks carry-less multiplication.
using Crc32Fn = uint32_t (*)(uint32_t, const void*, size_t);
uint32_t crc32_portable(uint32_t crc, const void* data, size_t n);
Crc32Fn crc32_clmul();

}  // namespace slv::recognition::engine
