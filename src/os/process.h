#pragma once
// Processes beyond os::run: whether a program runs, the program's own file,
// a start that outlives us, and the system's ANSI code page.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace slv::os {

// Whether a process of the named program runs. Windows: a process whose
// image name is NAME.exe; Linux: a process whose name (/proc/PID/comm)
// equals NAME; letter case aside. False on any failure of the query.
bool program_running(const std::string& name);

// The program's arguments as UTF-8, its name first. Windows hands the ANSI
// code page to main(), so there they come from the wide command line.
std::vector<std::string> arguments(int argc, char** argv);

// Standard output and error carry UTF-8 to a console too (Windows sets the
// console's output code page; elsewhere they carry our bytes already).
// Failures are silent: a process without a console keeps its streams.
void utf8_streams();

// The id of our own process.
unsigned long process_id();

// Whether a process of that id exists: false only when the system says
// there is none (a process of another user counts as there).
bool process_alive(unsigned long pid);

// The running executable's own file.
std::filesystem::path own_executable();

#ifndef _WIN32
// Starts argv[0] (an existing file, or a name searched on PATH) so that it is
// not our child and outlives us: a double fork with setsid, standard streams
// on /dev/null, the current folder kept. True when the program was started.
// Never throws. (Windows hands over through the management service instead,
// with a command line of the caller's own.)
bool start_detached(const std::vector<std::string>& argv);
#endif

// The ANSI code page of the system (GetACP). Linux has none: nothing.
std::optional<int> ansi_codepage();

}  // namespace slv::os
