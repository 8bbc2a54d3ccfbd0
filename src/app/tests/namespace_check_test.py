#!/usr/bin/env python3
"""The namespace check (scripts/check_namespaces) over small made-up trees.

Each case is one file under src/app of a fresh tree: the check must pass the
application's allowed forms and, for each breach, exit 1 naming the offending line.
usage: namespace_check_test.py REPO_ROOT
"""
import os
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../.."))
CHECK = os.path.join(REPO, "scripts", "check_namespaces")

# (name, text): each passes
GOOD = [
    ("one namespace", "namespace qx::app {\nstruct Row {};\n}  // namespace qx::app\n"),
    ("private and test helpers", "namespace qx::app::detail {\nint f();\n}\nnamespace qx::app::test {\nint g();\n}\n"),
    ("nested detail, test and anonymous",
     "namespace qx::app {\nnamespace detail {\nint f();\n}\nnamespace test {\nint g();\n}\n"
     "namespace {\nint h() { return 1; }\n}\n}\n"),
    ("forward declarations of other modules",
     "namespace qx::shell {\nstruct SettingsStore;\nclass Keymap;\nenum class Kind : uint8_t;\n"
     "template <class T>\nstruct Box;\n}  // namespace qx::shell\n"
     "namespace qx::core { struct JsonValue; struct Other; }\nnamespace qx::app {\nint f();\n}\n"),
    ("aliases", "namespace qx::app {\nnamespace fs = std::filesystem;\nnamespace sh = qx::shell;\n}\n"),
    ("global test code", "#include <x>\nTEST(A, B) {\n  EXPECT_EQ(1, 1);\n}\nint main() { return 0; }\n"),
    ("comments, texts and digit separators",
     "// namespace qx::app::windows {\n/* namespace qx::ticket {\n*/\nnamespace qx::app {\n"
     "const char* t = \"namespace qx::app::windows {\";\nconst char c = '{';\n"
     "long n = 1'000'000; int g() { return n > 0 ? 1 : 0; }\nnamespace detail {\nint x();\n}\n}\n"),
    ("brace on the next line", "namespace qx::app\n{\nint f();\n}\n"),
]

# (name, text, line, word in the reason): each fails, naming that line
BAD = [
    ("an area namespace", "namespace qx::app::windows {\nstruct Row {};\n}\n", 1, "inside qx::app"),
    ("a nested area namespace", "namespace qx::app {\n\nnamespace card_ui {\nint f();\n}\n}\n", 3, "card_ui"),
    ("a deeper helper", "namespace qx::app::detail::rows {\nint f();\n}\n", 1, "inside qx::app"),
    ("a definition in another module's namespace",
     "namespace qx::shell {\nstruct Fwd;\nint count_keys() {\n  return 0;\n}\n}\n", 3, "only forward declarations"),
    ("a type defined in another module's namespace",
     "namespace qx::core {\nstruct Fwd;\nstruct Defined {\n  int x;\n};\n}\n", 3, "only forward declarations"),
    ("a one-line definition elsewhere", "namespace qx::gui { int scale(); }\n", 1, "only forward declarations"),
    ("an inline namespace", "namespace qx::app {\ninline namespace v2 {\nint f();\n}\n}\n", 2, "inline namespace"),
    ("qx::app spelled in steps", "namespace qx {\nnamespace app {\nint f();\n}\n}\n", 2, "inside another module"),
    ("after a digit separator", "namespace qx::app {\nlong n = 1'000;\n}\nnamespace qx::app::chrome {\n}\n", 4,
     "inside qx::app"),
]


def run_check(text):
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "src", "app", "area")
        os.makedirs(folder)
        with open(os.path.join(folder, "file.cpp"), "w") as f:
            f.write(text)
        p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return p.returncode, p.stdout, p.stderr


class NamespaceCheck(unittest.TestCase):
    def test_allowed_forms_pass(self):
        for name, text in GOOD:
            with self.subTest(name):
                rc, out, err = run_check(text)
                self.assertEqual(rc, 0, f"{name}: {out}{err}")
                self.assertEqual(out, "")

    def test_each_breach_fails_naming_its_line(self):
        for name, text, line, why in BAD:
            with self.subTest(name):
                rc, out, err = run_check(text)
                self.assertEqual(rc, 1, f"{name}: passed but should fail")
                first = out.splitlines()[0]
                self.assertTrue(first.startswith(f"src/app/area/file.cpp:{line}: "), f"{name}: {out}")
                self.assertIn(why, first, name)
                self.assertIn("namespace rule", err)

    def test_every_offending_line_is_printed(self):
        text = "namespace qx::app::windows {\n}\nnamespace qx::app::chrome {\n}\nnamespace qx::app {\n}\n"
        rc, out, _ = run_check(text)
        self.assertEqual(rc, 1)
        self.assertEqual([l.split(": ")[0] for l in out.splitlines()],
                         ["src/app/area/file.cpp:1", "src/app/area/file.cpp:3"])


if __name__ == "__main__":
    unittest.main()
