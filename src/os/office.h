#pragma once
// Converting office documents to text with the office program the platform
// has: Microsoft Word driven from PowerShell on Windows, LibreOffice elsewhere.
#include <filesystem>
#include <string>
#include <vector>

namespace slv::os {

namespace fs = std::filesystem;

// The PowerShell script that has Word save a document as Unicode text. The
// paths travel only in SLV_DOC_IN and SLV_DOC_OUT; macros are force-disabled
// (AutomationSecurity 3) before the document is opened.
std::string word_script();
// The PowerShell command line around the script.
std::vector<std::string> word_command();

// The LibreOffice command line that writes `in` as UTF-8 text into `outdir`.
std::vector<std::string> soffice_command(const std::string& program, const fs::path& in, const fs::path& outdir);

// Writes the text of the document `in` (an absolute path) to `out`, giving up
// after `timeout` seconds. Says nothing when it fails: `out` is then missing.
// Errors only for a program that cannot be started at all.
void office_to_text(const fs::path& in, const fs::path& out, double timeout);

}  // namespace slv::os
