#pragma once
// What a run writes after the judging: the report, the details file, the
// run data file, the disputed places, the four tables, the re-record
// section and the final line.
#include <filesystem>
#include <string>
#include <vector>

#include "clean/plan.h"
#include "pipeline/judging.h"

namespace slv::pipeline {

// A place of crowded splices: its time, the book words shown for it and its
// book token range.
struct Crowded {
    double t = 0;
    ustr text;
    report::Range rr;
};
// The first 12 non-empty printed words of positions a … b, " …" when there
// are more; tabs become spaces.
ustr crowded_text(const std::vector<ustr>& O, int a, int b);

// What the default planner leaves beside the plan: splices cut through the
// voice, the pauses kept, the crowded places.
struct Extra {
    std::vector<clean::Risky> risky;
    std::vector<clean::Stat> stats;
    std::vector<Crowded> dense;
};

// What the planner left in the run, the crowded splices told by the book's
// own printed words (O); without them the planner's own text stays.
Extra planner_extra(const Run& r);

struct Written {
    fs::path rep;
    std::vector<report::Passage> seen;  // missed and skipped words as listed
};

// " отчёт.txt": beside the clean copy when the settings say so, else under
// the service prefix.
Written write_report(const Run& r, const report::View& v, const Judging& j, const Extra& e);
void write_details(const Run& r, const report::View& v, const Judging& j, const Extra& e);
void write_run_data(const Run& r, const Judging& j, const Extra& e);
void write_disputed(const Run& r, const report::View& v, const Judging& j, const Extra& e,
                    const std::vector<report::Passage>& seen);
// " итог.tsv", " вырезы.tsv", " главы.tsv", " метки.tsv".
void write_tables(const Run& r, const Judging& j, const std::vector<report::Passage>& seen);

// The text of a --redo list; one that cannot be read or is not UTF-8 is a
// Russian sentence naming it.
ustr redo_text(const fs::path& list);
// The places the narrator marked for re-recording (--redo), put in front of
// the report's re-read section. Nothing happens when the list is absent.
void add_redo(const Run& r, const fs::path& rep);
// "Готово: " with both lengths, the files made and the report, one path a
// line; without the last line end.
std::string final_line(const Run& r, const fs::path& rep);

// The judging and every file after it in order, then the final line on
// standard output.
void report_stage(const Run& r, const Extra& e);

}  // namespace slv::pipeline
