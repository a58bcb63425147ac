#pragma once
// The processing run's entry: the command line of every job that is not
// another subsystem's side command.

namespace slv::pipeline {

// Reads host::cli::process_args() (program name first, any "--tmp" pair
// already taken out). A side mode does its job and returns; anything else is
// a processing run (pipeline/run.h).
void main_main();

}  // namespace slv::pipeline
