#include "recognition/engine/model.h"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <span>

#include "recognition/checkpoint.h"
#include "recognition/engine/gemm.h"
#include "recognition/engine/team.h"
#include "recognition/engine/vecmath.h"

namespace slv::recognition::engine {

using json = nlohmann::ordered_json;

namespace {

// ---- config ------------------------------------------------------------------

[[noreturn]] void bad_config(const std::string& what) {
    throw CheckpointError("Настройки модели не подходят: " + what + ".");
}

const json& section(const json& cfg, const char* name) {
    auto it = cfg.find(name);
    if (it == cfg.end() || !it->is_object()) bad_config(std::string("нет раздела «") + name + "»");
    return *it;
}

int64_t get_int(const json& sec, const char* key, std::optional<int64_t> def = std::nullopt) {
    auto it = sec.find(key);
    if (it == sec.end()) {
        if (!def) bad_config(std::string("нет значения «") + key + "»");
        return *def;
    }
    if (!it->is_number_integer()) bad_config(std::string("значение «") + key + "» не целое число");
    int64_t v = it->get<int64_t>();
    if (v < 0 || v > (int64_t(1) << 30)) bad_config(std::string("значение «") + key + "» вне допустимых пределов");
    return v;
}

bool get_bool(const json& sec, const char* key, bool def) {
    auto it = sec.find(key);
    if (it == sec.end()) return def;
    if (!it->is_boolean()) bad_config(std::string("значение «") + key + "» не логическое");
    return it->get<bool>();
}

std::string get_str(const json& sec, const char* key, const char* def) {
    auto it = sec.find(key);
    if (it == sec.end()) return def;
    if (!it->is_string()) bad_config(std::string("значение «") + key + "» не строка");
    return it->get<std::string>();
}

void only_keys(const json& sec, const char* name, const std::set<std::string>& allowed) {
    for (const auto& [k, v] : sec.items())
        if (!allowed.count(k)) bad_config(std::string("в разделе «") + name + "» неизвестный ключ «" + k + "»");
}

struct Cfg {
    int64_t sample_rate, features, win_length, hop_length, n_fft;
    bool center;
    int64_t feat_in, n_layers, d_model, subs_kernel, subs_stages, ff_expansion, n_heads, pos_max_len,
        conv_kernel;
    bool conv2d, rotary, conv_layer_norm;
    int64_t pred_hidden, pred_layers, num_classes, joint_hidden;
    int64_t max_symbols;
};

Cfg parse(const json& cfg) {
    Cfg c{};
    const json& pre = section(cfg, "preprocessor");
    c.sample_rate = get_int(pre, "sample_rate");
    c.features = get_int(pre, "features");
    c.hop_length = get_int(pre, "hop_length", c.sample_rate / 100);
    c.win_length = get_int(pre, "win_length", c.sample_rate / 40);
    c.n_fft = get_int(pre, "n_fft", c.sample_rate / 40);
    c.center = get_bool(pre, "center", true);
    if (c.sample_rate != SAMPLE_RATE) bad_config("частота дискретизации не 16000");
    if (c.features < 1 || c.hop_length < 1 || c.n_fft < 2 || c.win_length < 1 || c.win_length > c.n_fft)
        bad_config("неверные размеры окна спектра");

    const json& enc = section(cfg, "encoder");
    only_keys(enc, "encoder",
              {"_target_", "feat_in", "n_layers", "d_model", "subsampling", "subs_kernel_size", "subsampling_factor",
               "ff_expansion_factor", "self_attention_model", "n_heads", "pos_emb_max_len", "conv_norm_type",
               "conv_kernel_size", "flash_attn", "activation_checkpointing"});
    c.feat_in = get_int(enc, "feat_in", 64);
    c.n_layers = get_int(enc, "n_layers", 16);
    c.d_model = get_int(enc, "d_model", 768);
    std::string subs = get_str(enc, "subsampling", "conv2d");
    if (subs != "conv1d" && subs != "conv2d") bad_config("неизвестный вид прореживания «" + subs + "»");
    c.conv2d = subs == "conv2d";
    c.subs_kernel = get_int(enc, "subs_kernel_size", 3);
    int64_t factor = get_int(enc, "subsampling_factor", 4);
    if (factor < 2 || (factor & (factor - 1))) bad_config("коэффициент прореживания не степень двойки");
    c.subs_stages = 0;
    while ((int64_t(1) << c.subs_stages) < factor) ++c.subs_stages;
    c.ff_expansion = get_int(enc, "ff_expansion_factor", 4);
    std::string att = get_str(enc, "self_attention_model", "rotary");
    if (att != "rotary" && att != "rel_pos") bad_config("неизвестный вид внимания «" + att + "»");
    c.rotary = att == "rotary";
    c.n_heads = get_int(enc, "n_heads", 16);
    c.pos_max_len = get_int(enc, "pos_emb_max_len", 5000);
    std::string norm = get_str(enc, "conv_norm_type", "batch_norm");
    if (norm != "batch_norm" && norm != "layer_norm") bad_config("неизвестная нормировка «" + norm + "»");
    c.conv_layer_norm = norm == "layer_norm";
    c.conv_kernel = get_int(enc, "conv_kernel_size", 31);
    if (c.feat_in != c.features) bad_config("число признаков кодировщика не совпадает с числом полос");
    if (c.d_model < 1 || c.n_heads < 1 || c.d_model % c.n_heads || (c.d_model / c.n_heads) % 2)
        bad_config("ширина модели не делится на головы внимания");
    if (c.conv_kernel % 2 == 0 || c.subs_kernel < 1) bad_config("неверный размер свёртки");

    const json& head = section(cfg, "head");
    const json& dec = section(head, "decoder");
    const json& joint = section(head, "joint");
    only_keys(dec, "decoder", {"pred_hidden", "pred_rnn_layers", "num_classes"});
    only_keys(joint, "joint", {"enc_hidden", "pred_hidden", "joint_hidden", "num_classes"});
    c.pred_hidden = get_int(dec, "pred_hidden");
    c.pred_layers = get_int(dec, "pred_rnn_layers");
    c.num_classes = get_int(dec, "num_classes");
    c.joint_hidden = get_int(joint, "joint_hidden");
    if (get_int(joint, "enc_hidden") != c.d_model || get_int(joint, "pred_hidden") != c.pred_hidden ||
        get_int(joint, "num_classes") != c.num_classes || c.num_classes < 2 || c.pred_layers < 1)
        bad_config("размеры декодера не согласованы");

    const json& decoding = section(cfg, "decoding");
    c.max_symbols = get_int(decoding, "max_symbols_per_step", 10);
    return c;
}

// Frames after one subsampling stage (stride 2).
int64_t stage_len(int64_t n, int64_t k) {
    int64_t pad = (k - 1) / 2;
    int64_t v = n + 2 * pad - k;
    // floor division, as the reference computes it on floats
    return (v >= 0 ? v / 2 : -((-v + 1) / 2)) + 1;
}

// ---- matrix products and row operations ----------------------------------------

// y[M, N] = x[M, K] · w[N, K]ᵀ + b: a linear layer over the rows of x, with
// leading dimensions for strided views. The bias (when given) is the
// starting value of the sum.
void linear(const float* x, int64_t lda, int64_t M, int64_t K, const float* w, const float* b, int64_t N, float* y,
            int64_t ldc) {
    gemm::sgemm(true, M, N, K, x, lda, w, K, b, y, ldc);
}

void linear(const float* x, int64_t M, int64_t K, const float* w, const float* b, int64_t N, float* y) {
    linear(x, K, M, K, w, b, N, y, N);
}

// y = W · x + b for one vector (W: [N, K]).
void matvec(const float* w, const float* x, const float* b, int64_t N, int64_t K, float* y) {
    if (b)
        std::memcpy(y, b, sizeof(float) * N);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, int(N), int(K), 1.0f, w, int(K), x, 1, b ? 1.0f : 0.0f, y, 1);
}

// Normalises each row of D values: (x - mean) / sqrt(var + 1e-5) · w + b.
// The element-wise loops hand out their rows in small runs to whichever
// thread is free, so a thread that starts late (a busy processor, a slow
// wake-up) delays the loop by its last run instead of by a quarter of it.
// Each row is computed alike whichever thread takes it.
void layer_norm(const float* x, float* y, int64_t rows, int64_t D, const float* w, const float* b) {
    const vec::Kernels& k = vec::kernels();
    team::each(rows, 8, [&](int64_t r) {
        k.layer_norm(x + r * D, y + r * D, D, w, b);
    });
}

// Pieces of a long element-wise loop for the threads: large enough that a
// hand-over costs nothing beside them.
template <class F>
void in_pieces(int64_t n, F f) {
    constexpr int64_t piece = 4096;
    team::each((n + piece - 1) / piece, 1, [&](int64_t k_) {
        const int64_t i = k_ * piece;
        f(i, std::min(piece, n - i));
    });
}

// This thread's OpenMP count at one while it lives: OpenBLAS (the
// decoder's and the spectrum's products) takes its thread count from it,
// and so does the engine's team.
struct OneThread {
    int was = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(was); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
};

// IEEE binary16 to float.
float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F, man = h & 0x3FF, bits;
    if (exp == 0x1F) {
        bits = sign | 0x7F800000 | (man << 13);
    } else if (exp != 0) {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    } else if (man == 0) {
        bits = sign;
    } else {
        // subnormal: shift the mantissa up to an implicit one
        int e = -1;
        do {
            ++e;
            man <<= 1;
        } while (!(man & 0x400));
        bits = sign | uint32_t(112 - e) << 23 | ((man & 0x3FF) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The real forward FFT in float of a length made of factors 4 and 5, as a
// sequence of radix passes in the classic FFTPACK order and rounding: the
// log spectrum of quiet bands beside loud ones depends on that rounding at
// the level the reference's features are compared at. Output in the
// half-complex order r0, r1, i1, r2, i2, ... (sin terms with the sign of
// that order; only the power is used).
class RealFft {
public:
    // Empty when n has other factors.
    static std::optional<RealFft> plan(int64_t n) {
        RealFft f;
        f.n_ = n;
        int64_t len = n;
        while (len % 4 == 0) {
            f.fact_.push_back({4, {}});
            len /= 4;
        }
        while (len % 5 == 0) {
            f.fact_.push_back({5, {}});
            len /= 5;
        }
        if (len != 1 || n < 2) return std::nullopt;
        int64_t l1 = 1;
        for (size_t k = 0; k < f.fact_.size(); ++k) {
            const int64_t ip = f.fact_[k].ip, ido = n / (l1 * ip);
            if (k + 1 < f.fact_.size()) {
                auto& tw = f.fact_[k].tw;
                tw.assign(size_t((ip - 1) * (ido - 1)), 0.0f);
                for (int64_t j = 1; j < ip; ++j)
                    for (int64_t i = 1; i <= (ido - 1) / 2; ++i) {
                        const double a = 2 * std::numbers::pi * double(j * l1 * i) / double(n);
                        tw[size_t((j - 1) * (ido - 1) + 2 * i - 2)] = float(std::cos(a));
                        tw[size_t((j - 1) * (ido - 1) + 2 * i - 1)] = float(std::sin(a));
                    }
            }
            l1 *= ip;
        }
        return f;
    }

    // c: n values in, the transform out; ch: n values of scratch.
    void forward(float* c, float* ch) const {
        float *p1 = c, *p2 = ch;
        int64_t l1 = n_;
        for (size_t k1 = 0; k1 < fact_.size(); ++k1) {
            const size_t k = fact_.size() - k1 - 1;
            const int64_t ip = fact_[k].ip, ido = n_ / l1;
            l1 /= ip;
            if (ip == 4)
                radf4(ido, l1, p1, p2, fact_[k].tw.data());
            else
                radf5(ido, l1, p1, p2, fact_[k].tw.data());
            std::swap(p1, p2);
        }
        if (p1 != c) std::memcpy(c, p1, sizeof(float) * size_t(n_));
    }

private:
    struct Factor {
        int64_t ip;
        std::vector<float> tw;
    };
    int64_t n_ = 0;
    std::vector<Factor> fact_;

    static void radf4(int64_t ido, int64_t l1, const float* cc, float* ch, const float* wa) {
        const float hsqt2 = float(0.707106781186547524400844362104849L);
        auto CC = [&](int64_t a, int64_t b, int64_t c) { return cc[a + ido * (b + l1 * c)]; };
        auto CH = [&](int64_t a, int64_t b, int64_t c) -> float& { return ch[a + ido * (b + 4 * c)]; };
        auto WA = [&](int64_t x, int64_t i) { return wa[i + x * (ido - 1)]; };
        for (int64_t k = 0; k < l1; ++k) {
            const float tr1 = CC(0, k, 3) + CC(0, k, 1);
            CH(0, 2, k) = CC(0, k, 3) - CC(0, k, 1);
            const float tr2 = CC(0, k, 0) + CC(0, k, 2);
            CH(ido - 1, 1, k) = CC(0, k, 0) - CC(0, k, 2);
            CH(0, 0, k) = tr2 + tr1;
            CH(ido - 1, 3, k) = tr2 - tr1;
        }
        if ((ido & 1) == 0)
            for (int64_t k = 0; k < l1; ++k) {
                const float ti1 = -hsqt2 * (CC(ido - 1, k, 1) + CC(ido - 1, k, 3));
                const float tr1 = hsqt2 * (CC(ido - 1, k, 1) - CC(ido - 1, k, 3));
                CH(ido - 1, 0, k) = CC(ido - 1, k, 0) + tr1;
                CH(ido - 1, 2, k) = CC(ido - 1, k, 0) - tr1;
                CH(0, 3, k) = ti1 + CC(ido - 1, k, 2);
                CH(0, 1, k) = ti1 - CC(ido - 1, k, 2);
            }
        if (ido <= 2) return;
        for (int64_t k = 0; k < l1; ++k)
            for (int64_t i = 2; i < ido; i += 2) {
                const int64_t ic = ido - i;
                auto mul = [&](int64_t x, int64_t j, float& r, float& im) {
                    const float wr = WA(x, i - 2), wi = WA(x, i - 1), a = CC(i - 1, k, j), b = CC(i, k, j);
                    r = wr * a + wi * b;
                    im = wr * b - wi * a;
                };
                float cr2, ci2, cr3, ci3, cr4, ci4;
                mul(0, 1, cr2, ci2);
                mul(1, 2, cr3, ci3);
                mul(2, 3, cr4, ci4);
                const float tr1 = cr4 + cr2, tr4 = cr4 - cr2;
                const float ti1 = ci2 + ci4, ti4 = ci2 - ci4;
                const float tr2 = CC(i - 1, k, 0) + cr3, tr3 = CC(i - 1, k, 0) - cr3;
                const float ti2 = CC(i, k, 0) + ci3, ti3 = CC(i, k, 0) - ci3;
                CH(i - 1, 0, k) = tr2 + tr1;
                CH(ic - 1, 3, k) = tr2 - tr1;
                CH(i, 0, k) = ti1 + ti2;
                CH(ic, 3, k) = ti1 - ti2;
                CH(i - 1, 2, k) = tr3 + ti4;
                CH(ic - 1, 1, k) = tr3 - ti4;
                CH(i, 2, k) = tr4 + ti3;
                CH(ic, 1, k) = tr4 - ti3;
            }
    }

    static void radf5(int64_t ido, int64_t l1, const float* cc, float* ch, const float* wa) {
        const float tr11 = float(0.3090169943749474241022934171828191L), ti11 = float(0.9510565162951535721164393333793821L),
                    tr12 = float(-0.8090169943749474241022934171828191L), ti12 = float(0.5877852522924731291687059546390728L);
        auto CC = [&](int64_t a, int64_t b, int64_t c) { return cc[a + ido * (b + l1 * c)]; };
        auto CH = [&](int64_t a, int64_t b, int64_t c) -> float& { return ch[a + ido * (b + 5 * c)]; };
        auto WA = [&](int64_t x, int64_t i) { return wa[i + x * (ido - 1)]; };
        for (int64_t k = 0; k < l1; ++k) {
            const float cr2 = CC(0, k, 4) + CC(0, k, 1), ci5 = CC(0, k, 4) - CC(0, k, 1);
            const float cr3 = CC(0, k, 3) + CC(0, k, 2), ci4 = CC(0, k, 3) - CC(0, k, 2);
            CH(0, 0, k) = CC(0, k, 0) + cr2 + cr3;
            CH(ido - 1, 1, k) = CC(0, k, 0) + tr11 * cr2 + tr12 * cr3;
            CH(0, 2, k) = ti11 * ci5 + ti12 * ci4;
            CH(ido - 1, 3, k) = CC(0, k, 0) + tr12 * cr2 + tr11 * cr3;
            CH(0, 4, k) = ti12 * ci5 - ti11 * ci4;
        }
        if (ido == 1) return;
        for (int64_t k = 0; k < l1; ++k)
            for (int64_t i = 2; i < ido; i += 2) {
                const int64_t ic = ido - i;
                auto mul = [&](int64_t x, int64_t j, float& r, float& im) {
                    const float wr = WA(x, i - 2), wi = WA(x, i - 1), a = CC(i - 1, k, j), b = CC(i, k, j);
                    r = wr * a + wi * b;
                    im = wr * b - wi * a;
                };
                float dr2, di2, dr3, di3, dr4, di4, dr5, di5;
                mul(0, 1, dr2, di2);
                mul(1, 2, dr3, di3);
                mul(2, 3, dr4, di4);
                mul(3, 4, dr5, di5);
                const float cr2 = dr2 + dr5, ci5 = dr5 - dr2, tr5 = di2 - di5, ti2 = di2 + di5;
                const float cr3 = dr3 + dr4, ci4 = dr4 - dr3, tr4 = di3 - di4, ti3 = di3 + di4;
                CH(i - 1, 0, k) = CC(i - 1, k, 0) + cr2 + cr3;
                CH(i, 0, k) = CC(i, k, 0) + ti2 + ti3;
                const float tr2 = CC(i - 1, k, 0) + tr11 * cr2 + tr12 * cr3;
                const float tj2 = CC(i, k, 0) + tr11 * ti2 + tr12 * ti3;
                const float tr3 = CC(i - 1, k, 0) + tr12 * cr2 + tr11 * cr3;
                const float tj3 = CC(i, k, 0) + tr12 * ti2 + tr11 * ti3;
                const float cr5 = ti11 * tr5 + ti12 * tr4, cj5 = ti11 * ci5 + ti12 * ci4;
                const float cr4 = ti12 * tr5 - ti11 * tr4, cj4 = ti12 * ci5 - ti11 * ci4;
                CH(i - 1, 2, k) = tr2 + cr5;
                CH(ic - 1, 1, k) = tr2 - cr5;
                CH(i, 2, k) = tj2 + cj5;
                CH(ic, 1, k) = cj5 - tj2;
                CH(i - 1, 4, k) = tr3 + cr4;
                CH(ic - 1, 3, k) = tr3 - cr4;
                CH(i, 4, k) = tj3 + cj4;
                CH(ic, 3, k) = cj4 - tj3;
            }
    }
};

}  // namespace

struct Model::Impl {
    struct Lin {
        const float *w = nullptr, *b = nullptr;
        int64_t out = 0, in = 0;
        void operator()(const float* x, int64_t rows, float* y) const { linear(x, rows, in, w, b, out, y); }
    };
    struct FF {
        const float *nw, *nb;  // the norm before it
        Lin l1, l2;
    };
    struct Layer {
        FF ff1, ff2;
        const float *att_nw, *att_nb, *bias_u = nullptr, *bias_v = nullptr;
        Lin q, k, v, o, pos;
        const float *conv_nw, *conv_nb;
        Lin pw1, pw2;
        std::vector<float> dw_t;  // the depthwise taps time first: [K, D]
        const float *dw_w, *dw_b, *bn_w, *bn_b, *bn_mean = nullptr, *bn_var = nullptr;
        const float *out_nw, *out_nb;
    };
    // The rows of inputs heard together: each input's rows one after
    // another, its frames in order.
    struct Rows {
        std::vector<int64_t> len, off;  // of each input
        std::vector<int32_t> of;        // the input of each row
        int64_t total = 0;
        void assign(std::vector<int64_t> lengths) {
            len = std::move(lengths);
            off.resize(len.size());
            total = 0;
            for (size_t i = 0; i < len.size(); ++i) {
                off[i] = total;
                total += len[i];
            }
            of.resize(size_t(total));
            for (size_t i = 0; i < len.size(); ++i) std::fill_n(of.begin() + off[i], len[i], int32_t(i));
        }
        int64_t longest() const { return len.empty() ? 0 : *std::max_element(len.begin(), len.end()); }
        // The inputs longest first: loops over them then end with short ones.
        std::vector<size_t> by_length() const {
            std::vector<size_t> order(len.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return len[a] > len[b]; });
            return order;
        }
    };
    // Working memory of the inputs heard together, kept for the next call:
    // it keeps the size of the largest stack heard. x, y and z hold a row of
    // D values a frame; w what each step needs besides (the gathered frames,
    // the feed-forward's hidden values, q, k and v), one step at a time. The
    // scores, the bias of the relative positions and a frame's spectrum have
    // a share per thread.
    struct Stack {
        Rows rows;  // of the stage the computation is at
        std::vector<float> x, y, z, w, pos, enc;
        std::vector<float> scores, bd, frame;
        std::vector<double> frames, spec;  // a spectrum as one product
        std::vector<std::pair<int32_t, int64_t>> blocks;  // input and first frame of each depthwise block
    };

    Cfg c;
    std::vector<std::shared_ptr<const void>> owners;
    const float *window = nullptr, *fb = nullptr;
    std::optional<RealFft> fft;      // lengths of factors 4 and 5
    std::vector<float> wpad;         // the window centred in n_fft
    std::vector<double> dft;  // other lengths: [2 · bins, n_fft], window · cos, then window · sin
    std::vector<std::pair<const float*, const float*>> sub_conv;
    Lin sub_out;
    int64_t sub_freq = 0;
    std::vector<Layer> layers;
    std::vector<float> pe_cos, pe_sin;  // rotary: [L, d_k]
    std::vector<float> pe_rel;          // rel_pos: [2L-1, d_model]
    int64_t pe_len = 0;
    const float* embed = nullptr;
    std::vector<const float*> lstm;  // w_ih, w_hh, b_ih, b_hh per layer
    Lin j_pred, j_enc, j_out;
    Stack stack;  // of every call

    Impl(const json& cfg, const WeightSource& get) : c(parse(cfg)) {
        auto W = [&](const std::string& name, const std::vector<int64_t>& shape) {
            Weight t = get(name, shape);
            if (!t.data) bad_config("вес «" + name + "» другого размера");
            owners.push_back(std::move(t.owner));
            return t.data;
        };
        auto Wl = [&](const std::string& name, int64_t out, std::vector<int64_t> shape, bool bias = true) {
            Lin l;
            l.w = W(name + ".weight", shape);
            if (bias) l.b = W(name + ".bias", {out});
            l.out = out;
            l.in = shape[1];
            for (size_t i = 2; i < shape.size(); ++i) l.in *= shape[i];
            return l;
        };
        const int64_t D = c.d_model, F = c.features, dk = D / c.n_heads;
        const std::string pp = "preprocessor.featurizer.0.";
        window = W(pp + "spectrogram.window", {c.win_length});
        fb = W(pp + "mel_scale.fb", {c.n_fft / 2 + 1, F});
        fft = RealFft::plan(c.n_fft);
        if (fft) {
            wpad.assign(size_t(c.n_fft), 0.0f);
            const int64_t left = (c.n_fft - c.win_length) / 2;
            for (int64_t n = 0; n < c.win_length; ++n) wpad[size_t(n + left)] = window[n];
        } else {
            make_dft();
        }

        int64_t in = c.conv2d ? 1 : F, k = c.subs_kernel, freq = F;
        for (int64_t i = 0; i < c.subs_stages; ++i) {
            std::string p = "encoder.pre_encode.conv." + std::to_string(2 * i) + ".";
            std::vector<int64_t> ws = c.conv2d ? std::vector<int64_t>{D, in, k, k} : std::vector<int64_t>{D, in, k};
            const float* wt = W(p + "weight", ws);
            sub_conv.emplace_back(wt, W(p + "bias", {D}));
            in = D;
            freq = stage_len(freq, k);
        }
        if (c.conv2d) {
            if (freq < 1) bad_config("слишком мало полос для прореживания");
            sub_freq = freq;
            sub_out = Wl("encoder.pre_encode.out", D, {D, D * freq});
        }
        const int64_t dff = D * c.ff_expansion;
        for (int64_t i = 0; i < c.n_layers; ++i) {
            std::string p = "encoder.layers." + std::to_string(i) + ".";
            Layer L;
            auto feed_forward = [&](FF& f, const std::string& n) {
                f.nw = W(p + "norm_feed_forward" + n + ".weight", {D});
                f.nb = W(p + "norm_feed_forward" + n + ".bias", {D});
                f.l1 = Wl(p + "feed_forward" + n + ".linear1", dff, {dff, D});
                f.l2 = Wl(p + "feed_forward" + n + ".linear2", D, {D, dff});
            };
            feed_forward(L.ff1, "1");
            L.att_nw = W(p + "norm_self_att.weight", {D});
            L.att_nb = W(p + "norm_self_att.bias", {D});
            for (auto [t, n] : {std::pair{&L.q, "q"}, {&L.k, "k"}, {&L.v, "v"}, {&L.o, "out"}})
                *t = Wl(p + "self_attn.linear_" + n, D, {D, D});
            if (!c.rotary) {
                L.pos = Wl(p + "self_attn.linear_pos", D, {D, D}, false);
                L.bias_u = W(p + "self_attn.pos_bias_u", {c.n_heads, dk});
                L.bias_v = W(p + "self_attn.pos_bias_v", {c.n_heads, dk});
            }
            L.conv_nw = W(p + "norm_conv.weight", {D});
            L.conv_nb = W(p + "norm_conv.bias", {D});
            L.pw1 = Wl(p + "conv.pointwise_conv1", 2 * D, {2 * D, D, 1});
            L.dw_w = W(p + "conv.depthwise_conv.weight", {D, 1, c.conv_kernel});
            L.dw_b = W(p + "conv.depthwise_conv.bias", {D});
            L.dw_t.resize(size_t(c.conv_kernel * D));
            for (int64_t d = 0; d < D; ++d)
                for (int64_t j = 0; j < c.conv_kernel; ++j) L.dw_t[size_t(j * D + d)] = L.dw_w[d * c.conv_kernel + j];
            L.bn_w = W(p + "conv.batch_norm.weight", {D});
            L.bn_b = W(p + "conv.batch_norm.bias", {D});
            if (!c.conv_layer_norm) {
                L.bn_mean = W(p + "conv.batch_norm.running_mean", {D});
                L.bn_var = W(p + "conv.batch_norm.running_var", {D});
                W(p + "conv.batch_norm.num_batches_tracked", {});
            }
            L.pw2 = Wl(p + "conv.pointwise_conv2", D, {D, D, 1});
            feed_forward(L.ff2, "2");
            L.out_nw = W(p + "norm_out.weight", {D});
            L.out_nb = W(p + "norm_out.bias", {D});
            layers.push_back(L);
        }
        const int64_t H = c.pred_hidden, C = c.num_classes, J = c.joint_hidden;
        embed = W("head.decoder.embed.weight", {C, H});
        for (int64_t l = 0; l < c.pred_layers; ++l) {
            std::string s = "_l" + std::to_string(l);
            const std::string p = "head.decoder.lstm.";
            for (const char* n : {"weight_ih", "weight_hh"}) lstm.push_back(W(p + n + s, {4 * H, H}));
            for (const char* n : {"bias_ih", "bias_hh"}) lstm.push_back(W(p + n + s, {4 * H}));
        }
        j_pred = Wl("head.joint.pred", J, {J, H});
        j_enc = Wl("head.joint.enc", J, {J, D});
        j_out = Wl("head.joint.joint_net.1", C, {C, J});
    }

    // The spectrum as one product: each frame times the window-weighted
    // cosines and sines of every bin (the window centred in n_fft, as the
    // short-time transform places a shorter one). In double: quiet bands
    // beside loud ones would otherwise lose their digits to the sum.
    void make_dft() {
        const int64_t N = c.n_fft, B = N / 2 + 1, left = (N - c.win_length) / 2;
        dft.assign(size_t(2 * B * N), 0.0);
        for (int64_t k = 0; k < B; ++k)
            for (int64_t n = 0; n < c.win_length; ++n) {
                const int64_t m = n + left;
                const double a = 2 * std::numbers::pi * double((k * m) % N) / double(N);
                dft[size_t(k * N + m)] = double(window[n]) * std::cos(a);
                dft[size_t((B + k) * N + m)] = double(window[n]) * std::sin(a);
            }
    }

    int64_t feat_frames(int64_t n) const {
        const int64_t len = c.center ? n + 2 * (c.n_fft / 2) : n;
        return len < c.n_fft ? 0 : 1 + (len - c.n_fft) / c.hop_length;
    }

    // Sample m of frame t of an input of n samples, reflected at its edges
    // when the frames are centred.
    float frame_sample(const float* x, int64_t n, int64_t t, int64_t m) const {
        int64_t j = t * c.hop_length + m - (c.center ? c.n_fft / 2 : 0);
        if (j < 0) j = -j;
        if (j >= n) j = 2 * (n - 1) - j;
        return x[j];
    }

    // Log-mel features of the inputs, time first: each input's frames [T, F]
    // one after another in s.x, s.rows their rows. None may be too short.
    void features(Stack& s, const std::vector<std::span<const float>>& in) {
        const int64_t N = c.n_fft, B = N / 2 + 1, F = c.features;
        std::vector<int64_t> frames(in.size());
        for (size_t i = 0; i < in.size(); ++i) frames[i] = feat_frames(int64_t(in[i].size()));
        s.rows.assign(std::move(frames));
        const Rows& rw = s.rows;
        s.x.resize(size_t(rw.total * F));
        // The mel bands of a frame's power: each a plain sum over the bins in order.
        auto mel = [&](const float* power, float* out) {
            for (int64_t f = 0; f < F; ++f) {
                float sum = 0;
                for (int64_t k = 0; k < B; ++k) sum += power[k] * fb[k * F + f];
                out[f] = std::log(std::clamp(sum, 1e-9f, 1e9f));
            }
        };
        if (fft) {
            // Frame times window, transformed, |X|² in float as the
            // reference takes it (the root of the sum of squares, squared):
            // every frame of every input in one loop.
            const int64_t share = 2 * N + B;
            s.frame.resize(size_t(share * team::size()));
            team::each(rw.total, 16, [&](int64_t r) {
                const size_t i = size_t(rw.of[size_t(r)]);
                const int64_t t = r - rw.off[i], n = int64_t(in[i].size());
                float* a = s.frame.data() + share * team::index();
                float *scratch = a + N, *p = scratch + N;
                for (int64_t m = 0; m < N; ++m) a[m] = frame_sample(in[i].data(), n, t, m) * wpad[size_t(m)];
                fft->forward(a, scratch);
                for (int64_t k = 0; k < B; ++k) {
                    const float re = k == 0 ? a[0] : a[2 * k - 1];
                    const float im = k == 0 || 2 * k == N ? 0.0f : a[2 * k];
                    const float mag = std::sqrt(re * re + im * im);
                    p[k] = mag * mag;
                }
                mel(p, &s.x[size_t(r * F)]);
            });
            return;
        }
        // Each input's spectrum as one product on one thread: the matrix
        // library rounds a row by where it falls among the rows and threads.
        s.frame.resize(size_t(B * team::size()));
        for (size_t i = 0; i < in.size(); ++i) {
            const int64_t T = rw.len[i], n = int64_t(in[i].size());
            if (T == 0) continue;
            s.frames.resize(size_t(T * N));
            team::each(T, team::share(T), [&](int64_t t) {
                for (int64_t m = 0; m < N; ++m) s.frames[size_t(t * N + m)] = frame_sample(in[i].data(), n, t, m);
            });
            s.spec.resize(size_t(T * 2 * B));
            {
                OneThread one;
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(T), int(2 * B), int(N), 1.0, s.frames.data(),
                            int(N), dft.data(), int(N), 0.0, s.spec.data(), int(2 * B));
            }
            team::each(T, team::share(T), [&](int64_t t) {
                float* p = s.frame.data() + B * team::index();
                for (int64_t k = 0; k < B; ++k) {
                    const double re = s.spec[size_t(t * 2 * B + k)], im = s.spec[size_t(t * 2 * B + B + k)];
                    p[k] = float(re * re + im * im);
                }
                mel(p, &s.x[size_t((rw.off[i] + t) * F)]);
            });
        }
    }

    bool too_short(int64_t n) const { return c.center ? n <= c.n_fft / 2 : n < c.n_fft; }

    // Encoder frames of n samples.
    int64_t enc_frames(int64_t n) const {
        int64_t T = feat_frames(n);
        for (size_t i = 0; i < sub_conv.size(); ++i) T = stage_len(T, c.subs_kernel);
        return T;
    }

    // The whole computation of the inputs heard as one stack in s; none may
    // be too short.
    std::vector<Greedy> recognize(Stack& s, const std::vector<std::span<const float>>& in, int blank) {
        features(s, in);
        encode(s, nullptr);
        return decode(s, blank);
    }

    // Positional tables for at least len positions (pos_emb_max_len at
    // first, as the reference builds them).
    void extend_pe(int64_t len) {
        if (pe_len >= len) return;
        const int64_t n = std::max(len, c.pos_max_len), D = c.d_model, dk = D / c.n_heads;
        if (c.rotary) {
            std::vector<float> inv(size_t(dk / 2));
            for (int64_t i = 0; i < dk / 2; ++i)
                inv[size_t(i)] = 1.0f / std::pow(float(c.pos_max_len), float(2 * i) / float(dk));
            pe_cos.resize(size_t(n * dk));
            pe_sin.resize(size_t(n * dk));
            for (int64_t t = 0; t < n; ++t)
                for (int64_t i = 0; i < dk; ++i) {
                    const float a = float(t) * inv[size_t(i % (dk / 2))];
                    pe_cos[size_t(t * dk + i)] = std::cos(a);
                    pe_sin[size_t(t * dk + i)] = std::sin(a);
                }
        } else {
            pe_rel.assign(size_t((2 * n - 1) * D), 0.0f);
            const float scale = -float(std::log(10000.0) / double(D));
            for (int64_t r = 0; r < 2 * n - 1; ++r) {
                const float pos = float(n - 1 - r);
                for (int64_t i = 0; i < D; i += 2) {
                    const float a = pos * std::exp(float(i) * scale);
                    pe_rel[size_t(r * D + i)] = std::sin(a);
                    if (i + 1 < D) pe_rel[size_t(r * D + i + 1)] = std::cos(a);
                }
            }
        }
        pe_len = n;
    }

    // Floats of w a frame of the layers uses: the feed-forward's hidden
    // values, or q, k, v and one more of the attention.
    int64_t work_width() const { return std::max(layers.empty() ? 0 : layers[0].ff1.l1.out, 4 * c.d_model); }

    // One subsampling stage over the stack: `rows` rows of the output, each
    // of `per` rows of K gathered values (gather(r, to) fills row r's) put
    // through the stage's product into out, then ReLU. The gathered values
    // go to w a piece of rows at a time, within what the layers use of it.
    template <class Gather>
    void stage(Stack& s, int64_t rows, int64_t per, int64_t K, const float* wt, const float* b, Gather gather,
               std::vector<float>& out) {
        const int64_t D = c.d_model, size = per * K;
        const int64_t budget = std::max(int64_t(s.w.size()), 1024 * size);
        const int64_t piece = std::max<int64_t>(1, budget / size);
        if (int64_t(s.w.size()) < std::min(rows, piece) * size) s.w.resize(size_t(std::min(rows, piece) * size));
        out.resize(size_t(rows * per * D));
        for (int64_t r0 = 0; r0 < rows; r0 += piece) {
            const int64_t n = std::min(piece, rows - r0);
            team::each(n, team::share(n), [&](int64_t k_) {
                const int64_t r = r0 + k_;
                gather(r, s.w.data() + (r - r0) * size);
            });
            linear(s.w.data(), n * per, K, wt, b, D, out.data() + r0 * per * D);
        }
        for (float& v : out) v = std::max(v, 0.0f);
    }

    // The subsampling of each input on its own: s.x from the features
    // [ΣT, F] to [ΣT', D], s.rows following. A frame gathers frames of its
    // own input only, zeros beyond its edges.
    void pre_encode(Stack& s) {
        const int64_t D = c.d_model, k = c.subs_kernel, pad = (k - 1) / 2;
        // w at the size the layers will use
        int64_t frames = 0;
        for (int64_t l : s.rows.len) {
            for (size_t i = 0; i < sub_conv.size(); ++i) l = stage_len(l, k);
            frames += l;
        }
        if (int64_t(s.w.size()) < frames * work_width()) s.w.resize(size_t(frames * work_width()));
        auto next = [&] {
            std::vector<int64_t> len(s.rows.len);
            for (int64_t& l : len) l = stage_len(l, k);
            Rows o;
            o.assign(std::move(len));
            return o;
        };
        if (!c.conv2d) {
            int64_t C = c.features;
            for (auto& [wt, b] : sub_conv) {
                Rows o = next();
                const int64_t K = C * k;
                stage(s, o.total, 1, K, wt, b, [&](int64_t r, float* row) {
                    const size_t i = size_t(o.of[size_t(r)]);
                    const int64_t t = r - o.off[i], T = s.rows.len[i];
                    const float* src = s.x.data() + s.rows.off[i] * C;
                    for (int64_t ch = 0; ch < C; ++ch)
                        for (int64_t j = 0; j < k; ++j) {
                            const int64_t at = 2 * t - pad + j;
                            row[ch * k + j] = at < 0 || at >= T ? 0.0f : src[at * C + ch];
                        }
                }, s.y);
                std::swap(s.x, s.y);
                s.rows = std::move(o);
                C = D;
            }
            return;
        }
        // [T][Fr][C], C = 1 at first
        int64_t Fr = c.features, C = 1;
        for (auto& [wt, b] : sub_conv) {
            Rows o = next();
            const int64_t Fo = stage_len(Fr, k), K = C * k * k;
            stage(s, o.total, Fo, K, wt, b, [&](int64_t r, float* rows) {
                const size_t i = size_t(o.of[size_t(r)]);
                const int64_t t = r - o.off[i], T = s.rows.len[i];
                const float* src = s.x.data() + s.rows.off[i] * Fr * C;
                for (int64_t f = 0; f < Fo; ++f) {
                    float* row = rows + f * K;
                    for (int64_t ch = 0; ch < C; ++ch)
                        for (int64_t ii = 0; ii < k; ++ii)
                            for (int64_t j = 0; j < k; ++j) {
                                const int64_t at = 2 * t - pad + ii, g = 2 * f - pad + j;
                                row[ch * k * k + ii * k + j] =
                                    at < 0 || at >= T || g < 0 || g >= Fr ? 0.0f : src[(at * Fr + g) * C + ch];
                            }
                }
            }, s.y);
            std::swap(s.x, s.y);
            s.rows = std::move(o);
            Fr = Fo;
            C = D;
        }
        // channels before frequencies in each frame's row, then the linear layer
        const int64_t R = s.rows.total;
        s.z.resize(size_t(R * D * Fr));
        for (int64_t t = 0; t < R; ++t)
            for (int64_t f = 0; f < Fr; ++f)
                for (int64_t d = 0; d < D; ++d) s.z[size_t(t * D * Fr + d * Fr + f)] = s.x[size_t((t * Fr + f) * D + d)];
        s.x.resize(size_t(R * D));
        sub_out(s.z.data(), R, s.x.data());
    }

    // Each block of a layer starts from its norm of x in y and leaves what
    // it adds to x in y; the add and the next norm are then one pass over
    // the rows (add_norm), each row computed as in separate loops.

    // x += d (½ · d with `half`), then n = LN(x) by (w, b), then after(row):
    // row by row. n may be d: a row of d is read before its norm is written.
    template <class After>
    void add_norm(Stack& s, const float* d, bool half, float* n, const float* w, const float* b, After after) {
        const int64_t D = c.d_model, R = s.rows.total;
        const vec::Kernels& vk = vec::kernels();
        float* x = s.x.data();
        team::each(R, 8, [&](int64_t r) {
            float* xr = x + r * D;
            const float* dr = d + r * D;
            if (half)
                for (int64_t i = 0; i < D; ++i) xr[i] += dr[i] * 0.5f;
            else
                for (int64_t i = 0; i < D; ++i) xr[i] += dr[i];
            vk.layer_norm(xr, n + r * D, D, w, b);
            after(r);
        });
    }
    void add_norm(Stack& s, const float* d, bool half, float* n, const float* w, const float* b) {
        add_norm(s, d, half, n, w, b, [](int64_t) {});
    }

    // At least n floats of w.
    static float* work(Stack& s, int64_t n) {
        if (int64_t(s.w.size()) < n) s.w.resize(size_t(n));
        return s.w.data();
    }

    // ff(y) into y, over every row of the stack.
    void feed_forward(Stack& s, const FF& f) {
        const int64_t H = f.l1.out, R = s.rows.total;
        float* hidden = work(s, R * H);
        f.l1(s.y.data(), R, hidden);
        const vec::Kernels& vk = vec::kernels();
        in_pieces(R * H, [&](int64_t i, int64_t n) { vk.silu(hidden + i, n); });
        f.l2(hidden, R, s.y.data());
    }

    // f(input, head, scores, bd) for every pair of an input of the stack and
    // a head, each pair alone on a thread, the longest inputs first. A
    // thread's scores hold T × T values, its bd (with `rel`) T × (2T - 1).
    template <class F>
    void each_head(Stack& s, bool rel, F f) {
        const int64_t h = c.n_heads, Tm = s.rows.longest(), Pm = 2 * Tm - 1;
        const std::vector<size_t> order = s.rows.by_length();
        const int64_t pairs = int64_t(order.size()) * h;
        const int threads = int(std::clamp<int64_t>(pairs, 1, team::size()));
        s.scores.resize(size_t(threads * Tm * Tm));
        if (rel) s.bd.resize(size_t(threads * Tm * Pm));
        team::each(pairs, 1, [&](int64_t p) {
            const int64_t th = team::index();
            f(order[size_t(p / h)], p % h, s.scores.data() + th * Tm * Tm, rel ? s.bd.data() + th * Tm * Pm : nullptr);
        });
    }

    // Row r of y turned into z by the frame's place in its own input: q and
    // k come from the rotated input, v from the input itself.
    void rotate(Stack& s, int64_t r) const {
        const int64_t D = c.d_model, h = c.n_heads, dk = D / h, half = dk / 2;
        const int64_t t = r - s.rows.off[size_t(s.rows.of[size_t(r)])];
        const float* cs = &pe_cos[size_t(t * dk)];
        const float* sn = &pe_sin[size_t(t * dk)];
        for (int64_t hd = 0; hd < h; ++hd) {
            const float* x = &s.y[size_t(r * D + hd * dk)];
            float* o = &s.z[size_t(r * D + hd * dk)];
            for (int64_t i = 0; i < dk; ++i) {
                const float rot = i < half ? -x[i + half] : x[i - half];
                o[i] = x[i] * cs[i] + rot * sn[i];
            }
        }
    }

    // attention(y) into y (with rotary positions, z holds y turned): the
    // products over every row of the stack, the heads within each input. The
    // heads' output goes where the products' input was and is done with: z
    // once q and k are made (rotary), q once q + u and q + v are.
    void attention(Stack& s, const Layer& L) {
        const Rows& rw = s.rows;
        const int64_t D = c.d_model, h = c.n_heads, dk = D / h, R = rw.total;
        if (R == 0) return;
        s.z.resize(size_t(R * D));
        float* q = work(s, 4 * R * D);
        float *k = q + R * D, *v = k + R * D;
        // softmax(q·kᵀ / √d_k), the division folded into the softmax
        const float inv_scale = 1.0f / float(std::sqrt(double(dk)));
        const vec::Kernels& vk = vec::kernels();
        if (c.rotary) {
            L.q(s.z.data(), R, q);
            L.k(s.z.data(), R, k);
            L.v(s.y.data(), R, v);
            float* att = s.z.data();
            each_head(s, false, [&](size_t i, int64_t hd, float* sc, float*) {
                const int64_t T = rw.len[i], at = rw.off[i] * D + hd * dk;
                gemm::sgemm(true, T, T, dk, q + at, D, k + at, D, nullptr, sc, T);
                for (int64_t j = 0; j < T; ++j) vk.softmax(sc + j * T, T, inv_scale);
                gemm::sgemm(false, T, dk, T, sc, T, v + at, D, nullptr, att + at, D);
            });
            L.o(att, R, s.y.data());
        } else {
            L.q(s.y.data(), R, q);
            L.k(s.y.data(), R, k);
            L.v(s.y.data(), R, v);
            // relative positions Tm-1 … -(Tm-1) of the longest input (the row
            // of position 0 is pe_len - 1); a shorter input's are the middle
            // of them
            const int64_t Tm = rw.longest(), Pm = 2 * Tm - 1;
            s.pos.resize(size_t(Pm * D));
            L.pos(&pe_rel[size_t((pe_len - Tm) * D)], Pm, s.pos.data());
            // q + u and q + v side by side in z and after v
            float *qu = s.z.data(), *qv = v + R * D;
            team::each(R, team::share(R), [&](int64_t r) {
                for (int64_t i = 0; i < D; ++i) {
                    qu[r * D + i] = q[r * D + i] + L.bias_u[i];
                    qv[r * D + i] = q[r * D + i] + L.bias_v[i];
                }
            });
            float* att = q;
            each_head(s, true, [&](size_t i, int64_t hd, float* sc, float* bd) {
                const int64_t T = rw.len[i], P = 2 * T - 1, at = rw.off[i] * D + hd * dk;
                gemm::sgemm(true, T, T, dk, qu + at, D, k + at, D, nullptr, sc, T);
                gemm::sgemm(true, T, P, dk, qv + at, D, s.pos.data() + (Tm - T) * D + hd * dk, D, nullptr, bd, P);
                for (int64_t j = 0; j < T; ++j) {
                    float* row = sc + j * T;
                    // the relative shift: query j, key m is position j - m
                    for (int64_t m = 0; m < T; ++m) row[m] += bd[j * P + T - 1 - j + m];
                    vk.softmax(row, T, inv_scale);
                }
                gemm::sgemm(false, T, dk, T, sc, T, v + at, D, nullptr, att + at, D);
            });
            L.o(att, R, s.y.data());
        }
    }

    // conv(y) into y: the convolution over time within each input, its
    // edges zero-padded as when alone; each block of frames convolved,
    // normed and through SiLU by one thread. The pointwise product's output
    // in w is done with once through the GLU, so the norm goes there.
    void conv_module(Stack& s, const Layer& L) {
        const Rows& rw = s.rows;
        const int64_t D = c.d_model, K = c.conv_kernel, R = rw.total;
        s.z.resize(size_t(R * D));
        float* pw = work(s, 2 * R * D);
        L.pw1(s.y.data(), R, pw);
        const vec::Kernels& vk = vec::kernels();
        // GLU: first half times the sigmoid of the second
        team::each(R, 8, [&](int64_t r) {
            vk.glu(pw + r * 2 * D, pw + r * 2 * D + D, s.y.data() + r * D, D);
        });
        team::each(int64_t(s.blocks.size()), 1, [&](int64_t b) {
            const auto [i, t0] = s.blocks[size_t(b)];
            const int64_t T = rw.len[size_t(i)], at = rw.off[size_t(i)] * D, t1 = std::min(t0 + DEPTHWISE_BLOCK, T);
            vk.depthwise(s.y.data() + at, T, D, L.dw_t.data(), K, L.dw_b, s.z.data() + at, t0, t1);
            for (int64_t t = t0; t < t1; ++t) {
                const float* z = s.z.data() + at + t * D;
                float* o = pw + at + t * D;
                if (c.conv_layer_norm) {
                    vk.layer_norm(z, o, D, L.bn_w, L.bn_b);
                } else {
                    for (int64_t d = 0; d < D; ++d) {
                        const float inv = 1.0f / std::sqrt(L.bn_var[d] + 1e-5f);
                        o[d] = (z[d] - L.bn_mean[d]) * inv * L.bn_w[d] + L.bn_b[d];
                    }
                }
                vk.silu(o, D);
            }
        });
        L.pw2(pw, R, s.y.data());
    }

    // One layer: x its input and y the first norm of x on entry; x its
    // output and y the first norm of `next` (when given) on return.
    void layer(Stack& s, const Layer& L, const Layer* next) {
        const int64_t D = c.d_model, R = s.rows.total;
        feed_forward(s, L.ff1);
        if (c.rotary) {
            s.z.resize(size_t(R * D));
            add_norm(s, s.y.data(), true, s.y.data(), L.att_nw, L.att_nb, [&](int64_t r) { rotate(s, r); });
        } else {
            add_norm(s, s.y.data(), true, s.y.data(), L.att_nw, L.att_nb);
        }
        attention(s, L);
        add_norm(s, s.y.data(), false, s.y.data(), L.conv_nw, L.conv_nb);
        conv_module(s, L);
        add_norm(s, s.y.data(), false, s.y.data(), L.ff2.nw, L.ff2.nb);
        feed_forward(s, L.ff2);
        // the output norm into z, which then becomes x
        s.z.resize(size_t(R * D));
        const vec::Kernels& vk = vec::kernels();
        add_norm(s, s.y.data(), true, s.z.data(), L.out_nw, L.out_nb, [&](int64_t r) {
            if (next) vk.layer_norm(s.z.data() + r * D, s.y.data() + r * D, D, next->ff1.nw, next->ff1.nb);
        });
        std::swap(s.x, s.z);
    }

    // Frames of the depthwise convolution handed out at a time.
    static constexpr int64_t DEPTHWISE_BLOCK = 8;

    // The features in s.x to the encoder output [ΣT', D] in s.x, s.rows
    // each input's rows; with `each` (one input), every stage's output is
    // kept.
    void encode(Stack& s, std::vector<Array>* each) {
        const int64_t D = c.d_model;
        pre_encode(s);
        const Rows& rw = s.rows;
        extend_pe(rw.longest());
        s.blocks.clear();
        for (size_t i : rw.by_length())
            for (int64_t t = 0; t < rw.len[i]; t += DEPTHWISE_BLOCK) s.blocks.emplace_back(int32_t(i), t);
        auto keep = [&] {
            if (each) each->push_back({{1, rw.total, D}, std::vector<float>(s.x.begin(), s.x.begin() + rw.total * D)});
        };
        keep();
        s.y.resize(size_t(rw.total * D));
        if (!layers.empty()) layer_norm(s.x.data(), s.y.data(), rw.total, D, layers[0].ff1.nw, layers[0].ff1.nb);
        for (size_t l = 0; l < layers.size(); ++l) {
            layer(s, layers[l], l + 1 < layers.size() ? &layers[l + 1] : nullptr);
            keep();
        }
    }

    // Greedy decoding of each input's encoder output, the stack's rows in
    // s.x: the joint's encoder side as one product over every row, then
    // each input's loop on one thread, the inputs in parallel.
    std::vector<Greedy> decode(Stack& s, int blank) {
        const Rows& rw = s.rows;
        const int64_t J = c.joint_hidden;
        s.enc.resize(size_t(rw.total * J));
        j_enc(s.x.data(), rw.total, s.enc.data());
        std::vector<Greedy> out(rw.len.size());
        const std::vector<size_t> order = rw.by_length();
        team::each(int64_t(order.size()), 1, [&](int64_t k) {
            const size_t i = order[size_t(k)];
            out[i] = decode_one(s.enc.data() + rw.off[i] * J, rw.len[i], blank);
        });
        return out;
    }

    // Greedy decoding of one input from the joint's encoder side of its T
    // frames, [T, joint_hidden].
    Greedy decode_one(const float* enc, int64_t T, int blank) const {
        Greedy g;
        g.t_enc = T;
        const int64_t H = c.pred_hidden, J = c.joint_hidden, C = c.num_classes, NL = c.pred_layers;
        std::vector<float> h(size_t(NL * H), 0.0f), cst(size_t(NL * H), 0.0f), nh(h), nc(cst);
        auto vec = [](int64_t n) { return std::vector<float>(static_cast<size_t>(n)); };
        std::vector<float> in = vec(H), gates = vec(4 * H), gh = vec(4 * H), pred = vec(J), hid = vec(J), logits = vec(C);
        int last = -1;
        bool have_pred = false;
        const vec::Kernels& vk = vec::kernels();
        // The loop's products are small and strictly in sequence: a team of
        // threads per product costs more than it saves, and on a busy
        // machine each hand-over waits for a time slice.
        OneThread one;
        for (int64_t t = 0; t < T; ++t) {
            const float* e = enc + t * J;
            for (int64_t sym = 0; sym < c.max_symbols; ++sym) {
                if (!have_pred) {
                    // the prediction network on the last token (zeros before the first)
                    if (last < 0)
                        std::fill(in.begin(), in.end(), 0.0f);
                    else
                        std::memcpy(in.data(), embed + int64_t(last) * H, sizeof(float) * H);
                    for (int64_t l = 0; l < NL; ++l) {
                        const float *wih = lstm[size_t(4 * l)], *whh = lstm[size_t(4 * l + 1)],
                                    *bih = lstm[size_t(4 * l + 2)], *bhh = lstm[size_t(4 * l + 3)];
                        matvec(wih, in.data(), bih, 4 * H, H, gates.data());
                        matvec(whh, &h[size_t(l * H)], bhh, 4 * H, H, gh.data());
                        // gates input, forget, cell, output
                        for (int64_t i = 0; i < 4 * H; ++i) gates[size_t(i)] += gh[size_t(i)];
                        vk.sigmoid(gates.data(), gates.data(), 2 * H);
                        vk.tanh(&gates[size_t(2 * H)], &gates[size_t(2 * H)], H);
                        vk.sigmoid(&gates[size_t(3 * H)], &gates[size_t(3 * H)], H);
                        for (int64_t i = 0; i < H; ++i)
                            nc[size_t(l * H + i)] = gates[size_t(H + i)] * cst[size_t(l * H + i)] +
                                                    gates[size_t(i)] * gates[size_t(2 * H + i)];
                        vk.tanh(&nc[size_t(l * H)], &nh[size_t(l * H)], H);
                        for (int64_t i = 0; i < H; ++i) nh[size_t(l * H + i)] *= gates[size_t(3 * H + i)];
                        std::memcpy(in.data(), &nh[size_t(l * H)], sizeof(float) * H);
                    }
                    matvec(j_pred.w, in.data(), j_pred.b, J, H, pred.data());
                    have_pred = true;
                }
                for (int64_t i = 0; i < J; ++i) hid[size_t(i)] = std::max(e[i] + pred[size_t(i)], 0.0f);
                matvec(j_out.w, hid.data(), j_out.b, C, J, logits.data());
                // the first largest, as argmax of the log-probabilities picks it
                int k = 0;
                for (int64_t i = 1; i < C; ++i)
                    if (logits[size_t(i)] > logits[size_t(k)]) k = int(i);
                if (k == blank) break;
                g.ids.push_back(k);
                g.frames.push_back(static_cast<int>(t));
                std::swap(h, nh);
                std::swap(cst, nc);
                last = k;
                have_pred = false;
            }
        }
        return g;
    }
};

namespace {

void check_device(const std::string& device) {
    if (device == "cpu") return;
    if (device == "cuda")
        throw DeviceError("Видеокарта с CUDA недоступна: модель распознавания можно загрузить только на процессор.");
    throw DeviceError("Неизвестное устройство для модели распознавания: «" + device + "».");
}

std::string shape_text(const std::vector<int64_t>& s) {
    std::string r = "[";
    for (size_t i = 0; i < s.size(); ++i) r += (i ? ", " : "") + std::to_string(s[i]);
    return r + "]";
}

// A tensor of the checkpoint as float32 values: in place when it is
// float32 and contiguous, else converted once.
Weight to_weight(const RawTensor& t) {
    const Storage& st = *t.storage;
    const int64_t n = t.numel();
    bool contiguous = true;
    int64_t expect = 1;
    for (size_t k = t.size.size(); k-- > 0;) {
        if (t.size[k] != 1 && t.stride[k] != expect) contiguous = false;
        expect *= t.size[k];
    }
    if (st.dtype == DType::Float32 && contiguous &&
        reinterpret_cast<uintptr_t>(st.bytes.data()) % alignof(float) == 0)
        return {reinterpret_cast<const float*>(st.bytes.data()) + t.offset, t.storage};
    auto out = std::make_shared<std::vector<float>>(size_t(n));
    std::vector<int64_t> idx(t.size.size(), 0);
    const unsigned char* base = st.bytes.data();
    float* dst = out->data();
    for (int64_t i = 0; i < n; ++i) {
        int64_t at = t.offset;
        for (size_t k = 0; k < idx.size(); ++k) at += idx[k] * t.stride[k];
        switch (st.dtype) {
        case DType::Float32: std::memcpy(&dst[i], base + at * 4, 4); break;
        case DType::Float16: {
            uint16_t hv;
            std::memcpy(&hv, base + at * 2, 2);
            dst[i] = half_to_float(hv);
            break;
        }
        case DType::Int64: {
            int64_t v;
            std::memcpy(&v, base + at * 8, 8);
            dst[i] = float(v);
            break;
        }
        }
        for (size_t k = idx.size(); k-- > 0;) {
            if (++idx[k] < t.size[k]) break;
            idx[k] = 0;
        }
    }
    return {out->data(), out};
}

}  // namespace

Model::Model(const json& cfg, const WeightSource& weights, const std::string& device) {
    check_device(device);
    impl_ = std::make_unique<Impl>(cfg, weights);
}

Model::~Model() = default;

std::unique_ptr<Model> Model::load(const fs::path& checkpoint, const std::string& device) {
    check_device(device);
    Checkpoint cp = read_checkpoint(checkpoint);
    std::map<std::string, RawTensor*> by_name;
    for (auto& [name, t] : cp.state_dict) by_name[name] = &t;
    std::set<std::string> used;
    WeightSource get = [&](const std::string& name, const std::vector<int64_t>& shape) {
        auto it = by_name.find(name);
        if (it == by_name.end()) throw CheckpointError("Среди весов модели нет «" + name + "».");
        if (it->second->size != shape)
            throw CheckpointError("Вес «" + name + "» модели имеет размер " + shape_text(it->second->size) +
                                  " вместо " + shape_text(shape) + ".");
        used.insert(name);
        Weight w = to_weight(*it->second);
        // A converted weight no longer needs its stored form: the storage
        // goes when its last tensor is taken.
        it->second->storage.reset();
        return w;
    };
    auto m = std::make_unique<Model>(cp.cfg, get, device);
    for (const auto& [name, t] : cp.state_dict)
        if (!used.count(name)) throw CheckpointError("Среди весов модели есть лишний «" + name + "».");
    return m;
}

Array Model::features(const std::vector<float>& samples) {
    Impl& m = *impl_;
    const int64_t F = m.c.features;
    if (m.too_short(int64_t(samples.size()))) return {{1, F, 0}, {}};
    m.features(m.stack, {std::span<const float>(samples)});
    const int64_t T = m.stack.rows.total;
    Array a{{1, F, T}, std::vector<float>(size_t(F * T))};
    for (int64_t t = 0; t < T; ++t)
        for (int64_t f = 0; f < F; ++f) a.data[size_t(f * T + t)] = m.stack.x[size_t(t * F + f)];
    return a;
}

namespace {

// [1, F, T] to time first, [T, F].
void time_first(const Array& a, std::vector<float>& out) {
    const int64_t F = a.shape.at(1), T = a.shape.at(2);
    out.resize(size_t(F * T));
    for (int64_t f = 0; f < F; ++f)
        for (int64_t t = 0; t < T; ++t) out[size_t(t * F + f)] = a.data[size_t(f * T + t)];
}

}  // namespace

Array Model::encode(const Array& feats) {
    Impl& m = *impl_;
    if (feats.shape.size() != 3 || feats.shape[1] != m.c.features) throw std::invalid_argument("features shape");
    time_first(feats, m.stack.x);
    m.stack.rows.assign({feats.shape[2]});
    m.encode(m.stack, nullptr);
    const int64_t T = m.stack.rows.total, D = m.c.d_model;
    Array a{{1, D, T}, std::vector<float>(size_t(D * T))};
    for (int64_t t = 0; t < T; ++t)
        for (int64_t d = 0; d < D; ++d) a.data[size_t(d * T + t)] = m.stack.x[size_t(t * D + d)];
    return a;
}

std::vector<Array> Model::encode_layers(const Array& feats) {
    Impl& m = *impl_;
    if (feats.shape.size() != 3 || feats.shape[1] != m.c.features) throw std::invalid_argument("features shape");
    time_first(feats, m.stack.x);
    m.stack.rows.assign({feats.shape[2]});
    std::vector<Array> out;
    m.encode(m.stack, &out);
    return out;
}

Greedy Model::decode(const Array& encoded) {
    Impl& m = *impl_;
    if (encoded.shape.size() != 3 || encoded.shape[1] != m.c.d_model) throw std::invalid_argument("encoded shape");
    time_first(encoded, m.stack.x);
    m.stack.rows.assign({encoded.shape[2]});
    return std::move(m.decode(m.stack, blank_id())[0]);
}

Greedy Model::recognize(const float* samples, size_t count) {
    Impl& m = *impl_;
    if (m.too_short(int64_t(count))) return {};
    return std::move(m.recognize(m.stack, {std::span<const float>(samples, count)}, blank_id())[0]);
}

std::vector<Greedy> Model::recognize_each(const std::vector<std::span<const float>>& inputs) {
    Impl& m = *impl_;
    std::vector<Greedy> out(inputs.size());
    const int blank = blank_id();
    // Stacks of the inputs in their order, each within SIDE_BY_SIDE samples
    // (a longer input alone); one too short to hear gives nothing.
    std::vector<std::span<const float>> stack;
    std::vector<size_t> which;
    int64_t held = 0;
    auto hear = [&] {
        if (stack.empty()) return;
        std::vector<Greedy> g = m.recognize(m.stack, stack, blank);
        for (size_t k = 0; k < which.size(); ++k) out[which[k]] = std::move(g[k]);
        stack.clear();
        which.clear();
        held = 0;
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int64_t n = int64_t(inputs[i].size());
        if (m.too_short(n)) continue;
        if (held > 0 && held + n > SIDE_BY_SIDE) hear();
        stack.push_back(inputs[i]);
        which.push_back(i);
        held += n;
    }
    hear();
    return out;
}

int Model::num_classes() const { return static_cast<int>(impl_->c.num_classes); }

int Model::max_symbols_per_step() const { return static_cast<int>(impl_->c.max_symbols); }

void Model::set_threads(int n) {
    n = std::max(n, 1);
    omp_set_num_threads(n);
    openblas_set_num_threads(n);
}

}  // namespace slv::recognition::engine
