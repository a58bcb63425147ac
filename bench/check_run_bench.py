#!/usr/bin/env python3
"""A check run with real recognition, whole process, its recognition stages
timed apart: the main pass (after the model is loaded) and the island pass
("Уточняю слова..."), from the moments the run prints its own lines.

The model is the published layout with random weights (gigaam_bench_model
MODELS 4.18), so the words are made up and the run stops at or after the
alignment; both recognition passes are done by then. The narration is a few
minutes of a made-up book read by espeak-ng (voice "ru"), 44.1 kHz mono.
Every run starts with an empty cache, so nothing is taken from an earlier one.

  bench/check_run_bench.py [--runs N] [--minutes M] [--wine] BUILD

BUILD is a Release build with -DSLV_BENCH=ON (its bench/gigaam_bench_model
writes the model once into BUILD/check_run_bench/); with --wine, BUILD is the
Windows build, run under Wine in a prefix of the benchmark's own (kept in
BUILD/check_run_bench/) with its stand-in ffmpeg.exe on the path. Pin and load are the caller's, e.g.
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE taskset -c 11-14 bench/check_run_bench.py build-bench
Needs espeak-ng and sox.
"""
import argparse
import getpass
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parent.parent

WORDS = ("утром вечером мы они пошли пришли в на лес дом поле реку там тут было стало тихо светло темно "
         "птицы дети пели играли ветках траве долго быстро гуляли бежали по тропинке дороге старый "
         "новый город сад окно дверь солнце ветер снег дождь письмо книгу читали писали мама отец "
         "друг сестра брат соседи говорили молчали смотрели слушали далеко близко высокий маленький "
         "зелёный синий белый красный тёплый холодный рано поздно снова потом сначала вдруг").split()
ORDINALS = ["первая", "вторая", "третья", "четвёртая", "пятая", "шестая", "седьмая", "восьмая"]

# The lines that start and end the stages, as the run prints them.
START = "Распознаю запись..."
LOADED = "Основная проверка считается на"
MAIN_DONE = "Время: основная проверка"
ISLANDS = "Уточняю слова..."
ALIGN = "Сверяю с текстом..."


def make_book(minutes):
    """About 150 words a minute in chapters of 12 sentences."""
    rng = random.Random(41)
    paras, sentences, words = [], 0, 0
    while words < 150 * minutes:
        if sentences % 12 == 0:
            paras.append("Глава " + ORDINALS[(sentences // 12) % len(ORDINALS)])
        n = rng.randint(5, 11)
        s = " ".join(rng.choice(WORDS) for _ in range(n))
        paras.append(s[0].upper() + s[1:] + ".")
        sentences += 1
        words += n
    return "\n".join(paras) + "\n"


def make_inputs(home, minutes):
    rec, book = home / "запись.wav", home / "книга.txt"
    if rec.exists() and book.exists():
        return rec, book
    text = make_book(minutes)
    book.write_text(text, encoding="utf-8")
    raw = home / "espeak.wav"
    subprocess.run(["espeak-ng", "-v", "ru", "-s", "150", "-w", str(raw), "-f", str(book)], check=True)
    part = home / "запись.part.wav"
    subprocess.run(["sox", str(raw), "-r", "44100", "-b", "16", "-c", "1", str(part)], check=True)
    raw.unlink()
    part.rename(rec)
    return rec, book


def make_model(build, models):
    if (models / "v3_e2e_rnnt.ckpt").exists() and (models / "v3_e2e_rnnt_tokenizer.model").exists():
        return
    maker = build / "bench" / "gigaam_bench_model"
    if not maker.exists():
        sys.exit(f"{maker} is missing: build BUILD with -DSLV_BENCH=ON (Release), or give a Linux BUILD "
                 "of that kind with --model-from")
    subprocess.run([str(maker), str(models), "4.18"], check=True)


def windows_path(p):
    return "Z:" + str(p.resolve()).replace("/", "\\")


def one_run(cmd, env):
    """Seconds from the start of the process to the first line holding each marker."""
    seen = {}
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for raw in p.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        for m in (START, LOADED, MAIN_DONE, ISLANDS, ALIGN):
            if line.startswith(m) and m not in seen:
                seen[m] = time.monotonic() - t0
    p.wait()
    end = time.monotonic() - t0
    missing = [m for m in (START, LOADED, MAIN_DONE, ISLANDS) if m not in seen]
    if missing:
        sys.exit(f"the run (exit {p.returncode}) never printed {missing}")
    return {
        "load": seen[LOADED] - seen[START],
        "main": seen[MAIN_DONE] - seen[LOADED],
        "islands": seen.get(ALIGN, end) - seen[ISLANDS],
        "recognition": seen.get(ALIGN, end) - seen[START],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", type=pathlib.Path)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--minutes", type=float, default=4)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--model-from", type=pathlib.Path,
                    help="the Linux benchmark build that writes the model (default BUILD)")
    a = ap.parse_args()

    work = (a.model_from or a.build).resolve() / "check_run_bench"
    models = work / "model"
    models.mkdir(parents=True, exist_ok=True)
    make_model((a.model_from or a.build).resolve(), models)
    rec, book = make_inputs(work, a.minutes)
    with wave.open(str(rec)) as w:
        seconds = w.getnframes() / w.getframerate()

    if a.wine:
        # Wine sets USERPROFILE to the prefix's own profile whatever the
        # caller gives, so the model and the cache go there: a prefix of
        # the benchmark's own, kept across runs.
        wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        prefix = work / "wineprefix"
        wenv = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        wenv.update(WINEPREFIX=str(prefix), WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all", WINEARCH="win64")
        if not (prefix / "drive_c" / "users").is_dir():
            subprocess.run([wine, "wineboot", "-i"], env=wenv, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        home = prefix / "drive_c" / "users" / getpass.getuser()
    else:
        home = work / "home"
    gigaam = home / "selvarin-models" / "gigaam"
    gigaam.mkdir(parents=True, exist_ok=True)
    for f in ("v3_e2e_rnnt.ckpt", "v3_e2e_rnnt_tokenizer.model"):
        if not (gigaam / f).exists():
            os.link(models / f, gigaam / f)
    env = dict(wenv, HOME=str(home)) if a.wine else dict(os.environ, HOME=str(home))
    settings = ROOT / "install" / "settings.toml"
    if a.wine:
        exe = a.build.resolve() / "selvarin.exe"
        tools = a.build.resolve() / "fakes"
        env["WINEPATH"] = windows_path(tools)
        cmd = [wine, str(exe), windows_path(rec), windows_path(book), "--plan-only",
               "--settings", windows_path(settings)]
    else:
        cmd = [str(a.build.resolve() / "selvarin"), str(rec), str(book), "--plan-only", "--settings", str(settings)]

    rows = []
    for k in range(a.runs):
        shutil.rmtree(home / ".cache", ignore_errors=True)
        r = one_run(cmd, env)
        rows.append(r)
        print(f"run {k + 1}: load {r['load']:.2f} s, main pass {r['main']:.2f} s, island pass {r['islands']:.2f} s, "
              f"recognition stages {r['recognition']:.2f} s", flush=True)
    if a.wine:
        server = shutil.which("wineserver64") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        subprocess.run([server, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    med = {key: statistics.median(r[key] for r in rows) for key in rows[0]}
    print(f"narration {seconds:.1f} s; medians of {a.runs}:")
    for key, name in (("main", "main pass"), ("islands", "island pass"), ("recognition", "recognition stages")):
        print(f"  {name}: {med[key]:.2f} s, {seconds / med[key]:.1f}x real time")
    print(f"  model load and conversion: {med['load']:.2f} s")


if __name__ == "__main__":
    main()
