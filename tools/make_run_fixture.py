#!/usr/bin/env python3
"""Makes the fixtures of a whole processing run: tests/fixtures/run/, and with
the argument "retakes" tests/fixtures/retakes/.

  narration.flac          two short chapters read by espeak-ng (voice "ru"), each
                          heading read aloud; in the first a sentence begun,
                          broken off and read again (a retake), then a cough of
                          shaped noise; in the second a pause of 3 s and a
                          stutter ("тро… тропинке"); a faint room tone under
                          everything; mono, 44.1 kHz, 24-bit FLAC
  book.txt                the book: two chapters under "Глава …" lines
  narration.gigaam.json   the main check's words: [text, start, end], seconds
                          rounded to hundredths; the stutter heard as one word
                          from the broken-off start to the end of the whole word
  narration.whisper.json  the second check's words as whisper-cli gives them: [text,
                          start, end], whole milliseconds in seconds; the stutter
                          heard as the whole word only
  narration.orphans.json  the loud islands of the recording, each with the words
                          heard in it on its own (the broken-off start of the
                          stutter and the cough: none)
  narration.stutters.json the stutter check's cache for this recognition: empty,
                          for no heard word spans two islands (the broken-off
                          start, heard as nothing on its own, is left a sound)
  narration.json          the script's own account: every spoken word with its
                          unrounded times and whether it was abandoned, and where
                          the retake, the cough, the long pause and the stutter lie

The "retakes" fixture holds the same files for another narration: a sentence
ending with a word (часы) that the next sentence holds a few words in, a cough,
that next sentence broken off after the word that follows (часы в) and read
again; then a sentence skipped, the next one broken off after three words and
read again. No stutter, no long pause.

The "heading" fixture: a chapter's last sentence, the next heading, a pause of
5 s, the sentence after the heading skipped, the next one broken off after
three words and read again.

The run finds the caches under the recording's fingerprint; the tests copy them
there (tests/support/run_fixture.h). Word times are espeak-ng's word events, as in
make_sound_fixtures.py. The islands come from the tree's own code: build the
target slv_fixture_islands first (any build folder, default build/) and give its
path in SLV_FIXTURE_ISLANDS when it lives elsewhere.
Needs espeak-ng, sox and flac.
Run from the checkout's root:  python3 tools/make_run_fixture.py [retakes|heading]
"""
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from make_sound_fixtures import SR, Speaker, perform, to_pcm16, write_wav16  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
RATE = 44100

BOOK = ["Глава первая",
        "Утром мы пошли в лес. Там было тихо и светло.",
        "Глава вторая",
        "Птицы пели на ветках. Мы долго гуляли по тропинке."]

# What the narrator does, in order: ("say", text, kind), ("pause", s), ("cough", s).
# kind: "" a take that stays, "abandoned" a take broken off and read again,
# "stutter" the broken-off start of the next word.
SCRIPT = [
    ("pause", 0.8),
    ("say", "Глава первая.", ""),
    ("pause", 0.7),
    ("say", "Утром мы пошли в лес.", ""),
    ("pause", 0.6),
    ("say", "Там было тихо", "abandoned"),
    ("pause", 0.45),
    ("say", "Там было тихо и светло.", ""),
    ("pause", 0.6),
    ("cough", 0.5),
    ("pause", 0.6),
    ("say", "Глава вторая.", ""),
    ("pause", 0.7),
    ("say", "Птицы пели на ветках.", ""),
    ("pause", 3.0),
    ("say", "Мы долго гуляли по", ""),
    ("pause", 0.25),
    ("say", "тро", "stutter"),
    ("pause", 0.25),
    ("say", "тропинке.", ""),
    ("pause", 1.0),
]


# Broken-off takes: one that steals a word read correctly before it, one in
# place of a skipped sentence.
RETAKES_BOOK = ["Глава первая",
                "В углу стояли старые часы. Соседи носили часы в починку каждую неделю.",
                "Утром мы вышли из дома. Дорога шла через густой еловый лес. "
                "Потом мы увидели старую мельницу у реки."]

RETAKES_SCRIPT = [
    ("pause", 0.8),
    ("say", "Глава первая.", ""),
    ("pause", 0.7),
    ("say", "В углу стояли старые часы.", ""),
    ("pause", 0.4),
    ("cough", 0.5),
    ("pause", 0.4),
    ("say", "Соседи носили часы в", "abandoned"),
    ("pause", 0.8),
    ("say", "Соседи носили часы в починку каждую неделю.", ""),
    ("pause", 0.7),
    ("say", "Утром мы вышли из дома.", ""),
    ("pause", 0.7),
    ("say", "Потом мы увидели", "abandoned"),
    ("pause", 0.9),
    ("say", "Потом мы увидели старую мельницу у реки.", ""),
    ("pause", 1.0),
]

# A heading read, a long pause, the sentence after it skipped, and the next
# sentence broken off and read again.
HEADING_BOOK = ["Глава первая",
                "Старик завёл часы на стене. Мы долго слушали, как они идут.",
                "Глава вторая",
                "Матвей открыл крышку и увидел, что механизм почти рассыпался. "
                "Такие часы давно никто не чинил. Он достал пинцет и начал работу."]

HEADING_SCRIPT = [
    ("pause", 0.8),
    ("say", "Глава первая.", ""),
    ("pause", 0.7),
    ("say", "Старик завёл часы на стене.", ""),
    ("pause", 0.6),
    ("say", "Мы долго слушали, как они идут.", ""),
    ("pause", 0.8),
    ("say", "Глава вторая.", ""),
    ("pause", 5.0),
    ("say", "Такие часы давно", "abandoned"),
    ("pause", 0.7),
    ("say", "Такие часы давно никто не чинил.", ""),
    ("pause", 0.6),
    ("say", "Он достал пинцет и начал работу.", ""),
    ("pause", 1.0),
]

# Folder, book, script and the seed of the noises, by the fixture's name.
FIXTURES = {"run": ("run", BOOK, SCRIPT, 23), "retakes": ("retakes", RETAKES_BOOK, RETAKES_SCRIPT, 29),
            "heading": ("heading", HEADING_BOOK, HEADING_SCRIPT, 31)}


def islands(flac):
    """The recording's loud islands as the run computes them: [start, end] in seconds."""
    tool = os.environ.get("SLV_FIXTURE_ISLANDS", str(ROOT / "build" / "tests" / "support" / "slv_fixture_islands"))
    got = subprocess.run([tool, str(flac)], check=True, capture_output=True, text=True).stdout
    return json.loads(got)


def speak(script, seed):
    """The track at espeak-ng's rate, the spoken words and the marks, in seconds."""
    rng = random.Random(seed)
    track, said, marks = perform(script, Speaker(), rng)
    words = [{"text": w, "start": s / SR, "end": e / SR, "kind": k} for w, s, e, k in said]
    marks = {k: [x / SR for x in v] for k, v in marks.items()}
    first = [w for w in words if w["kind"] == "abandoned"][0]
    again = [w for w in words if w["kind"] == "" and w["start"] > first["start"]][0]
    marks["retake"] = [first["start"], again["start"]]
    stutter = [w for w in words if w["kind"] == "stutter"]
    if stutter:
        marks["stutter"] = [stutter[-1]["start"], stutter[-1]["end"]]
    # Faint room tone under everything, about -80 dB: kept low, for it is
    # what the file's size is mostly made of.
    return to_pcm16(track, rng, 8), words, marks


def main_check(words):
    """What the main check hears: every word, the stutter as one word from its broken-off start."""
    heard, start = [], None
    for w in words:
        if w["kind"] == "stutter":
            start = w["start"] if start is None else start
            continue
        s = w["start"] if start is None else start
        heard.append([w["text"], round(s, 2), round(w["end"], 2)])
        start = None
    return heard


def second_check(words):
    """What the second check hears: every word but the stutter's broken-off start, times in whole milliseconds."""
    return [[w["text"], round(w["start"] * 1000) / 1000, round(w["end"] * 1000) / 1000]
            for w in words if w["kind"] != "stutter"]


def island_words(isl, words):
    """Each island with the words heard in it on its own, clipped to it as the run clips them."""
    out = []
    for u, v in isl:
        own = [w for w in words if u <= (w["start"] + w["end"]) / 2 < v and w["kind"] != "stutter"]
        out.append({"u": u, "v": v, "words": [[w["text"], round(max(u, w["start"]), 2), round(min(v, w["end"]), 2)]
                                              for w in own]})
    for w in words:
        if not any(u <= (w["start"] + w["end"]) / 2 < v for u, v in isl):
            raise SystemExit(f"the word «{w['text']}» lies outside every island")
        if sum(1 for u, v in isl if u < w["end"] and v > w["start"]) > 1 and w["kind"] != "stutter":
            raise SystemExit(f"the word «{w['text']}» spreads over two islands")
    return out


def dump(path, value):
    path.write_text(json.dumps(value, ensure_ascii=False) + "\n", encoding="utf-8")


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "run"
    if name not in FIXTURES:
        raise SystemExit(f"no fixture named «{name}»: {', '.join(FIXTURES)}")
    folder, book, script, seed = FIXTURES[name]
    out = ROOT / "tests" / "fixtures" / folder
    samples, words, marks = speak(script, seed)
    out.mkdir(parents=True, exist_ok=True)
    flac = out / "narration.flac"
    with tempfile.TemporaryDirectory() as tmp:
        raw = pathlib.Path(tmp) / "narration.wav"
        write_wav16(raw, samples)
        # Resampled on 16-bit steps and only then widened: the low byte stays
        # zero, so the 24-bit file packs as small as a 16-bit one.
        mid = pathlib.Path(tmp) / "mid.wav"
        subprocess.run(["sox", "-D", str(raw), "-r", str(RATE), "-b", "16", str(mid)], check=True)
        subprocess.run(["sox", str(mid), "-b", "24", str(flac)], check=True)
    (out / "book.txt").write_text("\n".join(book) + "\n", encoding="utf-8")
    isl = islands(flac)
    dump(out / "narration.gigaam.json", main_check(words))
    dump(out / "narration.whisper.json", second_check(words))
    dump(out / "narration.orphans.json", island_words(isl, words))
    # Recognised island by island, every word lies inside one island, so no
    # heard word spans two islands and the stutter check has no candidate.
    dump(out / "narration.stutters.json", {})
    meta = {"book": book, "words": words, **marks}
    (out / "narration.json").write_text(json.dumps(meta, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
