"""Paths shared by the benchmark and the soak, and the end-to-end harness
they drive the programs with."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# BENCH_BUILD measures another build (an earlier version, say) with these scripts.
BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build-bench"))
os.environ.setdefault("KETTLEMOOR_BIN", os.path.join(BUILD, "kettlemoor"))
os.environ.setdefault("KETTLEMOOR_FIXTURES", os.path.join(ROOT, "tests", "fixtures"))
os.environ.setdefault("KETTLEMOOR_ASSETS", os.path.join(ROOT, "assets"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import App, Screen  # noqa: E402,F401


class Cleanups:
    """Stands in for a test case's addCleanup where a benchmark drives the
    end-to-end suites' runs: each cleanup runs once, the last first."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, call, *args):
        self.calls.append((call, args))

    def run(self):
        for call, args in reversed(self.calls):
            try:
                call(*args)
            except Exception:  # a cleanup that fails leaves the rest to run
                pass
