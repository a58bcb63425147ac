#include "recognition/engine/api.h"

#include <dlfcn.h>
#include <torch/version.h>

#include <cstring>
#include <new>
#include <string>

#include "recognition/checkpoint.h"
#include "recognition/engine/model.h"

using slv::recognition::engine::Greedy;
using slv::recognition::engine::Model;

struct slv_gigaam {
    std::unique_ptr<Model> model;
    Greedy last;
};

namespace {

void put(char* err, size_t errlen, const std::string& text) {
    if (!err || errlen == 0) return;
    size_t n = std::min(text.size(), errlen - 1);
    // Cut at a character boundary.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(err, text.data(), n);
    err[n] = 0;
}

}  // namespace

#define SLV_API extern "C" __attribute__((visibility("default")))

SLV_API slv_gigaam* slv_gigaam_load(const char* checkpoint, const char* device, int* status, char* err,
                                    size_t errlen) {
    try {
        auto h = std::make_unique<slv_gigaam>();
        h->model = Model::load(checkpoint, device);
        *status = SLV_GIGAAM_OK;
        return h.release();
    } catch (const slv::recognition::CheckpointError& e) {
        *status = SLV_GIGAAM_DAMAGED;
        put(err, errlen, e.what());
    } catch (const slv::recognition::engine::DeviceError& e) {
        *status = SLV_GIGAAM_DEVICE;
        put(err, errlen, e.what());
    } catch (const c10::Error& e) {
        // A weight that libtorch cannot take as it stands.
        *status = SLV_GIGAAM_DAMAGED;
        put(err, errlen, "Веса модели не подходят к её настройкам.");
    } catch (const std::bad_alloc&) {
        *status = SLV_GIGAAM_FAILED;
        put(err, errlen, "Не хватило памяти для загрузки модели распознавания.");
    } catch (const std::exception& e) {
        *status = SLV_GIGAAM_FAILED;
        put(err, errlen, std::string("Модель распознавания не загрузилась: ") + e.what());
    }
    return nullptr;
}

SLV_API int slv_gigaam_num_classes(const slv_gigaam* m) { return m->model->num_classes(); }

SLV_API int slv_gigaam_recognize(slv_gigaam* m, const float* samples, size_t n, const int32_t** ids,
                                 const int32_t** frames, size_t* count, int64_t* t_enc, char* err, size_t errlen) {
    try {
        m->last = m->model->recognize(std::vector<float>(samples, samples + n));
        static_assert(sizeof(int) == sizeof(int32_t));
        *ids = reinterpret_cast<const int32_t*>(m->last.ids.data());
        *frames = reinterpret_cast<const int32_t*>(m->last.frames.data());
        *count = m->last.ids.size();
        *t_enc = m->last.t_enc;
        return SLV_GIGAAM_OK;
    } catch (const std::bad_alloc&) {
        put(err, errlen, "Не хватило памяти для распознавания.");
    } catch (const std::exception& e) {
        put(err, errlen, std::string("Распознавание не удалось: ") + e.what());
    }
    return SLV_GIGAAM_FAILED;
}

SLV_API void slv_gigaam_free(slv_gigaam* m) { delete m; }

SLV_API int slv_gigaam_cuda_available(void) {
    try {
        return torch::cuda::is_available() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}


SLV_API void slv_gigaam_torch_version(char* out, size_t len) { put(out, len, TORCH_VERSION); }

SLV_API int slv_gigaam_cuda_device(int64_t* total, char* name, size_t len) {
    if (!slv_gigaam_cuda_available()) return SLV_GIGAAM_DEVICE;
    // The device's facts come from the driver, which every CUDA build of
    // libtorch runs on; its calls are plain C with a stable interface.
    void* h = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) return SLV_GIGAAM_DEVICE;
    using Init = int (*)(unsigned);
    using Get = int (*)(int*, int);
    using Mem = int (*)(size_t*, int);
    using Name = int (*)(char*, int, int);
    auto init = reinterpret_cast<Init>(dlsym(h, "cuInit"));
    auto get = reinterpret_cast<Get>(dlsym(h, "cuDeviceGet"));
    auto mem = reinterpret_cast<Mem>(dlsym(h, "cuDeviceTotalMem_v2"));
    auto nm = reinterpret_cast<Name>(dlsym(h, "cuDeviceGetName"));
    int dev = 0;
    size_t bytes = 0;
    char buf[256] = {};
    if (!init || !get || !mem || !nm || init(0) != 0 || get(&dev, 0) != 0 || mem(&bytes, dev) != 0 ||
        nm(buf, sizeof buf - 1, dev) != 0)
        return SLV_GIGAAM_DEVICE;
    *total = static_cast<int64_t>(bytes);
    put(name, len, buf);
    return SLV_GIGAAM_OK;
}
