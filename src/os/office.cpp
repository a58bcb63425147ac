#include "os/office.h"

#include <cctype>

#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"

namespace slv::os {

std::string word_script() {
    return "$ErrorActionPreference='Stop'; $w = New-Object -ComObject Word.Application; $w.Visible = $false; "
           "$w.DisplayAlerts = 0; $w.AutomationSecurity = 3; try { $doc = $w.Documents.Open($env:SLV_DOC_IN, "
           "$false, $true); $doc.SaveAs2($env:SLV_DOC_OUT, 7); $doc.Close($false) } finally { $w.Quit() }";
}

std::vector<std::string> word_command() {
    return {"powershell", "-NoProfile", "-NonInteractive", "-Command", word_script()};
}

namespace {
// A file URL of an absolute path: every byte but the unreserved ones and "/"
// percent-escaped, so a space, "#" or "%" in the folder's name stays part of it.
std::string file_url(const fs::path& p) {
    static const char* const hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : fs::absolute(p).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}
}  // namespace

std::vector<std::string> soffice_command(const std::string& program, const fs::path& in, const fs::path& outdir) {
    // A profile of its own, so a running LibreOffice of the user is neither
    // used nor disturbed.
    return {program,
            "-env:UserInstallation=" + file_url(outdir / "profile"),
            "--headless",
            "--norestore",
            "--convert-to",
            "txt:Text (encoded):UTF8",
            "--outdir",
            outdir.string(),
            in.string()};
}

namespace {
std::string find_on_path(const std::string& name) {
    for (auto& dir : search_dirs(getenv("PATH").value_or(""))) {
        fs::path cand = u8path(dir) / u8path(name);
        std::error_code ec;
        if (os::is_regular_file(cand, ec)) return cand.string();
    }
    return {};
}
}  // namespace

namespace {
// Word opens no path of MAX_PATH characters or more: it gets the short name.
std::string word_name(const fs::path& p) {
    const std::string s = p.string();
    if (p.native().size() < LONG_PATH) return s;
    if (auto sh = short_path_name(u8text(p)); sh && sh->size() < LONG_PATH) return *sh;
    return s;
}
}  // namespace

void office_to_text(const fs::path& in, const fs::path& out, double timeout) {
    RunOptions o;
    o.timeout = timeout;
    if (WIN) {
        o.env = {{"SLV_DOC_IN", word_name(in)}, {"SLV_DOC_OUT", word_name(out)}};
        run(word_command(), o);
        return;
    }
    std::string program = find_on_path("soffice");
    if (program.empty()) program = find_on_path("libreoffice");
    if (program.empty()) return;
    fs::path work = out.parent_path() / "office";
    os::create_directories(work);
    auto r = run(soffice_command(program, in, work), o);
    if (r.timed_out || r.status != 0) return;
    fs::path made = work / in.filename().replace_extension(".txt");
    std::error_code ec;
    if (os::is_regular_file(made, ec)) os::rename(made, out, ec);
}

}  // namespace slv::os
