"""The package build (setup.py): how many jobs it gives the CMake build."""
import json
import os
import subprocess
import sys
import textwrap

SETUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "setup.py")

# (CMAKE_BUILD_PARALLEL_LEVEL, --parallel of the build command, jobs expected on one processor)
CASES = [
    (None, None, 1),    # pinned to one processor: one job, however many the machine has
    ("3", None, 3),     # the environment's level wins
    ("3", 5, 3),
    (None, 5, 5),       # then the build command's --parallel
    ("", None, 1),      # an empty or malformed level counts as not set
    ("many", None, 1),
]


def test_build_jobs_follow_the_environment_then_the_command_then_the_usable_processors():
    # One interpreter, pinned to one processor, loads the build script (which must build nothing
    # when imported) and answers every case.
    code = textwrap.dedent("""
        import importlib.util, json, os, sys
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        spec = importlib.util.spec_from_file_location("package_setup", sys.argv[1])
        setup = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(setup)
        jobs = []
        for level, requested in json.loads(sys.argv[2]):
            os.environ.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
            if level is not None:
                os.environ["CMAKE_BUILD_PARALLEL_LEVEL"] = level
            jobs.append(setup.build_jobs(requested))
        print(json.dumps(jobs))
    """)
    cases = json.dumps([[level, requested] for level, requested, _ in CASES])
    result = subprocess.run([sys.executable, "-c", code, SETUP, cases], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [expected for _, _, expected in CASES]
