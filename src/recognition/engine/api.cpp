/*
 * Puts a C++ recognition model behind C functions, with exceptions from loading and recognition
 * turned into status codes and a message that put writes. A caller loads a handle, passes it to
 * the other calls and ends by freeing it. The handle owns both the model and its latest result,
 * and recognition hands out pointers into that result. Calls on one handle must therefore not
 * overlap, and a later successful recognition or the freeing ends those pointers' validity.
 */
#include "recognition/engine/api.h"

#include <cstring>
#include <new>
#include <string>

#include "recognition/checkpoint.h"
#include "recognition/engine/model.h"
#include "os/os.h"

using slv::recognition::engine::Greedy;
using slv::recognition::engine::Model;

struct slv_gigaam {
    std::unique_ptr<Model> model;
    Greedy last;
};

namespace {

// Counts changes in how the computation rounds.
constexpr const char* ENGINE_VERSION = "slv-gigaam 1";

void put(char* err, size_t errlen, const std::string& text) {
    if (!err || errlen == 0) return;
    // One byte is kept for the terminator. With errlen 4 and the text "Не" (two bytes per letter),
    // n starts at 3, lands inside the second letter and steps back to 2, leaving "Н".
    size_t n = std::min(text.size(), errlen - 1);
    // Cut at a character boundary.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(err, text.data(), n);
    err[n] = 0;
}

}  // namespace

extern "C" {

slv_gigaam* slv_gigaam_load(const char* checkpoint, const char* device, int* status, char* err, size_t errlen) {
    try {
        auto h = std::make_unique<slv_gigaam>();
        h->model = Model::load(slv::os::u8path(checkpoint), device);
        *status = SLV_GIGAAM_OK;
        // Ownership passes to the caller here; if loading throws earlier, the unique_ptr destroys
        // the half-built handle.
        return h.release();
    } catch (const slv::recognition::CheckpointError& e) {
        *status = SLV_GIGAAM_DAMAGED;
        put(err, errlen, e.what());
    } catch (const slv::recognition::engine::DeviceError& e) {
        *status = SLV_GIGAAM_DEVICE;
        put(err, errlen, e.what());
    } catch (const std::bad_alloc&) {
        *status = SLV_GIGAAM_FAILED;
        put(err, errlen, "Не хватило памяти для загрузки модели распознавания.");
    } catch (const std::exception& e) {
        *status = SLV_GIGAAM_FAILED;
        put(err, errlen, std::string("Модель распознавания не загрузилась: ") + e.what());
    }
    return nullptr;
}

int slv_gigaam_num_classes(const slv_gigaam* m) { return m->model->num_classes(); }

int slv_gigaam_recognize(slv_gigaam* m, const float* samples, size_t n, const int32_t** ids, const int32_t** frames,
                         size_t* count, int64_t* t_enc, char* err, size_t errlen) {
    try {
        // The old result is replaced only once recognition has returned, so a throw leaves it and
        // the output arguments as they were.
        m->last = m->model->recognize(samples, n);
        // The casts below expose the stored arrays without copying, which needs both integer types
        // to have one width. With a count of 0 the pointers must not be read.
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

void slv_gigaam_free(slv_gigaam* m) { delete m; }

// The engine computes on the processor only.
int slv_gigaam_cuda_available(void) { return 0; }

void slv_gigaam_torch_version(char* out, size_t len) { put(out, len, ENGINE_VERSION); }

// The outputs are left unwritten, so a caller must check the return value before reading them.
int slv_gigaam_cuda_device(int64_t*, char*, size_t) { return SLV_GIGAAM_DEVICE; }

}  // extern "C"
