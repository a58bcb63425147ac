/*
 * Runs the speech recognition model on libtorch's operations, from audio samples to token ids with
 * the frame of each. Loading reads a checkpoint, validates its config into plain numbers and then
 * requests the weights by name and shape, refusing missing, misshapen or surplus ones. Recognition
 * passes through log-mel features, a subsampling convolution, a stack of Conformer layers and a
 * greedy transducer decoder, one recording at a time. The weights stay fixed after construction,
 * but encoding may build or enlarge the shared positional tables, so concurrent calls on one model
 * need outside locking. The public methods that compute tensors do so in inference mode.
 */
#include "recognition/engine/torch_model.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "recognition/checkpoint.h"

namespace slv::recognition::engine::torch_ref {

using torch::Tensor;
using json = nlohmann::ordered_json;

namespace {

// ---- config ------------------------------------------------------------------

[[noreturn]] void bad_config(const std::string& what) {
    // It does not return, which lets the callers use an iterator or a value right after their
    // check.
    throw CheckpointError("Настройки модели не подходят: " + what + ".");
}

// Returns a reference into cfg, so the config must outlive its use. An entry that exists but is
// not an object is refused like a missing one.
const json& section(const json& cfg, const char* name) {
    auto it = cfg.find(name);
    if (it == cfg.end() || !it->is_object()) bad_config(std::string("нет раздела «") + name + "»");
    return *it;
}

// A missing key takes the default, or is an error if there is none. A present value must be stored
// as an integer, so 4.0 is refused.
int64_t get_int(const json& sec, const char* key, std::optional<int64_t> def = std::nullopt) {
    auto it = sec.find(key);
    if (it == sec.end()) {
        if (!def) bad_config(std::string("нет значения «") + key + "»");
        return *def;
    }
    if (!it->is_number_integer()) bad_config(std::string("значение «") + key + "» не целое число");
    int64_t v = it->get<int64_t>();
    // With values of at most 2^30, the product of two of them is at most 2^60 and still fits
    // int64_t. The default is returned earlier and is not checked here.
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

// An unknown key is an error because it may change the computation in a way this code does not
// carry out; ignoring it would give wrong results without a sign.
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
    // The defaults follow from the sample rate: at 16000 the hop is 160 samples (10 ms), and the
    // window and transform are 400 (25 ms).
    c.hop_length = get_int(pre, "hop_length", c.sample_rate / 100);
    c.win_length = get_int(pre, "win_length", c.sample_rate / 40);
    c.n_fft = get_int(pre, "n_fft", c.sample_rate / 40);
    c.center = get_bool(pre, "center", true);
    if (c.sample_rate != SAMPLE_RATE) bad_config("частота дискретизации не 16000");
    // The window may be shorter than the transform but not longer, as stft requires.
    if (c.features < 1 || c.hop_length < 1 || c.n_fft < 2 || c.win_length < 1 || c.win_length > c.n_fft)
        bad_config("неверные размеры окна спектра");

    const json& enc = section(cfg, "encoder");
    // flash_attn and activation_checkpointing are accepted but not read: they have no influence on
    // the computation here.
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
    // A power of two has a single bit set, so factor & (factor - 1) is 0: 4 & 3 = 0 passes, 6 & 5
    // = 4 is refused. Each stage halves the frames, so no other factor can be reached.
    if (factor < 2 || (factor & (factor - 1))) bad_config("коэффициент прореживания не степень двойки");
    // Counts the halvings, the base-2 logarithm of the factor: 4 gives 2 stages.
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
    // The width of a head must be even as well, since the rotary form swaps its two halves: 768
    // over 16 heads gives 48, which passes.
    if (c.d_model < 1 || c.n_heads < 1 || c.d_model % c.n_heads || (c.d_model / c.n_heads) % 2)
        bad_config("ширина модели не делится на головы внимания");
    // An odd kernel with padding (k - 1) / 2 keeps the number of frames, which the residual sum
    // around the convolution needs: 5 pads 2 on both sides.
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
    // The joint network adds projections of the encoder's and decoder's outputs, so the widths
    // stated in its section must match those stated elsewhere.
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
    // 64 bands with a kernel of 5 give v = 64 + 4 - 5 = 63 and 63 / 2 + 1 = 32. For n = 0, v is
    // -1; plain C++ division would round it to 0 and report one frame, while the floor gives -1 +
    // 1 = 0.
    int64_t v = n + 2 * pad - k;
    // floor division, as the reference computes it on floats
    return (v >= 0 ? v / 2 : -((-v + 1) / 2)) + 1;
}

// Swaps the halves of the last dimension and negates the one that moves to the front: [1, 2, 3, 4]
// becomes [-3, -4, 1, 2]. Combined with cos and sin this rotates element i together with element i
// + h.
Tensor rtt_half(const Tensor& x) {
    int64_t h = x.size(-1) / 2;
    return torch::cat({-x.slice(-1, h), x.slice(-1, 0, h)}, -1);
}

// A linear layer. On the processor its weight is kept in oneDNN's layout:
// libtorch's own path goes through the generic BLAS, which is many times
// slower; the results differ only in rounding (about 1e-6 relative).
struct Lin {
    // An undefined b means no bias. The flag must agree with how w is stored: true goes with a
    // weight already converted by to_mkldnn, while b stays an ordinary tensor.
    Tensor w, b;
    bool packed = false;
    Tensor operator()(const Tensor& x) const {
        if (!packed) return torch::linear(x, w, b);
        std::vector<int64_t> sizes = x.sizes().vec();
        // The leading dimensions are folded into one for the product, [1, T, D] to [T, D], and put
        // back afterwards with the last size replaced by the output width.
        Tensor y = torch::mkldnn_linear(x.reshape({-1, sizes.back()}).contiguous().to_mkldnn(), w, b).to_dense();
        sizes.back() = y.size(-1);
        return y.view(sizes);
    }
};

// a · bᵀ over the heads: [1, h, M, K] by [1, h, N, K] gives [1, h, M, N].
// Packed, each head goes through oneDNN as a linear layer, for the reason above.
Tensor mm_t(const Tensor& a, const Tensor& b, bool packed) {
    if (!packed) return torch::matmul(a, b.transpose(-2, -1));
    std::vector<Tensor> heads;
    // A linear layer computes x · wᵀ, so b can serve as the weight without being transposed.
    // Indexing with [0] reads the first batch entry, so the batch size must be 1.
    for (int64_t i = 0; i < a.size(1); ++i)
        heads.push_back(
            torch::mkldnn_linear(a[0][i].contiguous().to_mkldnn(), b[0][i].contiguous().to_mkldnn()).to_dense());
    return torch::stack(heads).unsqueeze(0);
}

}  // namespace

struct Model::Impl {
    Cfg c;
    torch::Device dev{torch::kCPU};
    Tensor window, fb;
    // Weight and bias of each subsampling stage, in the order they are applied.
    std::vector<std::pair<Tensor, Tensor>> sub_conv;
    Lin sub_out;
    struct FF {
        Tensor nw, nb;  // the norm before it
        Lin l1, l2;
    };
    // bias_u, bias_v and pos are filled for rel_pos attention, bn_mean and bn_var for batch
    // normalisation; otherwise they stay undefined. bn_w and bn_b hold the gain and bias of
    // whichever normalisation the config selects.
    struct Layer {
        FF ff1, ff2;
        Tensor att_nw, att_nb, bias_u, bias_v;
        Lin q, k, v, o, pos;
        Tensor conv_nw, conv_nb, pw1_w, pw1_b, dw_w, dw_b, bn_w, bn_b, bn_mean, bn_var, pw2_w, pw2_b;
        Tensor out_nw, out_nb;
    };
    std::vector<Layer> layers;
    Tensor pe_cos, pe_sin;  // rotary: [L, 1, 1, d_k]
    Tensor pe_rel;          // rel_pos: [1, 2L-1, d_model]
    // Positions the tables cover; 0 until the first encoding.
    int64_t pe_len = 0;
    bool packed = false;  // oneDNN on the processor
    Tensor embed;
    // The head runs one frame and one token at a time: it keeps libtorch's
    // own operations, as the reference runs them.
    std::vector<Tensor> lstm;  // w_ih, w_hh, b_ih, b_hh per layer
    Tensor j_pred_w, j_pred_b, j_enc_w, j_enc_b, j_out_w, j_out_b;

    // Asks the source for each weight the config calls for. load() treats the names requested here
    // as the complete list, so a weight that is not requested makes loading fail as surplus.
    Impl(const json& cfg, const WeightSource& get, torch::Device d) : c(parse(cfg)), dev(d) {
        auto W = [&](const std::string& name, std::vector<int64_t> shape) {
            Tensor t = get(name, shape);
            if (t.sizes().vec() != shape) bad_config("вес «" + name + "» другого размера");
            // Half-precision weights are widened here, so the whole computation runs in 32-bit
            // floats.
            return t.to(torch::kFloat32).to(dev).contiguous();
        };
        const bool pack = packed = dev.is_cpu() && torch::hasMKLDNN();
        // Weights are stored as [out, in]. Without a bias the name is not requested and l.b stays
        // undefined.
        auto Wl = [&](const std::string& name, int64_t out, int64_t in, bool bias = true) {
            Lin l;
            l.w = W(name + ".weight", {out, in});
            if (bias) l.b = W(name + ".bias", {out});
            if (pack) {
                l.w = l.w.to_mkldnn();
                l.packed = true;
            }
            return l;
        };
        const int64_t D = c.d_model, F = c.features, dk = D / c.n_heads;
        const std::string pp = "preprocessor.featurizer.0.";
        window = W(pp + "spectrogram.window", {c.win_length});
        // One row per frequency bin of the one-sided spectrum, one column per mel band: a
        // transform of 320 has 161 bins.
        fb = W(pp + "mel_scale.fb", {c.n_fft / 2 + 1, F});

        int64_t in = c.conv2d ? 1 : F, k = c.subs_kernel, freq = F;
        for (int64_t i = 0; i < c.subs_stages; ++i) {
            // The convolutions have even numbers in the checkpoint: stage 0 is conv.0 and stage 1
            // is conv.2. The relu that pre_encode applies after each has no weights.
            std::string p = "encoder.pre_encode.conv." + std::to_string(2 * i) + ".";
            std::vector<int64_t> ws = c.conv2d ? std::vector<int64_t>{D, in, k, k} : std::vector<int64_t>{D, in, k};
            sub_conv.emplace_back(W(p + "weight", ws), W(p + "bias", {D}));
            in = D;
            // Follows how many bands remain, which sets the input width of the linear layer after
            // conv2d. 64 bands with a kernel of 3 become 32 and then 16, so that layer takes 16 *
            // D values a frame.
            freq = stage_len(freq, k);
        }
        if (c.conv2d) {
            if (freq < 1) bad_config("слишком мало полос для прореживания");
            sub_out = Wl("encoder.pre_encode.out", D, D * freq);
        }
        const int64_t dff = D * c.ff_expansion;
        for (int64_t i = 0; i < c.n_layers; ++i) {
            std::string p = "encoder.layers." + std::to_string(i) + ".";
            Layer L;
            auto feed_forward = [&](FF& f, const std::string& n) {
                f.nw = W(p + "norm_feed_forward" + n + ".weight", {D});
                f.nb = W(p + "norm_feed_forward" + n + ".bias", {D});
                f.l1 = Wl(p + "feed_forward" + n + ".linear1", dff, D);
                f.l2 = Wl(p + "feed_forward" + n + ".linear2", D, dff);
            };
            feed_forward(L.ff1, "1");
            L.att_nw = W(p + "norm_self_att.weight", {D});
            L.att_nb = W(p + "norm_self_att.bias", {D});
            for (auto [t, n] : {std::pair{&L.q, "q"}, {&L.k, "k"}, {&L.v, "v"}, {&L.o, "out"}})
                *t = Wl(p + "self_attn.linear_" + n, D, D);
            if (!c.rotary) {
                L.pos = Wl(p + "self_attn.linear_pos", D, D, false);
                L.bias_u = W(p + "self_attn.pos_bias_u", {c.n_heads, dk});
                L.bias_v = W(p + "self_attn.pos_bias_v", {c.n_heads, dk});
            }
            L.conv_nw = W(p + "norm_conv.weight", {D});
            L.conv_nb = W(p + "norm_conv.bias", {D});
            // Twice D channels, because the gated unit in conv_module uses one half to gate the
            // other and leaves D.
            L.pw1_w = W(p + "conv.pointwise_conv1.weight", {2 * D, D, 1});
            L.pw1_b = W(p + "conv.pointwise_conv1.bias", {2 * D});
            L.dw_w = W(p + "conv.depthwise_conv.weight", {D, 1, c.conv_kernel});
            L.dw_b = W(p + "conv.depthwise_conv.bias", {D});
            L.bn_w = W(p + "conv.batch_norm.weight", {D});
            L.bn_b = W(p + "conv.batch_norm.bias", {D});
            // Batch normalisation needs the stored mean and variance. Its batch counter plays no
            // part in the computation but is requested too, or load() would refuse it as surplus.
            if (!c.conv_layer_norm) {
                L.bn_mean = W(p + "conv.batch_norm.running_mean", {D});
                L.bn_var = W(p + "conv.batch_norm.running_var", {D});
                get(p + "conv.batch_norm.num_batches_tracked", {});
            }
            L.pw2_w = W(p + "conv.pointwise_conv2.weight", {D, D, 1});
            L.pw2_b = W(p + "conv.pointwise_conv2.bias", {D});
            feed_forward(L.ff2, "2");
            L.out_nw = W(p + "norm_out.weight", {D});
            L.out_nb = W(p + "norm_out.bias", {D});
            layers.push_back(std::move(L));
        }
        const int64_t H = c.pred_hidden, C = c.num_classes, J = c.joint_hidden;
        embed = W("head.decoder.embed.weight", {C, H});
        for (int64_t l = 0; l < c.pred_layers; ++l) {
            std::string s = "_l" + std::to_string(l);
            const std::string p = "head.decoder.lstm.";
            // torch::lstm takes a flat list, so the order must stay as it is: both weights, then
            // both biases, layer by layer. The 4 stands for the three gates and the cell candidate
            // stacked in one matrix.
            for (const char* n : {"weight_ih", "weight_hh"}) lstm.push_back(W(p + n + s, {4 * H, H}));
            for (const char* n : {"bias_ih", "bias_hh"}) lstm.push_back(W(p + n + s, {4 * H}));
        }
        j_pred_w = W("head.joint.pred.weight", {J, H});
        j_pred_b = W("head.joint.pred.bias", {J});
        j_enc_w = W("head.joint.enc.weight", {J, D});
        j_enc_b = W("head.joint.enc.bias", {J});
        j_out_w = W("head.joint.joint_net.1.weight", {C, J});
        j_out_b = W("head.joint.joint_net.1.bias", {C});
    }

    // Positional tables, built once for pos_emb_max_len positions (longer
    // inputs rebuild them), with the reference's own operations.
    void extend_pe(int64_t len) {
        if (pe_len >= len) return;
        // A longer input enlarges the tables to its own length; a shorter one still gets the
        // configured size, so usual inputs do not cause a rebuild.
        const int64_t n = std::max(len, c.pos_max_len), D = c.d_model, dk = D / c.n_heads;
        auto f32 = torch::TensorOptions().dtype(torch::kFloat32);
        if (c.rotary) {
            Tensor exps = torch::arange(0, dk, 2).to(torch::kFloat32) / dk;
            // pos_max_len is also the base of the frequencies, so another value changes the
            // rotation and not merely the table's size. Using c.pos_max_len and not n here keeps
            // the angles of earlier positions the same after a rebuild.
            Tensor inv_freq = torch::pow(torch::scalar_tensor(double(c.pos_max_len), f32), exps).reciprocal() * 1.0;
            Tensor t = torch::arange(n).to(torch::kFloat32);
            Tensor freqs = torch::einsum("i,j->ij", {t, inv_freq});
            // The angles are repeated so that elements i and i + dk / 2, the pairs rtt_half swaps,
            // turn by the same angle.
            Tensor emb = torch::cat({freqs, freqs}, -1);
            pe_cos = emb.cos().view({n, 1, 1, dk}).to(dev);
            pe_sin = emb.sin().view({n, 1, 1, dk}).to(dev);
        } else {
            // Relative offsets from n - 1 down to -(n - 1), which makes 2n - 1 rows with offset 0
            // in the middle: for n = 3 they are 2, 1, 0, -1, -2.
            Tensor pos = torch::arange(n - 1, -n, -1, f32).unsqueeze(1);
            Tensor pe = torch::zeros({2 * n - 1, D}, f32);
            Tensor div = torch::exp(torch::arange(0, D, 2, f32) * -(std::log(10000.0) / double(D)));
            using torch::indexing::Slice;
            using torch::indexing::None;
            pe.index_put_({Slice(), Slice(0, None, 2)}, torch::sin(pos * div));
            pe.index_put_({Slice(), Slice(1, None, 2)}, torch::cos(pos * div));
            pe_rel = pe.unsqueeze(0).to(dev);
        }
        pe_len = n;
    }

    Tensor features(const std::vector<float>& samples) {
        const int64_t N = static_cast<int64_t>(samples.size());
        // from_blob merely points at the caller's samples; the clone gives the tensor memory of
        // its own.
        Tensor x = torch::from_blob(const_cast<float*>(samples.data()), {1, N}, torch::kFloat32).clone().to(dev);
        if (c.center) {
            // Reflection by half a transform on both sides needs more samples than it adds, a
            // condition recognize() checks beforehand.
            int64_t p = c.n_fft / 2;
            x = torch::pad(x.view({1, 1, N}), {p, p}, "reflect").view({1, N + 2 * p});
        }
        // The last three flags ask for no normalisation, the one-sided spectrum and complex
        // output. This overload does no centring itself. Without padding, 32000 samples with a
        // transform of 320 and a hop of 160 give 1 + 31680 / 160 = 199 frames.
        Tensor spec = torch::stft(x, c.n_fft, c.hop_length, c.win_length, window, false, true, true);
        spec = spec.abs().pow(2.0);
        Tensor mel = torch::matmul(spec.transpose(-1, -2), fb).transpose(-1, -2);
        // The lower limit keeps the logarithm finite for silence: a power of 0 becomes log(1e-9),
        // about -20.7.
        return torch::log(mel.clamp_(1e-9, 1e9));
    }

    Tensor attention(const Layer& L, const Tensor& x) {
        const int64_t T = x.size(1), h = c.n_heads, D = c.d_model, dk = D / h;
        Tensor q, k, v, scores;
        if (c.rotary) {
            // The tables must already cover T positions; encode() sees to that before the first
            // layer.
            Tensor cos = pe_cos.slice(0, 0, T), sin = pe_sin.slice(0, 0, T);
            // The rotation is applied to the layer's input, cut into heads, before the q and k
            // projections. Rotating their outputs instead would give different results. The values
            // v come from the unrotated x.
            Tensor r = x.transpose(0, 1).view({T, 1, h, dk});
            r = r * cos + rtt_half(r) * sin;
            Tensor rx = r.view({T, 1, h * dk}).transpose(0, 1);
            q = L.q(rx).view({1, -1, h, dk}).transpose(1, 2);
            k = L.k(rx).view({1, -1, h, dk}).transpose(1, 2);
            v = L.v(x).view({1, -1, h, dk}).transpose(1, 2);
            scores = mm_t(q, k, packed) / std::sqrt(double(dk));
        } else {
            q = L.q(x).view({1, -1, h, dk}).transpose(1, 2);
            k = L.k(x).view({1, -1, h, dk}).transpose(1, 2);
            v = L.v(x).view({1, -1, h, dk}).transpose(1, 2);
            // Back to [1, T, h, dk], so that the biases of shape [h, dk] broadcast over the
            // frames.
            q = q.transpose(1, 2);
            // Picks the 2T - 1 rows for offsets T - 1 to -(T - 1). With tables for n = 5000 the
            // centre is 9999 / 2 + 1 = 5000, and T = 3 takes rows 4997 to 5001, the offsets 2 to
            // -2.
            int64_t center = pe_rel.size(1) / 2 + 1;
            Tensor pos = pe_rel.slice(1, center - T, center + T - 1);
            Tensor p = L.pos(pos).view({1, -1, h, dk}).transpose(1, 2);
            Tensor qu = (q + L.bias_u).transpose(1, 2);
            Tensor qv = (q + L.bias_v).transpose(1, 2);
            Tensor bd = mm_t(qv, p, packed);
            // relative shift
            int64_t b = bd.size(0), hh = bd.size(1), t1 = bd.size(2), t2 = bd.size(3);
            // Padding a column and reading the memory in another shape moves each row one step
            // further than the last. For T = 2, rows [a, b, c] and [d, e, f] become [b, c, 0] and
            // [d, e, f]; the first two columns kept below are [b, c] and [d, e], so entry (i, j)
            // belongs to offset i - j.
            bd = torch::pad(bd, {1, 0});
            bd = bd.view({b, hh, -1, t1}).slice(2, 1).view({b, hh, t1, t2});
            Tensor ac = mm_t(qu, k, packed);
            bd = bd.slice(3, 0, ac.size(-1));
            scores = (ac + bd) / std::sqrt(double(dk));
        }
        Tensor attn = torch::softmax(scores, -1);
        // mm_t transposes its second argument, so v is passed already transposed and the product
        // is plain attn · v.
        Tensor out = mm_t(attn, v.transpose(-2, -1), packed).transpose(1, 2).reshape({1, -1, h * dk});
        return L.o(out);
    }

    Tensor conv_module(const Layer& L, const Tensor& x) {
        const int64_t D = c.d_model;
        // Convolutions want channels before frames; the result is turned back at the end.
        Tensor y = x.transpose(1, 2);
        y = torch::conv1d(y, L.pw1_w, L.pw1_b);
        y = torch::glu(y, 1);
        // With D groups each channel is filtered by its own kernel, and the padding keeps the
        // number of frames.
        y = torch::conv1d(y, L.dw_w, L.dw_b, 1, (c.conv_kernel - 1) / 2, 1, D);
        // Layer normalisation works over the last dimension, so the channels are moved there and
        // back. Batch normalisation runs with training off and uses the stored statistics.
        if (c.conv_layer_norm)
            y = torch::layer_norm(y.transpose(1, 2), {D}, L.bn_w, L.bn_b, 1e-5).transpose(1, 2);
        else
            y = torch::batch_norm(y, L.bn_w, L.bn_b, L.bn_mean, L.bn_var, false, 0.1, 1e-5, true);
        y = torch::silu(y);
        y = torch::conv1d(y, L.pw2_w, L.pw2_b);
        return y.transpose(1, 2);
    }

    // Adds half of the feed-forward output to the input as it was before the norm.
    Tensor half_ff(const FF& f, const Tensor& residual) {
        Tensor y = torch::layer_norm(residual, {c.d_model}, f.nw, f.nb, 1e-5);
        y = f.l2(torch::silu(f.l1(y)));
        return residual + y * 0.5;
    }

    // The order is fixed by the trained weights: half feed-forward, attention, convolution, half
    // feed-forward. Each step normalises its own input but adds to the sum that was not
    // normalised; the norm at the end covers the whole layer.
    Tensor layer(const Layer& L, const Tensor& x) {
        const std::vector<int64_t> D{c.d_model};
        Tensor residual = half_ff(L.ff1, x);
        Tensor y = torch::layer_norm(residual, D, L.att_nw, L.att_nb, 1e-5);
        residual = residual + attention(L, y);
        y = torch::layer_norm(residual, D, L.conv_nw, L.conv_nb, 1e-5);
        residual = residual + conv_module(L, y);
        residual = half_ff(L.ff2, residual);
        return torch::layer_norm(residual, D, L.out_nw, L.out_nb, 1e-5);
    }

    Tensor pre_encode(const Tensor& feats) {
        Tensor x = feats.transpose(1, 2);  // [1, T, F]
        const int64_t k = c.subs_kernel, pad = (k - 1) / 2;
        // conv2d treats the spectrogram as an image with one channel and shrinks frames and bands
        // alike. What is left of channels and bands is then joined per frame and projected to the
        // model's width.
        if (c.conv2d) {
            x = x.unsqueeze(1);
            for (auto& [w, b] : sub_conv) x = torch::relu(torch::conv2d(x, w, b, {2, 2}, {pad, pad}));
            int64_t bsz = x.size(0), t = x.size(2);
            return sub_out(x.transpose(1, 2).reshape({bsz, t, -1}));
        }
        // conv1d takes the bands as channels, so just the frames shrink: with a kernel of 5, 199
        // frames become 100 and then 50.
        x = x.transpose(1, 2);
        for (auto& [w, b] : sub_conv) x = torch::relu(torch::conv1d(x, w, b, 2, pad));
        return x.transpose(1, 2);
    }

    // With keep_layers the result is the subsampling output followed by each layer's output, all
    // [1, T, D]. Without it there is a single tensor turned to [1, D, T], the shape decode()
    // expects.
    std::vector<Tensor> encode(const Tensor& feats, bool keep_layers) {
        std::vector<Tensor> out;
        Tensor x = pre_encode(feats);
        // The frame count is known after subsampling, and the layers read the tables, so the call
        // belongs between the two.
        extend_pe(x.size(1));
        if (keep_layers) out.push_back(x);
        for (const Layer& L : layers) {
            x = layer(L, x);
            if (keep_layers) out.push_back(x);
        }
        if (!keep_layers) out.push_back(x.transpose(1, 2));
        return out;
    }

    Greedy decode(const Tensor& encoded, int blank) {
        Greedy g;
        g.t_enc = encoded.size(2);
        const int64_t T = encoded.size(2), H = c.pred_hidden, J = c.joint_hidden;
        // enc(e_t) for every frame at once: each row is computed as the
        // reference computes it for one frame (product, then bias).
        Tensor enc = torch::matmul(encoded.transpose(1, 2), j_enc_w.t());
        enc.add_(j_enc_b);
        auto opts = torch::TensorOptions().dtype(torch::kFloat32).device(dev);
        Tensor h = torch::zeros({c.pred_layers, 1, H}, opts), cst = torch::zeros({c.pred_layers, 1, H}, opts);
        // -1 means no token yet; the prediction network then gets a zero vector in place of an
        // embedding.
        int last = -1;
        Tensor pred;  // projected prediction output for (last, state)
        Tensor nh, nc;
        for (int64_t t = 0; t < T; ++t) {
            Tensor e = enc.select(1, t).view({1, 1, 1, J});
            // A frame may give several tokens. It ends at the first blank or after max_symbols
            // tokens, which keeps the loop finite when blank never wins.
            for (int64_t sym = 0; sym < c.max_symbols; ++sym) {
                // After a blank neither the last token nor the state has changed, so the
                // prediction is reused on the next frame and the LSTM runs once per token, not
                // once per frame.
                if (!pred.defined()) {
                    Tensor emb = last < 0 ? torch::zeros({1, 1, H}, opts) : embed.index({last}).view({1, 1, H});
                    auto [out, h1, c1] = torch::lstm(emb.transpose(0, 1), {h, cst}, lstm, true, c.pred_layers, 0.0,
                                                     false, false, false);
                    pred = torch::linear(out.transpose(0, 1), j_pred_w, j_pred_b).unsqueeze(1);
                    nh = h1;
                    nc = c1;
                }
                Tensor logits = torch::linear(torch::relu(e + pred), j_out_w, j_out_b).log_softmax(-1);
                int k = static_cast<int>(logits.view({-1}).argmax(0).item<int64_t>());
                if (k == blank) break;
                g.ids.push_back(k);
                g.frames.push_back(static_cast<int>(t));
                // The new state is adopted when a token is emitted, together with the token
                // itself; a blank leaves h and cst as they were. Clearing pred makes the next step
                // compute it from both.
                h = nh;
                cst = nc;
                last = k;
                pred = Tensor();
            }
        }
        return g;
    }
};

namespace {

torch::Device parse_device(const std::string& device) {
    if (device == "cpu") return torch::kCPU;
    if (device == "cuda") {
        if (!torch::cuda::is_available())
            throw DeviceError("Видеокарта с CUDA недоступна: модель распознавания можно загрузить только на процессор.");
        return torch::Device(torch::kCUDA, 0);
    }
    throw DeviceError("Неизвестное устройство для модели распознавания: «" + device + "».");
}

torch::ScalarType torch_type(DType t) {
    switch (t) {
    case DType::Float16: return torch::kFloat16;
    case DType::Int64: return torch::kInt64;
    default: return torch::kFloat32;
    }
}

torch::Tensor to_torch(const RawTensor& t) {
    // Wraps the checkpoint's storage without copying and reads the weight through its size, stride
    // and offset. The copy into a new tensor makes it contiguous and independent of the
    // checkpoint, which is freed when load() returns.
    Tensor all = torch::from_blob(const_cast<unsigned char*>(t.storage->bytes.data()), {t.storage->numel},
                                  torch::TensorOptions().dtype(torch_type(t.storage->dtype)));
    Tensor view = all.as_strided(t.size, t.stride, t.offset);
    return torch::empty(t.size, torch::TensorOptions().dtype(torch_type(t.storage->dtype))).copy_(view);
}

std::string shape_text(const std::vector<int64_t>& s) {
    std::string r = "[";
    for (size_t i = 0; i < s.size(); ++i) r += (i ? ", " : "") + std::to_string(s[i]);
    return r + "]";
}

}  // namespace



Model::Model(const json& cfg, const WeightSource& weights, const std::string& device) {
    torch::Device dev = parse_device(device);
    // The guard stands before the weights are created, so they are inference tensors without
    // gradient bookkeeping.
    c10::InferenceMode guard;
    impl_ = std::make_unique<Impl>(cfg, weights, dev);
}

Model::~Model() = default;

std::unique_ptr<Model> Model::load(const fs::path& checkpoint, const std::string& device) {
    // The result is not used; the call makes an unknown or unavailable device fail before the
    // checkpoint is read.
    parse_device(device);
    Checkpoint cp = read_checkpoint(checkpoint);
    std::map<std::string, const RawTensor*> by_name;
    // The map holds pointers into cp, which lives until the end of this function, past the model's
    // construction.
    for (const auto& [name, t] : cp.state_dict) by_name[name] = &t;
    std::set<std::string> used;
    WeightSource get = [&](const std::string& name, const std::vector<int64_t>& shape) {
        auto it = by_name.find(name);
        if (it == by_name.end()) throw CheckpointError("Среди весов модели нет «" + name + "».");
        // The size must match exactly; nothing is reshaped or broadcast.
        if (it->second->size != shape)
            throw CheckpointError("Вес «" + name + "» модели имеет размер " + shape_text(it->second->size) +
                                  " вместо " + shape_text(shape) + ".");
        used.insert(name);
        return to_torch(*it->second);
    };
    auto m = std::make_unique<Model>(cp.cfg, get, device);
    // Weights the model did not ask for mean that the config and the checkpoint describe different
    // networks, so they are an error.
    for (const auto& [name, t] : cp.state_dict)
        if (!used.count(name)) throw CheckpointError("Среди весов модели есть лишний «" + name + "».");
    return m;
}

torch::Tensor Model::features(const std::vector<float>& samples) {
    c10::InferenceMode guard;
    return impl_->features(samples);
}

torch::Tensor Model::encode(const torch::Tensor& feats) {
    c10::InferenceMode guard;
    return impl_->encode(feats, false).front();
}

std::vector<torch::Tensor> Model::encode_layers(const torch::Tensor& feats) {
    c10::InferenceMode guard;
    return impl_->encode(feats, true);
}

Greedy Model::decode(const torch::Tensor& encoded) {
    c10::InferenceMode guard;
    // The encoding may come from another device, so it is moved to the one that holds the weights.
    return impl_->decode(encoded.to(impl_->dev), blank_id());
}

Greedy Model::recognize(const std::vector<float>& samples) {
    const int64_t n = static_cast<int64_t>(samples.size());
    // Input too short for one frame gives an empty result instead of an error from libtorch.
    // Without centring a whole transform is needed: with n_fft 320, 319 samples return here and
    // 320 give one frame. With centring more than 160 are needed for the reflection.
    if (impl_->c.center ? n <= impl_->c.n_fft / 2 : n < impl_->c.n_fft) return {};
    c10::InferenceMode guard;
    return impl_->decode(impl_->encode(impl_->features(samples), false).front(), blank_id());
}

int Model::num_classes() const { return static_cast<int>(impl_->c.num_classes); }

int Model::max_symbols_per_step() const { return static_cast<int>(impl_->c.max_symbols); }

}  // namespace slv::recognition::engine::torch_ref
