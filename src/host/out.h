#pragma once
// The one standard-output channel: lines are written whole; progress lines
// and the lines a caller marks are flushed at once.
#include <functional>
#include <string>
#include <string_view>

namespace slv::host {

// Writes text and a line end to standard output (UTF-8, lone surrogates as "?").
void out(std::string_view line, bool flush = false);
void out(std::u32string_view line, bool flush = false);
// "@" and the fraction with two decimals, flushed.
void progress(double fraction);
// Writes text and a line end to standard error, flushed.
void err(std::string_view line);

// Tests capture the channel; an empty function restores standard output.
void capture_out(std::function<void(std::string_view)> sink);

}  // namespace slv::host
