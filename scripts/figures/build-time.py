#!/usr/bin/python3
"""The processor time of a first build, without ccache, in fresh folders under build/: the
engine with the example programs, as scripts/demo.sh configures and builds them, and the Python
module, as `pip install .` (setup.py) configures and builds it. A figure of this machine, in
minutes to two significant digits."""
import sys

import figurelib

DEMO_TARGETS = ["vio_demo", "walk_error", "walk_data", "minimal_host"]


def build_minutes(configure, targets):
    with figurelib.scratch_folder() as folder:
        seconds = figurelib.processor_seconds(
            ["cmake", "-S", figurelib.ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", *configure],
            program_of_clone=False)
        seconds += figurelib.processor_seconds(
            ["cmake", "--build", folder, "--parallel", "1", "--target", *targets],
            program_of_clone=False)
    return f"{float(f'{seconds / 60:.2g}'):g}"


demo, module = figurelib.in_parallel([
    lambda: build_minutes([], DEMO_TARGETS),
    lambda: build_minutes(["-DQUILVANE_BUILD_TESTS=OFF", "-DQUILVANE_BUILD_BENCHMARKS=OFF",
                           "-DPython_EXECUTABLE=" + sys.executable], ["quilvane_python"]),
])
print(f"the engine with the example programs: {demo} minutes of processor time")
print(f"the Python module, as pip builds it: {module} minutes of processor time")
