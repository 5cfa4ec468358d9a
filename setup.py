"""Builds the extension module `quilvane` with the project's CMake build, for the interpreter that
runs the build (see pyproject.toml and the README).

Only the module's target and the libraries it links are built, in a build folder of the package
build's own. QUILVANE_BUILD_DIR names an already configured CMake build folder to build the
module in instead (it is not reconfigured, so it must be configured for this interpreter);
CMAKE_ARGS adds configuration arguments; CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs.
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


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        reused = os.environ.get("QUILVANE_BUILD_DIR")
        build_dir = Path(reused).resolve() if reused else Path(self.build_temp).resolve() / "cmake"
        if not reused:
            self.configure(build_dir)
        command = ["cmake", "--build", str(build_dir), "--target", MODULE_TARGET]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(self.parallel or os.cpu_count() or 1)]
        subprocess.run(command, check=True)

        module = Path((build_dir / "python" / "module-path.txt").read_text().strip())
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        if not module.name.endswith(suffix):
            raise RuntimeError(f"{module} was not built for this interpreter ({sys.executable}, "
                               f"modules end in {suffix})")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, destination)

    def configure(self, build_dir):
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUILVANE_BUILD_TESTS=OFF",
                        "-DQUILVANE_BUILD_BENCHMARKS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
                       + shlex.split(os.environ.get("CMAKE_ARGS", "")), check=True)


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
