// Loaded into the engine's link namespace before the engine itself.
//
// Each namespace has its own C library, and each hands out thread-specific
// keys from 0 up; but the values live in the one thread descriptor that
// both share. A key of the engine's libraries (glib, OpenMP, TBB) would then
// read the value that our main namespace (OpenSSL, among others) keeps under
// the same number, and crash on it. Taking the low numbers here first moves
// the engine's keys above every key the main namespace uses.
#include <pthread.h>

extern "C" __attribute__((visibility("default"))) int slv_keys_reserve(unsigned upto) {
    for (;;) {
        pthread_key_t k;
        if (pthread_key_create(&k, nullptr) != 0) return -1;
        if (k + 1 >= upto) return 0;
    }
}
