#!/usr/bin/env python3
"""Checks what scripts/preview left in a preview folder: the console lines,
a screenshot that shows the picture, the music the disk driver played from
its entry, and the ten-second video with its sound.

Usage: preview_check.py PREVIEW_DIR MUSIC_WAV
Prints what is wrong and exits 1, or exits 0. The fresh-root check runs it
on the folder a new machine's scripts/run left, with this machine's tools.
"""
import array
import json
import re
import subprocess
import sys
import wave

CONSOLE = re.compile(rb"viewportSizeLoc:(\d+)\r\nshaderID:([1-9]\d*)\r\n((?:Time : \d+\|FPS : [1-9]\d*\r\n)+)")


def check_console(path):
    with open(path, "rb") as f:
        text = f.read()
    match = CONSOLE.fullmatch(text)
    if not match:
        return [f"console.txt is not the start-up lines and the report lines: {text[:300]!r}"]
    seconds = [int(s) for s in re.findall(rb"Time : (\d+)", match.group(3))]
    # Ten seconds from the window's appearance, and however long a busy
    # machine took to find the window and take the screenshot.
    if seconds != list(range(1, len(seconds) + 1)) or len(seconds) < 9:
        return [f"console.txt reports seconds {seconds}, not 1, 2, 3 ... for ten seconds or more"]
    return []


def check_screenshot(path):
    info = subprocess.run(["identify", "-format", "%w %h %[fx:standard_deviation] %[fx:mean]", path],
                          capture_output=True, text=True)
    if info.returncode != 0:
        return [f"screenshot.png cannot be read: {info.stderr.strip()}"]
    width, height, spread, mean = info.stdout.split()
    if (width, height) != ("1920", "1080"):
        return [f"screenshot.png is {width}x{height}, not 1920x1080"]
    # The show's night sky is dark but never one flat colour: a clear colour
    # alone, or a black screen, has no spread at all.
    if float(spread) < 0.02 or not 0.02 < float(mean) < 0.9:
        return [f"screenshot.png does not show the picture (mean {mean}, spread {spread})"]
    return []


def samples(path):
    with wave.open(path, "rb") as w:
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        data = array.array("h", w.readframes(w.getnframes()))
    return params, data


def first_sound(data):
    return next((i for i, v in enumerate(data) if v), None)


def check_audio(path, music_path):
    (channels, width, rate), played = samples(path)
    music_params, music = samples(music_path)
    if (channels, width, rate) != music_params:
        return [f"audio.wav is {channels} channels, {width} bytes, {rate} Hz; the music {music_params}"]
    heard, start = first_sound(played), first_sound(music)
    if heard is None:
        return ["audio.wav is silent"]
    entry = (heard - start) / channels / rate
    # The music enters 6.04 s into the show, which starts a moment after the
    # device opens; a disk driver starved by a busy machine writes the
    # silence before it late or short.
    if not 5.0 <= entry <= 9.0:
        return [f"the music enters {entry:.2f} s into audio.wav, not about six seconds in"]
    span = min(len(played) - heard, len(music) - start, 2 * channels * rate)
    if span < channels * rate // 2:
        return [f"audio.wav holds only {span / channels / rate:.2f} s of music"]
    if played[heard:heard + span] != music[start:start + span]:
        wrong = next(i for i in range(span) if played[heard + i] != music[start + i])
        return [f"audio.wav departs from the music {wrong // channels / rate:.3f} s after its entry"]
    return []


def check_video(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return [f"preview.mp4 cannot be read: {probe.stderr.strip()}"]
    streams = {s["codec_type"]: s for s in json.loads(probe.stdout)["streams"]}
    problems = []
    video, audio = streams.get("video"), streams.get("audio")
    if not video or video.get("codec_name") != "h264" or video.get("nb_read_frames") != "300":
        problems.append(f"preview.mp4 is not 300 frames of H.264: {video}")
    if not audio or audio.get("codec_name") != "aac" or abs(float(audio.get("duration", 0)) - 10) > 0.1:
        problems.append(f"preview.mp4 has not ten seconds of AAC sound: {audio}")
    return problems


def check(preview, music):
    problems = []
    for name, checker in (("console.txt", check_console), ("screenshot.png", check_screenshot),
                          ("audio.wav", lambda p: check_audio(p, music)), ("preview.mp4", check_video)):
        try:
            problems += checker(f"{preview}/{name}")
        except OSError as error:
            problems.append(f"{name}: {error}")
    return problems


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    found = check(*sys.argv[1:])
    for problem in found:
        print(f"preview_check: {problem}")
    if not found:
        print(f"preview_check: {sys.argv[1]} holds the console lines, the picture, the music and the video")
    sys.exit(1 if found else 0)
