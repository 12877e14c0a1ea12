#!/usr/bin/env python3
"""check-layers.py [ROOT]: every quoted include in driver/ runs to the
file's own folder or to a folder its folder may use. Fails (1) with the
offending lines otherwise, so no two folders include each other, directly or
round a circle."""
import os
import re
import sys

# The driver's layers and what each may include; the one place these are
# written. Bottom first.
ALLOWED = {
    "core": [],  # hardware services: register window, I2C, SPI, EEPROM, interrupts
    "chipbus": ["core"],  # the chip drivers' bus handle and register functions
    "rftuner": ["chipbus", "core"],
    "demod": ["rftuner", "chipbus", "core"],
    "capture": ["core"],  # TS ports, rings, capture filters and pins
    "tuner": ["demod", "rftuner", "chipbus", "capture", "core"],  # tuner objects, types, link
    "bda": ["tuner", "demod", "rftuner", "chipbus", "capture", "core"],  # tuner filter and pins
    "card": ["bda", "tuner", "demod", "rftuner", "chipbus", "capture", "core"],  # device, bring-up, channels
}

# Files that belong to no layer: the compile-time check of the platform's
# structure layouts reads the layouts every layer relies on.
EXEMPT = {"core/platform_layouts.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    driver = os.path.join(root, "driver")
    problems = []
    for folder in sorted(os.listdir(driver)):
        path = os.path.join(driver, folder)
        if not os.path.isdir(path):
            continue
        if folder not in ALLOWED:
            problems.append(f"driver/{folder}/: a folder with no place among the layers")
            continue
        for name in sorted(os.listdir(path)):
            source = f"{folder}/{name}"
            if not name.endswith((".h", ".cpp")) or source in EXEMPT:
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.normpath(os.path.join(folder, m.group(1)))
                    to = target.split(os.sep)[0] if os.sep in target else folder
                    if to != folder and to not in ALLOWED[folder]:
                        problems.append(f"driver/{source}:{number}: {folder} may not include {to} ({m.group(1)})")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order (scripts/check-layers.py)")
        return 1
    print("driver layers: every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
