#pragma once
// The one standard-output channel: lines are written whole and each is
// flushed as it is written, since the control panel reads them through a
// pipe, which the C library would otherwise fill block by block.
#include <functional>
#include <string>
#include <string_view>

namespace slv::host {

// Writes text and a line end to standard output (UTF-8, lone surrogates as
// "?") and flushes it. `flush` is the callers' older request to flush,
// which every line now gets.
void out(std::string_view line, bool flush = true);
void out(std::u32string_view line, bool flush = true);
// "@" and the fraction with two decimals, flushed.
void progress(double fraction);
// Writes text and a line end to standard error, flushed.
void err(std::string_view line);

// Tests capture the channel; an empty function restores standard output.
void capture_out(std::function<void(std::string_view)> sink);

}  // namespace slv::host
