#!/usr/bin/env python3
"""Fails on an empty catch block (one that holds nothing but comments) in the library, its engine
modules and the examples: a failure stopped on purpose goes through Common::TraceSwallowedException
(<kiv/common/KivSwallowedException.h>), so that none vanishes without a trace."""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATCH = re.compile(r'catch\s*\([^)]*\)\s*\{')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def empty_catches(text):
    for match in CATCH.finditer(text):
        depth, end = 1, match.end()
        while depth and end < len(text):
            depth += {'{': 1, '}': -1}.get(text[end], 0)
            end += 1
        if not COMMENT.sub('', text[match.end():end - 1]).strip():
            yield text.count('\n', 0, match.start()) + 1


def main():
    failures = []
    for top in ('include', 'src', 'engines', 'examples'):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(('.h', '.hpp', '.cpp', '.cc', '.c')):
                    path = os.path.join(directory, name)
                    with open(path, encoding='utf-8') as source:
                        for line in empty_catches(source.read()):
                            failures.append(f'{os.path.relpath(path, root)}:{line}: empty catch block')
    for failure in failures:
        print(failure)
    if failures:
        print(f'check-catches: {len(failures)} empty catch block(s); a failure stopped on purpose is traced '
              '(Common::TraceSwallowedException)')
        return 1
    print('check-catches: no empty catch block')
    return 0


if __name__ == '__main__':
    sys.exit(main())
