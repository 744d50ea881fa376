"""The flash check's speed against a plain capture of the same stretch at
the same size: both render the shipped show offline at 60 fps, one feeds
the frames to the flash analysis, the other to ffmpeg. Alternating rounds,
medians with the range; each figure is the frames a second the tool itself
reports.

    xvfb-run -a python3 bench/flash_check.py [BUILD_DIR]   # build/ by default
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CAPTURE = os.path.join(BUILD, "kettlemoor-capture")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
STRETCH = ["--from", "20", "--duration", "20"]  # the storm's first half and the calm before it


def speed(args, cwd):
    result = subprocess.run([CAPTURE, *args], cwd=cwd, capture_output=True, check=False)
    found = re.search(rb"([\d.]+) frames a second\n", result.stderr)
    if found is None:
        sys.exit(f"kettlemoor-capture {' '.join(args)} exited {result.returncode}: {result.stderr[-300:]!r}")
    return float(found[1])


def main():
    work = tempfile.mkdtemp(prefix="kettlemoor-bench-flashes-")
    try:
        os.mkdir(os.path.join(work, "wd"))
        shutil.copytree(os.path.join(ROOT, "assets"), os.path.join(work, "assets"))
        wd = os.path.join(work, "wd")
        print("| size | flash check (frames a second) | capture (frames a second) | ratio |")
        print("| --- | --- | --- | --- |")
        for size in ("256x144", "640x360"):
            checks, captures, ratios = [], [], []
            for _ in range(ROUNDS):
                checks.append(speed(["--check-flashes", "--size", size, *STRETCH], wd))
                # The capture's own stretch starts at 0: the same length.
                captures.append(speed(["--size", size, "--duration", "20", "--output", "../bench.mp4"], wd))
                ratios.append(checks[-1] / captures[-1])

            def cell(values):
                return f"{statistics.median(values):.1f} ({min(values):.1f}–{max(values):.1f})"

            print(f"| {size} | {cell(checks)} | {cell(captures)} | "
                  f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f}) |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
