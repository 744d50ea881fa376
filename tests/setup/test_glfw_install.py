"""The set-up rebuilds GLFW where the installed one is older than 3.4, and
puts a new tree in place without a moment when the old one is missing."""
import os
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts")


def glfw_tree(root, version_line):
    os.makedirs(os.path.join(root, "lib", "cmake", "glfw3"))
    with open(os.path.join(root, "lib", "cmake", "glfw3", "glfw3ConfigVersion.cmake"), "w") as f:
        f.write("# written by CMake\n" + version_line + "\n\nif(PACKAGE_FIND_VERSION_RANGE)\nendif()\n")


class GlfwIsCurrent(unittest.TestCase):
    cases = [
        ('set(PACKAGE_VERSION "3.3.8")', False),
        ('set(PACKAGE_VERSION "3.3.10")', False),
        ('set(PACKAGE_VERSION "3.4.0")', True),
        ('set(PACKAGE_VERSION "3.4")', True),
        ('set(PACKAGE_VERSION "3.10.1")', True),  # compared as versions, not as text
        ("# no version here", False),
        (None, False),  # nothing installed
    ]

    def test_versions(self):
        for line, current in self.cases:
            with self.subTest(line), tempfile.TemporaryDirectory() as root:
                if line is not None:
                    glfw_tree(root, line)
                done = subprocess.run([os.path.join(SCRIPTS, "glfw-is-current"), root])
                self.assertEqual(done.returncode == 0, current)


class SwapIntoPlace(unittest.TestCase):
    def run_swap(self, new, target):
        subprocess.run([os.path.join(SCRIPTS, "swap-into-place"), new, target], check=True)

    def test_replaces_a_tree_and_removes_the_old(self):
        with tempfile.TemporaryDirectory() as root:
            new, target = os.path.join(root, "prefix.new"), os.path.join(root, "prefix")
            glfw_tree(target, 'set(PACKAGE_VERSION "3.3.8")')
            glfw_tree(new, 'set(PACKAGE_VERSION "3.4.0")')
            # A file of the old tree held open stays readable after the swap.
            config = os.path.join(target, "lib", "cmake", "glfw3", "glfw3ConfigVersion.cmake")
            with open(config) as held:
                self.run_swap(new, target)
                self.assertIn("3.3.8", held.read())
            with open(config) as f:
                self.assertIn("3.4.0", f.read())
            self.assertEqual(sorted(os.listdir(root)), ["prefix"])

    def test_puts_a_tree_where_there_was_none(self):
        with tempfile.TemporaryDirectory() as root:
            new, target = os.path.join(root, "prefix.new"), os.path.join(root, "prefix")
            glfw_tree(new, 'set(PACKAGE_VERSION "3.4.0")')
            self.run_swap(new, target)
            self.assertEqual(sorted(os.listdir(root)), ["prefix"])
            self.assertTrue(os.path.isdir(os.path.join(target, "lib", "cmake", "glfw3")))


if __name__ == "__main__":
    unittest.main()
