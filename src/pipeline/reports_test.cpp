// The report and the service files from hand-built run states.
#include <gtest/gtest.h>

#include "base/json.h"
#include "os/os.h"
#include "pipeline/judging_testing.h"
#include "pipeline/reports.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

using testing::Hand;

fs::path golden(const std::string& name) { return test::source_dir() / "tests" / "fixtures" / "report" / os::u8path(name); }

// Compares with the committed file; SLV_REGOLD=1 rewrites it instead.
void expect_golden(const fs::path& got, const std::string& name) {
    const std::string text = test::read_text_mode(got);
    // The rewrite comes before the comparison, so a run with SLV_REGOLD set compares the text with
    // itself and passes. Setting the variable to any value turns this on, even an empty one.
    if (std::getenv("SLV_REGOLD")) test::write_text(golden(name), text);
    EXPECT_EQ(text, test::read_text(golden(name))) << name;
}

// A save run of 30 s cut at 10 … 12 s into two chapter files, with a place
// of every kind. Book: 0 Раз 1 два 2 три. 3 Четыре 4 пять 5 шесть 6 семь.
// 7 Восемь 8 девять 9 десять. 10 Одиннадцать 11 двенадцать.
struct Saved {
    // Everything the service files need hangs on this folder, so it has to live as long as the run
    // state whose paths point into it.
    test::TempDir d;
    Hand h{"Раз два три. Четыре пять шесть семь. Восемь девять десять. Одиннадцать двенадцать.", 30};
    Extra e;

    Saved() {
        pipeline::Run& r = h.r;
        r.x.audio = "C:\\Записи\\глава.wav";
        r.x.book = "книга.fb2";
        r.out = os::u8path("/готово/Книга.wav");  // only its folder is shown
        r.base = d / os::u8path("Книга");
        r.svc = d / os::u8path("Книга");
        // Each span is start and end in the recording, then the start in the clean copy. Second 13
        // of the recording lies 1 s into the second span and so comes out at 10 + 1 = 11.
        r.tmap = {{0, 10, 0}, {12, 30, 10}};
        r.dur = 28;
        // The bounds are seconds of the clean copy, not of the recording. The second file starts
        // at 14, which is second 16 of the recording.
        r.files = {{d / os::u8path("Книга — 01 Первая.wav"), 0, 14}, {d / os::u8path("Книга — 02 Вторая.wav"), 14, 28}};
        h.hear("раз", 0, 1.0).hear("два", 1, 1.5).hear("три", 2, 2.0);
        // "кот" is tied to book word 4, "пять", so judging finds one wrong word here, at 3.5 s.
        h.hear("четыре", 3, 3.0).hear("кот", 4, 3.5).hear("шесть", 5, 4.0);
        // 6 … 8 missed; a silence of 7.3 s before "десять".
        h.hear("десять", 9, 11.7).hear("одиннадцать", 10, 12.5).hear("двенадцать", 11, 13.0);
        // prepare has to fill the judgement before judge works on it, and both need the heard
        // words above.
        h.j = prepare(r);
        pipeline::judge(r, h.view(), h.j);
        // Set after judging, so these words reach the service files only through the run and not
        // through the judgement. They are out of time order, which shows whether a writer sorts
        // them.
        r.skipped = {{8.0, U"восемь девять"}, {20.0, U"лишнее"}, {16.0, U"двенадцать"}};
        r.held = {{13.0, "", "ну вот"}, {11.0, "восемь", "восем"}};
        // Fields are start, end, pause kept, description and kind. The cuts are not in time order,
        // and the first description holds a tab, which would break a tab-separated row if it were
        // written as it stands.
        r.ops = {{2.5, 2.9, 0.1, "пауза\tдлинная", "пауза"},
                 {10.0, 12.0, 0.4, "повтор «восемь»", "дубль"},
                 {5.0, 5.3, 0, "запинка в слове «шесть»", "дубль"},
                 {6.0, 6.5, 0, "кашель", "звук"}};
        // Counts the kinds as the plan stands now. A cut added to r.ops later is not in these
        // counts unless this is called again.
        count_kinds(r.ops, h.j);
        e.dense = {{12.5, crowded_text(r.O, 10, 11), {10, 11}}};
    }
};

TEST(Report, SaveRunWithChapterFiles) {
    Saved s;
    const Written w = write_report(s.h.r, s.h.view(), s.h.j, s.e);
    EXPECT_EQ(w.rep, s.d / os::u8path("Книга отчёт.txt"));
    expect_golden(w.rep, "save отчёт.txt");
}

TEST(Report, SeparatorsBetweenLists) {
    struct Case {
        const char* name;
        std::function<void(pipeline::Run&, Extra&)> fill;
        std::string tail;  // after the re-read block
    };
    // The last case shows how repeats are dropped. "а" at 7.9 s is less than 8 s after the one
    // listed at 0 and goes; "а" at 8.0 s is exactly 8 s after it and stays, so the distance runs
    // from the last listed place and not from the dropped one. At equal times the texts decide the
    // order, with "Б" before "а".
    const std::vector<Case> cases = {
        {"nothing", [](pipeline::Run&, Extra&) {}, "Ничего, всё прочитано по книге.\n"},
        {"held only", [](pipeline::Run& r, Extra&) { r.held = {{1.0, "а", "б"}}; },
         "Послушать (похоже на дубль, но не вырезано):\n  0:01.0  в книге «а», услышано «б»\n"},
        {"crowded and held",
         [](pipeline::Run& r, Extra& e) {
             r.held = {{1.0, "а", "б"}};
             e.dense = {{2.0, U"в г", {0, 1}}};
         },
         "Много склеек подряд, звучит коряво — лучше перечитать:\n  0:02.0  «в г»\n\n"
         "Послушать (похоже на дубль, но не вырезано):\n  0:01.0  в книге «а», услышано «б»\n"},
        {"missed within 8 s listed once, at 8 s again",
         [](pipeline::Run& r, Extra&) { r.skipped = {{0, U"а"}, {7.9, U"а"}, {8.0, U"а"}, {8.0, U"Б"}}; },
         "Пропущено:\n  0:00.0  «а»\n  0:08.0  «Б»\n  0:08.0  «а»\n"},
    };
    for (const Case& c : cases) {
        test::TempDir d;
        Hand h("раз два");
        h.r.out = d / os::u8path("к.wav");
        // The service files get a folder of their own, one level below the clean copy, so that the
        // two possible places of the report differ.
        h.r.svc = d / os::u8path("служебные") / os::u8path("к");
        h.r.base = d / os::u8path("к");
        h.r.cfg = Config::parse("[output]\nreport_in_folder = true\n");
        Extra e;
        c.fill(h.r, e);
        const Written w = write_report(h.r, h.view(), h.j, e);
        EXPECT_EQ(w.rep, d / os::u8path("к отчёт.txt")) << c.name;
        const std::string text = test::read_text_mode(w.rep);
        const std::string block = "ПЕРЕЧИТАТЬ\nВремя по готовым файлам.\n\n";
        // Without this stop a missing block would go unnoticed: npos plus the block's size wraps
        // round to a small offset, and substr would cut the text at a random place.
        ASSERT_NE(text.find(block), std::string::npos) << c.name;
        // The rest of the text is compared to its very end, so the re-read block has to be the
        // last thing in the report.
        EXPECT_EQ(text.substr(text.find(block) + block.size()), c.tail) << c.name;
        EXPECT_NE(text.find("Чистовик: " + os::u8text(h.r.out) + "\n"), std::string::npos) << c.name;
        // Without the setting the report lies with the other service files.
        fs::create_directories(d / os::u8path("служебные"));
        h.r.cfg = Config::parse("");
        EXPECT_EQ(write_report(h.r, h.view(), h.j, e).rep, d / os::u8path("служебные") / os::u8path("к отчёт.txt")) << c.name;
    }
}

TEST(Details, EveryKindOfLine) {
    Saved s;
    pipeline::Run& r = s.h.r;
    // There are 100 loudness frames to a second, so the sound at 6.0 … 6.5 s covers frames 600 …
    // 649. Frame 620 is its one louder spot.
    for (int f = 600; f < 650; ++f) r.a->db[f] = -20.4f;
    r.a->db[620] = -12.6f;
    r.a->db[650] = 0;  // the end frame is not counted
    r.sounds = {{6.0, 6.5}};
    s.e.risky = {{3.2, "дубль без паузы: «а | б»"}};
    // Each pair is a boundary and a pause in seconds. Boundary 0 gets four pauses out of order,
    // boundaries 1 and 7 a single one each.
    s.e.stats = {{0, 0.3}, {0, 0.9}, {0, 0.5}, {0, 0.7}, {1, 1.25}, {7, 3.0}};
    // The same expansion comes twice with another between them, so dropping only neighbouring
    // repeats would not be enough to list it once.
    r.abbr = {U"шст → шесть", U"г. → год", U"шст → шесть"};
    s.h.j.slips.push_back({20, U"их", U"ах", true, U"", false});
    s.h.j.slips.push_back({1, U"раз", U"рас", false, U"", true});
    // The later place is put first, and it has no heard word at all, so the writer has to cope
    // with both.
    s.h.j.by_slovnik = {{9.0, U"восемь", U"", std::nullopt, U"", true}, {3.0, U"раз", U"рас", false, U"к", false}};
    write_details(r, s.h.view(), s.h.j, s.e);
    expect_golden(s.d / os::u8path("Книга подробно.txt"), "save подробно.txt");
}

TEST(Details, WithoutDefaultPlannerOrPlaces) {
    test::TempDir d;
    Hand h("раз");
    h.r.svc = d / os::u8path("к");
    write_details(h.r, h.view(), h.j, {});
    // judge is not called, so the unheard "раз" leaves no trace. The headings and the line of
    // counts are written even when there is nothing under them.
    EXPECT_EQ(test::read_text_mode(d / os::u8path("к подробно.txt")),
              "СЕЛВАРИН: подробности (служебный файл)\nВремя по чистовику, в скобках по исходной записи.\n\n"
              "Правки: дублей 0, звуков 0, пауз 0\n\n\nПРИНЯТО АВТОМАТИЧЕСКИ\n\n"
              "ВСЕ ПРАВКИ (время по исходной записи)\n");
}

TEST(RunData, OneLineOfJson) {
    test::TempDir d;
    Hand h("раз два три", 12.5);
    h.r.svc = d / os::u8path("к");
    // The index -1 ties "шум" to no book word, so it is absent from "kept" below. "тва" is tied to
    // "два" and gives the pair of heard and book word.
    h.hear("раз", 0, 1).hear("шум", -1, 1.5).hear("тва", 1, 2);
    h.r.cover.set(2, 2);
    h.j = prepare(h.r);
    pipeline::judge(h.r, h.view(), h.j);
    // The quotes and the backslash have to come out escaped, or the line would no longer be JSON.
    h.r.ops = {{1.5, 1.9, 0.0, "звук \"э\"\\", "звук"}};
    h.r.sounds = {{1.5, 1.9}};
    h.r.held = {{4.0, "три", ""}};
    h.r.dur = 12.1;
    Extra e;
    e.stats = {{1, 0.5}};
    write_run_data(h.r, h.j, e);
    // The text is compared whole, so key order, spacing, the ".0" of round numbers and the lack of
    // a final line break all count. "три" was never heard and no heard word follows it, so its
    // time is the recording's length, 12.5.
    EXPECT_EQ(test::read_text_mode(d / os::u8path("к данные.json")),
              R"({"ops": [[1.5, 1.9, 0.0, "звук \"э\"\\", "звук"]], "sounds": [[1.5, 1.9]], "risky": [], )"
              R"("stats": [[1, 0.5]], "slips": [], "missed": [[12.5, "три"]], "skipped": [], )"
              R"("held": [[4.0, "три", ""]], "dur_in": 12.5, "dur_out": 12.1, "kept": [["раз", "раз"], ["тва", "два"]]})");
}

TEST(Disputed, EveryKindOfRow) {
    Saved s;
    // The report is written first, because the table takes the list of places the report has
    // shown.
    write_disputed(s.h.r, s.h.view(), s.h.j, s.e, write_report(s.h.r, s.h.view(), s.h.j, s.e).seen);
    expect_golden(s.d / os::u8path("Книга спорные.tsv"), "save спорные.tsv");
}

TEST(Disputed, SecondCheckVerdictsAndNoReading) {
    test::TempDir d;
    Hand h("раз два");
    h.r.svc = d / os::u8path("к");
    // Only the first slip is missing from the table below: its last flag is set while the one
    // after the heard word is not. The second has both flags set and stays, the third has neither
    // and stays too.
    h.j.slips = {{0.8, U"а", U"б", false, U"к", true}, {0.8, U"в", U"г", true, U"к", true},
                 {0.8, U"д", U"е", false, U"к", false}};
    write_disputed(h.r, h.view(), h.j, {}, {});
    EXPECT_EQ(test::read_text_mode(d / os::u8path("к спорные.tsv")),
              "0.8\tв\tг\tк\t0.80\t0.80\t\t0.00\t\t\t\n0.8\tд\tе\tк\t0.80\t0.80\t\t0.00\t\t\t\n");
    // With no slips the file is still written, as an empty one, so the rows of the earlier call do
    // not stay behind.
    write_disputed(h.r, h.view(), {}, {}, {});
    EXPECT_EQ(test::read_text_mode(d / os::u8path("к спорные.tsv")), "");
}

TEST(Tables, SummaryCutsChaptersMarkers) {
    Saved s;
    pipeline::Run& r = s.h.r;
    // Starts are token numbers in the whole book. Of chapter 2, tokens 10 … 19, the covered part
    // holds 12 … 19, so 8 of 10; of chapter 3, tokens 20 … 29, it holds 20 … 23, so 4 of 10.
    // Chapter 1 ends before the covered part and gets no row.
    r.full = {{0, U"начало"}, {2, U"Глава 1"}, {10, U"Глава 2"}, {20, U"Глава 3"}};
    r.nbook = 30;
    r.start = 12;  // the 12 covered tokens are 12 … 23
    // Takes out only 0.5 - 0.49 = 0.01 s. It is in the total and among the markers but not in the
    // list of cuts, and its line break has to become a space there.
    r.ops.push_back({20.0, 20.5, 0.49, "почти\nничего", "пауза"});
    write_tables(r, s.h.j, write_report(r, s.h.view(), s.h.j, s.e).seen);
    // The seconds are 0.3 + 1.6 + 0.3 + 0.5 + 0.01 = 2.71. The pause count stays 1 because
    // count_kinds ran before the last cut was added. The missed count is 1 for the judged run
    // "семь восемь девять"; the words in r.skipped do not add to it.
    EXPECT_EQ(test::read_text_mode(s.d / os::u8path("Книга итог.tsv")),
              "сырой\t30.00\nготовый\t28.00\nубрано_сек\t2.71\nдубль\t2\nзвук\t1\nпауза\t1\n"
              "оговорки\t1\nпропуски\t1\nсловник\t0\nвторая\t0\n");
    // Rows are sorted by time, and each ends where the kept pause begins: the cut 10.0 … 12.0 with
    // 0.4 s kept becomes 10.0 … 11.6.
    EXPECT_EQ(test::read_text_mode(s.d / os::u8path("Книга вырезы.tsv")),
              "2.500\t2.800\tпауза\n5.000\t5.300\tдубль\n6.000\t6.500\tзвук\n10.000\t11.600\tдубль\n");
    EXPECT_EQ(test::read_text_mode(s.d / os::u8path("Книга главы.tsv")), "Глава 2\t8\t10\nГлава 3\t4\t10\n");
    // Here the cuts keep the order of the plan and their full length, with the kept pause in its
    // own column. The missed places after them are sorted by time, the judged one at 11.7 s among
    // those from r.skipped.
    EXPECT_EQ(test::read_text_mode(s.d / os::u8path("Книга метки.tsv")),
              "пауза\t2.5\t2.9\t0.100\tпауза длинная\n"
              "дубль\t10.0\t12.0\t0.400\tповтор «восемь»\n"
              "дубль\t5.0\t5.3\t0.000\tзапинка в слове «шесть»\n"
              "звук\t6.0\t6.5\t0.000\tкашель\n"
              "пауза\t20.0\t20.5\t0.490\tпочти ничего\n"
              "оговорка\t3.5\t3.5\t0\tодна модель: пять → кот\n"
              "пропуск\t8.0\t8.0\t0\tвосемь девять\n"
              "пропуск\t11.7\t11.7\t0\tсемь восемь девять\n"
              "пропуск\t16.0\t16.0\t0\tдвенадцать\n"
              "пропуск\t20.0\t20.0\t0\tлишнее\n");
}

// The garbled word mixes Latin and Cyrillic letters. The row appears from a share of 8 %: 8 words
// of 100 give it, 79 of 1000, which is 7.9 %, do not.
TEST(Tables, GarbledBookShare) {
    struct Case {
        int good, bad;
        bool from_paras;
        std::string row;
    } cases[] = {{92, 8, false, "книга_плохо\t8\n"}, {921, 79, false, ""}, {85, 15, true, "книга_плохо\t15\n"}};
    for (const Case& c : cases) {
        test::TempDir d;
        Hand h("раз");
        h.r.svc = d / os::u8path("к");
        std::vector<ustr> words(c.good, U"слово");
        words.insert(words.end(), c.bad, U"Mockва");
        if (c.from_paras) {
            // With the tokens emptied the share has to be counted from the paragraphs. One
            // paragraph is joined with spaces and the other with line breaks, and both have to
            // split into words for 15 of 100 to come out.
            h.r.O.clear();
            h.r.paras = {text::Plain(py::join(U" ", std::vector<ustr>(words.begin(), words.begin() + 50))),
                         text::Plain(py::join(U"\n", std::vector<ustr>(words.begin() + 50, words.end())))};
        } else {
            h.r.O = words;
        }
        write_tables(h.r, h.j, {});
        const std::string sums = test::read_text_mode(d / os::u8path("к итог.tsv"));
        const std::string last = "вторая\t0\n";
        ASSERT_NE(sums.find(last), std::string::npos);
        // The share is compared as the end of the file, so it has to be the last row, or absent
        // altogether.
        EXPECT_EQ(sums.substr(sums.find(last) + last.size()), c.row) << c.good;
    }
}

TEST(CrowdedText, TwelveWordsAtMost) {
    std::vector<ustr> O;
    // Token 3 is empty and token 1 holds a tab. Both ends of a range count, so 0 … 12 is 13 tokens
    // but 12 words and fits without the ellipsis; 0 … 13 has one word too many. The tab becomes a
    // space, and "б в" still counts as one word.
    for (int k = 0; k < 14; ++k) O.push_back(k == 3 ? ustr() : U"с" + ustr(1, U'а' + k));
    O[1] = U"б\tв";
    EXPECT_EQ(to_utf8(crowded_text(O, 0, 12)), "са б в св сд се сж сз си сй ск сл см");
    EXPECT_EQ(to_utf8(crowded_text(O, 0, 13)), "са б в св сд се сж сз си сй ск сл см …");
    EXPECT_EQ(to_utf8(crowded_text(O, 3, 3)), "");
}

TEST(Redo, SectionInFrontOfTheReReadBlock) {
    test::TempDir d;
    Hand h("раз", 30);
    h.r.out = d / os::u8path("Книга.wav");
    h.r.tmap = {{0, 10, 0}, {12, 30, 10}};
    const fs::path rep = d / os::u8path("отчёт.txt");
    test::write_text(rep, "СЕЛВАРИН: отчёт\r\nх\r\nПЕРЕЧИТАТЬ\r\nВремя по готовым файлам.\r\n");
    // Columns are time in the recording, book word, heard word and sentence; a fifth is ignored
    // and a row without a time is dropped. A row may end in a bare carriage return. The row at 11
    // s lies in the cut 10 … 12 s and so has no time in the clean copy. A sentence is left out
    // when the row before it had the same one, and comes again at 14 s because the row in between
    // had none.
    test::write_text(d / "redo.tsv",
                     "\xEF\xBB\xBF" "1.0\tпропал\n"  // Notepad's byte-order mark goes
                     "1.0\tа\t\t⟦Раз⟧ два.\r"
                     "13\t\tлишнее\tРаз ⟦два⟧.\r\n"
                     "11\tкусок\t[много склеек]\t\n"
                     "не время\tа\tб\n"
                     "14\tв\tг\tРаз два.\textra\n"
                     "15\tв\tнеразборчивый звук\tРаз два.\n"
                     "16\t\t[много склеек]\n"
                     "17\n"
                     "18\tкусок\t[тишина 5 с]\n");
    h.r.x.redo = os::u8text(d / "redo.tsv");
    add_redo(h.r, rep);
    EXPECT_EQ(test::read_text_mode(rep),
              "СЕЛВАРИН: отчёт\nх\n"
              "ПЕРЕЗАПИСАТЬ (вы отметили, дубль не записан)\nВремя по готовым файлам в этой папке.\n\n"
              "Книга.wav, 0:01.0  пропущено слово «пропал»\n\n"
              "Книга.wav, 0:01.0  пропущено слово «а»\n    Раз два.\n\n"
              "Книга.wav, 0:11.0  лишнее слово «лишнее»\n\n"  // the same sentence again
              "вырезано из записи  перечитать кусок «кусок» (много склеек подряд)\n\n"
              "Книга.wav, 0:12.0  не то слово: в книге «в», слышно «г»\n    Раз два.\n\n"
              "Книга.wav, 0:13.0  спорный момент: «в»\n\n"
              "Книга.wav, 0:14.0  лишнее слово «[много склеек]»\n\n"
              "Книга.wav, 0:15.0  спорный момент: «»\n\n"
              "Книга.wav, 0:16.0  перечитать кусок «кусок»\n\n"
              "ПЕРЕЧИТАТЬ\nВремя по готовым файлам.\n");

    // Chapter files: their names and times; a time no file holds stays bare.
    h.r.files = {{d / os::u8path("Книга — 01.wav"), 0, 12}, {d / os::u8path("Книга — 02.wav"), 12, 28}};
    test::write_text(d / "redo.tsv", "13\tа\n14\tа\n30\tа\n");
    // With no re-read heading to stand in front of, the section goes to the end of the report.
    test::write_text(rep, "без заголовка\n");
    add_redo(h.r, rep);
    EXPECT_EQ(test::read_text_mode(rep),
              "без заголовка\n\nПЕРЕЗАПИСАТЬ (вы отметили, дубль не записан)\nВремя по готовым файлам в этой папке.\n\n"
              "Книга — 01.wav, 0:11.0  пропущено слово «а»\n\n"
              "Книга — 02.wav, 0:00.0  пропущено слово «а»\n\n"
              "0:28.0  пропущено слово «а»\n\n");

    // No list at the path: the report stays.
    h.r.x.redo = os::u8text(d / os::u8path("нет.tsv"));
    test::write_text(rep, "отчёт\n");
    add_redo(h.r, rep);
    EXPECT_EQ(test::read_text(rep), "отчёт\n");
}

TEST(FinalLine, LengthsFilesAndReport) {
    Hand h("раз", 75.26);
    // Rounds to 60.0 s, which has to carry into the minutes: 1:00.0 and not 0:60.0.
    h.r.dur = 59.96;
    h.r.out = os::u8path("/г/Книга.mp3");
    EXPECT_EQ(final_line(h.r, os::u8path("/г/Книга отчёт.txt")), "Готово: 1:15.3 → 1:00.0\n  /г/Книга.mp3\n  /г/Книга отчёт.txt");
    // Once there are chapter files they are listed in place of the whole clean copy.
    h.r.files = {{os::u8path("/г/a.wav"), 0, 1}, {os::u8path("/г/b.wav"), 1, 2}};
    EXPECT_EQ(final_line(h.r, os::u8path("/г/о.txt")), "Готово: 1:15.3 → 1:00.0\n  /г/a.wav\n  /г/b.wav\n  /г/о.txt");
}

}  // namespace

}  // namespace slv::pipeline

namespace slv::pipeline {
namespace {

// A disk that fills up while a service file is written keeps the earlier
// run's file whole under its name, and nothing half-written beside it.
TEST(ServiceFiles, FullDiskKeepsTheEarlierFiles) {
    if (!test::file_limit_available) GTEST_SKIP() << test::no_file_limit;
    Saved s;
    const pipeline::Run& r = s.h.r;
    struct Case {
        std::vector<const char*> names;
        std::function<void()> write;
    };
    const Case cases[] = {
        {{" отчёт.txt"}, [&] { write_report(r, s.h.view(), s.h.j, s.e); }},
        {{" подробно.txt"}, [&] { write_details(r, s.h.view(), s.h.j, s.e); }},
        {{" данные.json"}, [&] { write_run_data(r, s.h.j, s.e); }},
        {{" спорные.tsv"}, [&] { write_disputed(r, s.h.view(), s.h.j, s.e, {}); }},
        {{" итог.tsv", " вырезы.tsv", " главы.tsv", " метки.tsv"}, [&] { write_tables(r, s.h.j, {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        // Put down before the limit is in force, so that there is an earlier file to lose.
        for (const char* n : c.names) test::write_text(named(r.svc, n), "прежний\n");
        const int status = test::with_file_limit(4, [&] {
            try {
                c.write();
            } catch (const fs::filesystem_error&) {
                // Only a filesystem error gives 0. A writer that takes the failed write for a
                // success returns normally and gives 1, which fails the case.
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(status, 0);
        for (const char* n : c.names) EXPECT_EQ(test::read_text(named(r.svc, n)), "прежний\n") << n;
        // The folder is searched for temporary names too, since a failed write has to clear away
        // its own.
        for (const std::string& left : test::names_in(s.d.path())) EXPECT_EQ(left.find(".part"), std::string::npos);
        for (const char* n : c.names) fs::remove(named(r.svc, n));
    }
}

}  // namespace
}  // namespace slv::pipeline
