"""Builds the extension module `quilvane` with the project's CMake build, for the interpreter that
runs the build (see pyproject.toml and the README).

Only the module's target and the libraries it links are built, in a build folder of the package
build's own (build-pip/, kept between runs, so a second install builds only what changed).
QUILVANE_BUILD_DIR names a CMake build folder to build the module in instead, for example the
one that scripts/demo.sh or scripts/test.sh made, whose compiled engine is then reused; a folder
that is already configured is not configured again, so it must be configured for this
interpreter. CMAKE_ARGS adds configuration arguments. CMAKE_BUILD_PARALLEL_LEVEL sets the number
of jobs; without it the build runs as many jobs as this process may use processors.

Progress goes to standard output, which pip shows with `pip install -v`.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
MODULE_TARGET = "quilvane_python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(quilvane VERSION ([0-9.]+)", text).group(1)


def usable_processors():
    """The processors this process may run on, which a pinned or limited process has fewer of
    than the machine."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def build_jobs(requested):
    """CMAKE_BUILD_PARALLEL_LEVEL when set, then --parallel of the build command, then the
    usable processors."""
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if level.isdigit() and int(level) > 0:
        return int(level)
    return requested or usable_processors()


def progress(message):
    print("quilvane: " + message, flush=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("QUILVANE_BUILD_DIR")
        build_dir = Path(given).resolve() if given else Path(self.build_temp).resolve() / "cmake"
        if given and (build_dir / "CMakeCache.txt").is_file():
            progress(f"reusing the CMake build folder {build_dir}")
        else:
            progress(f"configuring the CMake build folder {build_dir}")
            self.configure(build_dir)
        jobs = build_jobs(self.parallel)
        progress(f"building the module with {jobs} jobs; a first build takes about 13 minutes "
                 "of processor time (see the README)")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", MODULE_TARGET,
                        "--parallel", str(jobs)], check=True)

        module = Path((build_dir / "python" / "module-path.txt").read_text().strip())
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        if not module.name.endswith(suffix):
            raise RuntimeError(f"{module} was not built for this interpreter ({sys.executable}, "
                               f"modules end in {suffix})")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, destination)
        progress(f"module built: {module.name}")

    def configure(self, build_dir):
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUILVANE_BUILD_TESTS=OFF",
                        "-DQUILVANE_BUILD_BENCHMARKS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
                       + shlex.split(os.environ.get("CMAKE_ARGS", "")), check=True)


if __name__ == "__main__":  # as the build backend runs it; the tests import it
    setup(
        version=project_version(),
        ext_modules=[Extension("quilvane", sources=[])],
        cmdclass={"build_ext": CMakeBuild},
        packages=[],
        py_modules=[],
        zip_safe=False,
        # Beside the CMake build folders, not in CMake's own "build".
        options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    )
