"""A script of the project that stops on an error says where: the script,
the line, the command and its status, wherever the failing command stands.
A long step hides its output and, when it fails, shows the end of its log
and where the whole log is."""
import os
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))


def run_script(folder, name, body, env=None):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f'#!/usr/bin/env bash\nsource "{SCRIPTS}/lib.bash"\n{body}\necho not reached\n')
    os.chmod(path, 0o755)
    return subprocess.run([path], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, **(env or {})))


class StopReport(unittest.TestCase):
    # (case, script body, the line that fails, what the report says, status)
    cases = [
        ("at top level", "true\nfalse", 4, "`false` failed with status 1", 1),
        ("an assignment from a failing substitution", 'work=/tmp$([[ "" == ON ]] && echo -x)',
         3, '`work=/tmp$([[ "" == ON ]] && echo -x)` failed with status 1', 1),
        ("in a function", "build() {\n    true\n    ls /nonexistent-dir\n}\nbuild", 5,
         "`ls /nonexistent-dir` failed with status 2", 2),
        ("in a subshell", "(\n    cd /\n    false\n)", 5, "`false` failed with status 1", 1),
        ("in a pipeline", "printf 'a\\n' | grep -q b | cat", 3,
         "the pipeline ending in `cat` failed with status 1 (statuses: 0 1 0)", 1),
        ("in a function's subshell, named where it fails", "f() {\n    (false)\n}\nf", 4,
         "`false` failed with status 1", 1),
    ]

    def test_every_stop_names_script_line_command_and_status(self):
        with tempfile.TemporaryDirectory() as folder:
            for case, body, line, says, status in self.cases:
                with self.subTest(case):
                    done = run_script(folder, "odd name's script", body)
                    self.assertEqual(done.returncode, status)
                    self.assertNotIn("not reached", done.stdout)
                    first = done.stderr.splitlines()[-1 if "subshell" not in case else 0]
                    self.assertIn(f"odd name's script: line {line}: {says}", first, done.stderr)

    def test_a_failing_step_shows_its_logs_end_and_path(self):
        with tempfile.TemporaryDirectory() as folder:
            logs = os.path.join(folder, "logs")
            body = ('compile() {\n    for i in $(seq 100); do echo "line $i"; done\n    false\n'
                    '    echo past the failure\n}\nstep "Compiling a thing" thing compile')
            done = run_script(folder, "setup", body, env={"KETTLEMOOR_LOG_DIR": logs})
            self.assertEqual(done.returncode, 1)
            log = os.path.join(logs, "thing.log")
            out = done.stdout
            # Bash counts whole seconds: a short step can still cross into the next.
            self.assertRegex(out, r"^Compiling a thing \.\.\. failed after [01] s with status 1\. ")
            self.assertIn("    line 100\n", out)
            self.assertNotIn("line 50\n", out)  # only the end of the log
            self.assertNotIn("past the failure", out)  # set -e holds inside the step's function
            self.assertIn("setup: line 5: `false` failed with status 1", out)  # the log's own report
            self.assertIn(f"The whole log: {log}\n", out)
            self.assertEqual(done.stderr, 'setup: line 8: stopped in the step "Compiling a thing" (status 1)\n')
            with open(log) as f:
                self.assertEqual(f.read().count("\n"), 101)

    def test_a_step_whose_log_is_cut_short_or_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as folder:
            logs = os.path.join(folder, "logs")
            # A full disk ends the log mid-line: the path still starts a line.
            done = run_script(folder, "setup", "step \"Writing\" cut sh -c \"printf 'no line end'; exit 3\"",
                              env={"KETTLEMOOR_LOG_DIR": logs})
            self.assertEqual(done.returncode, 3, done.stderr)
            self.assertIn("\n    no line end\nThe whole log: ", done.stdout)
            # A log this account cannot write: no earlier run's log is shown
            # as this one's.
            os.makedirs(os.path.join(logs, "blocked.log"))
            done = run_script(folder, "setup", 'step "Building" blocked true',
                              env={"KETTLEMOOR_LOG_DIR": logs})
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, "")
            self.assertEqual(done.stderr,
                             f'setup: line 3: the step "Building" cannot write its log {logs}/blocked.log\n')

    def test_a_step_that_works_says_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run_script(folder, "setup", 'step "Saying a lot" talk seq 500\nexit 0',
                              env={"KETTLEMOOR_LOG_DIR": folder})
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertRegex(done.stdout, r"^Saying a lot \.\.\. done in [01] s\n\Z")
            self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main()
