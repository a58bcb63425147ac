#pragma once
// The installation's self-check: book reading, the speech model's files, a
// model load with a test tone, the PDF library and the second recogniser,
// each turned into one Russian verdict line, a record for the support
// engineer and, on request, a seven-line file for the installer.
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "text/paragraph.h"

namespace slv::diagnostics::selfcheck {

namespace fs = std::filesystem;
using json::Value;

// One place of a failure's call chain.
struct Frame {
    std::string file;  // source file path, "" when unknown
    int line = 0;
    std::string function;
};
Frame frame(const SourceLocation& at);

// The failure of one step: `code` picks the reason shown, `step` is the
// step marked failed, `exc` the error caught (none when the step found the
// fault itself) and `frames` its call chain, outermost first.
class Fail : public Error {
public:
    Fail(std::string code, std::string step, std::exception_ptr exc = nullptr, std::vector<Frame> frames = {});
    const char* type_name() const noexcept override { return "Fail"; }
    std::string code, step;
    std::exception_ptr exc;
    std::vector<Frame> frames;
};

// The frames an error carries of its own (the place a ComponentError was
// raised), after `outer`, the place it was caught.
std::vector<Frame> frames_of(const std::exception& e, const Frame& outer);

// Runs fn; memory running out gives Fail "memory", a Fail passes, a
// component that cannot be loaded gives "core", any other error `code`, all
// with `step`; anything that is no error (an exit request) passes.
template <class F>
auto _try(const std::string& step, const std::string& code, F&& fn,
          SourceLocation at = SourceLocation::current()) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc& e) {
        throw Fail("memory", step, std::current_exception(), frames_of(e, frame(at)));
    } catch (const Fail&) {
        throw;
    } catch (const ComponentError& e) {
        throw Fail("core", step, std::current_exception(), frames_of(e, frame(at)));
    } catch (const std::exception& e) {
        throw Fail(code, step, std::current_exception(), frames_of(e, frame(at)));
    }
}

// "file:line function" of the frame nearest the failure in our own source,
// else of the last frame; "" without frames.
std::string _where(const std::vector<Frame>& tb);
// The full report of a failure: its call chain, then type and message.
std::string report(const Fail& f);
// Runs of white space made one space, ends trimmed.
std::string flat(const std::string& s);

// The book reader as the probe obtains it at run time.
using ReadBook = std::function<text::Paras(const fs::path&)>;
// A loaded speech model: recognises one WAV file.
using Model = std::function<void(const fs::path& wav)>;

// What the self-check talks to. `real_context()` is the program's; tests
// replace parts of it.
struct Context {
    fs::path home;
    std::function<double()> now;       // seconds since 1970
    std::function<void()> ascii_tmp;   // settles the temporary folder
    std::function<ReadBook()> book;    // obtains the book reader; may fail like a component load
    std::function<std::string()> version;  // the installed version, "" when unknown
    // Loads the main recogniser from the model folder onto a device.
    std::function<Model(const fs::path& models, const std::string& device)> load;
    // Whether the loader fetches missing model files.
    bool loader_fetches = false;
    std::function<void()> pdf;         // loads the PDF library; throws when it cannot
    std::optional<std::string> path;   // the search path (PATH)
};
Context real_context();

inline constexpr std::uint64_t CKPT_MIN = 104857600;
inline constexpr std::uint64_t TOKENIZER_MIN = 1024;
inline constexpr const char* RUNTIME = "3.12.10";

class SelfCheck {
public:
    explicit SelfCheck(Context c = real_context());

    fs::path HOME() const { return c_.home; }
    fs::path DIR() const { return c_.home / ".cache" / "selvarin" / "selfcheck"; }
    fs::path MODELS() const { return c_.home / "selvarin-models"; }
    fs::path MEMO() const { return DIR() / "model-ok.json"; }

    void _book() const;
    std::optional<std::vector<std::string>> _model_files(bool fetch = false) const;
    std::string _version() const;
    std::string _memo_key(const std::vector<std::string>& sig) const;
    void _load() const;
    std::optional<std::pair<std::string, std::string>> _pdf() const;
    std::optional<std::pair<std::string, std::string>> _whisper() const;

    Value run(const std::string& full = "auto", const std::string& origin = "panel") const;
    int cli(const std::vector<std::string>& args) const;

private:
    Context c_;
};

// The sample book's two paragraphs.
extern const std::vector<std::string> TEXT;
extern const std::vector<std::pair<std::string, std::string>> REASON;
extern const std::vector<std::pair<std::string, std::string>> WARN;

// Writes text (platform line ends) in one step, making its folder.
void _save(const fs::path& path, const std::string& text);

// The `--selfcheck` side command.
int cli(const std::vector<std::string>& args);

}  // namespace slv::diagnostics::selfcheck
