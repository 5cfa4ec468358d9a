"""scripts/docs-figures.py on a small clone of its own: pages with figure blocks whose commands
are tiny stand-in programs under build/, so that no engine runs."""
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]

# Prints its arguments, one a line; exits with the status given by --exit.
ECHO = """\
import sys
arguments = sys.argv[1:]
if arguments[:1] == ["--exit"]:
    sys.stderr.write("echo: asked to fail\\n")
    sys.exit(int(arguments[1]))
print("\\n".join(arguments))
sys.stderr.write("echo: a line of standard error\\n")
"""

# Answers as a gtest program does: the tests whose names hold the filter's text run and pass.
# Where gtest was built differs between machines, and no figure may show it.
GTEST = """\
import sys
print("Running main() from /usr/src/googletest/googletest/src/gtest_main.cc")
wanted = sys.argv[1].split("=", 1)[1].strip("*") if len(sys.argv) > 1 else ""
tests = [name for name in ["Hold.TheLongest", "Hold.Follows"] if wanted in name]
print("Note: Google Test filter = *" + wanted + "*")
print("[==========] Running %d tests from 1 test suite." % len(tests))
for name in tests:
    print("[ RUN      ] " + name)
    print("lag of " + name + ": 1.000 s")
    print("[       OK ] " + name + " (12 ms)")
print("[==========] %d tests from 1 test suite ran. (30 ms total)" % len(tests))
print("")
print("[  PASSED  ] %d tests." % len(tests))
"""


# Edits the page while it runs, as a person may while a long update runs: a line before its block.
EDITOR = """\
import pathlib
page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "page.md"
page.write_text("Written meanwhile.\\n" + page.read_text())
print("measured")
"""


def program(path, source):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!" + sys.executable + "\n" + source)
    path.chmod(0o755)


@pytest.fixture
def clone(tmp_path):
    for script in ["scripts/docs-figures.py", "scripts/figures/figurelib.py"]:
        (tmp_path / script).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE / script, tmp_path / script)
    program(tmp_path / "build/examples/echo", ECHO)
    program(tmp_path / "build/tests/hold_tests", GTEST)
    program(tmp_path / "build/examples/editor", EDITOR)
    (tmp_path / "docs").mkdir()
    (tmp_path / "README.md").write_text("# A page without figures\n")
    return tmp_path


def page(clone, text):
    path = clone / "docs" / "page.md"
    path.write_text(textwrap.dedent(text))
    return path


def figures(clone, *arguments):
    return subprocess.run([sys.executable, str(clone / "scripts/docs-figures.py"), "--no-build",
                           *arguments], capture_output=True, text=True, cwd=clone)


BLOCKS = """\
    Before.

    <!-- figure ci: build/examples/echo 'rms 0.034 m' -->

        $ build/examples/echo 'rms 0.034 m'
        rms 0.034 m

    <!-- end figure -->

    Between.

    <!-- figure landing stderr: build/examples/echo two 'words
    across lines' -->

        $ build/examples/echo two 'words
        across lines'
        echo: a line of standard error
        two
        words
        across lines

    <!-- end figure -->

    After.
    """


def test_blocks_that_are_what_their_commands_print_pass(clone):
    page(clone, BLOCKS)
    done = figures(clone, "--check")
    assert done.returncode == 0, done.stderr


def test_a_changed_figure_fails_the_check_with_its_place_and_stays_as_it_is(clone):
    stale = page(clone, BLOCKS.replace("    rms 0.034 m\n", "    rms 0.035 m\n"))
    before = stale.read_text()
    done = figures(clone, "--check")
    assert done.returncode == 1
    assert "docs/page.md:3: the figure is not what its command prints" in done.stderr
    assert "-    rms 0.035 m" in done.stderr and "+    rms 0.034 m" in done.stderr
    assert stale.read_text() == before


def test_update_rewrites_the_blocks_and_nothing_else(clone):
    expected = textwrap.dedent(BLOCKS)
    # A stale figure, and a block that was never filled.
    stale = expected.replace("    rms 0.034 m\n", "    rms 0.035 m\n")
    start = stale.index("\n    $ build/examples/echo two")
    stale = stale[:start] + "\n" + stale[stale.index("<!-- end figure -->", start):]
    path = page(clone, stale)
    done = figures(clone, "--update")
    assert done.returncode == 0, done.stderr
    assert path.read_text() == expected
    assert figures(clone, "--check").returncode == 0


def test_update_keeps_what_was_written_in_the_page_while_the_commands_ran(clone):
    path = page(clone, """\
        Before.

        <!-- figure landing: build/examples/editor -->
        <!-- end figure -->
        """)
    assert figures(clone, "--update").returncode == 0
    assert path.read_text() == textwrap.dedent("""\
        Written meanwhile.
        Before.

        <!-- figure landing: build/examples/editor -->

            $ build/examples/editor
            measured

        <!-- end figure -->
        """)


def test_ci_runs_only_the_cheap_blocks(clone):
    page(clone, BLOCKS.replace("build/examples/echo two", "build/examples/echo --exit 3"))
    assert figures(clone, "--check", "--ci").returncode == 0
    assert figures(clone, "--check", "--landing").returncode == 1


@pytest.mark.parametrize("command, reason", [
    ("build/examples/echo --exit 3", "exited with status 3"),
    ("build/examples/missing", "build/examples/missing does not exist"),
    ("echo hello", "a command starts with a program of the clone"),
    ("build/tests/hold_tests --gtest_filter='*Elsewhere*'", "ran no test"),
])
def test_a_command_that_gives_no_figure_fails_with_the_place_of_its_block(clone, command,
                                                                         reason):
    path = page(clone, f"""\
        Text.

        <!-- figure ci: {command} -->
        <!-- end figure -->
        """)
    before = path.read_text()
    for action in ["--check", "--update"]:
        done = figures(clone, action)
        assert done.returncode == 1
        assert "docs/page.md:3: " + command in done.stderr
        assert reason in done.stderr
        assert path.read_text() == before


def test_a_block_may_expect_another_exit_status_and_then_fails_without_it(clone):
    page(clone, """\
        <!-- figure ci stderr exit=3: build/examples/echo --exit 3 -->

            $ build/examples/echo --exit 3
            echo: asked to fail

        <!-- end figure -->
        """)
    assert figures(clone, "--check").returncode == 0
    page(clone, """\
        <!-- figure ci exit=3: build/examples/echo fine -->
        <!-- end figure -->
        """)
    done = figures(clone, "--check")
    assert done.returncode == 1 and "exited with status 0, not 3" in done.stderr


def test_a_test_program_shows_what_its_tests_print_and_which_passed(clone):
    path = page(clone, """\
        <!-- figure ci: build/tests/hold_tests --gtest_filter='*TheLongest*' -->
        <!-- end figure -->
        """)
    assert figures(clone, "--update").returncode == 0
    assert path.read_text() == textwrap.dedent("""\
        <!-- figure ci: build/tests/hold_tests --gtest_filter='*TheLongest*' -->

            $ build/tests/hold_tests --gtest_filter='*TheLongest*'
            lag of Hold.TheLongest: 1.000 s
            [       OK ] Hold.TheLongest
            [  PASSED  ] 1 tests.

        <!-- end figure -->
        """)


@pytest.mark.parametrize("text, reason", [
    ("<!-- figure: build/examples/echo -->\n<!-- end figure -->\n", "opens as"),
    ("<!-- figure nightly: build/examples/echo -->\n<!-- end figure -->\n", "ci or landing"),
    ("<!-- figure ci: build/examples/echo -->\ntext\n", "has no <!-- end figure -->"),
    ("<!-- figure ci: build/examples/echo 'open -->\n<!-- end figure -->\n", "does not split"),
])
def test_a_block_written_wrong_is_refused_with_its_place(clone, text, reason):
    page(clone, text)
    done = figures(clone, "--check")
    assert done.returncode != 0
    assert "docs/page.md:1: " in done.stderr and reason in done.stderr
