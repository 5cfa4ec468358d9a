#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own (see layers.txt)."""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# Where "#include "x/y.hpp"" is looked up, in the compiler's order after the file's own folder.
INCLUDE_ROOTS = [("", "src"), ("", "include"), ("", ""), ("image-arrays/", "image-arrays/src")]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers():
    layers = []
    with open(os.path.join(ROOT, "layers.txt")) as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if line:
                layers.append(line)
    return layers


def layer_of(path, layers):
    """Index of the longest layer entry containing the repository-relative path, or None."""
    best = None
    for index, folder in enumerate(layers):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(layers[best]):
                best = index
    return best


def resolve(including_file, text):
    own = os.path.normpath(os.path.join(os.path.dirname(including_file), text))
    if os.path.isfile(os.path.join(ROOT, own)):
        return own
    for prefix, folder in INCLUDE_ROOTS:
        if text.startswith(prefix):
            candidate = os.path.normpath(os.path.join(folder, text[len(prefix):]))
            if os.path.isfile(os.path.join(ROOT, candidate)):
                return candidate
    return None


def main():
    layers = read_layers()
    faults = []
    for top in layers:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".hpp", ".cpp", ".h")):
                    continue
                source = os.path.relpath(os.path.join(folder, name), ROOT)
                own_layer = layer_of(source, layers)
                with open(os.path.join(ROOT, source), encoding="utf-8") as stream:
                    text = stream.read()
                for match in INCLUDE.finditer(text):
                    target = resolve(source, match.group(1))
                    if target is None:
                        continue
                    target_layer = layer_of(target, layers)
                    if target_layer is None:
                        faults.append(f"{source}: includes {match.group(1)}, which is in no layer")
                    elif target_layer > own_layer:
                        faults.append(f"{source}: includes {match.group(1)} from layer "
                                      f"{layers[target_layer]}, above its own layer {layers[own_layer]}")
    for fault in sorted(set(faults)):
        print(fault)
    if faults:
        print(f"layering check: {len(set(faults))} include(s) run upward (order in layers.txt)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
