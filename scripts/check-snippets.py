#!/usr/bin/env python3
"""Fails when a code snippet of README.md is not, word for word, the part of an example program it
shows. A snippet is marked in the example between two lines "// [name]"; the README shows it in a
```cpp block that follows the line "<!-- snippet: examples/<path> [name] -->". The example is built
and run by scripts/test.sh, so a snippet that passes this check compiles as it stands."""
import os
import re
import sys
import textwrap

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARKER = re.compile(r'<!-- snippet: (\S+) \[(\w+)\] -->\n```cpp\n(.*?)```', re.S)


def region(path, name):
    with open(os.path.join(root, path), encoding='utf-8') as source:
        parts = source.read().split(f'// [{name}]\n')
    if len(parts) != 3:
        return None
    return textwrap.dedent(parts[1])


def main():
    with open(os.path.join(root, 'README.md'), encoding='utf-8') as readme:
        text = readme.read()
    failures = []
    found = 0
    for path, name, shown in MARKER.findall(text):
        found += 1
        expected = region(path, name)
        if expected is None:
            failures.append(f'README.md: {path} has no region [{name}] between two "// [{name}]" lines')
        elif expected.strip() != textwrap.dedent(shown).strip():
            failures.append(f'README.md: the snippet [{name}] differs from {path}; copy the region again')
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f'check-snippets: {found} README snippet(s) match their example programs')
    return 0


if __name__ == '__main__':
    sys.exit(main())
