#pragma once
// The engine's plain C interface: only plain data crosses this line (no
// C++ objects, no exceptions, no memory freed on the other side), so the
// computation stays replaceable and callable from any language.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct slv_gigaam slv_gigaam;

enum {
    SLV_GIGAAM_OK = 0,
    SLV_GIGAAM_DAMAGED = 1,  // the checkpoint is damaged or not a model of this kind
    SLV_GIGAAM_DEVICE = 2,   // the device is absent or unknown
    SLV_GIGAAM_FAILED = 3,   // anything else (out of memory, a library error)
};

// Loads the checkpoint (its file name in UTF-8) onto "cpu" ("cuda" is refused: the engine runs on
// the processor only). On failure returns null, sets
// *status and writes a Russian sentence (UTF-8, truncated to fit) to err.
slv_gigaam* slv_gigaam_load(const char* checkpoint, const char* device, int* status, char* err, size_t errlen);

// Classes of the joint (the blank is the last one).
int slv_gigaam_num_classes(const slv_gigaam* m);

// Recognises 16 kHz mono samples. The ids, their frames and the number of
// encoder frames stay valid in the model until its next call.
int slv_gigaam_recognize(slv_gigaam* m, const float* samples, size_t n, const int32_t** ids, const int32_t** frames,
                         size_t* count, int64_t* t_enc, char* err, size_t errlen);

void slv_gigaam_free(slv_gigaam* m);

int slv_gigaam_cuda_available(void);

// The engine's version string, truncated to fit; it stands where the
// device keys name the computation's library.
void slv_gigaam_torch_version(char* out, size_t len);

// Total memory in bytes and name of CUDA device 0. Returns SLV_GIGAAM_OK, or
// SLV_GIGAAM_DEVICE when there is no CUDA device (always, here).
int slv_gigaam_cuda_device(int64_t* total, char* name, size_t len);

#ifdef __cplusplus
}
#endif
