#!/usr/bin/env python3
"""Checks every #include of the library, its engine modules and the examples against the layer
table of src/README.md (the rows between the "layers" markers). Prints each include the table
does not allow, and exits non-zero when there is one.

A header of another folder is reached as <kiv/<folder>/...> (public) or "<folder>/..."
(implementation header under src/<folder>); the row of the including folder must name <folder>,
or src/<folder> for an implementation header. Public headers (include/kiv/) include public headers
only. Includes of the standard library and of third-party headers are not checked."""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|.*\|([^|]*)\|\s*$')


def read_table():
    allowed = {}
    inside = False
    with open(os.path.join(root, 'src', 'README.md'), encoding='utf-8') as readme:
        for line in readme:
            if '<!-- layers: begin -->' in line:
                inside = True
            elif '<!-- layers: end -->' in line:
                inside = False
            elif inside:
                row = ROW.match(line.strip())
                if row:
                    allowed[row.group(1)] = set(re.findall(r'`([^`]+)`', row.group(2)))
    if not allowed:
        sys.exit('check-includes: no layer table in src/README.md')
    return allowed


def folder_of(path):
    """The table row a file belongs to: include/kiv/<f>/..., src/<f>/..., engines/<e>/..."""
    parts = path.split('/')
    if parts[0] == 'include':
        return parts[2] if len(parts) > 3 else 'kiv'
    if parts[0] == 'engines':
        return 'engines/' + parts[1]
    if parts[0] == 'src':
        return parts[1]
    return parts[0]


def main():
    allowed = read_table()
    subsystems = set(name for name in os.listdir(os.path.join(root, 'src'))
                     if os.path.isdir(os.path.join(root, 'src', name)))
    failures = []
    for top in ('include', 'src', 'engines', 'examples'):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.h', '.hpp', '.cpp', '.cc', '.c')):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                folder = folder_of(path)
                if folder not in allowed:
                    failures.append(f'{path}: folder "{folder}" has no row in the layer table of src/README.md')
                    continue
                public = path.startswith('include/')
                with open(os.path.join(root, path), encoding='utf-8') as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(2)
                        if match.group(1) == '<' and target.startswith('kiv/'):
                            parts = target.split('/')
                            used = parts[1] if len(parts) > 2 else 'kiv'
                            if used != folder and used not in allowed[folder]:
                                failures.append(f'{path}:{number}: {folder} may not include <{target}>')
                        elif match.group(1) == '"' and target.split('/')[0] in subsystems:
                            used = target.split('/')[0]
                            if public:
                                failures.append(f'{path}:{number}: a public header includes "{target}" (src/)')
                            elif used != folder and 'src/' + used not in allowed[folder]:
                                failures.append(f'{path}:{number}: {folder} may not include "{target}" '
                                                f'(an implementation header of {used})')
    for failure in failures:
        print(failure)
    if failures:
        print(f'check-includes: {len(failures)} include(s) the layer table of src/README.md does not allow')
        return 1
    print('check-includes: every include follows the layer table')
    return 0


if __name__ == '__main__':
    sys.exit(main())
