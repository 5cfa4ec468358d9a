"""What scripts/docs-figures.py and the figure scripts beside this file share: where the clone
is, running a program of the build with at most as many at once as the figures' jobs allow,
remembering the output of a program whose output depends only on its binary and its arguments,
and telling a test program that ran no test.

A figure script prints exactly the text of its figure block and nothing else on standard output;
what it runs goes through run() or run_all(), so that all the programs of one --update share the
jobs, and a run that several blocks need is made once.
"""
import concurrent.futures
import fcntl
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
WORK = BUILD / "docs-figures"

# docs-figures.py hands its choices to the figure scripts it runs.
JOBS_VARIABLE = "QUILVANE_FIGURE_JOBS"
CACHE_VARIABLE = "QUILVANE_FIGURE_CACHE"
# A file to which every run of a block adds the processor time it took, also where its output
# was kept from before: what the block costs from scratch.
COSTS_VARIABLE = "QUILVANE_FIGURE_COSTS"

# Programs whose output depends on nothing but their binary and their arguments: the same run
# gives the same text, and is made once for every block that needs it.
PURE_PROGRAMS = {"build/examples/walk_error", "build/bench/tracking_status_scan",
                 "build/bench/clock_check_scan"}

NO_TEST = re.compile(r"^\[=+\] Running 0 tests", re.M)


class Failure(Exception):
    """A run that failed, or a test program that ran no test: the figure cannot be made."""


def jobs():
    return max(1, int(os.environ.get(JOBS_VARIABLE, "3")))


def caching():
    return os.environ.get(CACHE_VARIABLE, "1") == "1"


def is_test_program(program):
    return program.startswith("build/tests/")


def resolve(program):
    """The path of a program named from the clone's root (build/... or scripts/...), or by its
    absolute path (/usr/bin/python3)."""
    if not (program.startswith(("build/", "scripts/", "/"))):
        raise Failure("a command starts with a program of the clone, build/... or scripts/..., "
                      "or the absolute path of a program, not " + program)
    path = ROOT / program
    if not path.is_file():
        raise Failure(program + " does not exist (is it built?)")
    return path


class Slot:
    """One of jobs() places to run a program, shared through lock files by every process of one
    --update: a figure script that runs draws in parallel takes a place for each."""

    def __enter__(self):
        folder = WORK / "slots"
        folder.mkdir(parents=True, exist_ok=True)
        while True:
            for index in range(jobs()):
                handle = open(folder / str(index), "w")
                try:
                    fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    handle.close()
                    continue
                self.handle = handle
                return self
            time.sleep(0.5)

    def __exit__(self, *exception):
        fcntl.flock(self.handle, fcntl.LOCK_UN)
        self.handle.close()


_digests = {}


def _digest(path):
    key = (str(path), path.stat().st_mtime_ns, path.stat().st_size)
    if key not in _digests:
        _digests[key] = hashlib.sha256(path.read_bytes()).hexdigest()
    return _digests[key]


def _cache_file(argv):
    described = [_digest(resolve(argv[0]))] + list(argv)
    key = hashlib.sha256(json.dumps(described).encode()).hexdigest()
    return WORK / "cache" / (key + ".json")


class Result:
    """What a program printed, its exit status, and the processor time it took (s, with its
    threads and the child processes it waited for; 0 where the output was kept from before)."""

    def __init__(self, stdout, stderr, returncode, seconds=0.0):
        self.stdout, self.stderr, self.returncode = stdout, stderr, returncode
        self.seconds = seconds


def _execute(command, cwd, merge=False, env=None):
    """Runs the command (no shell) and returns its Result and resource usage."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, env=env,
                               stderr=subprocess.STDOUT if merge else subprocess.PIPE)
    printed = {}

    def read(name, stream):
        printed[name] = stream.read().decode(errors="replace")

    readers = [threading.Thread(target=read, args=("stdout", process.stdout))]
    if not merge:
        readers.append(threading.Thread(target=read, args=("stderr", process.stderr)))
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return Result(printed["stdout"], printed.get("stderr", ""), process.returncode,
                  usage.ru_utime + usage.ru_stime), usage


def _kept_or_run(argv, program, cwd, slot, env, costs, cache):
    if cache and cache.is_file():
        kept = json.loads(cache.read_text())
        _add_cost(kept.get("seconds", 0.0), costs)
        return Result(kept["stdout"], kept["stderr"], kept["returncode"])
    with tempfile.TemporaryDirectory(dir=_work_folder()) as scratch:
        command = [str(program)] + argv[1:]
        if slot:
            with Slot():
                result, _ = _execute(command, cwd or scratch, env=env)
        else:
            result, _ = _execute(command, cwd or scratch, env=env)
    if not argv[0].startswith("scripts/"):  # a figure script's programs add their own
        _add_cost(result.seconds, costs)
    if cache and result.returncode in (0, 1):  # 1: walk_error that never tracked
        partial = cache.with_suffix(".partial")
        partial.write_text(json.dumps({"stdout": result.stdout, "stderr": result.stderr,
                                       "returncode": result.returncode,
                                       "seconds": result.seconds}))
        partial.replace(cache)
    return result


def run(argv, cwd=None, check=True, slot=True, costs=None):
    """Runs argv (a program of the clone and its arguments, no shell) and returns its Result.
    Fails where it exits with another status than 0 (unless check is off) and where a test
    program ran no test. A pure program's Result is kept under build/ for the same binary. The
    processor time goes to the file of costs given, or to that of this process's block."""
    argv = [str(a) for a in argv]
    env = {**os.environ, COSTS_VARIABLE: str(costs)} if costs else None
    program = resolve(argv[0])
    cache = _cache_file(argv) if argv[0] in PURE_PROGRAMS and caching() else None
    if cache:
        # One process makes a run that several blocks need; the others wait for it and read it.
        cache.parent.mkdir(parents=True, exist_ok=True)
        with open(str(cache) + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            result = _kept_or_run(argv, program, cwd, slot, env, costs, cache)
    else:
        result = _kept_or_run(argv, program, cwd, slot, env, costs, None)
    if check and result.returncode != 0:
        raise Failure(" ".join(argv) + " exited with status " + str(result.returncode) + ":\n" +
                      _tail(result.stderr or result.stdout))
    if is_test_program(argv[0]) and NO_TEST.search(result.stdout):
        raise Failure(" ".join(argv) + " ran no test (does the filter name tests of this "
                      "program?)")
    return result


def _add_cost(seconds, costs=None):
    costs = costs or os.environ.get(COSTS_VARIABLE)
    if costs:
        with open(costs, "a") as file:
            file.write(f"{seconds}\n")


def costs_of(path):
    """The processor time the runs of a block added to its file of costs."""
    try:
        return sum(float(line) for line in open(path))
    except FileNotFoundError:
        return 0.0


def kept_folder(argv, folder_argument):
    """Runs argv once for its binary and arguments, writing into a folder kept under build/
    (argv holds folder_argument where the program takes its output folder), and returns the
    folder with the program's standard output in its file "printed.txt". Where another process
    makes the same folder, waits for it."""
    argv = [str(a) for a in argv]
    key = _cache_file(argv).stem
    folder = WORK / "cache" / key
    folder.parent.mkdir(parents=True, exist_ok=True)
    with open(str(folder) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / "printed.txt").is_file() or not caching():
            shutil.rmtree(folder, ignore_errors=True)
            made = folder.with_name(key + ".partial")
            shutil.rmtree(made, ignore_errors=True)
            made.mkdir()
            output = str(made / "output")
            result = run([output if a == folder_argument else a for a in argv], cwd=made)
            (made / "printed.txt").write_text(result.stdout)
            (made / "seconds.txt").write_text(f"{result.seconds}\n")
            made.replace(folder)
        else:
            _add_cost(costs_of(folder / "seconds.txt"))
    return folder


def run_all(commands, **options):
    """run() of each command, as many at once as the jobs allow; the Results in their order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(commands))) as pool:
        return list(pool.map(lambda argv: run(argv, **options), commands))


def in_parallel(functions):
    """Calls each function on a thread of its own; their results in their order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(functions))) as pool:
        return list(pool.map(lambda function: function(), functions))


def measured_run(argv, program_of_clone=True):
    """Runs argv in a folder of its own (argv[0] a program of the clone unless program_of_clone is
    off) and returns what it printed (both streams) and its resource usage, threads and child
    processes included. Fails as run() does."""
    argv = [str(a) for a in argv]
    command = [str(resolve(argv[0]))] + argv[1:] if program_of_clone else argv
    with tempfile.TemporaryDirectory(dir=_work_folder()) as scratch, Slot():
        result, usage = _execute(command, scratch, merge=True)
    _add_cost(result.seconds)
    if result.returncode != 0:
        raise Failure(" ".join(argv) + " failed:\n" + _tail(result.stdout))
    if is_test_program(argv[0]) and NO_TEST.search(result.stdout):
        raise Failure(" ".join(argv) + " ran no test (does the filter name tests of this "
                      "program?)")
    return result.stdout, usage


def processor_seconds(argv, program_of_clone=True):
    """The user and system time that argv takes, with its threads and child processes."""
    _, usage = measured_run(argv, program_of_clone)
    return usage.ru_utime + usage.ru_stime


def _work_folder():
    WORK.mkdir(parents=True, exist_ok=True)
    return WORK


def scratch_folder():
    """A temporary folder under build/ for the files of one figure (walk_data's, say)."""
    return tempfile.TemporaryDirectory(dir=_work_folder())


def _tail(text, lines=20):
    return "\n".join(text.rstrip().splitlines()[-lines:])


def _report(kind, value, trace):
    if isinstance(value, Failure):
        sys.stderr.write(str(value).rstrip() + "\n")
    else:
        sys.__excepthook__(kind, value, trace)


# A figure script that meets a Failure ends with its message alone.
sys.excepthook = _report


def fail(message):
    """Ends a figure script: docs-figures.py reports the message with the block's place."""
    sys.stderr.write(message.rstrip() + "\n")
    sys.exit(1)
