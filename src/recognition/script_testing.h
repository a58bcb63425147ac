#pragma once
// Test helper: a recogniser that answers from a script, one reply per file
// it is given, and fails on the devices or replies the test names.
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "recognition/asr.h"

namespace slv::recognition::testing {

struct Reply {
    std::vector<Word> words;  // times from the start of the file
    bool fail = false;
};

struct Script {
    std::deque<Reply> replies;        // used in order; when spent, no words
    std::set<std::string> dev_fails;  // devices that fail every file (no reply used)
    std::vector<double> heard;        // seconds of every file given, in order
    std::vector<std::string> devices;  // device of every file given
    std::vector<std::string> loads;    // device of every load
};

class ScriptedModel : public AsrModel {
public:
    ScriptedModel(std::shared_ptr<Script> s, std::string dev) : s_(std::move(s)) { _slv_dev = std::move(dev); }
    std::vector<Word> transcribe(const fs::path& wav, bool) override {
        const audio::Decoded d = audio::decode(wav);
        s_->heard.push_back(double(d.samples.size()) / d.ch / d.sr);
        s_->devices.push_back(_slv_dev);
        if (s_->dev_fails.count(_slv_dev)) throw std::runtime_error("устройство сбилось");
        if (s_->replies.empty()) return {};
        Reply r = std::move(s_->replies.front());
        s_->replies.pop_front();
        if (r.fail) throw std::runtime_error("сбой распознавания");
        return r.words;
    }

private:
    std::shared_ptr<Script> s_;
};

inline Loader script_loader(std::shared_ptr<Script> s) {
    return [s](const std::string& dev) -> std::unique_ptr<AsrModel> {
        s->loads.push_back(dev);
        return std::make_unique<ScriptedModel>(s, dev);
    };
}

}  // namespace slv::recognition::testing
