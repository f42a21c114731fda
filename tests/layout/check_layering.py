"""The layering of the sources: the library's folders include only folders
before them in pipeline order, and the tools and the bindings include only
the public headers of the library. Prints each include that breaks it and
exits 1; run by ctest from the top of the source tree."""

import re
import sys
from pathlib import Path

ORDER = ["simd", "support", "input", "image", "features", "classifier", "second", "verdict", "pipeline", "api", "field"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/')
SOURCES = ("*.cpp", "*.hpp", "*.h", "*.c")


def includes(folder):
    for pattern in SOURCES:
        for file in sorted(folder.rglob(pattern)):
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match:
                    yield file, number, match.group(1)


def faults(root):
    for file, number, target in includes(root / "src"):
        stage = file.relative_to(root / "src").parts[0]
        if target in ORDER and stage in ORDER and ORDER.index(target) > ORDER.index(stage):
            yield f"{file.relative_to(root)}:{number}: {stage}/ includes {target}/, which comes after it"
    for top in ("tools", "python"):
        for file, number, target in includes(root / top):
            if target in ORDER and "tests" not in file.relative_to(root).parts:
                yield f"{file.relative_to(root)}:{number}: includes the library's internal {target}/"


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(".")
    found = list(faults(root))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
